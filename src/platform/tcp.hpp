#pragma once
// Outgoing TCP connections on the system's own sockets, non-blocking, for small clients that wait
// on them with their own time limits and stop tokens. POSIX sockets on Linux, Winsock on Windows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// One resolved address, in the system's own form.
struct TcpAddress {
  std::array<unsigned char, 128> raw{};
  int size = 0;
  int family = 0;
};

// What one send or receive did: `n` bytes moved (0 from a receive: the peer closed), or `again`
// when it would have had to wait, or `error` with the system's reason.
struct TcpIo {
  size_t n = 0;
  bool again = false;
  std::string error;
};

class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // The addresses of host:port; empty with `error` set when the name does not resolve.
  static std::vector<TcpAddress> resolve(const std::string& host, int port, std::string* error);
  // Starts connecting: an open socket on success, where the connection may still be under way
  // (wait for writing, then ask connect_error); a closed one with `error` set otherwise.
  static TcpSocket start(const TcpAddress& to, std::string* error);

  bool is_open() const { return handle_ != NONE; }
  // Empty once connected, the system's reason when the connection failed.
  std::string connect_error() const;
  // Waits up to `ms` for reading or writing: true when ready, false when the time passed or a
  // signal came; `error` set when the wait itself failed.
  bool wait(bool for_write, int ms, std::string* error) const;
  TcpIo send(std::string_view bytes);
  TcpIo recv(char* buf, size_t size);
  // Sends what fits now, ignoring errors: for a last frame before closing.
  void send_now(std::string_view bytes);
  void close();

 private:
  static constexpr intptr_t NONE = -1;
  explicit TcpSocket(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = NONE;
};

}  // namespace vantrel
