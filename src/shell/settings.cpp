/*
 * Holds the settings as one JSON document in memory, loads it from a file and writes it back on
 * save(). Settings and the SettingsSection handles it gives out share that document and its mutex,
 * so a change made through one handle is seen by the others. Credentials are plain text in memory;
 * the constructor opens their protected forms, and save() protects them again in a copy of the
 * document. Between the two, stored_ remembers what the file holds for each credential, so that an
 * unchanged or unopenable one can be written back as it was.
 */
#include "shell/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/files.hpp"
#include "platform/posix_io.hpp"
#include "shell/json.hpp"

namespace vantrel {

namespace detail {

// Held by shared_ptr, so a section handle keeps the document alive even after its Settings is
// gone. The mutex is mutable so that const readers can lock it.
struct SettingsDoc {
  mutable SharedMutex mu;
  Json doc = Json::object();
};

// Nothing when the section is no object, the key is missing or the value does not convert to T.
template <class T>
std::optional<T> member_as(const Json& section, std::string_view key) {
  if (!section.is_object()) return std::nullopt;
  auto it = section.find(key);
  if (it == section.end()) return std::nullopt;
  return json_as<T>(*it);
}

// The template body is in this source file, so code elsewhere can link only against the types
// instantiated here.
template std::optional<bool> member_as(const Json&, std::string_view);
template std::optional<int> member_as(const Json&, std::string_view);
template std::optional<int64_t> member_as(const Json&, std::string_view);
template std::optional<double> member_as(const Json&, std::string_view);
template std::optional<std::string> member_as(const Json&, std::string_view);

}  // namespace detail

namespace {

// Far beyond any real settings file; deeper input would overflow the stack of the recursive JSON
// copy and writer.
constexpr int MAX_DEPTH = 512;

// Runs on the raw bytes before the parser does. Brackets inside strings do not count, and an
// escaped quote does not end a string. Mismatched brackets are left for the parser to reject.
bool nested_too_deep(std::string_view bytes) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : bytes) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // 512 open brackets pass; the 513th ends the scan.
      if (++depth > MAX_DEPTH) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// A static object, so that lookups can return a reference even for a missing key.
const Json& null_json() {
  static const Json null;
  return null;
}

std::string credential_key(std::string_view section, std::string_view member) {
  std::string key(section);
  key += '.';
  key += member;
  return key;
}

// The credential member of `doc` when it holds a text.
Json* credential(Json& doc, std::string_view section, std::string_view member) {
  // The pointer reaches into `doc`, whose insertion-ordered objects may move their members when
  // one is added or erased. Callers look it up afresh for each credential.
  auto s = doc.find(std::string(section));
  if (s == doc.end() || !s->is_object()) return nullptr;
  auto m = s->find(std::string(member));
  if (m == s->end() || !m->is_string()) return nullptr;
  return &*m;
}

// The stated ranges; a value outside would make the overlay invisible or overflow its sizes.
constexpr double ALPHA_MIN = 0.5, ALPHA_MAX = 1.0, STORED_ALPHA = 0.92;
constexpr double SCALE_MIN = 0.5, SCALE_MAX = 2.0, STORED_SCALE = 1.0;

// `v` within [lo, hi]; `fallback` for NaN.
double in_range(double v, double lo, double hi, double fallback) {
  return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

// Replaces a member that is not a number in [lo, hi] by the nearest one (`fallback` when it is
// no number at all); a member in range stays exactly as written.
void clamp_member(Json& doc, const char* key, double lo, double hi, double fallback) {
  auto it = doc.find(key);
  if (it == doc.end()) return;
  double v = it->is_number() ? it->get<double>() : std::nan("");
  double c = in_range(v, lo, hi, fallback);
  // NaN differs from every number, so a member that is no number gets the fallback: "alpha": "x"
  // becomes 0.92, while 0.2 becomes 0.5. A value in range compares equal and is not rewritten, so
  // an integer 1 stays an integer.
  if (c != v) *it = c;
}

enum class ReadResult { OK, MISSING, NOT_REGULAR, FAILED };

// Only a regular file is read: opening does not wait for a pipe's writer, and a device is never
// read at all.
ReadResult read_regular_file(const std::filesystem::path& path, std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::MISSING : ReadResult::FAILED;
  struct stat st {};
  // Checks the open descriptor, not the path, so the file tested is the very one read below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadResult::NOT_REGULAR;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      // Drops a partial read, so that half a file is not taken for a broken document.
      bytes.clear();
      return ReadResult::FAILED;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadResult::OK;
}

}  // namespace

// The result is an object whatever the input. Empty input is not broken, it just holds no
// settings; valid JSON of another kind, such as [1], is broken, and so is input nested too deep.
Json parse_settings(std::string_view bytes, bool* broken) {
  if (broken) *broken = false;
  Json doc = nested_too_deep(bytes)
                 ? Json(Json::value_t::discarded)
                 : Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) {
    if (broken) *broken = !bytes.empty();
    return Json::object();
  }
  return doc;
}

