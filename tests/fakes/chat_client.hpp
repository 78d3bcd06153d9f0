#pragma once
// A stand-in for the chat client's desktop program: listens on the Unix socket "discord-ipc-<n>"
// in a folder, speaks its local protocol (8-byte header, JSON body), answers the handshake with
// READY or refuses it, acknowledges activity commands, records every message it received, and
// drops the connection when told to. One connection at a time, like the presence uses.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::fakes {

struct ClientMessage {
  uint32_t opcode = 0;
  nlohmann::ordered_json body;
  int connection = 0;  // 1 for the first accepted connection
};

class FakeChatClient {
 public:
  enum class Handshake { READY, REFUSE };
  FakeChatClient(std::filesystem::path dir, int number = 0, Handshake mode = Handshake::READY);
  ~FakeChatClient();
  FakeChatClient(const FakeChatClient&) = delete;
  FakeChatClient& operator=(const FakeChatClient&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Ends the connection open now, as the client does when it quits or restarts.
  void drop();

  std::vector<ClientMessage> messages() const;
  // The SET_ACTIVITY commands received.
  std::vector<ClientMessage> activities() const;
  int connections() const;
  bool wait_for_messages(size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  void serve(std::stop_token stop);
  void talk(int fd, int connection);

  const std::filesystem::path path_;
  const Handshake mode_;
  int listen_fd_ = -1;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<ClientMessage> messages_;
  int connections_ = 0;
  int conn_fd_ = -1;
  std::jthread thread_;  // last: it ends before the rest goes
};

}  // namespace vantrel::fakes
