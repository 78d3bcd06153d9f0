// Raw IPv4 TCP sockets. On this system such a socket already receives every TCP packet addressed
// to the address it is bound to, header included, so no receive-all switch is needed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

namespace vantrel {
namespace {

class LinuxRawSocket final : public RawSocket {
 public:
  explicit LinuxRawSocket(int fd) : fd_(fd) {}
  ~LinuxRawSocket() override { ::close(fd_); }

  RecvResult recv(std::span<uint8_t> buf) override {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n >= 0) return {RecvResult::PACKET, size_t(n), {}};
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) return {RecvResult::TIMEOUT, 0, {}};
    return {RecvResult::ERROR, 0, std::strerror(e)};
  }

 private:
  int fd_;
};

class LinuxRawSockets final : public RawSocketSource {
 public:
  RawOpen open(const std::string& local_addr) override {
    RawOpen r;
    auto fail = [&](int fd, int e) {
      if (fd >= 0) ::close(fd);
      r.denied = e == EPERM || e == EACCES;
      r.error = std::strerror(e);
      return std::move(r);
    };
    auto addr = parse_ipv4(local_addr);
    if (!addr) return fail(-1, EINVAL);
    int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return fail(-1, errno);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, addr->data(), 4);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail(fd, errno);
    int size = RAW_RCVBUF;
    // Beyond the system's limit only with the right to override it; otherwise what it allows.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
      return fail(fd, errno);
    timeval tv{1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail(fd, errno);
    r.socket = std::make_unique<LinuxRawSocket>(fd);
    return r;
  }
};

}  // namespace

std::shared_ptr<RawSocketSource> system_raw_sockets() {
  return std::make_shared<LinuxRawSockets>();
}

}  // namespace vantrel
