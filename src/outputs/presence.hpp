#pragma once
// The player's activity on their chat-client profile: the place on the first line, the fight
// and its live DPS (or an idle text) on the second. Talks only to the chat client's desktop
// program on this computer through its local endpoint, and sends at most one update every
// MIN_INTERVAL seconds. The settings section "discord" holds the switch and the application id.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.hpp"
#include "platform/local_stream.hpp"
#include "platform/log.hpp"
#include "shell/settings.hpp"

namespace vantrel {

inline constexpr uint32_t OP_HANDSHAKE = 0;
inline constexpr uint32_t OP_FRAME = 1;
inline constexpr uint32_t OP_CLOSE = 2;
inline constexpr double MIN_INTERVAL = 15.0;
inline constexpr size_t PRESENCE_CHARS = 128;
// Bodies larger than this are refused: no honest reply comes near it.
inline constexpr uint32_t PRESENCE_MAX_BODY = 1 << 20;
inline constexpr size_t PRESENCE_HEADER = 8;

// One message of the local protocol: opcode and body length (both u32 little-endian), then the
// JSON body.
std::string presence_message(uint32_t opcode, const Json& body);

class Presence {
 public:
  // `settings` is the live "discord" section; `clock` gives the wall time of the spacing and of
  // the activity's start.
  Presence(SettingsSection settings, LogFn log, std::shared_ptr<Clock> clock = real_clock());
  ~Presence();
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;

  // Points the presence at the document's section once it is bound.
  void set_settings(SettingsSection settings);
  SettingsSection settings() const;
  bool enabled() const;

  // Sends the activity (each text cut to PRESENCE_CHARS characters); true when it was sent.
  // Without `force`, an unchanged pair or one within MIN_INTERVAL of the last send (or failed
  // connection attempt) is not sent. Switched off, it closes the connection instead.
  bool update(std::string details, std::string state, bool force = false);
  // Tells the client goodbye and drops the connection, ignoring errors.
  void close();
  // Nothing, "client_id", "handshake", "no_discord", or an input/output error's description.
  std::optional<std::string> error() const;
  bool connected() const;

 private:
  bool connect_();
  void close_();

  const LogFn log_;
  const std::shared_ptr<Clock> clock_;
  const int64_t start_;

  mutable std::mutex mu_;
  SettingsSection settings_;
  std::unique_ptr<LocalStream> pipe_;
  double last_sent_ = 0;
  std::optional<std::pair<std::string, std::string>> last_payload_;
  std::optional<std::string> error_;
};

}  // namespace vantrel
