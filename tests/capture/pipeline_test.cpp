/*
 * Drives a Pipeline with hand-built IPv4/TCP packets and explicit capture times, then compares
 * decoded ticks, per-segment notices and counters with exact values. Most tests go through
 * Harness: send() builds a packet, process() runs it, and the callbacks append to vectors that the
 * test reads afterwards. Time comes only from the ts argument, so idle and hole timeouts are
 * reached by passing larger numbers, not by sleeping. Frame splits follow one pattern: a tick
 * frame is 11 bytes, so a frame plus 5 bytes of the next ends 16 bytes after its start, leaving 6
 * to come.
 */
#include "capture/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "bytes.hpp"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Equality is exact on the double too: a capture time must come through the pipeline unchanged,
// not merely close.
struct Seen {
  uint64_t ms;
  double ts;
  bool operator==(const Seen&) const = default;
};

// has_data is false for a segment without payload. lost is true for a segment that waits behind a
// hole and for one that lies behind what was already delivered.
struct Notice {
  uint16_t dport;
  double ts;
  bool has_data, lost;
  bool operator==(const Notice&) const = default;
};

// Records the ticks the pipeline decodes and the per-segment notices.
struct Harness {
  std::vector<Seen> ticks;
  // Names of events other than ticks, so a test can assert that nothing else was decoded.
  std::vector<std::string> other;
  std::vector<Notice> notices;
  // Declared after the vectors because its callbacks write to them: they are constructed before it
  // and destroyed after it.
  Pipeline pl;

  // The callbacks capture this, so a Harness has to stay at the address where it was built; a copy
  // or move would leave them pointing at the old object.
  explicit Harness(PortSet ports = nullptr)
      : pl([this](const Event& e, double ts) { on_event(e, ts); }, std::move(ports),
           [this](const FlowKey& k, double ts, bool has_data, bool lost) {
             notices.push_back({k.dport, ts, has_data, lost});
           }) {}

  void on_event(const Event& e, double ts) {
    if (auto* t = std::get_if<Tick>(&e)) {
      ticks.push_back({t->server_ms, ts});
    } else {
      other.push_back(event_type(e));
    }
  }

  // The two ports are what tells flows apart here, since the addresses keep their defaults. A test
  // opens another flow by changing either port.
  void send(uint32_t seq, const Bytes& payload, double ts, uint8_t flags = TCP_ACK,
            uint16_t sport = 7777, uint16_t dport = 50000) {
    Tcp t;
    t.seq = seq;
    t.flags = flags;
    t.sport = sport;
    t.dport = dport;
    pl.process(ip_tcp(t, payload), ts);
  }

  std::vector<uint64_t> tick_ms() const {
    std::vector<uint64_t> out;
    for (const auto& t : ticks) out.push_back(t.ms);
    return out;
  }
};

// Half-open range [from, to), unchecked: the caller keeps from <= to <= b.size().
Bytes slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + ptrdiff_t(from), b.begin() + ptrdiff_t(to));
}

}  // namespace

