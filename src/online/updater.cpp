/*
 * Finds new releases, downloads them and starts their install program. check() fetches the JSON
 * manifest, compares versions and keeps a newer release in available_; install_async() hands a
 * copy of it to a worker, which verifies the signature, hashes the archive while writing it to a
 * temporary file, unpacks it and starts the installer. The order matters: nothing is downloaded
 * before verify_manifest passes, and nothing is unpacked before size and digest match. mu_ guards
 * the release, state, progress and check time, and workers_mu_ the thread list. Neither the
 * network calls nor on_new_ and on_done run while mu_ is held.
 */
#include "online/updater.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "online/http.hpp"
#include "online/service.hpp"
#include "online/unpack.hpp"
#include "platform/crypto.hpp"
#include "platform/platform.hpp"
#include "platform/posix_io.hpp"
#include "platform/thread.hpp"
#include "shell/i18n.hpp"

namespace vantrel {
namespace {

constexpr std::chrono::milliseconds MANIFEST_TIMEOUT{10000};
constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{30000};
constexpr double MIN_CHECK_GAP = 60;

// A missing key, a value of another type and a document that is no object all give "", so the
// ReleaseInfo getters do not throw on odd manifests.
std::string text_of(const Json& doc, const char* key) {
  if (!doc.is_object()) return {};
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The size as a whole number: a non-negative JSON integer, an integral JSON float, or a text of
// decimal digits.
std::optional<uint64_t> whole_size(const Json& doc) {
  auto it = doc.find("size");
  if (it == doc.end()) return std::nullopt;
  // Tested before the signed case, because is_number_integer is true for unsigned values too, and
  // those above the int64_t range would turn negative there.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<uint64_t>(v);
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    // The negated comparison also catches NaN. The last bound is 2^64, from which on the cast
    // would be undefined; 1e3 passes as 1000.
    if (!(v >= 0) || v != std::floor(v) || v >= 18446744073709551616.0) return std::nullopt;
    return static_cast<uint64_t>(v);
  }
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be digits: "12 " and "12k" stop early and are refused, as is a number
    // too large for 64 bits.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A version fit to stand in a file name: the signed texts are the maker's, but a name never
// gets to pick a folder.
bool safe_version(std::string_view v) {
  // "." and ".." consist of allowed characters, so they need their own test.
  if (v.empty() || v.size() > 64 || v == "." || v == "..") return false;
  for (char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '.' && c != '-' && c != '_' && c != '+') return false;
  }
  return true;
}

std::filesystem::path temp_folder(const std::filesystem::path& given) {
  if (!given.empty()) return given;
  // The error_code form does not throw; /tmp stands in when the system names no usable folder.
  std::error_code ec;
  auto t = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : t;
}

}  // namespace

std::string default_source() { return service_url("/api/v1/products/vantrel/latest"); }
std::string product_page() { return service_url(SERVICE_PRODUCT_PAGE); }

std::string ReleaseInfo::version() const { return text_of(data, "version"); }
std::string ReleaseInfo::url() const { return text_of(data, "url"); }
std::string ReleaseInfo::sha256() const { return text_of(data, "sha256"); }
std::string ReleaseInfo::signature() const { return text_of(data, "signature"); }
std::string ReleaseInfo::notes() const { return text_of(data, "notes"); }
std::string ReleaseInfo::page() const { return text_of(data, "page"); }

std::optional<ReleaseInfo> fetch(const std::string& source, std::string_view lang,
                                 std::stop_token stop) {
  // An empty source gives no release without any request. A status outside 200 to 299 and an
  // unreadable manifest give the same empty result, so callers cannot tell them apart.
  if (source.empty()) return std::nullopt;
  HttpRequest r;
  r.url = source;
  r.user_agent = service_user_agent();
  r.headers = {{"Accept", "application/json"}};
  r.timeout = MANIFEST_TIMEOUT;
  r.follow_redirects = true;
  r.stop = std::move(stop);
  r.max_body = MANIFEST_MAX;
  HttpResponse res = http_request(r);
  if (res.status < 200 || res.status > 299) return std::nullopt;
  return parse_manifest(res.body, lang);
}

std::optional<ReleaseInfo> parse_manifest(std::string_view body, std::string_view lang) {
  // With exceptions switched off, bad JSON comes back as a discarded value, which the next line
  // turns into "no release".
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto v = doc.find("version");
  // A version that is not a text names no release.
  if (v == doc.end() || !v->is_string()) return std::nullopt;

  std::string notes;
  if (auto n = doc.find("notes"); n != doc.end()) {
    if (n->is_object()) {
      auto pick = n->find(std::string(lang));
      // Notes may be given per language: the asked one is taken, else "tr", else they stay empty.
      if (pick == n->end() || !pick->is_string()) pick = n->find("tr");
      if (pick != n->end() && pick->is_string()) notes = pick->get<std::string>();
    } else if (n->is_string()) {
      notes = n->get<std::string>();
    }
  }
  // Notes are flattened to one text so that notes() can read them, and the page is set to our own
  // address, whatever the manifest says. Neither is part of the signed text, so these changes do
  // not disturb verification.
  doc["notes"] = notes;
  doc["page"] = product_page();
  return ReleaseInfo{std::move(doc)};
}

// The first three runs of digits, with everything between them ignored: "v1.10.2-rc4" gives {1,
// 10, 2}. Comparing numbers puts 1.10 after 1.9, which a text comparison would not. A text without
// digits gives {0}.
std::vector<uint64_t> version_key(std::string_view v) {
  std::vector<uint64_t> key;
  size_t i = 0;
  while (i < v.size() && key.size() < 3) {
    if (!std::isdigit(static_cast<unsigned char>(v[i]))) {
      ++i;
      continue;
    }
    uint64_t n = 0;
    for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) {
      // Absurdly long runs saturate instead of wrapping.
      const uint64_t d = static_cast<uint64_t>(v[i] - '0');
      // Tests whether n * 10 + d would pass the maximum before computing it; once there, n stays
      // there for the rest of the run.
      n = n > (std::numeric_limits<uint64_t>::max() - d) / 10 ? std::numeric_limits<uint64_t>::max()
                                                              : n * 10 + d;
    }
    key.push_back(n);
  }
  if (key.empty()) key.push_back(0);
  return key;
}

