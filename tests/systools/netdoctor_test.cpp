/*
 * Checks the network diagnosis in widening circles. Canned command output goes through the
 * net_parse readers, then scripted answers go through diagnose to pin the order, level and rounded
 * arguments of its findings. After that a fixture links a client, a router and a server made of
 * network namespaces, and the real tools run inside them by way of in_netns. Route and packet mark
 * changes are tested as a round trip: look, apply, look again, undo, look once more. The last
 * tests follow a command through the elevation helper.
 */
#include "systools/netdoctor.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "platform/files.hpp"
#include "platform/linux/nettools.hpp"
#include "platform/platform.hpp"

namespace vantrel {
namespace {

std::string arg(const Finding& f, std::string_view name) {
  for (const auto& [k, v] : f.args)
    if (k == name) return v;
  // A visible marker rather than an empty string, so a missing argument shows up plainly in the
  // failed comparison.
  return "<none>";
}

// The result points into `fs` and dies when that vector is reassigned, so look findings up again
// after each new diagnose call. Null means the finding is absent, which some tests expect.
const Finding* find(const std::vector<Finding>& fs, std::string_view key) {
  for (const Finding& f : fs)
    if (f.key == key) return &f;
  return nullptr;
}

TEST(NetParse, RouteToolsGiveHopsTimesAndAddresses) {
  // tracepath prints a hop number once per probe; the local "1?:" line is no hop.
  auto tp = net_parse::tracepath(
      " 1?: [LOCALHOST]                      pmtu 1500\n"
      " 1:  192.168.1.1                                           0.512ms \n"
      " 1:  192.168.1.1                                           0.488ms \n"
      " 2:  no reply\n"
      " 3:  198.51.100.2                                          1.250ms reached\n"
      "     Resume: pmtu 1500 hops 3 back 3 \n");
  // Four numbered lines make three hops, because both probes of hop 1 fold into one entry.
  ASSERT_EQ(tp.size(), 3u);
  EXPECT_EQ(tp[0].hop, 1);
  // The mean of the two probes: (0.512 + 0.488) / 2 = 0.5.
  EXPECT_NEAR(*tp[0].ms, 0.5, 1e-9);
  EXPECT_EQ(*tp[0].ip, "192.168.1.1");
  // A silent hop stays in the list without a time, so the hops after it keep their places.
  EXPECT_FALSE(tp[1].ms);
  EXPECT_EQ(*tp[2].ip, "198.51.100.2");

  auto tr = net_parse::traceroute(
      "traceroute to 8.8.8.8 (8.8.8.8), 20 hops max\n"
      " 1  10.0.0.1  <1 ms  2 ms  1 ms\n"
      " 2  * * *\n"
      " 3  8.8.8.8  12.5 ms  11.5 ms  12 ms\n");
  ASSERT_EQ(tr.size(), 3u);
  EXPECT_NEAR(*tr[0].ms, 1.0, 1e-9);  // (0 + 2 + 1) / 3
  EXPECT_FALSE(tr[1].ms);
  EXPECT_FALSE(tr[1].ip);
  // (12.5 + 11.5 + 12) / 3 = 12.
  EXPECT_NEAR(*tr[2].ms, 12.0, 1e-9);
}

TEST(NetParse, PingRepliesInEveryLanguageAndSubMillisecond) {
  struct Case {
    const char* text;
    std::vector<double> replies;
    // The first text has a summary line, so 3 is taken from it. The other two have none, and the
    // 20 passed to the parser stands.
    int sent;
  };
  const Case cases[] = {
      {"64 bytes from 1.2.3.4: icmp_seq=1 ttl=64 time=12.3 ms\n"
       "64 bytes from 1.2.3.4: icmp_seq=2 ttl=64 time=0.045 ms\n"
       "3 packets transmitted, 2 received, 33% packet loss\n",
       {12.3, 0.045},
       3},
      {"Reply from 1.2.3.4: bytes=32 time<1ms TTL=57\nReply from 1.2.3.4: bytes=32 TIME=7ms\n",
       {0.0, 7.0},
       20},
      {"1.2.3.4 yanıtı: bayt=32 süre=14ms TTL=57\n1.2.3.4 yanıtı: bayt=32 SÜRE<1ms\n"
       "zaman=3 ms\n",
       {14.0, 0.0, 3.0},
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PingRun r = net_parse::ping(c.text, 20);
    // Compared without a tolerance: "0.045" must parse to the very same double as the literal. A
    // "<1ms" reply counts as 0, whatever word stands before the sign.
    EXPECT_EQ(r.replies, c.replies);
    EXPECT_EQ(r.sent, c.sent);
  }
}

TEST(NetParse, RoutesAndLinks) {
  EXPECT_EQ(net_parse::route_dev("198.51.100.2 via 192.168.1.1 dev vc0 src 192.168.1.2 uid 0"),
            "vc0");
  // The lowest metric decides, not the kind of destination: 50 beats 100 and 600, although the
  // other two lines are default routes.
  EXPECT_EQ(net_parse::best_route("default via 192.168.1.1 dev eth0 proto dhcp metric 100\n"
                                  "default via 192.168.1.254 dev wlan0 metric 600\n"
                                  "198.51.100.0/24 via 10.0.0.1 dev tun0 metric 50\n"),
            "198.51.100.0/24 via 10.0.0.1 dev tun0 metric 50");
  EXPECT_EQ(net_parse::best_route("default via 1.1.1.1 dev a metric 600\n"
                                  "default via 2.2.2.2 dev b metric 100\n"),
            "default via 2.2.2.2 dev b metric 100");
  // The words must be fit to pass back to ip: linkdown is a state that ip prints, and quickack
  // goes together with its value.
  EXPECT_EQ(net_parse::route_words("default via 10.0.0.1 dev e0 linkdown quickack 1", true),
            (std::vector<std::string>{"default", "via", "10.0.0.1", "dev", "e0"}));
  EXPECT_TRUE(net_parse::has_quickack("default via 10.0.0.1 dev e0 quickack 1"));
  EXPECT_FALSE(net_parse::has_quickack("default via 10.0.0.1 dev e0 quickack 0"));
  // 80 is 56 / 70 as a percentage, so it agrees with the link column. The level of -54, converted
  // as in the iw case below, would give 92.
  EXPECT_EQ(net_parse::wireless_signal(
                "Inter-| sta-|   Quality        |\n face | tus | link level noise |\n"
                "wlan0: 0000   56.  -54.  -256        0      0      0\n",
                "wlan0"),
            80);
  // 2 * (-65 + 100) = 70.
  EXPECT_EQ(net_parse::iw_signal("Connected to aa:bb\n\tsignal: -65 dBm\n"), 70);
  EXPECT_EQ(net_parse::speed_text(1000), "1 Gbps");
  EXPECT_EQ(net_parse::speed_text(2500), "2.5 Gbps");
  EXPECT_EQ(net_parse::speed_text(100), "100 Mbps");
  // Linux reports -1 as the speed of a link whose speed is unknown, so no text is wanted.
  EXPECT_EQ(net_parse::speed_text(-1), "");
}

TEST(NetDoctor, PrivateAddresses) {
  for (const char* ip :
       {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.1", "100.64.0.1", "100.127.255.255"})
    EXPECT_TRUE(is_private(ip)) << ip;
  for (const char* ip : {"", "172.15.0.1", "172.32.0.1", "100.63.0.1", "100.128.0.1", "8.8.8.8"})
    EXPECT_FALSE(is_private(ip)) << ip;
}

// Stand-in tools that print nothing themselves: each answer is set by the test.
class FakeTools : public NetTools {
 public:
  std::optional<NetAdapter> adapter;
  std::vector<RouteHop> route;
  std::vector<double> replies;
  int sent = 20;

  std::optional<NetAdapter> adapter_for(const std::string&, const std::string&) override {
    return adapter;
  }
  std::vector<RouteHop> traceroute(const std::string&) override { return route; }
  // The requested count is ignored. Loss comes from `sent` against the number of replies, so a
  // test sets it by supplying fewer than 20 replies.
  PingRun ping(const std::string&, int) override { return {sent, replies}; }
  QuickAckState quickack(const std::string&) override { return {}; }
  NetChange set_quickack(const std::string&, bool, const std::optional<std::string>&) override {
    return {};
  }
  std::optional<bool> qos_state() override { return false; }
  NetChange set_qos(bool, const std::vector<std::string>&) override { return {}; }
};

TEST(NetDoctor, FindingsFollowTheRules) {
  FakeTools tools;
  tools.adapter = NetAdapter{"wlan0", "iwlwifi", "", "wlan0", true, 64};
  // Hop 1 is silent, and hop 2 lies in the shared carrier range and counts as private. That leaves
  // hop 3 as the first public one.
  tools.route = {{1, std::nullopt, std::nullopt},
                 {2, 8.0, "100.64.1.1"},
                 {3, 31.0, "203.0.113.9"},
                 {4, 40.0, "198.51.100.2"}};
  // The mean is (18 * 10 + 2 * 40) / 20 = 13. The squared deviations are 18 * 9 + 2 * 729 = 1620,
  // and 1620 / 20 = 81, so the jitter is its root, 9.0.
  tools.replies.assign(18, 10.0);
  tools.replies.push_back(40.0);
  tools.replies.push_back(40.0);
  auto fs = diagnose(tools, "192.168.1.2", "198.51.100.2", 80.0);

  ASSERT_GE(fs.size(), 4u);
  EXPECT_EQ(fs[0].key, "nd_wifi");
  EXPECT_EQ(fs[0].level, "warn");
  EXPECT_EQ(arg(fs[0], "sig"), "64");
  EXPECT_FALSE(find(fs, "nd_home"));  // the first hop did not answer
  const Finding* isp = find(fs, "nd_isp");
  ASSERT_TRUE(isp);
  // The time of hop 3, the first public address, and not of hop 2.
  EXPECT_EQ(arg(*isp, "ms"), "31");
  EXPECT_EQ(isp->level, "warn");
  const Finding* route = find(fs, "nd_route");
  ASSERT_TRUE(route);
  EXPECT_EQ(arg(*route, "n"), "4");
  EXPECT_EQ(arg(*route, "ms"), "40");
  const Finding* ping = find(fs, "nd_ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->level, "warn");
  EXPECT_EQ(arg(*ping, "avg"), "13");
  EXPECT_EQ(arg(*ping, "loss"), "0");
  EXPECT_EQ(arg(*ping, "jit"), "9.0");
  const Finding* far = find(fs, "nd_far");
  ASSERT_TRUE(far);
  // What the path does not explain: the game's 80 ms less the average ping of 13.
  EXPECT_EQ(arg(*far, "rest"), "67");

  // Every hop private, a cable, one lost probe of 20 and a slow home router.
  tools.adapter = NetAdapter{"eth0", "r8169", "1 Gbps", "eth0", false, std::nullopt};
  tools.route = {{1, 12.0, "192.168.1.1"}, {2, 14.0, "10.20.0.1"}};
  // 19 replies against 20 sent is a loss of 5%. That alone makes the ping finding bad, since the
  // average is 0.
  tools.replies.assign(19, 0.0);
  // With no game ping given there is nothing to compare, so nd_far must not appear.
  fs = diagnose(tools, "192.168.1.2", "10.20.0.1", std::nullopt);
  EXPECT_EQ(fs[0].key, "nd_cable");
  EXPECT_EQ(arg(fs[0], "speed"), "1 Gbps");
  ASSERT_TRUE(find(fs, "nd_home"));
  EXPECT_EQ(find(fs, "nd_home")->level, "bad");
  EXPECT_FALSE(find(fs, "nd_isp"));
  EXPECT_EQ(find(fs, "nd_ping")->level, "bad");
  EXPECT_EQ(arg(*find(fs, "nd_ping"), "loss"), "5");
  EXPECT_FALSE(find(fs, "nd_far"));

  // Nothing answers at all.
  tools.adapter.reset();
  tools.route.clear();
  tools.replies.clear();
  fs = diagnose(tools, "", "10.20.0.1", 50.0);
  // A game ping of 50 was given, yet without replies no nd_far may be made from it. Silence is a
  // warning, not a bad result, as a server may simply ignore pings.
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].key, "nd_noping");
  EXPECT_EQ(fs[0].level, "warn");
}

// ---- The real tools in private network namespaces: client -> router -> server.

bool run_ok(const std::vector<std::string>& argv) {
  // `argv` needs at least two words, because the failure text prints argv[1].
  auto r = run_child(argv, 20);
  if (r.exit_code != 0) ADD_FAILURE() << argv[0] << " " << argv[1] << ": " << r.err << r.out;
  return r.exit_code == 0;
}

// Runs `f` on a thread that has entered the namespace `name`; children it starts are inside too.
// With `own_sys`, the thread also gets its own mounts with the namespace's /sys, as
// `ip netns exec` gives a program, so the interface folders are the namespace's.
template <class F>
auto in_netns(const std::string& name, F f, bool own_sys = false) -> decltype(f()) {
  // The starting value is also the answer when the namespace cannot be entered. So `f` must return
  // something default constructible, and not void.
  decltype(f()) out{};
  // setns moves just the calling thread, so a throwaway thread keeps the test's own thread in its
  // namespace. The join below makes it sound to capture `out` by reference and read it afterwards.
  std::thread th([&] {
    int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      ADD_FAILURE() << "setns " << name;
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    if (own_sys) {
      // The order matters. The thread first gets its own mount table, then marks it slave so that
      // the unmount does not spread to the host, then drops the old /sys. The new sysfs shows the
      // network namespace of the thread that mounts it, so setns has to come before.
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 ||
          ::umount2("/sys", MNT_DETACH) != 0 ||
          ::mount(name.c_str(), "/sys", "sysfs", 0, nullptr) != 0) {
        ADD_FAILURE() << "own /sys for " << name;
        return;
      }
    }
    out = f();
  });
  th.join();
  return out;
}

class NetNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    for (const char* t : {"ip", "nft", "ping", "tracepath"})
      if (!find_on_path(t, ADMIN_PATH)) GTEST_SKIP() << t << " is not installed";
    // The process id keeps test runs at the same time from claiming the same namespace names.
    const std::string tag = std::to_string(::getpid());
    c_ = "vtc" + tag;
    r_ = "vtr" + tag;
    s_ = "vts" + tag;
    for (const auto& n : {c_, r_, s_})
      if (!run_ok({"ip", "netns", "add", n})) GTEST_SKIP() << "cannot make network namespaces";
    // Set only once all three exist, as TearDown also runs after a skipped SetUp.
    made_ = true;
    auto in = [](const std::string& ns, std::vector<std::string> cmd) {
      std::vector<std::string> a{"ip", "netns", "exec", ns};
      a.insert(a.end(), cmd.begin(), cmd.end());
      return run_ok(a);
    };
    // Each end is created straight inside its namespace, so the short fixed names cannot collide
    // with interfaces of the host.
    ASSERT_TRUE(run_ok({"ip", "link", "add", "vc0", "netns", c_, "type", "veth", "peer", "name",
                        "vr0", "netns", r_}));
    ASSERT_TRUE(run_ok({"ip", "link", "add", "vr1", "netns", r_, "type", "veth", "peer", "name",
                        "vs0", "netns", s_}));
    ASSERT_TRUE(in(c_, {"ip", "addr", "add", "192.168.77.2/24", "dev", "vc0"}));
    ASSERT_TRUE(in(r_, {"ip", "addr", "add", "192.168.77.1/24", "dev", "vr0"}));
    ASSERT_TRUE(in(r_, {"ip", "addr", "add", "198.51.100.1/24", "dev", "vr1"}));
    ASSERT_TRUE(in(s_, {"ip", "addr", "add", "198.51.100.2/24", "dev", "vs0"}));
    // The links must have addresses and be up before the default routes are added, or the kernel
    // rejects the gateway as unreachable.
    for (const auto& [ns, dev] : std::vector<std::pair<std::string, std::string>>{
             {c_, "vc0"}, {r_, "vr0"}, {r_, "vr1"}, {s_, "vs0"}})
      ASSERT_TRUE(in(ns, {"ip", "link", "set", dev, "up"}));
    for (const auto& ns : {c_, r_, s_}) ASSERT_TRUE(in(ns, {"ip", "link", "set", "lo", "up"}));
    // Without forwarding the router would drop whatever is not addressed to itself, and no client
    // packet would reach the server.
    ASSERT_TRUE(in(r_, {"sysctl", "-qw", "net.ipv4.ip_forward=1"}));
    ASSERT_TRUE(in(c_, {"ip", "route", "add", "default", "via", "192.168.77.1", "dev", "vc0"}));
    // The server needs a way back too, otherwise requests arrive but the replies have no route.
    ASSERT_TRUE(in(s_, {"ip", "route", "add", "default", "via", "198.51.100.1", "dev", "vs0"}));
    // Every fourth echo request to the server is lost on the router: 5 of 20.
    ASSERT_TRUE(in(r_, {"nft",
                        "add table ip loss; add chain ip loss relay { type filter hook "
                        "forward priority 0; }; add rule ip loss relay icmp type "
                        "echo-request ip daddr 198.51.100.2 numgen inc mod 4 0 drop"}));
  }
  void TearDown() override {
    if (!made_) return;
    // The veth pairs disappear together with their namespaces, so they need no removal of their
    // own.
    for (const auto& n : {c_, r_, s_}) run_child({"ip", "netns", "del", n}, 20);
  }
  std::string c_, r_, s_;
  bool made_ = false;
};

TEST_F(NetNamespaces, DiagnosisNamesTheHopsAndTheLoss) {
  auto fs = in_netns(
      c_,
      [] {
        // The tools are created and used on the namespace's thread, so the commands they start see
        // the client's network.
        auto tools = system_net_tools();
        return diagnose(*tools, "192.168.77.2", "198.51.100.2", 70.0);
      },
      true);
  ASSERT_FALSE(fs.empty());
  EXPECT_EQ(fs[0].key, "nd_cable");  // a veth has no wireless entry
  const Finding* home = find(fs, "nd_home");
  ASSERT_TRUE(home) << "no router hop";
  EXPECT_EQ(home->level, "ok");
  // The router answers from its private side, so the server is itself the first public hop.
  const Finding* isp = find(fs, "nd_isp");
  ASSERT_TRUE(isp) << "no public hop";
  const Finding* route = find(fs, "nd_route");
  ASSERT_TRUE(route);
  // Router and server. The loss rule matches echo requests only, so it cannot hide a hop from
  // tracepath's UDP probes.
  EXPECT_EQ(arg(*route, "n"), "2");
  const Finding* ping = find(fs, "nd_ping");
  ASSERT_TRUE(ping);
  // The rule drops 5 of the 20 requests, 5 / 20 = 25%.
  EXPECT_EQ(arg(*ping, "loss"), "25");
  EXPECT_EQ(ping->level, "bad");
  EXPECT_EQ(arg(*ping, "avg"), "0");  // no delay on a veth
  const Finding* far = find(fs, "nd_far");
  ASSERT_TRUE(far);
  EXPECT_EQ(arg(*far, "game"), "70");
}

// The full text of the table, so that comparing two results also reveals a leftover option or a
// changed order.
std::string routes(const std::string& ns) {
  return run_child({"ip", "netns", "exec", ns, "ip", "route", "show"}, 10).out;
}

TEST_F(NetNamespaces, QuickAckOnTheGameRouteAndBackExactly) {
  const std::string before = routes(c_);
  ASSERT_NE(before.find("default via 192.168.77.1"), std::string::npos) << before;

  auto backup = in_netns(c_, [] {
    auto tools = system_net_tools();
    auto r = set_tcp_tweak(*tools, "198.51.100.2", true, {});
    EXPECT_TRUE(r.ok) << r.message;
    return r.before;
  });
  ASSERT_TRUE(backup.is_object());
  // Null records that the route had no quickack option at all. Undo must then remove the option,
  // since writing "quickack 0" would leave a different route.
  EXPECT_EQ(backup["quickack"], nullptr);
  const std::string on = routes(c_);
  // The server is reached through the default route, so that route itself gains the option.
  EXPECT_NE(on.find("default via 192.168.77.1 dev vc0 quickack 1"), std::string::npos) << on;
  // Fresh tools, so the state must be read from the system and not remembered by the object that
  // made the change.
  auto state = in_netns(c_, [] { return tcp_tweak_state(*system_net_tools(), "198.51.100.2"); });
  EXPECT_EQ(state["quickack"], 1);

  bool off = in_netns(c_, [&] {
    auto r = set_tcp_tweak(*system_net_tools(), "198.51.100.2", false, backup);
    EXPECT_TRUE(r.ok) << r.message;
    return r.ok;
  });
  EXPECT_TRUE(off);
  EXPECT_EQ(routes(c_), before);
}

// The first packet of a connection to the game server, as the server's side receives it.
std::optional<uint8_t> tos_seen_by_server(const std::string& server_ns,
                                          const std::string& client_ns) {
  // Tells the client side that the socket is open. `tos` needs no such care, as it is read only
  // after the join.
  std::atomic<bool> ready{false};
  std::optional<uint8_t> tos;
  std::thread server([&] {
    tos = in_netns(server_ns, [&]() -> std::optional<uint8_t> {
      // A raw socket gets a copy of arriving TCP packets with their IP header, so no listener on
      // the port is needed.
      int s = ::socket(AF_INET, SOCK_RAW, IPPROTO_TCP);
      if (s < 0) return std::nullopt;
      // Bounds each wait, so a lost packet ends in an empty result and not in a join that hangs.
      timeval tv{10, 0};
      ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ready = true;
      std::optional<uint8_t> out;
      unsigned char buf[2048];
      for (int i = 0; i < 20 && !out; ++i) {
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        // The shortest IP header is 20 bytes and the two ports take 4 more. A timeout returns -1
        // and leaves the loop here as well.
        if (n < 24) break;
        // The low four bits of the first byte give the header length in 32-bit words. With 5 the
        // header is 20 bytes, and the destination port is in bytes 22 and 23, high byte first: 183
        // * 256 + 152 = 47000.
        const uint16_t dport =
            uint16_t(buf[(buf[0] & 15) * 4 + 2] << 8 | buf[(buf[0] & 15) * 4 + 3]);
        // Byte 1 of the IP header is the type of service byte. Packets for other ports are passed
        // over.
        if (dport == 47000) out = buf[1];
      }
      ::close(s);
      return out;
    });
  });
  // Waits at most 1000 * 10 ms = 10 seconds, so a server thread that never opens its socket cannot
  // block the test.
  for (int i = 0; i < 1000 && !ready; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  in_netns(client_ns, [] {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(47000);
    ::inet_pton(AF_INET, "198.51.100.2", &a.sin_addr);
    // On Linux the send timeout also limits connect, here to 2 seconds.
    timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);  // refused: the SYN is enough
    ::close(c);
    return 0;
  });
  server.join();
  return tos;
}

TEST_F(NetNamespaces, GameTrafficMarkedWithDscp46AndUnmarkedAfterUndo) {
  auto before = tos_seen_by_server(s_, c_);
  ASSERT_TRUE(before);
  // The shift drops the two ECN bits and leaves the DSCP value. Marked traffic carries 184, and
  // 184 >> 2 = 46.
  EXPECT_EQ(*before >> 2, 0);

  auto on = in_netns(c_, [] {
    auto r = set_qos(*system_net_tools(), true, {"198.51.100.2"});
    EXPECT_TRUE(r.ok) << r.message;
    return r.state;
  });
  EXPECT_EQ(on, true);
  auto marked = tos_seen_by_server(s_, c_);
  ASSERT_TRUE(marked);
  EXPECT_EQ(*marked >> 2, 46);

  auto off = in_netns(c_, [] {
    // Undo gets no server list, so it must find its own marks without being told the addresses.
    auto r = set_qos(*system_net_tools(), false, {});
    EXPECT_TRUE(r.ok) << r.message;
    return r.state;
  });
  EXPECT_EQ(off, false);
  auto after = tos_seen_by_server(s_, c_);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after >> 2, 0);
}