std::string dump_settings(const Json& doc) {
  // The replace handler writes a substitute character for invalid UTF-8, where the default handler
  // would throw and make the save fail.
  return doc.dump(2, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace);
}

// True means the caller may overwrite `path`: there was nothing to keep, or the copy has been
// written. After a failure `broken` stays set, so the next save tries again.
bool keep_broken_aside(const std::filesystem::path& path, std::optional<std::string>& broken) {
  if (!broken) return true;
  std::filesystem::path aside = path;
  aside += ".bozuk";
  if (!replace_file(aside, *broken)) return false;
  broken.reset();
  return true;
}

// Must be constructed before target() is called: target() adds a null member for a missing key,
// and had_ could then no longer tell whether the key was there before.
SettingsSection::Tidy::Tidy(SettingsSection& section)
    : section_(section), had_(section.key_ && section.doc_->doc.contains(*section.key_)) {}

// Restores the document's shape after a change. A root that is no longer an object becomes an
// empty one, and a member that was absent before and is still null is removed. A null that was
// there beforehand stays.
SettingsSection::Tidy::~Tidy() {
  Json& doc = section_.doc_->doc;
  const std::optional<std::string>& key = section_.key_;
  if (!key) {
    if (!doc.is_object()) doc = Json::object();
  } else if (!had_) {
    auto it = doc.find(*key);
    if (it != doc.end() && it->is_null()) doc.erase(it);
  }
}

SettingsSection::SettingsSection()
    : doc_(std::make_shared<detail::SettingsDoc>()), key_(std::string()) {}

SettingsSection::SettingsSection(std::shared_ptr<detail::SettingsDoc> doc,
                                 std::optional<std::string> key)
    : doc_(std::move(doc)), key_(std::move(key)) {}

SharedMutex& SettingsSection::mutex() const { return doc_->mu; }

// operator[] creates a missing member, so this belongs to changes under the exclusive lock;
// readers use lookup(), which adds nothing.
Json& SettingsSection::target() { return key_ ? doc_->doc[*key_] : doc_->doc; }

// Takes no lock itself; the reference holds only while the document is not changed.
const Json& SettingsSection::lookup() const {
  const Json& doc = doc_->doc;
  if (!key_) return doc;
  auto it = doc.find(*key_);
  return it == doc.end() ? null_json() : *it;
}

Json SettingsSection::get() const {
  return read([](const Json& j) { return j; });
}

// A section that is present but null exists, which get() alone cannot tell from a missing one.
bool SettingsSection::exists() const {
  if (!key_) return true;
  std::shared_lock lock(doc_->mu);
  return doc_->doc.contains(*key_);
}

void SettingsSection::replace(Json value) {
  change([&](Json& j) { j = std::move(value); });
}

bool SettingsSection::contains(std::string_view key) const {
  return read([&](const Json& j) { return j.is_object() && j.contains(std::string(key)); });
}

void SettingsSection::set(std::string_view key, Json value) {
  change([&](Json& j) {
    // A section holding anything but an object loses that value and starts again with just this
    // key.
    if (!j.is_object()) j = Json::object();
    j[std::string(key)] = std::move(value);
  });
}

void SettingsSection::erase(std::string_view key) {
  change([&](Json& j) {
    if (j.is_object()) j.erase(std::string(key));
  });
}

Settings::Settings() : doc_(std::make_shared<detail::SettingsDoc>()) {}

