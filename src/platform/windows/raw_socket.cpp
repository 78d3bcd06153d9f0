// Raw IPv4 sockets with receive-all: bound to one local address, such a socket receives every IP
// packet of that address, header included. Needs administrator rights.

// The system headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
// clang-format on

#include <cstring>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/winsock.hpp"

namespace vantrel {

// Winsock codes share the number space of the system's error codes, so the same text lookup serves
// both.
std::string win::socket_error_text(int code) { return error_text(static_cast<DWORD>(code)); }

namespace {

class WinRawSocket final : public RawSocket {
 public:
  explicit WinRawSocket(SOCKET s) : s_(s) {}
  // Receive-all is switched off while the socket is still open; after closesocket the handle can
  // no longer be used for it.
  ~WinRawSocket() override {
    DWORD off = RCVALL_OFF, ret = 0;
    WSAIoctl(s_, SIO_RCVALL, &off, sizeof off, nullptr, 0, &ret, nullptr, nullptr);
    closesocket(s_);
  }

  // Waits about one second at most, by the time-out set in open, and reports a quiet second as
  // TIMEOUT rather than as an error.
  RecvResult recv(std::span<uint8_t> buf) override {
    int n = ::recv(s_, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0);
    if (n >= 0) return {RecvResult::PACKET, size_t(n), {}};
    const int e = WSAGetLastError();
    if (e == WSAETIMEDOUT || e == WSAEINTR) return {RecvResult::TIMEOUT, 0, {}};
    // A packet larger than the buffer: the rest is gone, the next one is whole again.
    if (e == WSAEMSGSIZE) return {RecvResult::PACKET, buf.size(), {}};
    return {RecvResult::ERROR, 0, win::socket_error_text(e)};
  }

 private:
  SOCKET s_;
};

class WinRawSockets final : public RawSocketSource {
 public:
  RawOpen open(const std::string& local_addr) override {
    RawOpen r;
    // The error code comes in as an argument, read before closesocket can overwrite it. The result
    // is moved out, so r must not be used after a call to this.
    auto fail = [&](SOCKET s, int e) {
      if (s != INVALID_SOCKET) closesocket(s);
      r.denied = e == WSAEACCES;
      r.error = win::socket_error_text(e);
      return std::move(r);
    };
    if (!win::winsock_ready()) return fail(INVALID_SOCKET, WSANOTINITIALISED);
    auto addr = parse_ipv4(local_addr);
    if (!addr) return fail(INVALID_SOCKET, WSAEINVAL);
    // Not inheritable, so a child process cannot keep the socket open after we close it.
    SOCKET s = WSASocketW(AF_INET, SOCK_RAW, IPPROTO_IP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return fail(s, WSAGetLastError());
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    std::memcpy(&sa.sin_addr, addr->data(), 4);
    // Receive-all needs a socket bound to one explicit local address, so this must come before the
    // SIO_RCVALL call.
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
      return fail(s, WSAGetLastError());
    DWORD on = 1;
    if (setsockopt(s, IPPROTO_IP, IP_HDRINCL, reinterpret_cast<const char*>(&on), sizeof on) != 0)
      return fail(s, WSAGetLastError());
    // Packets that find this buffer full are dropped, so it is sized before receive-all starts the
    // flow.
    int size = RAW_RCVBUF;
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size) !=
        0)
      return fail(s, WSAGetLastError());
    DWORD all = RCVALL_ON, ret = 0;
    if (WSAIoctl(s, SIO_RCVALL, &all, sizeof all, nullptr, 0, &ret, nullptr, nullptr) != 0)
      return fail(s, WSAGetLastError());
    // Windows takes this option as a DWORD of milliseconds, not as a timeval.
    DWORD timeout_ms = 1000;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
                   sizeof timeout_ms) != 0)
      return fail(s, WSAGetLastError());
    // From here the object owns the socket and its destructor closes it; until now each failure
    // had to go through fail.
    r.socket = std::make_unique<WinRawSocket>(s);
    return r;
  }
};

}  // namespace

std::shared_ptr<RawSocketSource> system_raw_sockets() { return std::make_shared<WinRawSockets>(); }

}  // namespace vantrel