TEST(Pipeline, EventsCarryTheTimeOfThePacketThatCompletedTheirFrame) {
  const Bytes a = tick_frame(1), b = tick_frame(2), c = tick_frame(3);
  const Bytes undecoded = frame(0x0138, Bytes(6, 0x11));  // known family, no decoder
  struct Tapped {
    uint16_t op;
    size_t len;
    double ts;
    bool bundle;
    bool operator==(const Tapped&) const = default;
  };
  std::vector<Tapped> tapped;
  std::vector<Seen> ticks;
  Pipeline pl(
      [&](const Event& e, double ts) {
        // std::get throws if the event holds anything but a Tick, so an event made from the
        // undecoded frame would fail the test here.
        ticks.push_back({std::get<Tick>(e).server_ms, ts});
      },
      nullptr, {},
      [&](uint16_t op, std::span<const uint8_t> p, double ts, bool bundle) {
        tapped.push_back({op, p.size(), ts, bundle});
      });
  Tcp t;
  t.seq = 500;
  pl.process(ip_tcp(t, cat({a, slice(b, 0, 5)})), 100.0);
  // 11 bytes of a plus 5 of b were sent, so the next segment starts 16 further on and leaves no
  // hole.
  t.seq += 16;
  pl.process(ip_tcp(t, cat({slice(b, 5, b.size()), undecoded, c})), 101.5);

  EXPECT_EQ(ticks, (std::vector<Seen>{{1, 100.0}, {2, 101.5}, {3, 101.5}}));
  // The tap sees each frame, decoded or not, with its payload size only: 8 of a tick frame's 11
  // bytes. Frame b carries 101.5, the time of its second part.
  EXPECT_EQ(tapped, (std::vector<Tapped>{{0x0036, 8, 100.0, false},
                                         {0x0036, 8, 101.5, false},
                                         {0x0138, 6, 101.5, false},
                                         {0x0036, 8, 101.5, false}}));
  EXPECT_EQ(pl.frames_of(0x0036), 3u);
  EXPECT_EQ(pl.frames_by_op(),
            (std::vector<std::pair<uint16_t, uint64_t>>{{0x0036, 3}, {0x0138, 1}}));
  EXPECT_EQ(pl.stats().frames, 4u);
  EXPECT_EQ(pl.packets(), 2u);
}

TEST(Pipeline, AcceptsOnlyServerPortsAndNeverWebTraffic) {
  auto set = [](std::initializer_list<uint16_t> ports) {
    return std::make_shared<const std::unordered_set<uint16_t>>(ports);
  };
  // A null set and an empty set are opposites: null accepts any port that is not a web port, empty
  // accepts none.
  struct Case {
    const char* name;
    PortSet ports;
    std::vector<uint16_t> accepted;
  } cases[] = {
      {"absent: every port but the web's", nullptr, {7777, 50000}},
      {"empty: nothing", set({}), {}},
      {"one server port", set({7777}), {7777}},
      {"web ports stay out even when listed", set({7777, 80, 443}), {7777}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.ports);
    // Each source port makes its own flow, so packets, notices and flows must all equal the number
    // of accepted ports.
    for (uint16_t sport : {7777, 50000, 80, 443}) h.send(1, tick_frame(1), 1.0, TCP_ACK, sport);
    // Toward a web server: never taken, whatever the source port.
    for (uint16_t dport : {80, 443}) h.send(1, tick_frame(1), 1.0, TCP_ACK, 7777, dport);
    EXPECT_EQ(h.pl.packets(), c.accepted.size());
    EXPECT_EQ(h.notices.size(), c.accepted.size());
    EXPECT_EQ(h.pl.flow_count(), c.accepted.size());
  }
}

