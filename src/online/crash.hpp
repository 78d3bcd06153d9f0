#pragma once
// Anonymous error reports and the user's problem notes to the maker's web service. The user's
// name is wiped from every path and text before anything leaves; each distinct error (its type
// and the four innermost frames of its throw) is reported once per run, and at most
// MAX_PER_SESSION error reports leave per run. Sends run on short-lived threads and never fail
// into the caller.

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "online/trace.hpp"
#include "platform/clock.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"

namespace vantrel {

inline constexpr int MAX_PER_SESSION = 5;

// The anonymising rule: the folder after "users" (any case, also inside a longer word, with
// slashes, backslashes or doubled backslashes) and the folder after "/home/" become "~"; then a
// user name longer than 2 characters becomes "~" wherever it stands, without regard to case.
std::string scrub(std::string_view text, std::string_view user);

// 16 lower-case hex digits of SHA-1 of "<type>|<file>:<function>|..." over the four innermost
// frames (base names of the files).
std::string error_signature(const std::string& type, const std::vector<StackFrame>& innermost);

// The operating system's name, release and build in one text.
std::string os_text();

struct CrashOptions {
  std::string user;  // the name to wipe; empty: the platform's user name
  bool frozen = false;
  std::shared_ptr<Clock> clock = real_clock();
};

struct FeedbackResult {
  bool ok = false;
  std::string text;  // the ticket id, or why the note did not go
};

class CrashReporter {
 public:
  // `settings` is the whole settings document ("crash_reports"); `site` empty: the service's
  // origin in use now.
  explicit CrashReporter(SettingsSection settings = {}, LogFn log = {}, std::string site = {},
                         CrashOptions options = {});
  // Waits for sends still under way, asking them to stop first.
  ~CrashReporter();
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  // Hands over the loaded settings document.
  void bind(SettingsSection settings);
  bool enabled() const;

  // The thread error hook (where "thread:<name>") and the handler for an error nobody caught
  // (where "main" on the main thread), which then hands the error on to the handler that was in
  // place before. Only one reporter is installed at a time; the destructor takes its hooks back.
  void install();

  // Starts a report on a background thread; false when reports are off, the error was already
  // reported or MAX_PER_SESSION reports left. `trace` empty: the error's own trace.
  bool report(std::exception_ptr error, std::string_view where, std::string trace = {});
  Json payload(std::exception_ptr error, std::string_view where, std::string trace = {}) const;
  // Sends the user's note (and the last 200 lines of the log at `log_path`, when given) on the
  // caller's thread.
  FeedbackResult feedback(std::string_view note, const std::filesystem::path& log_path);
  std::string scrub(std::string_view text) const { return vantrel::scrub(text, user_); }

  // Reports started this run.
  int count() const;
  // Waits until the sends started so far have ended (tests, and the end of the program).
  void wait_idle(double limit_s = 20);

 private:
  Json record_(std::string_view where, const std::string& kind, const std::string& message,
               const std::string& trace, const std::string& sig) const;
  FeedbackResult send_(const Json& record, std::stop_token stop) const;
  void spawn_send_(Json record);

  mutable std::mutex settings_mu_;
  SettingsSection settings_;
  LogFn log_;
  std::string site_;
  std::string user_;
  CrashOptions options_;
  double started_;

  mutable std::mutex mu_;
  std::set<std::string> sent_;
  int count_ = 0;
  std::condition_variable idle_cv_;
  int running_ = 0;

  std::mutex workers_mu_;
  std::list<std::jthread> workers_;
  bool installed_ = false;
};

}  // namespace vantrel
