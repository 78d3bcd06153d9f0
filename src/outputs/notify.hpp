#pragma once
// Short messages, with a picture when there is one, to the player's Telegram chat through a bot
// and to a Discord channel through a webhook, sent in the background so that a slow or failing
// service never holds up the meter. The settings section "notify" says where to and which kinds;
// its token and webhook address are credentials and never reach a log line or a result text.

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "online/http.hpp"
#include "platform/log.hpp"
#include "platform/workers.hpp"
#include "shell/json.hpp"
#include "shell/settings.hpp"

namespace vantrel {

enum class NotifyKind { BossSoon, BossKill, Record, Death };

inline constexpr std::array<NotifyKind, 4> EVENTS = {NotifyKind::BossSoon, NotifyKind::BossKill,
                                                     NotifyKind::Record, NotifyKind::Death};
// The kind's switch in the "events" object.
std::string_view notify_kind_key(NotifyKind kind);

inline constexpr std::chrono::seconds NOTIFY_TIMEOUT{15};
inline constexpr std::string_view NOTIFY_AGENT = "Vantrel/1.0";
inline constexpr size_t CAPTION_CHARS = 1000;
inline constexpr size_t DISCORD_CHARS = 1900;
inline constexpr size_t INFO_CHARS = 300;

// The Telegram Bot API's address this build talks to.
std::string default_telegram_base();

struct SendResult {
  std::string name;  // "Telegram" or "Discord"
  bool ok = false;
  std::string info;  // up to INFO_CHARS characters of the answer or the error
  bool operator==(const SendResult&) const = default;
};

class Notifier {
 public:
  Notifier(SettingsSection settings, LogFn log);
  // Ends the sends still under way.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // The live "notify" section; each send reads it once at its start.
  void set_settings(SettingsSection settings);
  // Where the Bot API is reached; for tests on loopback.
  void set_telegram_base(std::string base);

  // The kind is switched on ("death" is off unless switched on, every other kind on) and a
  // destination is complete (token and chat id, or a webhook address).
  bool enabled(NotifyKind kind) const;

  // The text, and the picture when `image` names a readable file, to every complete destination:
  // Telegram first, then Discord. A given kind that is not enabled sends nothing; no kind (a test
  // message) ignores the switches. In the background unless `sync`, which answers one result per
  // destination tried.
  std::vector<SendResult> send(std::optional<NotifyKind> kind, std::string text,
                               std::optional<std::filesystem::path> image = std::nullopt,
                               bool sync = false);

  SendResult telegram(std::string_view token, std::string_view chat_id, std::string_view text,
                      const std::optional<std::filesystem::path>& image = std::nullopt,
                      std::stop_token stop = {}) const;
  // The chat id of the newest update that carries a chat, as text.
  std::optional<std::string> telegram_find_chat(std::string_view token) const;
  SendResult discord(std::string_view webhook, std::string_view text,
                     const std::optional<std::filesystem::path>& image = std::nullopt,
                     std::stop_token stop = {}) const;

  // Waits until no background send is under way; false when `limit_s` passed first.
  bool wait_idle(double limit_s = 30.0) const;

 private:
  struct Destinations {
    std::string token, chat, webhook;
    Json events;
  };
  Destinations read() const;
  std::string telegram_base() const;
  HttpResponse post(const std::string& url, std::string body, std::string content_type,
                    std::stop_token stop) const;
  std::vector<SendResult> deliver(const Destinations& d, const std::string& text,
                                  const std::optional<std::filesystem::path>& image,
                                  std::stop_token stop) const;

  const LogFn log_;
  mutable std::mutex mu_;
  SettingsSection settings_;
  std::string telegram_base_;
  // Last member: its destructor stops and joins the sends before the rest goes.
  Workers workers_;
};

}  // namespace vantrel
