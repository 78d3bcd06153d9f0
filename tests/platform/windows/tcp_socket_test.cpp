// The outgoing TCP connection on Winsock: a loopback listener of the test's own on one side.

#include <gtest/gtest.h>
// The system headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <string>

#include "platform/tcp.hpp"

namespace vantrel {
namespace {

// A listening loopback socket on a free port.
class Listener {
 public:
  Listener() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s_, 1);
    int len = sizeof a;
    getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { closesocket(s_); }
  int port() const { return port_; }
  SOCKET accept_one() { return accept(s_, nullptr, nullptr); }

 private:
  SOCKET s_ = INVALID_SOCKET;
  int port_ = 0;
};

TcpSocket connected(int port) {
  std::string error;
  const auto found = TcpSocket::resolve("127.0.0.1", port, &error);
  EXPECT_EQ(found.size(), 1u) << error;
  if (found.empty()) return {};
  TcpSocket s = TcpSocket::start(found[0], &error);
  EXPECT_TRUE(s.is_open()) << error;
  EXPECT_TRUE(s.wait(true, 10000, &error)) << error;
  EXPECT_EQ(s.connect_error(), "");
  return s;
}

TEST(TcpSocket, ExchangesBytesWithoutBlockingAndSeesThePeerClose) {
  Listener l;
  TcpSocket s = connected(l.port());
  ASSERT_TRUE(s.is_open());
  SOCKET peer = l.accept_one();
  ASSERT_NE(peer, INVALID_SOCKET);

  std::string error;
  char buf[64];
  // Nothing sent yet: a receive does not block and a short wait runs out.
  TcpIo r = s.recv(buf, sizeof buf);
  EXPECT_TRUE(r.again);
  EXPECT_FALSE(s.wait(false, 50, &error));
  EXPECT_EQ(error, "");

  r = s.send("hello");
  EXPECT_EQ(r.n, 5u);
  EXPECT_EQ(r.error, "");
  char got[8] = {};
  EXPECT_EQ(::recv(peer, got, 5, MSG_WAITALL), 5);
  EXPECT_STREQ(got, "hello");

  ::send(peer, "world", 5, 0);
  ASSERT_TRUE(s.wait(false, 10000, &error)) << error;
  r = s.recv(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, r.n), "world");

  closesocket(peer);
  ASSERT_TRUE(s.wait(false, 10000, &error)) << error;
  r = s.recv(buf, sizeof buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.again);
  EXPECT_EQ(r.error, "");
  s.close();
  EXPECT_FALSE(s.is_open());
}

TEST(TcpSocket, ARefusedConnectionGivesTheSystemsReason) {
  int port;
  {
    Listener l;
    port = l.port();
  }  // nothing listens there any more
  std::string error;
  const auto found = TcpSocket::resolve("127.0.0.1", port, &error);
  ASSERT_EQ(found.size(), 1u) << error;
  TcpSocket s = TcpSocket::start(found[0], &error);
  if (s.is_open()) {
    ASSERT_TRUE(s.wait(true, 10000, &error)) << error;
    EXPECT_NE(s.connect_error(), "");
  } else {
    EXPECT_NE(error, "");
  }
}

}  // namespace
}  // namespace vantrel
