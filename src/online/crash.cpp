/*
 * Turns an error, or a note from the user, into a JSON record and posts it to the service. install
 * routes thread errors and std::terminate into report, which builds the record through payload,
 * drops repeats and hands it to spawn_send_ for a background send_. feedback builds its record
 * with the same record_ but calls send_ directly and waits for the answer. mu_ guards the
 * signatures, the count and the number of running sends; workers_mu_ guards the threads. Once
 * installed, the reporter is reached through a plain pointer until its destructor takes the hooks
 * back.
 */
#include "online/crash.hpp"

#ifndef _WIN32
#include <sys/utsname.h>
#else
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <regex>

#include "online/http.hpp"
#include "online/json.hpp"
#include "online/service.hpp"
#include "platform/crypto.hpp"
#include "platform/platform.hpp"
#include "platform/thread.hpp"
#include "shell/text.hpp"
#include "shell/version.hpp"

namespace vantrel {
namespace {

constexpr std::chrono::milliseconds SEND_TIMEOUT{15000};
constexpr size_t LOG_LINES = 200;
// The tail of the log read for a feedback note: far more than 200 ordinary lines.
constexpr std::streamoff LOG_TAIL_BYTES = 2 << 20;

// Counts characters, not bytes: UTF-8 continuation bytes (10xxxxxx) are stepped over without
// lowering n, so the cut falls on the first byte of a character. The last 1 of "aé" is both bytes
// of "é".
std::string last_chars(std::string_view text, size_t n) {
  size_t i = text.size();
  while (i > 0 && n > 0) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) --n;
  }
  return std::string(text.substr(i));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Two digits a byte, so the first 8 of the digest's 20 bytes are used.
std::string sha1_hex16(std::string_view text) {
  const Sha1Digest d = sha1(text);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < d.size() && out.size() < 16; ++i) {
    out += HEX[d[i] >> 4];
    out += HEX[d[i] & 15];
  }
  return out;
}

// Both separators count on either platform. Without the folders, the signature does not depend on
// where the sources were built.
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last `n` lines of the file's tail, as UTF-8.
std::optional<std::string> log_tail(const std::filesystem::path& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return std::nullopt;
  // Reading may start in the middle of a line or even of a character; the conversion to UTF-8
  // below deals with the broken bytes.
  const std::streamoff from = std::max<std::streamoff>(0, size - LOG_TAIL_BYTES);
  in.seekg(from);
  std::string bytes(static_cast<size_t>(size - from), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  std::string text = utf8_lossy(bytes);
  // The end of the text, back over n line breaks (a final break ends the last line).
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  size_t pos = end;
  size_t lines = 0;
  // For "a\nb\nc\n" and n = 2 the final break is skipped, the break before "c" counts 1 and the
  // one before "b" counts 2, which leaves "b\nc\n". With fewer than n lines the whole tail is
  // returned.
  while (pos > 0) {
    if (text[pos - 1] == '\n' && ++lines == n) break;
    --pos;
  }
  return text.substr(pos);
}

std::atomic<CrashReporter*> g_installed{nullptr};
std::terminate_handler g_previous_terminate = nullptr;

// The send runs on another thread and would die with the process, so a report that was started
// gets up to 5 seconds. The abort covers the case of no earlier handler, or one that returns.
[[noreturn]] void on_terminate() {
  if (CrashReporter* r = g_installed.load()) {
    if (std::exception_ptr e = std::current_exception()) {
      if (r->report(e, on_main_thread() ? std::string("main") : "thread:" + current_thread_name()))
        r->wait_idle(5);
    }
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string scrub(std::string_view text, std::string_view user) {
  // A separator is one or two backslashes or a slash; the folder runs to the next separator,
  // white space or quote.
  static const std::regex USERS(R"((users)((?:\\\\|\\|/)+)[^\\/\s'"]+)",
                                std::regex::icase | std::regex::ECMAScript);
  static const std::regex HOME(R"((/home/)[^\\/\s'"]+)", std::regex::ECMAScript);
  // The separators are put back as found: "C:\Users\kim\a.txt" becomes "C:\Users\~\a.txt".
  std::string out = std::regex_replace(std::string(text), USERS, "$1$2~");
  out = std::regex_replace(out, HOME, "$1~");
  // Very short names are left alone, as they would also hit inside ordinary words. The search runs
  // on a lower-case copy but cuts from `out`; this works because ascii_lower changes byte for
  // byte, so offsets agree in both. "KIM-PC" with the user "kim" becomes "~-PC".
  if (char_count(user) > 2) {
    const std::string low = ascii_lower(out);
    const std::string name = ascii_lower(user);
    std::string result;
    size_t pos = 0;
    while (true) {
      const size_t hit = low.find(name, pos);
      if (hit == std::string::npos) break;
      result.append(out, pos, hit - pos);
      result += '~';
      pos = hit + name.size();
    }
    result.append(out, pos);
    out = std::move(result);
  }
  return out;
}