TEST(Pipeline, ClientTlsToAWebServerGivesNoFalseFrames) {
  // Both directions of a desktop's traffic: the game's stream, and a TLS session whose records
  // happen to hold bytes that read as game frames, plus a plain request to port 80.
  const Bytes tls = cat({{0x17, 0x03, 0x03, 0x00, 0x3C},
                         tick_frame(900),
                         tick_frame(901),
                         tick_frame(902),
                         tick_frame(903)});
  const Bytes http = cat({{'G', 'E', 'T', ' ', '/', '\r', '\n'}, tick_frame(800), tick_frame(801)});
  const Bytes g1 = cat({tick_frame(1), tick_frame(2)}), g2 = tick_frame(3);
  const Tcp game{{10, 0, 0, 1}, 7777, {192, 168, 1, 2}, 50000, 100};
  const Tcp to_web{{192, 168, 1, 2}, 50100, {198, 51, 100, 1}, 443, 5000};
  const Tcp from_web{{198, 51, 100, 1}, 443, {192, 168, 1, 2}, 50100, 9000};
  const Tcp to_http{{192, 168, 1, 2}, 50101, {198, 51, 100, 1}, 80, 7000};
  auto at = [](Tcp t, uint32_t off) {
    t.seq += off;
    return t;
  };
  // The three to_web segments follow one another without a hole, so if that flow were taken, its
  // embedded tick frames would form a continuous stream. The game's second segment likewise starts
  // right after the 22 bytes of g1.
  const std::vector<std::pair<bool, Bytes>> capture = {
      {false, ip_tcp(to_web, tls)},
      {true, ip_tcp(game, g1)},
      {false, ip_tcp(at(to_web, uint32_t(tls.size())), tls)},
      {false, ip_tcp(from_web, tls)},
      {false, ip_tcp(to_http, http)},
      {true, ip_tcp(at(game, uint32_t(g1.size())), g2)},
      {false, ip_tcp(at(to_web, 2 * uint32_t(tls.size())), tls)},
  };
  Harness all, game_only;
  // ts advances for web packets too, so both harnesses get each game packet at the same time and
  // differ only in whether web traffic was offered.
  for (double ts = 1.0; const auto& [is_game, packet] : capture) {
    all.pl.process(packet, ts);
    if (is_game) game_only.pl.process(packet, ts);
    ts += 0.25;
  }
  EXPECT_EQ(all.tick_ms(), game_only.tick_ms());
  EXPECT_TRUE(all.other.empty());
  EXPECT_EQ(format_counters(all.pl.stats()), format_counters(game_only.pl.stats()));
  EXPECT_EQ(all.pl.packets(), 2u) << "web packets are dropped before they are counted";
  EXPECT_EQ(all.pl.flow_count(), 1u);
}

TEST(Pipeline, FlowTableIsCappedByForgettingTheLongestIdleFlow) {
  const Bytes a1 = tick_frame(1), a2 = tick_frame(2), a3 = tick_frame(3);
  const Bytes b1 = tick_frame(11), b2 = tick_frame(12), b3 = tick_frame(13);
  Harness h;
  h.send(100, cat({a1, slice(a2, 0, 5)}), 1.0, TCP_ACK, 7777, 1000);  // flow A
  h.send(100, cat({b1, slice(b2, 0, 5)}), 1.0, TCP_ACK, 7777, 1001);  // flow B
  h.send(900, Bytes(7, 0x01), 1.0, TCP_ACK, 7777, 1001);              // waits in B
  // With A and B this fills the table exactly to MAX_FLOWS. These flows were last seen at 2.0,
  // later than A and B at 1.0.
  for (uint16_t i = 0; i < MAX_FLOWS - 2; ++i)
    h.send(1, {}, 2.0, TCP_ACK, 7777, uint16_t(2000 + i));
  EXPECT_EQ(h.pl.flow_count(), MAX_FLOWS);
  EXPECT_EQ(h.pl.flows_evicted(), 0u);

  // An empty segment is enough to refresh a flow's last-seen time.
  h.send(100, {}, 3.0, TCP_ACK, 7777, 1000);  // A is busy again: B is now the longest idle
  h.send(1, {}, 3.0, TCP_ACK, 7777, 9999);    // one flow more
  EXPECT_EQ(h.pl.flow_count(), MAX_FLOWS);
  EXPECT_EQ(h.pl.flows_evicted(), 1u);
  // Only the 7 bytes waiting behind the hole count here; the 5 bytes of the half frame already
  // handed to the splitter do not.
  EXPECT_EQ(h.pl.drops().forgotten, 7u) << "what waited in B";

  // A kept its half frame; B starts over in the middle of one, and its tick 12 is lost.
  const uint32_t rest = 100 + uint32_t(a1.size() + 5);
  h.send(rest, cat({slice(a2, 5, a2.size()), a3}), 4.0, TCP_ACK, 7777, 1000);
  // B's key is unknown again and the table is full, so one of the flows idle since 2.0 goes. The
  // new splitter skips the 6 leftover bytes of b2 and aligns on the whole frames after them.
  h.send(rest, cat({slice(b2, 5, b2.size()), b3, tick_frame(14), tick_frame(15)}), 4.0, TCP_ACK,
         7777, 1001);
  EXPECT_EQ(h.pl.flows_evicted(), 2u) << "B's return made room the same way";
  EXPECT_EQ(h.tick_ms(), (std::vector<uint64_t>{1, 11, 2, 3, 13, 14, 15}));
  EXPECT_EQ(h.pl.stats().skipped, b2.size() - 5);
}

