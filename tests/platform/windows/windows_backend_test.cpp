// The Windows backend on the system's own interfaces (run under Wine here).

#include <gtest/gtest.h>
// The system headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <ctime>
#include <stop_token>

#include "platform/clock.hpp"
#include "platform/platform.hpp"
#include "platform/windows/child.hpp"
#include "platform/windows/credentials.hpp"

namespace vantrel {
namespace {

TEST(DpapiCredentials, RoundTripsAndRefusesAlteredOrForeignValues) {
  DpapiCredentialProtector p;
  // The third value is four bytes: two for the UTF-8 letter, a zero byte and x. The explicit
  // length keeps the zero byte, which a plain literal conversion would stop at.
  for (std::string plain :
       {std::string("bot123:ABC-def_ghi"), std::string(), std::string("ş\0x", 4)}) {
    auto stored = p.protect(plain);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(p.is_protected(*stored));
    // Searching for an empty string succeeds at position 0 in every text, so the empty case looks
    // for a control byte that the stored text must not hold.
    EXPECT_EQ(stored->find(plain.empty() ? "\x01" : plain), std::string::npos);
    EXPECT_EQ(p.unprotect(*stored), plain);
    std::string altered = *stored;
    // Base64 padding takes at most the last two characters, so the sixth from the end carries
    // data. The choice between A and B makes sure the character really changes.
    altered[altered.size() - 6] = altered[altered.size() - 6] == 'A' ? 'B' : 'A';
    EXPECT_EQ(p.unprotect(altered), std::nullopt);
  }
  EXPECT_FALSE(p.is_protected("plain-token"));
  // Three ways to fail: no prefix, a prefix with text that is not base64, and valid base64 whose
  // three zero bytes are no DPAPI blob.
  EXPECT_EQ(p.unprotect("plain-token"), std::nullopt);
  EXPECT_EQ(p.unprotect("dpapi:v1:not base64!"), std::nullopt);
  EXPECT_EQ(p.unprotect("dpapi:v1:AAAA"), std::nullopt);
}

TEST(ChildRunner, QuotesEveryWordSoTheChildSeesItBack) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  // An empty word needs quotes or it would vanish from the line. A backslash is doubled just where
  // a quote follows it, so the closing one in the path case is doubled and the one in a\b stays
  // single.
  const Case cases[] = {
      {{"a", "b c"}, "a \"b c\""},
      {{"x", ""}, "x \"\""},
      {{"x", "say \"hi\""}, "x \"say \\\"hi\\\"\""},
      {{"x", "C:\\dir with space\\"}, "x \"C:\\dir with space\\\\\""},
      {{"x", "a\\b"}, "x a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_command_line(c.argv), c.line);
}

TEST(ChildRunner, CapturesOutputAndExitStatusWithoutAShell) {
  // The spaces make the third word one quoted argument; cmd.exe then runs echo and exit in turn,
  // which gives both output and status 3.
  ChildResult r = run_child({"cmd.exe", "/c", "echo merhaba& exit 3"}, 30);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("merhaba"), std::string::npos);

  ChildResult missing = run_child({"vantrel-no-such-program.exe"}, 5);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}

TEST(ChildRunner, EndsAChildAtTheTimeOut) {
  // Thirty pings take about half a minute, far over the one second allowed. A child that is cut
  // off still counts as started.
  ChildResult r = run_child({"cmd.exe", "/c", "ping -n 30 127.0.0.1 >NUL"}, 1);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.error, "zaman aşımı");
}

TEST(ProcessSnapshot, ListsThisProcessByItsImageName) {
  auto list = system_processes()->list();
  const int me = static_cast<int>(GetCurrentProcessId());
  auto it =
      std::find_if(list.begin(), list.end(), [&](const ProcessEntry& e) { return e.pid == me; });
  ASSERT_NE(it, list.end());
  ASSERT_FALSE(it->names.empty());
  EXPECT_EQ(it->names[0], executable_path().filename().string());
}

TEST(TcpTable, ShowsAListeningSocketOfThisProcess) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 1), 0);
  int len = sizeof a;
  // The bind asked for port 0, so the system chose one; it is read back in network byte order.
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  // The rows are taken while the socket still listens; closing it first would remove the row
  // looked for.
  auto rows = system_tcp_table()->rows({static_cast<int>(GetCurrentProcessId())});
  closesocket(s);
  ASSERT_TRUE(rows);
  auto it = std::find_if(rows->begin(), rows->end(), [&](const TcpRow& r) {
    return r.local_port == port && r.state == TCP_STATE_LISTEN;
  });
  ASSERT_NE(it, rows->end());
  EXPECT_EQ(ipv4_text(it->local), "127.0.0.1");
  // Wine does not name the owner of every socket; Windows does.
  EXPECT_TRUE(it->pid == static_cast<int>(GetCurrentProcessId()) || it->pid == 0) << it->pid;
}

TEST(LocalAddresses, ListsUpAdaptersWithoutLoopback) {
  auto addrs = system_local_addresses()->up_addresses();
  ASSERT_TRUE(addrs);
  for (const Ipv4& a : *addrs) EXPECT_NE(a[0], 127) << ipv4_text(a);
}

TEST(RealClock, WallIsUnixTimeAndASleepCanBeCutShort) {
  auto clock = real_clock();
  EXPECT_NEAR(clock->wall(), static_cast<double>(std::time(nullptr)), 2.0);
  const double t0 = clock->monotonic();
  EXPECT_TRUE(clock->sleep_for(0.05));
  // The limit is a little under the 0.05 asked for, to allow for timer granularity.
  EXPECT_GE(clock->monotonic() - t0, 0.04);

  std::stop_source stop;
  // The stop is requested before the sleep starts, so no second thread is needed and the 30 second
  // sleep must return false almost at once.
  stop.request_stop();
  const double t1 = clock->monotonic();
  EXPECT_FALSE(clock->sleep_for(30, stop.get_token()));
  EXPECT_LT(clock->monotonic() - t1, 5.0);
}

}  // namespace
}  // namespace vantrel