TEST(AdminRun, WithoutTheRightOrAHelperNobodyIsAsked) {
  AdminRunner none;  // not direct, no helper
  AdminRun r = run_admin(none, {"ip", "route", "show"}, 5);
  EXPECT_EQ(r.kind, AdminRun::NO_HELPER);
  NetChange c;
  c.kind = r.kind;
  EXPECT_EQ(change_message(c), t("sys_no_helper"));
  c.kind = AdminRun::REFUSED;
  EXPECT_EQ(change_message(c), t("sys_refused"));
}

TEST(AdminRun, GoesThroughTheElevationHelperOneExactCommandAtATime) {
  const std::string log = testing::TempDir() + "pkexec_args_" + std::to_string(::getpid());
  AdminRunner helper{false, std::filesystem::path(VANTREL_SOURCE_DIR) / "tests/fakes/pkexec"};
  ::setenv("FAKE_PKEXEC_LOG", log.c_str(), 1);
  struct Case {
    const char* answer;
    AdminRun::Kind kind;
  };
  // The pkexec exit codes: 126 is a dismissed request and 127 an authorization that could not be
  // had, so they must end as different kinds.
  for (const Case& c : {Case{"run", AdminRun::RAN}, Case{"126", AdminRun::REFUSED},
                        Case{"127", AdminRun::FAILED}}) {
    SCOPED_TRACE(c.answer);
    ::setenv("FAKE_PKEXEC", c.answer, 1);
    AdminRun r = run_admin(helper, {"ip", "-o", "route", "get", "127.0.0.1"}, 10);
    EXPECT_EQ(r.kind, c.kind);
    // The tool by its full system path, every argument on its own.
    EXPECT_EQ(read_regular_file(log).value_or(""),
              find_on_path("ip", ADMIN_PATH)->string() + "\n-o\nroute\nget\n127.0.0.1\n");
    // Only a command that ran has output to look at. In the other rounds the log still shows what
    // was asked for.
    if (c.kind == AdminRun::RAN) {
      EXPECT_EQ(r.child.exit_code, 0);
      EXPECT_NE(r.child.out.find("127.0.0.1"), std::string::npos);
    }
  }
  NetChange refused;
  refused.kind = AdminRun::REFUSED;
  EXPECT_EQ(change_message(refused), t("sys_refused"));
  ::unsetenv("FAKE_PKEXEC");
  ::unsetenv("FAKE_PKEXEC_LOG");
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace vantrel