TEST(Pipeline, ReplacedPortSetAppliesToTheNextPacket) {
  Harness h;
  auto only =
      std::make_shared<const std::unordered_set<uint16_t>>(std::unordered_set<uint16_t>{7777});
  auto none = std::make_shared<const std::unordered_set<uint16_t>>();
  h.send(1, {}, 1.0, TCP_ACK, 9000);
  h.pl.set_server_ports(none);
  EXPECT_EQ(h.pl.server_ports(), none);
  h.send(1, {}, 2.0, TCP_ACK, 7777);
  h.pl.set_server_ports(only);
  h.send(1, {}, 3.0, TCP_ACK, 7777);
  // Port 9000 already has a flow from the first packet, yet it is refused: the set is consulted
  // for each packet, not just when a flow begins.
  h.send(1, {}, 4.0, TCP_ACK, 9000);
  h.pl.set_server_ports(nullptr);
  EXPECT_EQ(h.pl.server_ports(), nullptr);
  h.send(1, {}, 5.0, TCP_ACK, 9000);
  std::vector<double> times;
  for (const auto& n : h.notices) times.push_back(n.ts);
  EXPECT_EQ(times, (std::vector<double>{1.0, 3.0, 5.0}));
}

TEST(Pipeline, PortSetSwappedFromAnotherThread) {
  Harness h;
  auto a = std::make_shared<const std::unordered_set<uint16_t>>(std::unordered_set<uint16_t>{7777});
  auto b =
      std::make_shared<const std::unordered_set<uint16_t>>(std::unordered_set<uint16_t>{7777, 1});
  std::atomic<bool> stop{false};
  // This thread touches only the port set. The flows and the notices vector stay with the thread
  // that calls process().
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i) {
      // Both sets hold 7777, and so does the initial null set in effect, so whichever one a packet
      // meets, it must be accepted. A count below N would mean a packet was checked against
      // something else.
      h.pl.set_server_ports(i % 2 ? a : b);
      EXPECT_NE(h.pl.server_ports(), nullptr);
    }
  });
  constexpr int N = 20000;
  for (int i = 0; i < N; ++i) h.send(uint32_t(i), {}, 1.0 + i * 1e-3);
  // Must come before join(), as the swapper loops until it sees the flag.
  stop = true;
  swapper.join();
  EXPECT_EQ(h.pl.packets(), uint64_t(N));  // every set held the server port
}

TEST(Pipeline, SynStartsTheFlowAfresh) {
  const Bytes a = tick_frame(1), b = tick_frame(2), c = tick_frame(3), d = tick_frame(4);
  Harness h;
  // A SYN uses up one sequence number, so data after 7000 starts at 7001.
  h.send(7000, {}, 1.0, TCP_SYN);
  h.send(7001, cat({a, slice(b, 0, 5)}), 2.0);
  h.send(7100, Bytes(10, 0), 3.0);  // ahead of a hole: waits
  // The same connection restarts: the partial frame and the waiting bytes are forgotten.
  h.send(9000, {}, 4.0, TCP_SYN);
  // The 5 bytes of b held earlier are gone, so these 6 cannot complete it and are skipped; c and d
  // then decode.
  h.send(9001, cat({slice(b, 5, b.size()), c, d}), 5.0);
  h.send(9000, {}, 6.0, TCP_SYN);  // a repeated SYN resets again: 9001 is next once more
  // Without the second reset this would lie behind the 28 bytes already delivered and be reported
  // as lost. Tick 5 itself is not decoded: the splitter is unaligned again and a lone frame does
  // not settle it.
  h.send(9001, tick_frame(5), 7.0);

  EXPECT_EQ(h.tick_ms(), (std::vector<uint64_t>{1, 3, 4}));
  EXPECT_EQ(h.pl.stats().skipped, b.size() - 5);
  EXPECT_EQ(h.pl.drops().reset, 10u);
  EXPECT_EQ(h.notices, (std::vector<Notice>{{50000, 1.0, false, false},
                                            {50000, 2.0, true, false},
                                            {50000, 3.0, true, true},
                                            {50000, 4.0, false, false},
                                            {50000, 5.0, true, false},
                                            {50000, 6.0, false, false},
                                            {50000, 7.0, true, false}}));
  EXPECT_EQ(h.pl.flow_count(), 1u);
}