bool newer(const std::optional<ReleaseInfo>& info, std::string_view current) {
  if (!info) return false;
  // Lexicographic order, where a prefix is the smaller: exactly std::vector's operator<.
  return version_key(current) < version_key(info->version());
}

std::optional<std::vector<uint8_t>> decode_hex(std::string_view hex) {
  // Two digits make a byte, so an odd length is refused. An empty text gives an empty result,
  // which verify_manifest rejects by its length.
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int h = nibble(hex[2 * i]), l = nibble(hex[2 * i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(h * 16 + l);
  }
  return out;
}

// Builds the exact bytes the signature covers: product, version, digest and size joined by "|".
// The digest goes in as spelled in the manifest, without lowering its case, while the size is
// written in plain decimal, so 1000, 1e3 and "1000" all sign as "1000".
std::optional<std::string> signed_text(const ReleaseInfo& info) {
  const Json& d = info.data;
  if (!d.is_object()) return std::nullopt;
  auto v = d.find("version");
  auto h = d.find("sha256");
  if (v == d.end() || !v->is_string() || h == d.end() || !h->is_string()) return std::nullopt;
  auto size = whole_size(d);
  if (!size) return std::nullopt;
  return std::string(PRODUCT) + "|" + v->get<std::string>() + "|" + h->get<std::string>() + "|" +
         std::to_string(*size);
}

bool verify_manifest(const ReleaseInfo& info, std::string_view pubkey_hex) {
  auto text = signed_text(info);
  if (!text) return false;
  auto sig_it = info.data.find("signature");
  if (sig_it == info.data.end() || !sig_it->is_string()) return false;
  auto key = decode_hex(pubkey_hex);
  auto sig = decode_hex(sig_it->get<std::string>());
  // An Ed25519 public key is 32 bytes and a signature 64, that is 64 and 128 hex digits; other
  // lengths never reach the check.
  if (!key || !sig || key->size() != 32 || sig->size() != 64) return false;
  const auto* msg = reinterpret_cast<const uint8_t*>(text->data());
  return ed25519_verify(*key, std::span<const uint8_t>(msg, text->size()), *sig);
}

// The version goes into the name unchanged, so download() runs safe_version first.
std::string release_file_name(std::string_view version) {
  return "Vantrel_Kurulum_" + std::string(version) + ".tar.gz";
}

// Returns ok with the path of the finished archive, which the caller then has to remove. On
// failure the message says why and the file made here is removed again.
UpdateStep download(const ReleaseInfo& info, const ProgressFn& progress,
                    const DownloadOptions& options) {
  UpdateStep out;
  if (!verify_manifest(info, options.pubkey_hex)) {
    out.message = UP_BAD_SIGNATURE;
    return out;
  }
  const uint64_t size = *whole_size(info.data);  // verify_manifest needs it
  const std::string url = info.url();
  // A zero size is refused here, which also keeps the progress division below from dividing by
  // zero. The rfind at position 0 is a prefix test.
  if (size == 0 || size > MAX_SIZE || url.rfind("https://", 0) != 0 ||
      !safe_version(info.version())) {
    out.message = UP_BAD_MANIFEST;
    return out;
  }

  const std::filesystem::path target =
      temp_folder(options.temp_dir) / release_file_name(info.version());
  // A name in a shared temporary folder may have been planted: it is removed and made anew,
  // only for this user, and never opened through a link.
  std::error_code gone;
  std::filesystem::remove(target, gone);
  // O_EXCL makes the call fail if the name exists again after the removal, instead of writing into
  // a file someone else made.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    out.message = target.string() + ": " + std::system_category().message(errno);
    return out;
  }
  Sha256Stream md;

  uint64_t count = 0;
  bool too_large = false;
  std::string write_error;
  HttpRequest r;
  r.url = url;
  r.user_agent = service_user_agent();
  r.timeout = DOWNLOAD_TIMEOUT;
  r.follow_redirects = true;
  r.stop = options.stop;
  HttpStreamResult res = http_stream(r, DOWNLOAD_BLOCK, [&](std::string_view block) {
    count += block.size();
    // Tested before the block is hashed or written, so the file never grows past the signed size.
    // Returning false ends the transfer.
    if (count > size) {
      too_large = true;
      return false;
    }
    md.update(block);
    for (size_t off = 0; off < block.size();) {
      const ssize_t w = ::write(fd, block.data() + off, block.size() - off);
      if (w < 0) {
        // Interrupted before anything was written, so the same part is tried again.
        if (errno == EINTR) continue;
        write_error = target.string() + ": " + std::system_category().message(errno);
        return false;
      }
      off += static_cast<size_t>(w);
    }
    if (progress) progress(static_cast<double>(count) / static_cast<double>(size));
    return true;
  });
  // close can report a write error that write itself did not, so its result is kept and checked
  // before the file is accepted.
  const bool closed = ::close(fd) == 0;
  auto fail = [&](std::string message) {
    // A part-written file is of no use to anyone; the next download writes it anew.
    std::filesystem::remove(target, gone);
    out.message = std::move(message);
    return out;
  };
  // Our own reasons come first: both made the callback stop the transfer, and whatever error that
  // leaves in res would hide the real cause.
  if (too_large) return fail(std::string(UP_TOO_LARGE));
  if (!write_error.empty()) return fail(write_error);
  if (!res.error.empty()) return fail(res.error);
  if (!closed) return fail(target.string() + ": " + std::system_category().message(errno));

  const Sha256Digest digest = md.finish();
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < digest.size(); ++i) {
    hex += HEX[digest[i] >> 4];
    hex += HEX[digest[i] & 15];
  }
  // The count catches a transfer that ended early without an error. The digest built here is lower
  // case, so the manifest's is lowered to match.
  if (count != size || hex != lower(info.sha256())) return fail(std::string(UP_CORRUPT));
  out.ok = true;
  out.path = target;
  return out;
}

