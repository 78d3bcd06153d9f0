/*
 * Wraps one non-blocking TCP socket. A connection goes through resolve, start on one of the
 * addresses, wait for writing, then connect_error for the outcome; after that send and recv
 * alternate with wait whenever they ask for a retry. The object owns its descriptor: a move leaves
 * NONE in the source, and close does nothing on NONE, so it may be called again.
 */
#include "platform/tcp.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantrel {

TcpSocket::~TcpSocket() { close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : handle_(std::exchange(other.handle_, NONE)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, NONE);
  }
  return *this;
}

std::vector<TcpAddress> TcpSocket::resolve(const std::string& host, int port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  std::vector<TcpAddress> out;
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    *error = ::gai_strerror(rc);
    return out;
  }
  for (addrinfo* a = found; a; a = a->ai_next) {
    // An address larger than the buffer is skipped, which keeps the copy below within bounds.
    if (a->ai_addrlen > sizeof(TcpAddress::raw)) continue;
    TcpAddress t;
    std::memcpy(t.raw.data(), a->ai_addr, a->ai_addrlen);
    t.size = int(a->ai_addrlen);
    t.family = a->ai_family;
    out.push_back(t);
  }
  ::freeaddrinfo(found);
  if (out.empty()) *error = "adres yok";
  return out;
}

TcpSocket TcpSocket::start(const TcpAddress& to, std::string* error) {
  const int fd = ::socket(to.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return {};
  }
  TcpSocket s(fd);
  // EINPROGRESS is the normal answer of a non-blocking connect: the socket is returned open while
  // the attempt goes on.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(to.raw.data()), socklen_t(to.size)) != 0 &&
      errno != EINPROGRESS) {
    *error = std::strerror(errno);
    s.close();
  }
  return s;
}

// Meaningful once the socket is writable; before that a pending attempt also reads as no error.
// Reading SO_ERROR clears it, so a second call does not repeat the failure.
std::string TcpSocket::connect_error() const {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(int(handle_), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  return err == 0 ? std::string() : std::string(std::strerror(err));
}

bool TcpSocket::wait(bool for_write, int ms, std::string* error) const {
  pollfd p{int(handle_), short(for_write ? POLLOUT : POLLIN), 0};
  const int r = ::poll(&p, 1, ms);
  // A timeout and an interrupting signal both return false with the error untouched.
  if (r < 0 && errno != EINTR) *error = std::strerror(errno);
  return r > 0;
}

TcpIo TcpSocket::send(std::string_view bytes) {
  // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default end
  // the program.
  const ssize_t n = ::send(int(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n >= 0) return {size_t(n), false, {}};
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return {0, true, {}};
  return {0, false, std::strerror(errno)};
}

TcpIo TcpSocket::recv(char* buf, size_t size) {
  const ssize_t n = ::recv(int(handle_), buf, size, 0);
  // Zero bytes without the retry flag means that the peer has closed its side, provided size is
  // not zero.
  if (n >= 0) return {size_t(n), false, {}};
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return {0, true, {}};
  return {0, false, std::strerror(errno)};
}

void TcpSocket::send_now(std::string_view bytes) {
  // One attempt that never blocks; the result is dropped.
  if (handle_ != NONE)
    (void)::send(int(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void TcpSocket::close() {
  if (handle_ == NONE) return;
  ::close(int(handle_));
  handle_ = NONE;
}

}  // namespace vantrel
