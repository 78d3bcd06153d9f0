#pragma once
// The maker's account and the boss ranking. Signing in trades e-mail and password once for an
// application token (the password is never kept); the token lives in the settings document's
// "account" entry, which the settings store keeps protected on disk, and never appears in a log
// line or a message. A signed-in player with the ranking on sends one row per boss kill of at
// least MIN_DURATION seconds: the own character, class, server, boss, DPS, damage, duration and
// party size, nothing about anybody else.

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "combat/views.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"

namespace vantrel {

inline constexpr double MIN_DURATION = 20;

struct LoginResult {
  bool ok = false;
  // The display name on success; "bad" (401), "many" (429) or a readable failure otherwise.
  std::string text;
};

class Account {
 public:
  // `settings` is the whole document; `site` empty: the service's origin in use now.
  explicit Account(SettingsSection settings = {}, LogFn log = {}, std::string site = {});
  // Waits for submissions still under way.
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  void bind(SettingsSection settings);

  // The "account" object, or an empty one.
  Json data() const;
  bool logged_in() const;
  // Signed in and the "ranking" switch on.
  bool ranking() const;

  // Blocks for up to the request time-out. Makes no request with an empty e-mail or password.
  LoginResult login(std::string_view email, std::string_view password);
  // Removes the account and turns the ranking off; the caller saves the settings.
  void logout();

  // The ranking row of a killed boss fight, or nothing when it does not qualify.
  static std::optional<Json> fight_payload(const FightSnapshot& snap, const SnapshotRow* mine,
                                           int64_t server, std::string_view character,
                                           int64_t party);
  // Sends the row on a background thread; nothing while signed out.
  void submit_async(Json payload);

  // "" before any submission, "ok", "expired" or the failure.
  std::string last_result() const;
  // Waits until the submissions started so far have ended.
  void wait_idle(double limit_s = 20);

  // "Vantrel <version> · <first 20 characters of the computer's name>"
  static std::string device_text();

 private:
  SettingsSection settings_() const;
  void submit_(const Json& row, const std::string& token, std::stop_token stop);

  mutable std::mutex settings_mu_;
  SettingsSection settings_value_;
  LogFn log_;
  std::string site_;

  mutable std::mutex mu_;
  std::string last_result_;
  int running_ = 0;
  std::condition_variable idle_cv_;
  std::list<std::jthread> workers_;
};

}  // namespace vantrel