// Unpacks into a fresh private folder and starts the install program from there with the program
// folder and the process id as arguments. On success the folder stays, because the detached
// program runs from it, and path names it; on failure it is removed.
UpdateStep run_installer(const std::filesystem::path& archive,
                         const std::filesystem::path& program_folder, int pid,
                         const std::filesystem::path& temp_dir) {
  UpdateStep out;
#ifdef _WIN32
  // Releases are Linux archives with a Linux install program; this build installs none.
  (void)archive, (void)program_folder, (void)pid, (void)temp_dir;
  out.message = "bu surumde kurulum yok: yeni surumu elle kurun";
  return out;
#else
  // mkdtemp writes the chosen letters over the X's in place, so pattern holds the real folder name
  // afterwards.
  std::string pattern = (temp_folder(temp_dir) / "vantrel_kurulum_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    out.message = pattern + ": " + std::system_category().message(errno);
    return out;
  }
  const std::filesystem::path dir = pattern;
  auto fail = [&](std::string message) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    out.message = std::move(message);
    return out;
  };
  Unpacked u = unpack_tar_gz(archive, dir);
  if (!u.ok) return fail("kurulum arsivi acilamadi: " + u.error);
  auto program = installer_program(dir);
  if (!program) return fail("kurulum programi yok (install)");
  std::string error;
  if (!start_detached({program->string(), program_folder.string(), std::to_string(pid)}, &error))
    return fail(error);
  out.ok = true;
  out.path = dir;
  return out;
