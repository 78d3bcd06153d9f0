#pragma once
// Replay clips in the streaming software: when a boss dies or a record falls, OBS is asked over
// its WebSocket server (obs-websocket 5) to save its replay buffer. The WebSocket client here is
// small and bounded on purpose: text frames only, one request per connection, and a frame longer
// than WS_MAX_PAYLOAD is refused before anything is allocated for it. The "obs" settings section
// holds the connection; its password is a credential and never reaches a log line or a result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "platform/tcp.hpp"
#include "platform/workers.hpp"
#include "shell/json.hpp"
#include "shell/settings.hpp"

namespace vantrel {

// Connection time-out, and the time-out of every single read or write.
inline constexpr double OBS_TIMEOUT = 5.0;
// A whole exchange (connect, identify, one request, its answer) never takes longer than this,
// however many events OBS sends in between.
inline constexpr double OBS_EXCHANGE_LIMIT = 4 * OBS_TIMEOUT;
// obs-websocket sends small JSON messages; anything near this is no answer of it.
inline constexpr uint64_t WS_MAX_PAYLOAD = 4u << 20;
inline constexpr size_t WS_MAX_HEADER = 16u << 10;
inline constexpr std::string_view WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
inline constexpr std::string_view WS_PROTOCOL = "obswebsocket.json";

inline constexpr uint8_t WS_CONTINUATION = 0x0;
inline constexpr uint8_t WS_TEXT = 0x1;
inline constexpr uint8_t WS_CLOSE = 0x8;
inline constexpr uint8_t WS_PING = 0x9;
inline constexpr uint8_t WS_PONG = 0xA;
inline constexpr uint8_t WS_FIN = 0x80;
inline constexpr uint8_t WS_MASKED = 0x80;

// obs-websocket's close code for a failed identification.
inline constexpr int OBS_CLOSE_AUTH_FAILED = 4009;

inline constexpr std::string_view OBS_CLOSED = "OBS bağlantıyı kapattı";
inline constexpr std::string_view OBS_HANDSHAKE_FAILED = "OBS WebSocket el sıkışması başarısız";
inline constexpr std::string_view OBS_BAD_ACCEPT = "OBS WebSocket yanıtı geçersiz";
inline constexpr std::string_view OBS_WANTS_PASSWORD = "OBS parola istiyor";
inline constexpr std::string_view OBS_AUTH_FAILED = "OBS kimlik doğrulaması başarısız (parola?)";

// Success and a short text for the user; never a credential.
struct ClipResult {
  bool ok = false;
  std::string info;
  bool operator==(const ClipResult&) const = default;
};

// One client frame: `first` (FIN and opcode), the masked length in its shortest form, `mask` and
// the payload XOR-ed with it.
std::string ws_frame(uint8_t first, std::string_view payload, const std::array<uint8_t, 4>& mask);

struct WsDecoded {
  enum class Status { Incomplete, Frame, TooLarge };
  Status status = Status::Incomplete;
  uint8_t opcode = 0;
  std::string payload;  // unmasked
  size_t used = 0;      // bytes of the frame, header included
  uint64_t length = 0;  // the payload length the header states, once known
};
// The first frame of `bytes`, a frame of the server (masked or not). A stated length above
// `max_payload` gives TooLarge as soon as the header is read.
WsDecoded ws_decode(std::string_view bytes, uint64_t max_payload = WS_MAX_PAYLOAD);

// The Sec-WebSocket-Accept value for a key: Base64 of the SHA-1 of key and WS_GUID.
std::string ws_accept(std::string_view key);
// The obs-websocket 5 authentication text: Base64(SHA-256(Base64(SHA-256(password + salt)) +
// challenge)).
std::string auth_string(std::string_view password, std::string_view salt,
                        std::string_view challenge);

// A failure of the connection; `close_code` is the peer's when it closed with one.
class WsError : public std::runtime_error {
 public:
  explicit WsError(const std::string& what, std::optional<int> close_code = std::nullopt)
      : std::runtime_error(what), close_code_(close_code) {}
  std::optional<int> close_code() const { return close_code_; }

 private:
  std::optional<int> close_code_;
};

// The WebSocket client: connects and shakes hands in the constructor. Every read and write waits
// OBS_TIMEOUT at most, and a stop request cuts any wait short. Failures throw WsError.
class WS {
 public:
  WS(const std::string& host, int port, std::stop_token stop = {}, double timeout = OBS_TIMEOUT);
  ~WS();
  WS(const WS&) = delete;
  WS& operator=(const WS&) = delete;

  void send(const Json& message);
  // The next text message; pings are answered on the way, other control frames skipped.
  Json recv();
  // Sends a close frame (errors ignored) and closes the socket.
  void close();

 private:
  void write_all(std::string_view bytes);
  // More bytes into buf_; throws on close, time-out or stop.
  void read_more();

  TcpSocket sock_;
  std::stop_token stop_;
  double timeout_;
  std::string buf_;
};

class ClipSaver {
 public:
  using Done = std::function<void(bool ok, const std::string& info)>;

  // `settings` is the live "obs" section.
  ClipSaver(SettingsSection settings, LogFn log);
  // Ends the requests still under way.
  ~ClipSaver();
  ClipSaver(const ClipSaver&) = delete;
  ClipSaver& operator=(const ClipSaver&) = delete;

  void set_settings(SettingsSection settings);
  bool enabled() const;
  bool on_kill() const;
  bool on_record() const;

  // When enabled, asks OBS on a background thread to save its replay buffer, logs
  // "OBS klip (<reason>): " with "kaydedildi" or the failure, then calls `done`.
  void save(std::string reason, Done done = {});
  // Asks OBS for the replay buffer's status on the caller's thread; a stop request ends the wait.
  ClipResult test(std::stop_token stop = {});
  // One complete exchange: connect, identify, one request, its answer, close.
  static ClipResult request(const std::string& host, int port, const std::string& password,
                            const std::string& request_type, const Json& data = nullptr,
                            std::stop_token stop = {});

  // Waits until no save is under way; false when `limit_s` passed first.
  bool wait_idle(double limit_s = 30.0) const;

 private:
  struct Target {
    std::string host;
    int port = 0;
    std::string password;
  };
  // The connection the section names, or the reason it names none (a port that is no number).
  std::optional<Target> target(std::string* error) const;
  ClipResult run(const std::string& request_type, std::stop_token stop) const;

  const LogFn log_;
  mutable std::mutex mu_;
  SettingsSection settings_;
  // Last member: its destructor stops and joins the saves before the rest goes.
  Workers workers_;
};

}  // namespace vantrel