// Reads, parses, clamps and opens credentials on a local document, and shares it last. A missing
// or unreadable file leaves an empty object instead of an error.
Settings::Settings(std::filesystem::path path, std::shared_ptr<CredentialProtector> protector,
                   LogFn log)
    : path_(std::move(path)),
      protector_(protector ? std::move(protector) : make_credential_protector()),
      log_(std::move(log)),
      doc_(std::make_shared<detail::SettingsDoc>()) {
  std::string bytes;
  ReadResult read = ReadResult::FAILED;
  try {
    read = read_regular_file(path_, bytes);
  } catch (...) {
    bytes.clear();
  }
  if (read == ReadResult::NOT_REGULAR && log_) {
    log_(fmt::format("Ayar dosyası okunmadı (normal bir dosya değil): {}", path_.string()));
  }
  bool broken = false;
  Json doc = parse_settings(bytes, &broken);
  // Kept so that the first save can put the broken content aside before it overwrites the file.
  if (broken) broken_ = std::move(bytes);
  clamp_member(doc, "alpha", ALPHA_MIN, ALPHA_MAX, STORED_ALPHA);
  clamp_member(doc, "scale", SCALE_MIN, SCALE_MAX, STORED_SCALE);

  std::string unopened;
  for (auto [section, member] : CREDENTIALS) {
    Json* value = credential(doc, section, member);
    if (!value) continue;
    std::string text = value->get<std::string>();
    std::string key = credential_key(section, member);
    if (!protector_->is_protected(text)) {  // an old plain value: protected at next save
      // The false flag makes save() skip its reuse of the stored form and call protect(), although
      // the value itself has not changed.
      stored_[key] = {text, text, false};
      continue;
    }
    std::optional<std::string> plain = protector_->unprotect(text);
    *value = plain.value_or("");
    // An empty `plain` marks a credential that could not be opened. Memory then shows an empty
    // text, while the protected text is kept here for save() to write back.
    stored_[key] = {std::move(plain), std::move(text), true};
    if (!stored_[key].plain) {
      if (!unopened.empty()) unopened += ", ";
      unopened += key;
    }
  }
  if (!unopened.empty() && log_) {
    log_("Gizli ayar açılamadı (anahtar kayıp ya da bozuk), dosyadaki hali korunuyor: " + unopened);
  }
  doc_->doc = std::move(doc);
}