#endif
}

Updater::Updater(SettingsSection settings, OnNew on_new, UpdaterOptions options)
    : settings_(std::move(settings)), on_new_(std::move(on_new)), options_(std::move(options)) {
  // A caller may supply its own clock; without one the real clock is used.
  if (!options_.clock) options_.clock = real_clock();
}

Updater::~Updater() {
  // The list is moved out under the lock and emptied outside it, so workers_mu_ is not held while
  // the threads wind up.
  std::list<Worker> workers;
  {
    std::lock_guard lock(workers_mu_);
    workers.swap(workers_);
  }
  // Checks stop at once; a download stops too, before anything is run.
  for (auto& w : workers) w.thread.request_stop();
  workers.clear();
}

std::string Updater::source() const {
  const std::string def = default_source();
  std::string src = settings_.value<std::string>("update_source", def);
  // Only the default address gets the channel added; an address set by the user is taken as it
  // stands.
  if (src == def && settings_.value("update_channel", "") == "beta") src += "?channel=beta";
  return src;
}

bool Updater::auto_update() const { return settings_.value("auto_update", true); }

// Returns the release on offer, if any. Without force, a call less than 60 seconds after the last
// one returns the stored answer without a request.
std::optional<ReleaseInfo> Updater::check(bool force) {
  const double now = options_.clock->wall();
  {
    std::lock_guard lock(mu_);
    if (!force && last_check_ != 0 && now - last_check_ < MIN_CHECK_GAP) return available_;
    // Set before the request, so a failed check also starts the waiting time and a second caller
    // does not ask in parallel.
    last_check_ = now;
  }
  std::optional<ReleaseInfo> got = fetch(source(), lang());
  bool first = false;
  std::optional<ReleaseInfo> result;
  {
    std::lock_guard lock(mu_);
    if (got) checked_ = true;
    if (got && newer(got, options_.current)) {
      // A version is announced once: checks that find 1.5, 1.5 and 1.6 call on_new_ for the first
      // and the third.
      first = !available_ || available_->version() != got->version();
      available_ = got;
    } else if (got) {
      // The source answered with nothing newer, so an earlier offer is withdrawn. A failed fetch
      // reaches neither branch and keeps it.
      available_.reset();
    }
    result = available_;
  }
  // Called without mu_, so the callback can use the getters.
  if (first && on_new_) on_new_(*got);
  return result;
}

