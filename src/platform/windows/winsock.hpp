#pragma once
// Winsock is started once for the whole process, before its first socket.

#include <winsock2.h>

#include <string>

namespace vantrel::win {

// False when the system's sockets cannot be had.
inline bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string socket_error_text(int code);

}  // namespace vantrel::win