TEST(Pipeline, FinOrRstEndsTheFlowAfterItsPayload) {
  const Bytes a = tick_frame(1), b = tick_frame(2), c = tick_frame(3);
  for (uint8_t end : {uint8_t(TCP_FIN | TCP_ACK), uint8_t(TCP_RST)}) {
    SCOPED_TRACE(int(end));
    Harness h;
    h.send(100, cat({a, slice(b, 0, 5)}), 1.0);
    // The closing segment's payload is read before the flow is removed, so ticks 2 and 3 still
    // come out.
    h.send(116, cat({slice(b, 5, b.size()), c}), 2.0, end);
    EXPECT_EQ(h.tick_ms(), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(h.pl.flow_count(), 0u);
    // A later packet on the same key starts a new flow with an unaligned splitter.
    h.send(200, tick_frame(4), 3.0);
    EXPECT_EQ(h.pl.flow_count(), 1u);
    // The count stays at 3 because one frame alone does not align a new splitter. A frame plus the
    // first 5 bytes of the next does, as the first send in this loop shows.
    EXPECT_EQ(h.tick_ms().size(), 3u);
  }
}

TEST(Pipeline, SweepForgetsIdleFlowsAtMostEveryTenSeconds) {
  Harness h;
  // Two rules interact: a sweep runs only when more than 10 s have passed since the last one, and
  // only a sweep removes idle flows. A flow can therefore outlive its idle limit until a later
  // packet triggers the next sweep.
  struct Step {
    double ts;
    uint16_t dport;
    size_t flows;
  } steps[] = {
      {1000.0, 1, 1}, {1115.0, 2, 2},  // sweep: flow 1 idle 115 s, kept
      {1121.0, 2, 2},                  // 6 s since the sweep: flow 1 (idle 121 s) survives
      {1125.0, 2, 2},                  // exactly 10 s: still no sweep
      {1125.5, 2, 1},                  // sweep: flow 1 forgotten
  };
  for (const auto& s : steps) {
    h.send(1, {}, s.ts, TCP_ACK, 7777, s.dport);
    EXPECT_EQ(h.pl.flow_count(), s.flows) << s.ts;
  }
}

TEST(Pipeline, GivenUpHoleRealignsTheSplitter) {
  const Bytes a = tick_frame(1), b = tick_frame(2);
  Harness h;
  h.send(100, cat({a, slice(b, 0, 5)}), 1.0);
  // The rest of frame 2 never arrives; the frames after it, one a segment every half second,
  // wait behind it until the first of them has waited longer than HOLE_WAIT: the segment at
  // 4.5 s gives the hole up before it is read itself.
  const uint32_t after = 116 + uint32_t(b.size() - 5);
  const uint32_t len = uint32_t(tick_frame(100).size());
  for (uint32_t i = 0; i < 8; ++i) h.send(after + i * len, tick_frame(100 + i), 2.0 + 0.5 * i);
  EXPECT_EQ(h.tick_ms(), (std::vector<uint64_t>{1, 100, 101, 102, 103, 104, 105, 106, 107}));
  for (const auto& t : h.ticks) {
    if (t.ms >= 100) {
      // Frames 100 to 104 waited and are released by the packet at 4.5, which also carries 105, so
      // all six share that time. Frames 106 and 107 arrive in order and keep their own 5.0 and
      // 5.5.
      EXPECT_EQ(t.ts, t.ms <= 105 ? 4.5 : 2.0 + 0.5 * double(t.ms - 100)) << t.ms;
    }
  }
  EXPECT_EQ(h.pl.stats().gaps, 1u);
  EXPECT_EQ(h.pl.drops().missing, b.size() - 5);
  ASSERT_EQ(h.notices.size(), 9u);
  // Index 0 is the opening segment, so index 5 is the one sent at 4.0. The first waiter had then
  // waited 2.0 s, not yet longer than HOLE_WAIT.
  EXPECT_TRUE(h.notices[5].lost);  // the last one that waited
  EXPECT_FALSE(h.notices[6].lost) << "the segment that gave the hole up is in order after it";
  EXPECT_FALSE(h.notices[8].lost);

  // The missing bytes resent after that are behind: nothing comes of them.
  h.send(116, slice(b, 5, b.size()), 6.0);
  EXPECT_TRUE(h.notices.back().lost);
  EXPECT_EQ(h.ticks.size(), 9u);
  EXPECT_EQ(h.pl.drops().missing, b.size() - 5);
}

TEST(Pipeline, BytesThrownAwayWithAFlowAreCountedByReason) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> end;
    // Pointer to the one counter that this way of ending the flow should raise.
    uint64_t Drops::*why;
  } cases[] = {
      {"FIN", [](Harness& h) { h.send(122, {}, 2.0, TCP_FIN | TCP_ACK); }, &Drops::ended},
      {"RST", [](Harness& h) { h.send(122, {}, 2.0, TCP_RST); }, &Drops::ended},
      {"SYN", [](Harness& h) { h.send(5000, {}, 2.0, TCP_SYN); }, &Drops::reset},
      {"idle", [](Harness& h) { h.send(1, {}, 200.0, TCP_ACK, 7777, 50001); }, &Drops::forgotten},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.send(100, cat({tick_frame(1), tick_frame(2)}), 1.0);
    // The 22 bytes from 100 end at 122, leaving a hole up to 150. The FIN and RST cases sit at 122
    // and carry no data, so they do not fill it.
    h.send(150, Bytes(9, 0x01), 1.5);  // waits behind the bytes from 122 on
    c.end(h);
    Drops want;
    want.*c.why = 9;
    // Comparing the whole formatted set also checks that no other reason was charged for the same
    // 9 bytes.
    EXPECT_EQ(format_drops(h.pl.drops()), format_drops(want));
    EXPECT_EQ(h.tick_ms(), (std::vector<uint64_t>{1, 2}));
  }
}