// Message and line numbers stay out, so the same failure with another file name or value in its
// text still counts as a repeat. Fewer than four frames are fine; with none the text is just
// "<type>|".
std::string error_signature(const std::string& type, const std::vector<StackFrame>& innermost) {
  std::string text = type + "|";
  for (size_t i = 0; i < innermost.size() && i < 4; ++i) {
    if (i > 0) text += "|";
    text += base_name(innermost[i].file) + ":" + innermost[i].function;
  }
  return sha1_hex16(text);
}

std::string os_text() {
#ifdef _WIN32
  // GetVersionEx caps what it tells a program without a compatibility manifest; this does not.
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto get = reinterpret_cast<RtlGetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW v{};
  // The call requires the structure's size to be filled in beforehand.
  v.dwOSVersionInfoSize = sizeof v;
  if (!get || get(&v) != 0) return "Windows";
  return "Windows " + std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) +
         "." + std::to_string(v.dwBuildNumber);
#else
  utsname u{};
  if (::uname(&u) != 0) return "Linux";
  return first_chars(std::string(u.sysname) + " " + u.release + " " + u.version, 80);
#endif
}

CrashReporter::CrashReporter(SettingsSection settings, LogFn log, std::string site,
                             CrashOptions options)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      site_(site.empty() ? vantrel::site() : std::move(site)),
      options_(std::move(options)) {
  while (!site_.empty() && site_.back() == '/') site_.pop_back();
  // A caller may pass a null clock in the options; the uptime and the feedback signature both read
  // it without a check.
  if (!options_.clock) options_.clock = real_clock();
  user_ = options_.user.empty() ? user_name() : options_.user;
  started_ = options_.clock->wall();
}

CrashReporter::~CrashReporter() {
  if (installed_) {
    CrashReporter* self = this;
    // Only the reporter installed last gives the hooks back; an earlier one must not remove those
    // of its successor. The exchange needs a copy of `this` because it overwrites its first
    // argument on failure.
    if (g_installed.compare_exchange_strong(self, nullptr)) {
      set_thread_error_hook({});
      std::set_terminate(g_previous_terminate);
    }
  }
  std::list<std::jthread> workers;
  {
    std::lock_guard lock(workers_mu_);
    workers.swap(workers_);
  }
  // All are asked to stop before the first join, so the waits overlap. The joins happen when the
  // local list goes out of scope, while the members the workers use are still alive.
  for (auto& w : workers) w.request_stop();
}

void CrashReporter::bind(SettingsSection settings) {
  std::lock_guard lock(settings_mu_);
  settings_ = std::move(settings);
}

bool CrashReporter::enabled() const {
  std::lock_guard lock(settings_mu_);
  return settings_.value("crash_reports", true);
}

void CrashReporter::install() {
  g_installed = this;
  installed_ = true;
  set_thread_error_hook([this](std::string_view thread, std::exception_ptr error) {
    report(error, "thread:" + (thread.empty() ? std::string("?") : std::string(thread)));
  });
  std::terminate_handler prev = std::set_terminate(on_terminate);
  // On a second install the handler found is on_terminate itself; storing it would make
  // on_terminate call itself without end.
  if (prev != on_terminate) g_previous_terminate = prev;
}

// Message and trace go in as given: callers wipe and shorten them first. The uptime is in whole
// seconds since construction.
Json CrashReporter::record_(std::string_view where, const std::string& kind,
                            const std::string& message, const std::string& trace,
                            const std::string& sig) const {
  Json r = Json::object();
  r["product"] = "vantrel";
  r["version"] = VERSION;
  r["where"] = first_chars(where, 60);
  r["kind"] = first_chars(kind, 80);
  r["message"] = message;
  r["trace"] = trace;
  r["sig"] = sig;
  r["os"] = first_chars(os_text(), 80);
  r["frozen"] = options_.frozen;
  r["uptime"] = static_cast<int64_t>(std::floor(options_.clock->wall() - started_));
  return r;
}