void Updater::spawn_(std::string name, std::function<void(std::stop_token)> body) {
  std::lock_guard lock(workers_mu_);
  // Finished workers are cleared away only here, when the next one starts, so a done entry may
  // stay in the list for a while.
  workers_.remove_if([](const Worker& w) { return w.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker w;
  w.done = done;
  w.thread = start_thread(std::move(name), options_.log,
                          [body = std::move(body), done](std::stop_token stop) {
                            // The destructor sets the flag however body ends, by return or by
                            // exception. The flag is shared, so the thread and the list entry can
                            // each outlive the other.
                            struct Mark {
                              std::atomic<bool>& d;
                              ~Mark() { d = true; }
                            } mark{*done};
                            body(stop);
                          });
  workers_.push_back(std::move(w));
}

void Updater::check_async() {
  spawn_("guncelleme", [this](std::stop_token) { check(true); });
}

bool Updater::due(double now) const {
  std::lock_guard lock(mu_);
  // 0 stands for "never checked" and makes a check due at once.
  return last_check_ == 0 || now - last_check_ >= CHECK_EVERY;
}

bool Updater::can_install() const {
  std::lock_guard lock(mu_);
  // Only asks whether a signature is there; whether it holds is decided in download().
  return available_ && options_.installed && !available_->signature().empty();
}

void Updater::install_async(OnDone on_done) {
  std::optional<ReleaseInfo> info;
  {
    std::lock_guard lock(mu_);
    // Test and change happen under one lock, so two calls cannot start two downloads. A refused
    // call returns without calling on_done. After an "error:" state a new attempt is allowed.
    if (state_ == "downloading" || !available_) return;
    state_ = "downloading";
    progress_ = 0;
    // A copy, so a check that runs meanwhile cannot change what is being installed.
    info = available_;
  }
  spawn_("guncelleme",
         [this, info = std::move(*info), on_done = std::move(on_done)](std::stop_token stop) {
           UpdateStep r = install_(info, stop);
           // Only a failure changes the state. After success it stays "downloading", which keeps a
           // second install from starting while the installer is at work.
           if (!r.ok) {
             std::lock_guard lock(mu_);
             state_ = "error:" + r.message;
           }
           // Runs on the worker thread, with an empty text for success.
           if (on_done) on_done(r.ok ? std::string() : r.message);
         });
}

UpdateStep Updater::install_(const ReleaseInfo& info, std::stop_token stop) {
  UpdateStep r;
  if (!options_.installed) {
    // A development run never replaces its own files, whatever it is asked.
    r.message = "gelistirme surumu kurulmaz";
    return r;
  }
  DownloadOptions d;
  d.pubkey_hex = options_.pubkey_hex;
  d.temp_dir = options_.temp_dir;
  d.stop = stop;
  UpdateStep got = download(
      info,
      [this](double f) {
        std::lock_guard lock(mu_);
        progress_ = f;
      },
      d);
  if (!got.ok) return got;
  const std::filesystem::path folder =
      options_.program_folder.empty() ? program_dir() : options_.program_folder;
  // 0 means this process, whose id is handed to the install program.
  const int pid = options_.pid != 0 ? options_.pid : static_cast<int>(::getpid());
  UpdateStep launched = run_installer(got.path, folder, pid, options_.temp_dir);
  std::error_code ec;
  // The content now lies in the unpacked folder or has failed to unpack, so the archive is removed
  // either way.
  std::filesystem::remove(got.path, ec);
  return launched;
}

std::optional<ReleaseInfo> Updater::available() const {
  std::lock_guard lock(mu_);
  return available_;
}
bool Updater::checked() const {
  std::lock_guard lock(mu_);
  return checked_;
}
double Updater::last_check() const {
  std::lock_guard lock(mu_);
  return last_check_;
}
std::string Updater::state() const {
  std::lock_guard lock(mu_);
  return state_;
}
double Updater::progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

}  // namespace vantrel