TEST(Pipeline, CallbackFailuresReachTheCaller) {
  Pipeline throwing_event([](const Event&, double) { throw std::runtime_error("consumer"); });
  Tcp t;
  // Two frames, because a lone one would not align the splitter and the throwing callback would
  // not be reached.
  EXPECT_THROW(throwing_event.process(ip_tcp(t, cat({tick_frame(1), tick_frame(2)})), 1.0),
               std::runtime_error);

  Pipeline throwing_segment(
      [](const Event&, double) {}, nullptr,
      [](const FlowKey&, double, bool, bool) { throw std::logic_error("x"); });
  // A segment without payload still triggers the segment callback, so no frame is needed to make
  // it throw.
  EXPECT_THROW(throwing_segment.process(ip_tcp(t), 1.0), std::logic_error);
}

TEST(Pipeline, DropsUnusablePacketsWithoutCounting) {
  Harness h;
  Bytes udp = ip_tcp(Tcp{}, Bytes(8, 0));
  // Byte 9 of an IPv4 header is the protocol number; 17 is UDP.
  udp[9] = 17;
  h.pl.process(udp, 1.0);
  // One byte short of the smallest IPv4 and TCP headers together, 20 + 20.
  h.pl.process(Bytes(39, 0x45), 1.0);
  EXPECT_EQ(h.pl.packets(), 0u);
  EXPECT_TRUE(h.notices.empty());
}