// Builds the record without sending or counting it. A message tells most at its start and a trace
// at its end, so the first 500 and the last 12000 characters are kept. A trace passed in replaces
// the text only; the signature still comes from the error's own frames.
Json CrashReporter::payload(std::exception_ptr error, std::string_view where,
                            std::string trace) const {
  const std::vector<StackFrame> frames = error_frames(error);
  const std::string type = error_type(error);
  const std::string message = error_message(error);
  if (trace.empty()) trace = format_trace(frames, type, message);
  return record_(where, type, first_chars(scrub(message), 500), scrub(last_chars(trace, 12000)),
                 error_signature(type, frames));
}

// Called from the thread hook and the terminate handler, so no exception may leave it.
bool CrashReporter::report(std::exception_ptr error, std::string_view where, std::string trace) {
  try {
    if (!error || !enabled()) return false;
    Json record = payload(error, where, std::move(trace));
    const std::string sig = record["sig"].get<std::string>();
    {
      std::lock_guard lock(mu_);
      // Check and insert share one lock, so two threads with the same error start one report. The
      // slot is taken before sending: a failed send still uses it up and is not repeated.
      if (sent_.count(sig) || count_ >= MAX_PER_SESSION) return false;
      sent_.insert(sig);
      ++count_;
    }
    spawn_send_(std::move(record));
    return true;
  } catch (...) {
    return false;
  }
}

void CrashReporter::spawn_send_(Json record) {
  {
    std::lock_guard lock(mu_);
    // Raised before the thread exists; otherwise wait_idle could return between the start and the
    // first line of the worker.
    ++running_;
  }
  std::lock_guard lock(workers_mu_);
  // Finished threads stay in the list until the destructor; report is the only caller, so
  // MAX_PER_SESSION bounds its length.
  workers_.push_back(
      start_thread("hata-raporu", log_, [this, record = std::move(record)](std::stop_token stop) {
        // Swallowed so that running_ comes down even after a failed send; otherwise wait_idle
        // would run to its limit.
        try {
          send_(record, stop);
        } catch (...) {
        }
        std::lock_guard lock(mu_);
        --running_;
        idle_cv_.notify_all();
      }));
}

FeedbackResult CrashReporter::send_(const Json& record, std::stop_token stop) const {
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = site_ + "/api/v1/crash";
  r.user_agent = service_user_agent();
  r.headers = {{"Content-Type", "application/json"}};
  r.body = dump_json_ascii(record);
  r.timeout = SEND_TIMEOUT;
  r.stop = std::move(stop);
  r.max_body = SERVICE_REPLY_MAX;
  ServiceReply reply = json_reply(http_request(r));
  if (reply.status >= 200 && reply.status <= 299) {
    FeedbackResult ok{true, ""};
    // A string id is taken bare and any other value as its JSON text, so 42 gives "42". A missing
    // or null id leaves the text empty, and the send still counts as a success.
    if (auto it = reply.body.find("id"); it != reply.body.end() && !it->is_null())
      ok.text = it->is_string() ? it->get<std::string>() : it->dump();
    return ok;
  }
  if (reply.status > 0) return {false, "HTTP " + std::to_string(reply.status)};
  return {false, reply.detail()};
}

// Works with error reports switched off and takes no slot of MAX_PER_SESSION, since the user asked
// for it. An unreadable log just leaves the trace empty.
FeedbackResult CrashReporter::feedback(std::string_view note,
                                       const std::filesystem::path& log_path) {
  try {
    std::string tail;
    if (!log_path.empty()) tail = log_tail(log_path, LOG_LINES).value_or("");
    const double now = options_.clock->wall();
    // The time makes the signature differ from note to note, even for the same text.
    const std::string sig = sha1_hex16("fb|" + std::to_string(now));
    // Wiping comes before shortening, so a cut cannot leave half a name that the search would
    // miss.
    Json record = record_("feedback", "Feedback", first_chars(scrub(trim(note)), 2000),
                          last_chars(scrub(tail), 20000), sig);
    return send_(record, {});
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

int CrashReporter::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

void CrashReporter::wait_idle(double limit_s) {
  std::unique_lock lock(mu_);
  idle_cv_.wait_for(lock, std::chrono::duration<double>(limit_s), [&] { return running_ == 0; });
}

}  // namespace vantrel
