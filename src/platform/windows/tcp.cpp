// Winsock's forms of the non-blocking connection: a failed connect shows in the except set of
// select, so a wait for writing watches that too and connect_error then gives the reason.

// The system headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
// clang-format on

#include "platform/tcp.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/windows/winsock.hpp"

namespace vantrel {

namespace {

SOCKET sock(intptr_t handle) { return static_cast<SOCKET>(handle); }

// Call this straight after the failing call, since a later Winsock call may replace the code.
std::string last_error() { return win::socket_error_text(WSAGetLastError()); }

}  // namespace

TcpSocket::~TcpSocket() { close(); }

// The source is left holding NONE, so its destructor closes nothing and the socket keeps one
// owner.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : handle_(std::exchange(other.handle_, NONE)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  // Without this test a self-move would close the very socket it should keep.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, NONE);
  }
  return *this;
}

// Blocks while the name is looked up. An empty list comes with a text in `error`; on success
// `error` is left untouched.
std::vector<TcpAddress> TcpSocket::resolve(const std::string& host, int port, std::string* error) {
  std::vector<TcpAddress> out;
  if (!win::winsock_ready()) {
    *error = win::socket_error_text(WSANOTINITIALISED);
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // Winsock's getaddrinfo returns WSA codes, so the socket error texts fit them too.
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    *error = win::socket_error_text(rc);
    return out;
  }
  for (addrinfo* a = found; a; a = a->ai_next) {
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

// A returned open socket may still be connecting: wait for writing, then ask connect_error. On
// failure the result holds no socket and `error` says why.
TcpSocket TcpSocket::start(const TcpAddress& to, std::string* error) {
  if (!win::winsock_ready()) {
    *error = win::socket_error_text(WSANOTINITIALISED);
    return {};
  }
  // Not inheritable, so a child process cannot keep the connection open after it is closed here.
  const SOCKET s = WSASocketW(to.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    *error = last_error();
    return {};
  }
  TcpSocket out(static_cast<intptr_t>(s));
  u_long nonblocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
    *error = last_error();
    out.close();
    return out;
  }
  // WSAEWOULDBLOCK is the normal answer of a non-blocking connect and means it goes on in the
  // background.
  if (::connect(s, reinterpret_cast<const sockaddr*>(to.raw.data()), to.size) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    *error = last_error();
    out.close();
  }
  return out;
}

// Reads the socket's pending error through SO_ERROR; an empty string means there is none.
std::string TcpSocket::connect_error() const {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(sock(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    err = WSAGetLastError();
  return err == 0 ? std::string() : win::socket_error_text(err);
}

// True when the socket is ready, which for writing includes a failed connect. A time-out gives
// false and leaves `error` alone, and so does an interrupted wait.
bool TcpSocket::wait(bool for_write, int ms, std::string* error) const {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(sock(handle_), &ready);
  FD_SET(sock(handle_), &failed);
  // Split into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
  timeval limit{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores the first argument, so 0 will do.
  const int r = ::select(0, for_write ? nullptr : &ready, for_write ? &ready : nullptr,
                         for_write ? &failed : nullptr, &limit);
  if (r == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEINTR) *error = last_error();
    return false;
  }
  return r > 0;
}

// The count may be less than was given, so the caller must send the rest. The second value is true
// when nothing could be sent now and the call should be repeated later.
TcpIo TcpSocket::send(std::string_view bytes) {
  // Winsock takes an int length, so one call is capped at 1 GiB.
  const int want = int(std::min<size_t>(bytes.size(), 1 << 30));
  const int n = ::send(sock(handle_), bytes.data(), want, 0);
  if (n >= 0) return {size_t(n), false, {}};
  const int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK || e == WSAEINTR) return {0, true, {}};
  return {0, false, win::socket_error_text(e)};
}

TcpIo TcpSocket::recv(char* buf, size_t size) {
  const int want = int(std::min<size_t>(size, 1 << 30));
  const int n = ::recv(sock(handle_), buf, want, 0);
  // Zero bytes for a non-empty buffer means the other side has closed its sending half; no data
  // yet is reported by the flag below instead.
  if (n >= 0) return {size_t(n), false, {}};
  const int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK || e == WSAEINTR) return {0, true, {}};
  return {0, false, win::socket_error_text(e)};
}

void TcpSocket::send_now(std::string_view bytes) {
  // The socket does not block, so this never waits either.
  if (handle_ != NONE) (void)::send(sock(handle_), bytes.data(), int(bytes.size()), 0);
}

void TcpSocket::close() {
  if (handle_ == NONE) return;
  closesocket(sock(handle_));
  // Marks the socket as gone, so a second close, or the destructor after one, does nothing.
  handle_ = NONE;
}

}  // namespace vantrel
