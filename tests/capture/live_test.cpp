// The live capture on stand-in sources: connection scans, the receive filter, the ring replay,
// the queue, the status and the threads' lifetime.

#include "capture/live.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "bytes.hpp"
#include "platform/fake/capture_sources.hpp"
#include "platform/fake/clock.hpp"

namespace vantrel {
namespace {

using test::ip_tcp;
using test::Tcp;

constexpr int GAME_PID = 4242;
const Ipv4 LOCAL{10, 0, 0, 2};
const Ipv4 SERVER{203, 0, 113, 7};

// The defaults describe an established connection owned by the game process, so a test row spells
// out just what differs.
TcpRow row(Ipv4 local, uint16_t lport, Ipv4 remote, uint16_t rport, int pid = GAME_PID,
           uint32_t state = TCP_STATE_ESTABLISHED) {
  return TcpRow{state, local, lport, remote, rport, pid};
}

// A server packet to the game's local port.
std::vector<uint8_t> server_packet(uint16_t dport, uint32_t seq, uint16_t sport = 7777,
                                   Ipv4 dst = LOCAL, size_t payload = 20) {
  // With the default 20 zero bytes of payload the whole packet is 20 + 20 + 20 = 60 bytes long.
  std::vector<uint8_t> data(payload, 0x00);
  return ip_tcp(Tcp{SERVER, sport, dst, dport, seq}, data);
}

// The part of a segment callback that the tests compare: its ports and the time it was given.
struct Seen {
  uint16_t sport, dport;
  double ts;
};

// Polls in real time, not on the fake clock: 1000 rounds of 5 ms, so about five seconds. The
// predicate is asked once more at the end, so a change during the last sleep still counts.
bool wait_for(const std::function<bool()>& pred) {
  for (int i = 0; i < 1000 && !pred(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pred();
}

class Live : public ::testing::Test {
 protected:
  // The game's name stands in the second string and in mixed case, so the match has to look past
  // the first string and ignore case. Process 7 is a bystander.
  void SetUp() override {
    procs_->set({{GAME_PID, {"wine64-preload", "AION2.exe"}}, {7, {"bash"}}});
  }

  // The 20.0 is the quiet time in seconds after which the status turns to "st_no_packets". The
  // fake objects are passed by shared pointer, so the fixture and the capture see the same state.
  LiveSources sources(double period = 1.0) {
    return {procs_, tcp_, sockets_, clock_, period, 20.0, addrs_};
  }

  // Does not call start(), so a test drives the scan and the processing by hand with watch_once()
  // and process_one(). Sockets that a scan opens still get their receive threads.
  std::unique_ptr<LiveCapture> make(double period = 1.0, PcapWriter* rec = nullptr) {
    return std::make_unique<LiveCapture>([](const Event&, double) {}, rec,
                                         [this](std::string_view s) {
                                           std::lock_guard lk(mu_);
                                           log_.emplace_back(s);
                                         },
                                         [this](const FlowKey& k, double ts, bool, bool) {
                                           // Thrown before the entry is stored, so a failing
                                           // segment leaves nothing in seen_.
                                           if (throw_on_segment_) throw std::runtime_error("boom");
                                           std::lock_guard lk(mu_);
                                           seen_.push_back({k.sport, k.dport, ts});
                                         },
                                         sources(period));
  }

  // Returns a copy made under the lock, so the caller can look through it while other threads go
  // on logging.
  std::vector<std::string> log() {
    std::lock_guard lk(mu_);
    return log_;
  }
  std::vector<Seen> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // mu_ must not be held here: log() locks it, and one thread cannot lock a std::mutex twice.
  bool logged(const std::string& line) {
    auto l = log();
    return std::find(l.begin(), l.end(), line) != l.end();
  }

  std::shared_ptr<FakeProcesses> procs_ = std::make_shared<FakeProcesses>();
  std::shared_ptr<FakeTcpTable> tcp_ = std::make_shared<FakeTcpTable>();
  std::shared_ptr<FakeRawSockets> sockets_ = std::make_shared<FakeRawSockets>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<FakeLocalAddresses> addrs_ = std::make_shared<FakeLocalAddresses>();
  // Atomic because a test sets it while the callback may read it on another thread.
  std::atomic<bool> throw_on_segment_{false};
  std::mutex mu_;
  std::vector<std::string> log_;
  std::vector<Seen> seen_;
};

// The scan joins the process list with the TCP table, and the rows below each fail one condition
// or pass them all. The last row keeps a second connection, so the ordering of the result can be
// checked too.
TEST_F(Live, GameConnectionsKeepOnlyEstablishedNonWebRowsOfTheGame) {
  tcp_->set({
      row(LOCAL, 50000, SERVER, 7777),                              // kept
      row(LOCAL, 50001, {198, 51, 100, 1}, 443),                    // web
      row(LOCAL, 50002, {198, 51, 100, 1}, 80),                     // web
      row({127, 0, 0, 1}, 50003, {127, 0, 0, 1}, 9000),             // local helper
      row(LOCAL, 50004, {127, 8, 0, 1}, 9000),                      // any 127.*
      row(LOCAL, 50005, SERVER, 7778, GAME_PID, TCP_STATE_LISTEN),  // not established
      row(LOCAL, 50006, SERVER, 7779, 7),                           // another process
      row({10, 0, 0, 10}, 50007, {198, 51, 100, 2}, 2000),          // kept
  });
  auto conns = game_connections(*procs_, *tcp_);
  std::set<GameConn> want{{"10.0.0.2", 50000, "203.0.113.7", 7777},
                          {"10.0.0.10", 50007, "198.51.100.2", 2000}};
  EXPECT_EQ(conns, want);
  // Addresses compare as text: "10.0.0.10" sorts before "10.0.0.2".
  EXPECT_EQ(describe_connections(conns), "198.51.100.2:2000, 203.0.113.7:7777");
  EXPECT_EQ(describe_connections({}), "yok");

  procs_->set({{1, {"aion2.exe.bak"}}, {2, {"xaion2.exe"}}});
  EXPECT_TRUE(game_connections(*procs_, *tcp_).empty());
}

// Takes one capture through a series of scans, one per watch_once(). Only differences from the
// previous scan reach the log, so the fixed positions in log() below depend on the silent scans
// staying silent.
TEST_F(Live, WatcherLogsConnectionChangesAndFollowsThemWithSockets) {
  auto live = make();
  EXPECT_EQ(live->status(), "st_searching");

  live->watch_once();
  EXPECT_EQ(live->status(), "st_no_game") << "the game is not running";
  EXPECT_EQ(sockets_->open_count(), 0);
  EXPECT_TRUE(log().empty()) << "an unchanged empty set is not logged";

  tcp_->set({row(LOCAL, 50000, SERVER, 7777), row(LOCAL, 50001, {198, 51, 100, 1}, 443)});
  live->watch_once();
  EXPECT_EQ(log(), (std::vector<std::string>{"Oyun bağlantıları: 203.0.113.7:7777",
                                             "Dinleme açıldı: 10.0.0.2"}));
  EXPECT_EQ(live->status(), "st_listening");
  // The row to port 443 was filtered out before it got to the pipeline.
  EXPECT_EQ(*live->pipeline().server_ports(), (std::unordered_set<uint16_t>{7777}));
  EXPECT_EQ(sockets_->open_addresses(), std::set<std::string>{"10.0.0.2"});
  EXPECT_EQ(live->server_ip(), "203.0.113.7");
  EXPECT_EQ(live->local_ip(), "10.0.0.2");

  live->watch_once();
  EXPECT_EQ(log().size(), 2u) << "the same set again logs nothing";
  // Two scans have seen this address, yet it was opened once: an unchanged address keeps its
  // socket.
  EXPECT_EQ(sockets_->opens_of("10.0.0.2"), 1);

  // A network change: the game's connection moves to another local address.
  tcp_->set({row({10, 0, 0, 3}, 50000, {198, 51, 100, 9}, 7777),
             row({10, 0, 0, 3}, 50010, SERVER, 7000)});
  live->watch_once();
  EXPECT_EQ(log()[2], "Oyun bağlantıları: 198.51.100.9:7777, 203.0.113.7:7000");
  EXPECT_EQ(log()[3], "Dinleme açıldı: 10.0.0.3");
  EXPECT_EQ(live->server_ip(), "198.51.100.9");
  // The old address's socket may close only after watch_once() has returned, so poll for about a
  // second (200 rounds of 5 ms) before comparing the open addresses.
  for (int i = 0; i < 200 && sockets_->open_count() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sockets_->open_addresses(), std::set<std::string>{"10.0.0.3"});

  tcp_->set({});
  live->watch_once();
  EXPECT_EQ(log().back(), "Oyun bağlantıları: yok");
  EXPECT_EQ(live->status(), "st_no_game");
  EXPECT_FALSE(live->server_ip());
  // Closed connections' ports leave the pipeline once the processor has caught up.
  EXPECT_FALSE(live->process_one(0));
  EXPECT_TRUE(live->pipeline().server_ports()->empty());
  live->stop();
  // No polling here: the sockets must be closed by the time stop() returns.
  EXPECT_EQ(sockets_->open_count(), 0);
}

// A running game process is enough to open a socket on the listed addresses, before any connection
// is known. This is what lets the ring hold packets that arrive ahead of the scan that finds their
// connection.
TEST_F(Live, WhileTheGameRunsEveryUpAddressIsListenedTo) {
  procs_->set({{7, {"bash"}}});
  addrs_->set({{10, 0, 0, 2}, {10, 0, 0, 3}});
  auto live = make();
  live->watch_once();
  EXPECT_EQ(sockets_->open_count(), 0) << "no game process: no socket";

  procs_->set({{GAME_PID, {"aion2.exe"}}});
  live->watch_once();
  EXPECT_EQ(sockets_->open_addresses(), (std::set<std::string>{"10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(log(),
            (std::vector<std::string>{"Dinleme açıldı: 10.0.0.2", "Dinleme açıldı: 10.0.0.3"}));
  EXPECT_EQ(live->status(), "st_no_game") << "a process without a connection is no game yet";

  // The connection's first packets come before the scan that finds it: the receive thread of
  // its address puts them in the ring, and the scan hands them to the processor in order.
  std::vector<std::vector<uint8_t>> first;
  size_t bytes = 0;
  for (uint32_t i = 0; i < 5; ++i) {
    // Sequence numbers advance by the 20 payload bytes (1, 21, 41, 61, 81), so the segments join
    // without a gap.
    first.push_back(server_packet(50000, 1 + 20 * i, 7777, {10, 0, 0, 3}));
    bytes += first.back().size();
    ASSERT_TRUE(sockets_->deliver("10.0.0.3", first.back()));
  }
  // The packets pass through a receive thread, so wait until the ring holds all 5 * 60 = 300
  // bytes. Scanning earlier would let late packets go straight to the queue, and the replay would
  // not be what is tested.
  ASSERT_TRUE(wait_for([&] { return live->ring_bytes() == bytes; }));
  tcp_->set({row({10, 0, 0, 3}, 50000, SERVER, 7777)});
  live->watch_once();
  EXPECT_EQ(live->status(), "st_listening");
  // received() counts what was handed to the processor, so packets from the ring show up in it
  // only after the scan moved them.
  EXPECT_EQ(live->received(), 5u);
  EXPECT_EQ(live->ring_bytes(), 0u);
  // Drains the queue: process_one() returns false once nothing is left.
  while (live->process_one(0)) {
  }
  EXPECT_EQ(live->pipeline().packets(), 5u);
  EXPECT_EQ(seen().size(), 5u);

  // Addresses come and go with the interfaces; one the listing lost stays while the game's
  // connection uses it, and a failed listing keeps the last one.
  addrs_->set({{10, 0, 0, 2}, {10, 0, 0, 4}});
  live->watch_once();
  EXPECT_TRUE(wait_for([&] {
    return sockets_->open_addresses() == std::set<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.4"};
  }));
  addrs_->fail(true);
  live->watch_once();
  EXPECT_EQ(sockets_->opens_of("10.0.0.4"), 1);
  EXPECT_EQ(sockets_->open_count(), 3);

  procs_->set({});
  tcp_->set({});
  live->watch_once();
  EXPECT_TRUE(wait_for([&] { return sockets_->open_count() == 0; })) << "the game ended";
}

TEST_F(Live, PacketsQueuedBeforeAConnectionClosesAreStillProcessed) {
  auto live = make();
  tcp_->set({row(LOCAL, 50000, SERVER, 7777)});
  live->watch_once();
  // Called directly in place of a receive thread; the five packets stay in the queue because
  // nothing processes them yet.
  for (uint32_t i = 0; i < 5; ++i) live->on_packet(LOCAL, server_packet(50000, i));
  tcp_->set({});  // the game closes the connection while the processor is behind
  live->watch_once();
  EXPECT_EQ(log().back(), "Oyun bağlantıları: yok");
  int processed = 0;
  while (live->process_one(0)) ++processed;
  // Had the scan taken the port away at once, the pipeline would have met these five without their
  // server port.
  EXPECT_EQ(processed, 5);
  EXPECT_EQ(live->pipeline().packets(), 5u);
  EXPECT_TRUE(live->pipeline().server_ports()->empty());
  // Later packets of the closed connection are no longer the game's.
  live->on_packet(LOCAL, server_packet(50000, 9));
  EXPECT_FALSE(live->process_one(0));
  EXPECT_EQ(live->pipeline().packets(), 5u);
}

// A table that cannot be read is not an empty table. The error is logged, but the last known
// connections stay, so listening goes on through a passing failure.
TEST_F(Live, ScanFailureKeepsThePreviousConnections) {
  auto live = make();
  tcp_->set({row(LOCAL, 50000, SERVER, 7777)});
  live->watch_once();
  tcp_->fail_with("tablo okunamadı");
  live->watch_once();
  EXPECT_EQ(log().back(), "Bağlantı taraması hatası: tablo okunamadı");
  EXPECT_EQ(live->connections().size(), 1u);
  EXPECT_EQ(live->status(), "st_listening");
}

// Time moves only through advance() on the fake clock, so nothing here really waits. Each step is
// followed by a scan before the status is read.
TEST_F(Live, StatusFollowsPacketsAndSocketErrorsOnTheClock) {
  auto live = make();
  tcp_->set({row(LOCAL, 50000, SERVER, 7777)});
  live->watch_once();
  EXPECT_EQ(live->status(), "st_listening");

  clock_->advance(20.0);
  live->watch_once();
  EXPECT_EQ(live->status(), "st_listening") << "20 s is not more than 20 s";
  // Now 20 + 1 = 21 s without a packet, past the limit given in sources().
  clock_->advance(1.0);
  live->watch_once();
  EXPECT_EQ(live->status(), "st_no_packets");
  EXPECT_EQ(live->status_text(), "Oyundan paket gelmiyor (güvenlik duvarı?)");

  live->on_packet(LOCAL, server_packet(50000, 1));
  ASSERT_TRUE(live->process_one(0));
  live->watch_once();
  EXPECT_EQ(live->status(), "st_listening");

  // The packet processed above restarted the count, so it takes another 21 s to get back to this
  // status.
  clock_->advance(21.0);
  live->watch_once();
  ASSERT_EQ(live->status(), "st_no_packets");
  // A connection change restarts the wait.
  tcp_->set({row(LOCAL, 50000, SERVER, 7777), row(LOCAL, 50001, SERVER, 7778)});
  live->watch_once();
  EXPECT_EQ(live->status(), "st_listening");

  // Socket errors show until the next synchronisation clears them.
  sockets_->refuse("10.0.0.4", true);
  sockets_->refuse("10.0.0.5", false, "Address not available");
  tcp_->set({row(LOCAL, 50000, SERVER, 7777), row({10, 0, 0, 4}, 50020, SERVER, 7000)});
  live->watch_once();
  EXPECT_EQ(live->status(), "st_admin");
  EXPECT_EQ(live->status_text(), "Yönetici olarak çalıştırılmalı");
  clock_->advance(30.0);
  live->watch_once();
  EXPECT_EQ(live->status(), "st_admin") << "the error outranks the packet wait";

  tcp_->set({row(LOCAL, 50000, SERVER, 7777), row({10, 0, 0, 5}, 50021, SERVER, 7000)});
  live->watch_once();
  EXPECT_EQ(live->status(), "Dinleme başlatılamadı (10.0.0.5): Address not available");
  // A status built from an error message is already readable text, so status_text() passes it
  // through unchanged.
  EXPECT_EQ(live->status_text(), live->status());

  tcp_->set({row(LOCAL, 50000, SERVER, 7777)});
  live->watch_once();
  EXPECT_EQ(live->status(), "st_listening");
}

// Three counters tell a packet's fate apart: bytes seen at the address, packets queued for the
// processor, and bytes kept in the ring. A row can raise the first without the others, but no row
// raises both queue and ring.
TEST_F(Live, ReceiveFilterCountsAndSortsPackets) {
  auto live = make();
  tcp_->set({row(LOCAL, 50000, SERVER, 7777)});
  live->watch_once();

  auto udp = server_packet(50000, 1);
  // Byte 9 is the IP protocol and 17 is UDP. The rest still looks like TCP, so this byte alone
  // must decide.
  udp[9] = 17;
  auto runt = server_packet(50000, 1);
  // One byte less than the smallest IP header of 20.
  runt.resize(19);
  struct Case {
    std::vector<uint8_t> packet;
    bool counted, queued, ringed;
    const char* why;
  } cases[] = {
      {server_packet(50000, 1), true, true, false, "to the game port"},
      {server_packet(50000, 1, 7777, {10, 0, 0, 9}), false, false, false, "another address"},
      {runt, false, false, false, "shorter than an IP header"},
      {udp, true, false, false, "not TCP, yet counted as received bytes"},
      {server_packet(50000, 1, 443), true, false, false, "from a web port"},
      {server_packet(50000, 1, 80), true, false, false, "from a web port"},
      {server_packet(443, 1, 50123), true, false, false, "to a local web server"},
      {server_packet(50001, 1), true, false, true, "another port: to the ring"},
  };
  // A header claiming 60 bytes of IP options in a 40-byte packet leaves no room for ports.
  auto long_header = server_packet(50000, 1, 7777, LOCAL, 0);
  // The low nibble counts 32-bit words: 15 * 4 = 60 header bytes, more than the 40 that are there.
  long_header[0] = 0x4F;
  uint64_t rx = 0;
  size_t queued = 0, ringed = 0;
  // The totals run on from row to row as the capture's own counters do, and nothing drains the
  // queue. Checking after each packet shows which row went wrong.
  for (auto& c : cases) {
    live->on_packet(LOCAL, c.packet);
    rx += c.counted ? c.packet.size() : 0;
    queued += c.queued;
    ringed += c.ringed ? c.packet.size() : 0;
    EXPECT_EQ(live->rx_bytes(), rx) << c.why;
    EXPECT_EQ(live->queued(), queued) << c.why;
    EXPECT_EQ(live->ring_bytes(), ringed) << c.why;
  }
  // Kept out of the table because its effect on the byte count is left open; what matters is that
  // it does not reach the queue.
  live->on_packet(LOCAL, long_header);
  EXPECT_EQ(live->queued(), queued);
  EXPECT_EQ(live->received(), 1u);
  // Just the first row was queued, so only its 60 bytes count as game traffic.
  EXPECT_EQ(live->game_bytes(), cases[0].packet.size());
}

TEST_F(Live, RingReplaysRecentPacketsOfANewPortInArrivalOrder) {
  auto live = make();
  double t0 = clock_->wall();
  live->on_packet(LOCAL, server_packet(50000, 100));  // will be 4.5 s old
  clock_->advance(3.7);
  double tb = clock_->wall();
  live->on_packet(LOCAL, server_packet(50000, 200));
  clock_->advance(0.01);
  double tc = clock_->wall();
  live->on_packet(LOCAL, server_packet(50000, 300));
  live->on_packet(LOCAL, server_packet(60000, 400, 7778));  // not the new connection's port
  EXPECT_EQ(live->received(), 0u) << "no game port yet: everything goes to the ring";
  clock_->advance(0.79);

  tcp_->set({row(LOCAL, 50000, SERVER, 7777)});
  // Ages at this scan: 3.7 + 0.01 + 0.79 = 4.5 s for the first packet, 0.8 s for the second and
  // 0.79 s for the third. The first is too old to replay.
  live->watch_once();
  EXPECT_EQ(live->received(), 2u);
  // The port is known now, so this packet goes directly to the queue, behind the two replayed
  // ones.
  live->on_packet(LOCAL, server_packet(50000, 500));
  double te = clock_->wall();
  while (live->process_one(0)) {
  }
  auto s = seen();
  ASSERT_EQ(s.size(), 3u);
  // Replayed packets carry the time they arrived, not the time of the scan that released them.
  EXPECT_DOUBLE_EQ(s[0].ts, tb);
  EXPECT_DOUBLE_EQ(s[1].ts, tc);
  EXPECT_DOUBLE_EQ(s[2].ts, te);
  EXPECT_NE(s[0].ts, t0);

  // The ring was emptied at the change: the packet to 60000 is not replayed later.
  tcp_->set({row(LOCAL, 50000, SERVER, 7777), row(LOCAL, 60000, SERVER, 7778)});
  live->watch_once();
  // Two replayed and one direct packet; the second connection adds none.
  EXPECT_EQ(live->received(), 3u);
  EXPECT_EQ(live->queued(), 0u);
}

// Fills the ring before any connection exists, then opens one and counts what is replayed. Each
// row is shaped so that a different limit takes effect: number of packets, total bytes or age.
TEST_F(Live, RingIsBoundedInPacketsBytesAndAge) {
  struct Case {
    const char* name;
    size_t packets, payload;
    double spacing;  // seconds between packets
    // For the bytes row, payload plus 40 header bytes gives 65535, the largest IPv4 packet, so
    // RING_BYTES / 65535 whole packets fit. For the age row, 33 packets span 32 gaps of 0.125 s,
    // so the oldest one replayed is 4 s old.
    size_t replayed;
  } cases[] = {
      {"packets", RING_CAP + 5, 20, 0, RING_CAP},
      {"bytes", 200, 65535 - 40, 0, RING_BYTES / 65535},
      {"age: only the last RING_SEC", 100, 20, 0.125, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    procs_->set({{GAME_PID, {"aion2.exe"}}});
    // The rows share the fixture, so the connection left by the previous row must go before a new
    // capture starts.
    tcp_->set({});
    auto live = make();
    for (uint32_t i = 0; i < c.packets; ++i) {
      live->on_packet(LOCAL, server_packet(50000, i, 7777, LOCAL, c.payload));
      // The bound has to hold after each packet, not just once the ring has settled.
      EXPECT_LE(live->ring_bytes(), RING_BYTES);
      clock_->advance(c.spacing);
    }
    clock_->advance(-c.spacing);  // the last packet arrived just now
    tcp_->set({row(LOCAL, 50000, SERVER, 7777)});
    live->watch_once();
    EXPECT_EQ(live->received(), c.replayed);
    EXPECT_EQ(live->ring_bytes(), 0u) << "emptied at the change";
  }
}

TEST_F(Live, RingEmptiesWhenItsPacketsAgeOut) {
  auto live = make();
  tcp_->set({row(LOCAL, 50000, SERVER, 7777)});
  live->watch_once();
  auto other = server_packet(40000, 1, 7777, LOCAL, 1000);
  // Port 40000 belongs to no connection, so these ten packets of 1040 bytes go to the ring.
  for (int i = 0; i < 10; ++i) live->on_packet(LOCAL, other);
  EXPECT_EQ(live->ring_bytes(), 10 * other.size());
  // No packet arrives from here on, so only the scan can notice that the ring's content has aged.
  clock_->advance(RING_SEC);
  live->watch_once();
  EXPECT_EQ(live->ring_bytes(), 10 * other.size()) << "RING_SEC old is still replayable";
  clock_->advance(0.01);
  live->watch_once();
  EXPECT_EQ(live->ring_bytes(), 0u) << "the watcher empties a ring that no longer receives";
  // A new connection on that port later finds nothing to replay.
  tcp_->set({row(LOCAL, 50000, SERVER, 7777), row(LOCAL, 40000, SERVER, 7777)});
  live->watch_once();
  EXPECT_EQ(live->received(), 0u);
}

// Nothing takes packets out here, so the queue fills up. The packet beyond the capacity still
// counts as received and in the game's bytes; dropped() is what tells that it was lost.
TEST_F(Live, FullQueueCountsReceivedAndDropped) {
  auto live = make();
  tcp_->set({row(LOCAL, 50000, SERVER, 7777)});
  live->watch_once();
  auto p = server_packet(50000, 1);
  for (size_t i = 0; i < QUEUE_CAP; ++i) live->on_packet(LOCAL, p);
  EXPECT_EQ(live->received(), QUEUE_CAP);
  EXPECT_EQ(live->dropped(), 0u);
  live->on_packet(LOCAL, p);
  EXPECT_EQ(live->received(), QUEUE_CAP + 1);
  EXPECT_EQ(live->dropped(), 1u);
  EXPECT_EQ(live->queued(), QUEUE_CAP);
  EXPECT_EQ(live->game_bytes(), (QUEUE_CAP + 1) * p.size());
}

TEST_F(Live, ProcessingRecordsPacketsAndSurvivesErrors) {
  // The process id in the name keeps test processes that run at the same time from sharing a file.
  auto path = std::filesystem::temp_directory_path() /
              ("vantrel-live-" + std::to_string(getpid()) + ".pcap");
  {
    // Declared before live, which holds a pointer to it, so live is destroyed first.
    PcapWriter rec(path.string());
    auto live = make(1.0, &rec);
    tcp_->set({row(LOCAL, 50000, SERVER, 7777)});
    live->watch_once();
    throw_on_segment_ = true;
    live->on_packet(LOCAL, server_packet(50000, 1));
    // Returns true although the callback throws: the packet was taken from the queue, and the
    // error goes to the log instead of the caller.
    ASSERT_TRUE(live->process_one(0));
    EXPECT_EQ(log().back(), "Paket işleme hatası: std::runtime_error: boom");
    throw_on_segment_ = false;
    clock_->advance(0.5);
    // Sequence 21 follows directly on the first packet's 1 + 20 payload bytes.
    live->on_packet(LOCAL, server_packet(50000, 21));
    ASSERT_TRUE(live->process_one(0));
    EXPECT_EQ(seen().size(), 1u);
    EXPECT_FALSE(live->process_one(0.01));
    rec.close();
  }
  int n = 0;
  {
    // Closed before the removal: Windows keeps an open file.
    auto reader = read_pcap(path.string());
    PcapPacket pkt;
    while (reader.next(pkt)) ++n;
  }
  EXPECT_EQ(n, 2) << "both packets are recorded, also the one whose processing failed";
  std::filesystem::remove(path);
}

// Threads and descriptors are counted through Linux's /proc; raw sockets below are Linux's:
// the Windows build has no fork, and its raw sockets need receive-all, which Wine does not give.
#ifndef _WIN32
int count_entries(const char* dir) {
  // Listing /proc/self/fd needs a descriptor of its own, which is counted too. It adds the same to
  // each call, so counts from before and after can be compared.
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

std::set<std::string> thread_names() {
  std::set<std::string> out;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread that ends between the listing and this open yields an empty name instead of an
    // error.
    std::ifstream in(e.path() / "comm");
    std::string name;
    std::getline(in, name);
    out.insert(name);
  }
  return out;
}

TEST_F(Live, ThreadsRunThePathAndStopLeavesNothingBehind) {
  // Taken before the capture exists, so a descriptor or thread left over afterwards shows as a
  // difference.
  int fds = count_entries("/proc/self/fd");
  int tasks = count_entries("/proc/self/task");
  {
    // The one test here that calls start(). The short period lets the waits below end soon.
    auto live = make(0.02);
    tcp_->set({row(LOCAL, 50000, SERVER, 7777), row({10, 0, 0, 3}, 50001, SERVER, 7778)});
    live->start();
    // Hides the helper above inside this block, with a shorter limit of about 2.5 s.
    auto wait_for = [](auto pred) {
      for (int i = 0; i < 500 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return pred();
    };
    ASSERT_TRUE(wait_for([&] { return sockets_->open_count() == 2; }));
    // Each thread names itself first thing; under load that can come a moment after its start.
    EXPECT_TRUE(wait_for([] {
      auto names = thread_names();
      return names.contains("izleyici") && names.contains("isleyici");
    }));

    ASSERT_TRUE(sockets_->deliver("10.0.0.2", server_packet(50000, 1)));
    ASSERT_TRUE(sockets_->deliver("10.0.0.3", server_packet(50001, 1, 7778, {10, 0, 0, 3})));
    ASSERT_TRUE(wait_for([&] { return seen().size() == 2; }));
    EXPECT_EQ(live->received(), 2u);

    sockets_->break_socket("10.0.0.3", "Connection reset");
    ASSERT_TRUE(wait_for([&] { return logged("Dinleme kapandı (10.0.0.3): Connection reset"); }));
    EXPECT_TRUE(wait_for([&] { return sockets_->open_count() == 1; }));

    auto t0 = std::chrono::steady_clock::now();
    live->stop();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A thread that had to sit out a long wait before it could be joined would show up here as
    // time.
    EXPECT_LT(took, 1.5);
    EXPECT_EQ(sockets_->open_count(), 0);
    // A joined thread can stay listed under /proc for a moment after its join returns.
    EXPECT_TRUE(wait_for([&] { return count_entries("/proc/self/task") == tasks; }))
        << count_entries("/proc/self/task") << " tasks, " << tasks << " before";
    live->stop();  // twice is harmless
  }
  EXPECT_EQ(count_entries("/proc/self/fd"), fds);
  EXPECT_EQ(count_entries("/proc/self/task"), tasks);
}

// Exit code 0 when, without rights, the raw socket is refused as a matter of rights and the
// process does not count as elevated.
int refusal_check() {
  // Also runs in a forked child, where the result becomes the exit code, so it reports by number
  // and not through test assertions.
  if (is_admin()) return 2;
  auto r = system_raw_sockets()->open("127.0.0.1");
  // 1 covers both a socket that opened and a refusal for some other reason.
  return !r.socket && r.denied ? 0 : 1;
}

TEST(LiveSystem, RawSocketWithoutRightsIsDenied) {
  if (!is_admin()) {
    EXPECT_EQ(refusal_check(), 0);
    return;
  }
  // As root: drop to an unprivileged user in a child, which also clears every capability.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group has to change first: after setuid the process no longer has the right to change
    // it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // _exit skips the exit handlers inherited from the parent, so the child does not finish the
    // test run a second time.
    _exit(refusal_check());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: still elevated, 1: not refused for rights, 3: setuid";
}

TEST(LiveSystem, RawSocketWithRightsReceivesLoopbackTcp) {
  if (!is_admin()) GTEST_SKIP() << "needs root or CAP_NET_RAW";
  int fds = count_entries("/proc/self/fd");
  {
    auto r = system_raw_sockets()->open("127.0.0.1");
    ASSERT_TRUE(r.socket) << r.error;
    std::vector<uint8_t> buf(RECV_BUF);
    auto got = r.socket->recv(buf);  // loopback may be quiet: a time-out is a fine answer
    EXPECT_NE(got.kind, RecvResult::ERROR) << got.error;
    EXPECT_FALSE(system_raw_sockets()->open("not an address").socket);
  }
  // The block above has ended, so the socket's owner is gone and its descriptor must be closed.
  EXPECT_EQ(count_entries("/proc/self/fd"), fds);
}
#endif

}  // namespace
}  // namespace vantrel