// False for an empty path, a failed write or any exception; nothing is thrown to the caller.
bool Settings::save() {
  if (path_.empty()) return false;
  try {
    // Held for the whole save, because stored_, broken_ and told_unprotected_ are read and updated
    // below.
    std::lock_guard lock(save_mu_);
    // Protected forms go into this copy only, so section handles go on reading plain text. Changes
    // made after the snapshot wait for the next save.
    Json doc = snapshot();
    // Also a copy: stored_ is replaced only after the file has been written, so a failed save
    // leaves it describing the old file.
    auto stored = stored_;
    std::vector<std::string> unprotected;
    for (auto [section, member] : CREDENTIALS) {
      Json* value = credential(doc, section, member);
      if (!value) continue;
      const std::string plain = value->get<std::string>();
      std::string key = credential_key(section, member);
      auto known = stored.find(key);
      // Untouched since it failed to open: written back as it was, for a key that may return.
      if (known != stored.end() && !known->second.plain && plain.empty()) {
        *value = known->second.text;
        continue;
      }
      if (plain.empty()) {  // nothing to hide
        // Forgets the old form of a cleared credential. Otherwise a later value that cannot be
        // protected would bring the cleared one back into the file.
        stored.erase(key);
        continue;
      }
      // An unchanged value keeps its stored form without a call to protect(), so it survives in
      // the file even while protecting would fail.
      if (known != stored.end() && known->second.is_protected && known->second.plain == plain) {
        *value = known->second.text;
        continue;
      }
      if (std::optional<std::string> form = protector_->protect(plain)) {
        *value = *form;
        stored.insert_or_assign(key, Stored{plain, std::move(*form), true});
        continue;
      }
      // Never newly written in the clear: the file keeps what it held, the value lives on in
      // memory until a key can be had.
      if (known != stored.end()) {
        *value = known->second.text;
      } else {
        doc[std::string(section)].erase(std::string(member));
      }
      unprotected.push_back(std::move(key));
    }
    if (broken_) {
      // Comes before the file is replaced: if the copy cannot be written, the save stops and the
      // broken original stays where it is.
      if (!keep_broken_aside(path_, broken_)) return false;
      if (log_) log_("Bozuk ayar dosyası saklandı: " + path_.string() + ".bozuk");
    }
    if (!replace_file(path_, dump_settings(doc))) return false;
    stored_ = std::move(stored);
    for (const std::string& key : unprotected) {
      // insert() reports whether the key is new, so repeated saves log each credential once.
      if (told_unprotected_.insert(key).second && log_) {
        log_("Gizli ayar korunamadı (anahtar yok ya da bozuk), dosyaya yazılmadı: " + key);
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

SettingsSection Settings::root() const { return SettingsSection(doc_, std::nullopt); }

SettingsSection Settings::section(std::string key) const {
  return SettingsSection(doc_, std::move(key));
}

// Test and insertion share one exclusive lock, so when two threads bind the same key the first
// fallback stays. An existing value is kept whatever its type, even null.
SettingsSection Settings::bind(std::string key, Json fallback) {
  {
    std::unique_lock lock(doc_->mu);
    if (!doc_->doc.contains(key)) doc_->doc[key] = std::move(fallback);
  }
  return section(std::move(key));
}

Json Settings::snapshot() const { return root().get(); }

Json default_options(bool voice) {
  return Json{{"voice", voice},       {"auto_card", true},    {"boss_alerts", true},
              {"record_voice", true}, {"low_hp", true},       {"low_hp_pct", 30},
              {"mech_alerts", true},  {"event_alerts", true}, {"death_popup", true},
              {"under_attack", true}};
}

// Walks the keys of `options`, so it sets the accepted names and types: unknown stored keys are
// ignored, and a mistyped value leaves the current one.
void take_options(Json& options, const Json& stored) {
  if (!options.is_object() || !stored.is_object()) return;
  for (auto& [key, current] : options.items()) {
    auto it = stored.find(key);
    if (it == stored.end()) continue;
    if (current.is_boolean()) {
      if (it->is_boolean()) current = *it;
    } else if (current.is_number_integer()) {
      // A whole number written as 45.0 still counts; 45.5 does not.
      std::optional<std::int64_t> whole = json_as<std::int64_t>(*it);
      // Integers need their own branch because the type comparison below would refuse them: the
      // parser stores 45 as unsigned, while a default such as 30 is signed.
      if (whole && (!it->is_number_float() || it->get<double>() == static_cast<double>(*whole))) {
        current = *whole;
      }
    } else if (current.type() == it->type()) {
      current = *it;
    }
  }
}

OverlaySettings read_overlay_settings(const Json& doc) {
  OverlaySettings s;
  if (!doc.is_object()) return s;
  auto get = [&](const char* key) -> const Json& {
    auto it = doc.find(key);
    return it == doc.end() ? null_json() : *it;
  };
  if (auto lang = json_as<std::string>(get("lang")); lang == "tr" || lang == "en") {
    s.lang = *lang;
  }
  // Clamped here too, since `doc` may be changed in memory after the constructor clamped it.
  s.scale =
      in_range(json_as<double>(get("scale")).value_or(s.scale), SCALE_MIN, SCALE_MAX, STORED_SCALE);
  s.locked = json_as<bool>(get("locked")).value_or(s.locked);
  if (auto text = json_as<std::string>(get("metric")))
    if (auto metric = metric_from_text(*text)) s.metric = *metric;
  const Json& xy = get("main_xy");
  std::optional<int> x, y;
  if (xy.is_array() && xy.size() == 2) {
    x = json_as<int>(xy[0]);
    y = json_as<int>(xy[1]);
  }
  // The pair counts only when both elements convert. For [10, "a"] the 10 is dropped as well, and
  // both coordinates come from "x" and "y", or from 60 and 200.
  if (x && y) {
    s.main_xy = {*x, *y};
  } else {
    s.main_xy = {json_as<int>(get("x")).value_or(60), json_as<int>(get("y")).value_or(200)};
  }
  return s;
}

// Touches only the members named here and keeps the others. An existing "alpha" stays as it is,
// while "options" is replaced as a whole.
void write_overlay_settings(Json& doc, const OverlaySettings& s, const Json& options) {
  if (!doc.is_object()) doc = Json::object();
  if (!doc.contains("alpha")) doc["alpha"] = STORED_ALPHA;
  doc["main_xy"] = Json::array({s.main_xy[0], s.main_xy[1]});
  doc["locked"] = s.locked;
  doc["scale"] = s.scale;
  doc["lang"] = s.lang;
  doc["options"] = options;
  doc["metric"] = std::string(metric_text(s.metric));
}

}  // namespace vantrel
