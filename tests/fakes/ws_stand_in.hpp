#pragma once
// A small WebSocket peer on loopback that speaks obs-websocket 5 the way a script says, for the
// faults the real streaming program will not make on demand: a ping while the client waits for an
// answer, an answer of exactly 126 bytes, a close in the middle, a frame header stating an
// absurd length, a bad handshake. Its frame code is written apart from the client's, so the two
// check each other. It records every message and pong the client sent.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/json.hpp"

namespace vantrel::fakes {

class WsStandIn {
 public:
  enum class Handshake { Good, Not101, WrongAccept, CloseAtOnce };
  // What happens after the request arrived, before the answer.
  enum class Fault { None, Ping, Close, Oversized, Events };
  // What a wrong authentication gets.
  enum class BadAuth { Close4009, OtherOp };

  struct Script {
    Handshake handshake = Handshake::Good;
    std::optional<std::string> password{};  // asks for authentication when set
    BadAuth bad_auth = BadAuth::OtherOp;
    Fault fault = Fault::None;
    bool result = true;
    std::optional<std::string> comment{};
    int code = 100;
    // Pads the answer's comment so that the whole answer is exactly this many bytes (0: no pad).
    size_t answer_bytes = 0;
  };

  explicit WsStandIn(Script script);
  ~WsStandIn();
  WsStandIn(const WsStandIn&) = delete;
  WsStandIn& operator=(const WsStandIn&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const;
  // Text messages the client sent, in order, over all connections.
  std::vector<Json> received() const;
  std::vector<std::string> pongs() const;
  // Whether every client frame was masked with a mask that was not all zero (pongs and closes
  // may use the zero mask).
  bool text_frames_masked() const;
  // Whether the client sent a close frame at the end.
  bool saw_close() const;
  // Waits until `n` connections have ended; false after `limit_s` seconds.
  bool wait_connections_done(int n, double limit_s = 20.0) const;

  // The sent answer's length, for the 126-byte case.
  size_t last_answer_bytes() const;

 private:
  void serve();
  void session(int fd);

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int connections_ = 0, done_ = 0;
  std::vector<Json> received_;
  std::vector<std::string> pongs_;
  bool masked_ = true, saw_close_ = false;
  size_t last_answer_ = 0;
  std::jthread thread_;
};

}  // namespace vantrel::fakes
