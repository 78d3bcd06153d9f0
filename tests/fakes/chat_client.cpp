/*
 * Runs a small socket server on its own thread, so that tests can see what a client sends and get
 * plausible answers. serve() accepts one connection at a time and hands it to talk(), which
 * records each message and replies by opcode until the connection ends. The test thread reads
 * copies of the records, waits on the condition variable or cuts the connection; the mutex guards
 * the messages, the counter and the current descriptor.
 */
#include "fakes/chat_client.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/bytes.hpp"
#include "platform/thread.hpp"

namespace vantrel::fakes {

namespace {

// recv may deliver fewer bytes than asked for, so it repeats until n are in. A closed connection
// or an error gives false, and n = 0 succeeds without reading.
bool read_all(int fd, void* out, size_t n) {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void send_message(int fd, uint32_t opcode, const nlohmann::ordered_json& body) {
  const std::string text = body.dump();
  std::string out(8, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  store_le32(p, opcode);
  store_le32(p + 4, static_cast<uint32_t>(text.size()));
  out += text;
  (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

}  // namespace

FakeChatClient::FakeChatClient(std::filesystem::path dir, int number, Handshake mode)
    : path_(dir / ("discord-ipc-" + std::to_string(number))), mode_(mode) {
  std::filesystem::create_directories(dir);
  // bind fails if a socket file from an earlier run still exists.
  std::filesystem::remove(path_);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4) != 0)
    throw std::runtime_error("fake chat client cannot listen at " + path_.string());
  // Started last: the socket already listens, so a client can connect once the constructor
  // returns, even before the first accept.
  thread_ = start_thread("fake-discord", {}, [this](std::stop_token stop) { serve(stop); });
}

FakeChatClient::~FakeChatClient() {
  // The stop request comes first, so serve() sees it when the shutdown wakes accept. drop() then
  // wakes a blocked read, and the descriptor is closed only after the join, when the thread no
  // longer uses it.
  thread_.request_stop();
  ::shutdown(listen_fd_, SHUT_RDWR);
  drop();
  thread_.join();
  ::close(listen_fd_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void FakeChatClient::drop() {
  std::lock_guard lock(mu_);
  // Only shuts down; serve() closes the descriptor once talk() has returned.
  if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
}

void FakeChatClient::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop.stop_requested()) return;
      continue;
    }
    int connection;
    {
      std::lock_guard lock(mu_);
      conn_fd_ = fd;
      connection = ++connections_;
    }
    talk(fd, connection);
    {
      std::lock_guard lock(mu_);
      // Cleared before the close, so drop() cannot hit a reused descriptor number.
      conn_fd_ = -1;
    }
    ::close(fd);
  }
}

void FakeChatClient::talk(int fd, int connection) {
  for (;;) {
    uint8_t head[8];
    if (!read_all(fd, head, sizeof head)) return;
    ClientMessage m;
    m.opcode = load_le32(head);
    m.connection = connection;
    std::string body(load_le32(head + 4), '\0');
    if (!read_all(fd, body.data(), body.size())) return;
    // Invalid JSON gives a discarded value instead of an exception, so such messages are recorded
    // too.
    m.body = nlohmann::ordered_json::parse(body, nullptr, false);
    {
      std::lock_guard lock(mu_);
      // Recorded before the reply, so a client that has its answer can rely on the message being
      // listed.
      messages_.push_back(m);
    }
    cv_.notify_all();
    if (m.opcode == 0) {
      if (mode_ == Handshake::REFUSE) {
        send_message(fd, 2, {{"code", 4000}, {"message", "Invalid Client ID"}});
        return;
      }
      send_message(fd, 1,
                   {{"cmd", "DISPATCH"},
                    {"evt", "READY"},
                    {"data", {{"v", 1}, {"user", {{"username", "stand-in"}}}}}});
    } else if (m.opcode == 1) {
      nlohmann::ordered_json reply = {{"cmd", m.body.value("cmd", "")}, {"evt", nullptr}};
      // The nonce is echoed so the sender can match the reply to its command.
      if (m.body.contains("nonce")) reply["nonce"] = m.body["nonce"];
      send_message(fd, 1, reply);
    } else if (m.opcode == 2) {
      return;
    }
  }
}

std::vector<ClientMessage> FakeChatClient::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<ClientMessage> FakeChatClient::activities() const {
  std::vector<ClientMessage> out;
  for (auto& m : messages())
    if (m.opcode == 1 && m.body.is_object() && m.body.value("cmd", "") == "SET_ACTIVITY")
      out.push_back(m);
  return out;
}

int FakeChatClient::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

bool FakeChatClient::wait_for_messages(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // Counts every message since construction, handshakes included: one handshake and one activity
  // make 2. Returns false on timeout.
  return cv_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
}

}  // namespace vantrel::fakes
