/*
 * Feeds a connection monitor with pings, server ticks and data segments at chosen times, then
 * checks the status, history and JSON that come out. Time is passed in with the calls or comes
 * from a fake clock, so nothing waits and limits can be tested from both sides. A pause in a
 * warmed-up flow becomes a pending stall, which gets its cause and is recorded once a later status
 * query or data segment settles it. Segments are therefore fed in time order, and a status query
 * comes before the history where pending stalls have to show.
 */
#include "trackers/lag.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"

namespace vantrel {
namespace {

// Times are picked as binary fractions so that every threshold below is hit exactly.
constexpr double T0 = 1'700'000'000.0;
constexpr double STEP = 1.0 / 64;          // spacing of steady data segments
constexpr double BOOTED = 10'000.0;        // seconds on the counter
constexpr double W = 1'699'990'000'000.0;  // wall ms minus counter ms: booted 10000 s ago
// Two separate flows: warm-up and pauses are counted per flow, while a loss seen on B can explain
// a stall on A.
const FlowKey A{{10, 0, 0, 1}, 7777, {192, 168, 1, 2}, 50000};
const FlowKey B{{10, 0, 0, 1}, 7778, {192, 168, 1, 2}, 50001};

// arrival * 1000 - rtt is the wall time of sending in ms, and subtracting W turns it into the
// sender's counter. For arrival T0 + 0.5 and rtt 40 the counter is 10,000,500 - 40 = 10,000,460,
// to which the offset is added.
int64_t new_form(double arrival, double rtt) {
  return std::llround(arrival * 1000 - rtt - W) + UNREAL_OFFSET_MS;
}
// This form carries the wall time of sending itself, so W plays no part and only the epoch offset
// is added.
int64_t old_form(double arrival, double rtt) {
  return std::llround(arrival * 1000 - rtt) + DOTNET_EPOCH_MS;
}

// Each call makes a separate clock, so a monitor built inside a loop shares no time with the
// fixture's.
std::shared_ptr<FakeClock> clock_at_t0() { return std::make_shared<FakeClock>(T0, BOOTED); }

class Lag : public ::testing::Test {
 protected:
  // Expected messages are in English. The language is not part of the fixture and outlives it,
  // hence the reset in TearDown.
  void SetUp() override { set_lang("en"); }
  void TearDown() override { set_lang("tr"); }

  // n data segments on `key` ending at `last`.
  void steady(const FlowKey& key, int n, double last) {
    // i runs downwards so that the segments arrive oldest first, the final one exactly at last.
    for (int i = n - 1; i >= 0; --i) mon.on_segment(key, last - i * STEP, true, false);
  }
  // A warmed-up flow pausing from `start` for `pause` seconds; `during` runs inside the pause.
  template <class F>
  void stall(const FlowKey& key, double start, double pause, F during) {
    // One segment more than the warm-up asks for, so the flow is ready before the pause begins.
    steady(key, WARMUP_SEGMENTS + 1, start);
    // Called between the two data segments to keep the monitor's input in time order.
    during();
    mon.on_segment(key, start + pause, true, false);
  }
  void stall(const FlowKey& key, double start, double pause) {
    stall(key, start, pause, [] {});
  }

  // Has to stay above mon: members are initialised in the order of declaration, and mon is built
  // from this pointer.
  std::shared_ptr<FakeClock> clock = clock_at_t0();
  LagMonitor mon{clock};
};

// --- ping ------------------------------------------------------------------------------------

struct PingCase {
  const char* name;
  int64_t client_sent;
  std::optional<double> rtt;
};

TEST_F(Lag, PingClockFormsAndTheirLimits) {
  // The counter's offset is the clock's wall ms minus its monotonic ms, read when built.
  ASSERT_EQ(mon.wall_minus_qpc_ms(), W);
  clock->set_wall(T0 + 3600);
  EXPECT_EQ(mon.wall_minus_qpc_ms(), W) << "a wall clock set later does not move it";
  const double at = T0 + 0.5;
  // A ping counts from 1 to 2000 ms, both included, in either form. The counter from another
  // machine is shifted by 36e5 ms, so here it reads as 40 + 3,600,000 ms and is dropped instead of
  // shown as a huge ping.
  const PingCase cases[] = {
      {"new form 0 ms", new_form(at, 0), std::nullopt},
      {"new form 1 ms", new_form(at, 1), 1},
      {"new form 2000 ms", new_form(at, 2000), 2000},
      {"new form 2001 ms", new_form(at, 2001), std::nullopt},
      {"new form sent after arrival", new_form(at, -5), std::nullopt},
      {"old form 0 ms", old_form(at, 0), std::nullopt},
      {"old form 1 ms", old_form(at, 1), 1},
      {"old form 2000 ms", old_form(at, 2000), 2000},
      {"old form 2001 ms", old_form(at, 2001), std::nullopt},
      // A recording from another machine: its counter maps to a different wall time.
      {"counter of another machine", std::llround(at * 1000 - 40 - (W + 36e5)) + UNREAL_OFFSET_MS,
       std::nullopt},
      {"zero", 0, std::nullopt},
      {"int64 min", std::numeric_limits<int64_t>::min(), std::nullopt},
      {"int64 max", std::numeric_limits<int64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh monitor per case keeps smoothing out of it: the first sample is taken over
    // unchanged, so ping equals ping_raw.
    LagMonitor m(clock_at_t0());
    m.on_ping(c.client_sent, at);
    const LagStatus s = m.status(at);
    EXPECT_EQ(s.ping_raw, c.rtt);
    EXPECT_EQ(s.ping, c.rtt);
    EXPECT_EQ(m.history(at).pings.size(), c.rtt ? 1u : 0u);
  }
}

// The second sample moves the smoothed value by 0.3 of the difference: 100 + 0.3 * (200 - 100) =
// 130. Both clock forms feed the same average. At T0 + 69.5 the last sample is 59.5 s old and
// still valid.
TEST_F(Lag, SmoothingAndExpiry) {
  mon.on_ping(new_form(T0, 100), T0);
  mon.on_ping(old_form(T0 + 10, 200), T0 + 10);
  LagStatus s = mon.status(T0 + 69.5);
  ASSERT_TRUE(s.ping);
  EXPECT_DOUBLE_EQ(*s.ping, 130);
  EXPECT_EQ(s.ping_raw, 200);
  EXPECT_EQ(s.color, LAG_YELLOW);

  s = mon.status(T0 + 70);  // the last sample is 60 s old
  EXPECT_EQ(s.ping, std::nullopt);
  // Expiry clears the smoothed value and the colour, while the last raw sample stays readable.
  EXPECT_EQ(s.ping_raw, 200);
  EXPECT_EQ(s.color, LAG_GREY);
}

TEST_F(Lag, StatusWithoutArgumentUsesTheInjectedClock) {
  mon.on_ping(new_form(T0, 50), T0);
  // Only the clock moves here, no new sample comes in; status() has to take its time from it to
  // see the ping expire at 60 s.
  clock->set_wall(T0 + 59.5);
  EXPECT_EQ(mon.status().ping, 50);
  clock->set_wall(T0 + 60);
  EXPECT_EQ(mon.status().ping, std::nullopt);
}

TEST(PingColor, Bands) {
  // The lower bound of each band belongs to it: 80 is yellow, 150 orange, 225 red. 79.9 stays
  // green, so the value is not rounded before the comparison.
  const std::pair<std::optional<double>, std::string_view> cases[] = {
      {std::nullopt, LAG_GREY}, {1, LAG_GREEN},    {79, LAG_GREEN},   {79.9, LAG_GREEN},
      {80, LAG_YELLOW},         {149, LAG_YELLOW}, {150, LAG_ORANGE}, {224, LAG_ORANGE},
      {225, LAG_RED},           {2000, LAG_RED},
  };
  for (const auto& [ms, color] : cases) {
    EXPECT_EQ(ping_color(ms), color) << (ms ? *ms : -1);
  }
}

// --- server clock ----------------------------------------------------------------------------

TEST_F(Lag, ServerOffsetTakesTheMinimumThenCreepsUp) {
  EXPECT_EQ(mon.server_offset_ms(), std::nullopt);
  // 500 is taken as the first value, 400 replaces it at once as the new minimum, and 600 lifts the
  // result only to 400.2. A single late tick can thus hardly move the offset.
  const double offsets[] = {500, 400, 600};
  double at = T0;
  for (double off : offsets) {
    mon.on_tick(static_cast<uint64_t>(at * 1000 + off), at);
    // An eighth of a second is a whole number of milliseconds, so the cast to an integer loses
    // nothing.
    at += 0.125;
  }
  ASSERT_TRUE(mon.server_offset_ms());
  EXPECT_NEAR(*mon.server_offset_ms(), 400.2, 1e-9);

  mon.on_tick(static_cast<uint64_t>(at * 1000 - 250), at);  // a server clock behind ours
  EXPECT_NEAR(*mon.server_offset_ms(), -250, 1e-9);
}

// --- stalls ----------------------------------------------------------------------------------

struct Notice {
  bool from_end;  // offset counted from the end of the pause, else from its start
  // In seconds; negative values lie before the chosen reference point.
  double offset;
  const FlowKey* key;
  bool data;
  bool lost;
};

// One pause on flow A with the segments around it. An empty cause means that no stall may be
// recorded.
struct StallCase {
  const char* name;
  int warm;  // data segments before the pause
  double pause;
  std::vector<Notice> notices;
  std::optional<std::string> cause;
  std::string message;
  std::string_view color;
};

TEST_F(Lag, StallCausesFromSegmentNotices) {
  const std::string silent = "Line silent (internet or server)";
  const std::string server = "Server stalled";
  const std::string mine = "Your connection: packet loss";
  // The rows walk along the limits. A stall needs 100 earlier data segments and a pause of at
  // least 0.6 s. A loss on either flow from 1 s before the pause to 3 s after it makes the cause
  // lag_mine. Failing that, an empty segment on the paused flow during the pause shows that the
  // server still answered, which gives lag_server. Anything else is lag_silent.
  const StallCase cases[] = {
      {"short warm-up", 50, 0.7, {}, std::nullopt, "", LAG_GREY},
      {"99 before the pause", 99, 1.0, {}, std::nullopt, "", LAG_GREY},
      {"100 before the pause", 100, 1.0, {}, "lag_silent", "1.0s stall — " + silent, LAG_YELLOW},
      {"pause under the threshold", 101, 0.59, {}, std::nullopt, "", LAG_GREY},
      {"pause at the threshold", 101, 0.6, {}, "lag_silent", "0.6s stall — " + silent, LAG_YELLOW},
      {"loss 0.5 s before",
       101,
       1.0,
       {{false, -0.5, &B, true, true}},
       "lag_mine",
       "1.0s stall — " + mine,
       LAG_RED},
      {"loss 1 s before",
       101,
       1.0,
       {{false, -1.0, &B, true, true}},
       "lag_mine",
       "1.0s stall — " + mine,
       LAG_RED},
      {"loss 1.25 s before",
       101,
       1.0,
       {{false, -1.25, &B, true, true}},
       "lag_silent",
       "1.0s stall — " + silent,
       LAG_YELLOW},
      {"loss during the pause",
       101,
       1.0,
       {{false, 0.5, &B, true, true}},
       "lag_mine",
       "1.0s stall — " + mine,
       LAG_RED},
      {"retransmission right after",
       101,
       1.0,
       {{true, STEP, &A, true, true}},
       "lag_mine",
       "1.0s stall — " + mine,
       LAG_RED},
      {"loss 3 s after",
       101,
       1.0,
       {{true, 3.0, &B, true, true}},
       "lag_mine",
       "1.0s stall — " + mine,
       LAG_RED},
      {"loss 3.25 s after",
       101,
       1.0,
       {{true, 3.25, &B, true, true}},
       "lag_silent",
       "1.0s stall — " + silent,
       LAG_YELLOW},
      {"empty segments during the pause",
       101,
       2.5,
       {{false, 0.5, &A, false, false}, {false, 1.5, &A, false, false}},
       "lag_server",
       "2.5s stall — " + server,
       LAG_YELLOW},
      {"empty segments on another flow",
       101,
       1.0,
       {{false, 0.5, &B, false, false}},
       "lag_silent",
       "1.0s stall — " + silent,
       LAG_YELLOW},
      {"empty segment before the last data",
       101,
       1.0,
       {{false, -0.25, &A, false, false}},
       "lag_silent",
       "1.0s stall — " + silent,
       LAG_YELLOW},
      {"loss beats empty segments",
       101,
       1.0,
       {{false, 0.25, &A, false, false}, {false, 0.5, &B, true, true}},
       "lag_mine",
       "1.0s stall — " + mine,
       LAG_RED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LagMonitor m(clock_at_t0());
    const double start = T0 + 10;
    const double end = start + c.pause;
    struct Seg {
      double ts;
      const FlowKey* key;
      bool data, lost;
    };
    // The segments are collected first and sorted afterwards, because the warm-up is generated
    // newest first and notices may fall before, inside or after the pause.
    std::vector<Seg> script;
    for (int i = 0; i < c.warm; ++i) script.push_back({start - i * STEP, &A, true, false});
    script.push_back({end, &A, true, false});
    for (const auto& n : c.notices)
      script.push_back({(n.from_end ? end : start) + n.offset, n.key, n.data, n.lost});
    // A notice can share its time with a warm-up segment: 0.5 s before the pause is exactly 32
    // steps. The stable sort then keeps the order of insertion, data on A first.
    std::stable_sort(script.begin(), script.end(),
                     [](const Seg& x, const Seg& y) { return x.ts < y.ts; });
    for (const auto& s : script) m.on_segment(*s.key, s.ts, s.data, s.lost);

    // Four seconds after the pause is late enough for the stall to be settled and for the notice
    // at 3.25 s to have been fed, yet early enough for the message still to be shown.
    const LagStatus st = m.status(end + 4);
    EXPECT_EQ(st.message, c.message);
    EXPECT_EQ(st.message_color, c.color);
    if (!c.cause) {
      EXPECT_TRUE(st.events.empty());
      continue;
    }
    ASSERT_EQ(st.events.size(), 1u);
    const StallEvent& e = st.events[0];
    EXPECT_EQ(e.cause, *c.cause);
    EXPECT_EQ(e.at, start);
    // Near 1.7e9 neighbouring doubles are about 2.4e-7 apart, so a pause of 0.6 s cannot be held
    // exactly and needs the tolerance.
    EXPECT_NEAR(e.gap, c.pause, 1e-6);
    // mine has three states: true for the player's own connection, false for the server, and empty
    // when the cause does not tell.
    const std::optional<bool> want_mine =
        *c.cause == "lag_mine" ? std::optional(true)
                               : (*c.cause == "lag_server" ? std::optional(false) : std::nullopt);
    EXPECT_EQ(e.mine, want_mine);
  }
}

TEST_F(Lag, StallShowsFromSettlingUntil30sAfterItBegan) {
  const double start = T0 + 10, end = start + 1.0;
  stall(A, start, 1.0, [&] { mon.on_segment(A, start + 0.5, false, false); });

  // A stall is held back until 3 s after its end, since a loss arriving in that time can still
  // change the cause.
  LagStatus s = mon.status(end + 2.875);
  EXPECT_EQ(s.message, "");
  EXPECT_TRUE(s.events.empty());

  s = mon.status(end + 3);
  EXPECT_EQ(s.message, "1.0s stall — Server stalled");
  ASSERT_EQ(s.events.size(), 1u);

  // The text is made when the status is asked for, so a stall recorded under English is announced
  // in Turkish after the switch.
  set_lang("tr");
  // The 30 s count from the start of the pause, not from its end or from settling.
  EXPECT_EQ(mon.status(start + 29.875).message, "1.0 sn takılma — Sunucu takıldı");
  s = mon.status(start + 30);
  EXPECT_EQ(s.message, "");
  EXPECT_EQ(s.events.size(), 1u);  // still listed, no longer announced
}

TEST_F(Lag, DataOnAnyFlowSettlesPendingStalls) {
  const double start = T0 + 10, end = start + 1.0;
  stall(A, start, 1.0);
  mon.on_segment(B, end + 2.875, true, false);
  EXPECT_TRUE(mon.history(end + 10).stalls.empty());
  mon.on_segment(B, end + 3, true, false);
  ASSERT_EQ(mon.history(end + 10).stalls.size(), 1u);
}

TEST_F(Lag, LongStallIsRecordedButNeverAnnounced) {
  // Settling takes 3 s after the end, and the message ends 30 s after the start. A pause of 26.5 s
  // settles at 29.5 s and is still announced; one of 27 s settles at exactly 30 s, when the time
  // for it is over.
  const std::pair<double, const FlowKey*> pauses[] = {{26.5, &A}, {27.0, &B}};
  double start = T0 + 10;
  for (const auto& [pause, key] : pauses) {
    SCOPED_TRACE(pause);
    stall(*key, start, pause);
    const double end = start + pause;
    const LagStatus s = mon.status(end + SETTLE_SEC);
    EXPECT_EQ(s.message, pause < 27 ? "26.5s stall — Line silent (internet or server)" : "");
    EXPECT_EQ(s.events.back().at, start);
    // The distance lets the first stall's message run out before the second pause is examined.
    start = end + 100;
  }
  EXPECT_EQ(mon.history(start).stalls.size(), 2u);
}

TEST_F(Lag, RecentLossesShowUnstable) {
  struct Case {
    std::vector<double> ago;
    bool unstable;
  };
  // Three losses within the last 10 s are needed, and one exactly 10 s old still counts.
  const Case cases[] = {
      {{9, 5, 1}, true},
      {{5, 1}, false},
      {{10, 5, 1}, true},
      {{10.5, 5, 1}, false},
  };
  for (const auto& c : cases) {
    LagMonitor m(clock_at_t0());
    const double now = T0 + 100;
    std::vector<double> times;
    for (double a : c.ago) times.push_back(now - a);
    std::sort(times.begin(), times.end());
    for (double ts : times) m.on_segment(B, ts, true, true);  // a cold flow: no stalls
    const LagStatus s = m.status(now);
    EXPECT_EQ(s.message, c.unstable ? "Unstable connection (packet loss)" : "") << c.ago[0];
    EXPECT_EQ(s.message_color, c.unstable ? LAG_ORANGE : LAG_GREY);
  }
}

TEST_F(Lag, MessagePriorityStallThenLossesThenHighPing) {
  mon.on_ping(new_form(T0, 150), T0);
  EXPECT_EQ(mon.status(T0 + 1).message, "");  // 150 is not above 150

  LagMonitor m(clock_at_t0());
  m.on_ping(new_form(T0, 151), T0);
  LagStatus s = m.status(T0 + 1);
  EXPECT_EQ(s.message, "High latency (your connection)");
  EXPECT_EQ(s.message_color, LAG_ORANGE);
  EXPECT_EQ(s.color, LAG_ORANGE);
  EXPECT_EQ(m.status(T0 + 60).message, "");  // an expired ping is not high

  // The ping of 151 is only 5 s old at the check and still high, so this shows that losses take
  // precedence over it.
  for (double ts : {T0 + 2, T0 + 3, T0 + 4}) m.on_segment(B, ts, true, true);
  EXPECT_EQ(m.status(T0 + 5).message, "Unstable connection (packet loss)");

  const double start = T0 + 20;
  // Written out because the stall() helper works on the fixture's monitor, not on m.
  for (int i = WARMUP_SEGMENTS; i >= 0; --i) m.on_segment(A, start - i * STEP, true, false);
  m.on_segment(A, start + 1, true, false);
  // These three losses would be enough for the unstable message, and the first, 1 s after the
  // pause, also makes the cause lag_mine. The stall has to win over both lower messages.
  for (double ts : {start + 2, start + 3, start + 3.5}) m.on_segment(B, ts, true, true);
  s = m.status(start + 4);
  EXPECT_EQ(s.message, "1.0s stall — Your connection: packet loss");
  EXPECT_EQ(s.message_color, LAG_RED);
}

TEST_F(Lag, ResetFlowRestartsTheWarmUp) {
  // Without the reset the flow would be warm and the ten seconds up to the next segment would
  // count as a stall.
  steady(A, WARMUP_SEGMENTS + 1, T0 + 10);
  mon.reset_flow(A);
  mon.on_segment(A, T0 + 20, true, false);  // first segment again: no gap measured
  mon.on_segment(A, T0 + 21, true, false);
  EXPECT_TRUE(mon.status(T0 + 30).events.empty());
  EXPECT_EQ(mon.usage().flows, 1u);
}

// --- history and bounds ----------------------------------------------------------------------

TEST_F(Lag, HistoryWindowAveragesAndCounts) {
  const double now = T0 + 4000;
  // With no samples the figures are empty, not zero.
  EXPECT_EQ(mon.history(now).avg, std::nullopt);
  EXPECT_EQ(mon.history(now).max, std::nullopt);
  EXPECT_EQ(mon.history(now).min, std::nullopt);

  // The window includes its edge: the sample 3600 s old counts and the one half a second older
  // does not. The average is (40 + 60 + 110) / 3 = 70, so the 999 must not leak in.
  const std::pair<double, double> pings[] = {
      {now - 3600.5, 999}, {now - 3600, 40}, {now - 1800, 60}, {now - 10, 110}};
  for (const auto& [at, ms] : pings) mon.on_ping(new_form(at, ms), at);

  // One stall of each cause, far enough apart that their losses do not mix.
  const FlowKey k1{{1, 1, 1, 1}, 1, {2, 2, 2, 2}, 1};
  const FlowKey k2{{1, 1, 1, 1}, 2, {2, 2, 2, 2}, 2};
  const FlowKey k3{{1, 1, 1, 1}, 3, {2, 2, 2, 2}, 3};
  const FlowKey k4{{1, 1, 1, 1}, 4, {2, 2, 2, 2}, 4};
  const FlowKey k5{{1, 1, 1, 1}, 5, {2, 2, 2, 2}, 5};
  stall(k4, now - 3700, 1.0);  // outside the window
  stall(k1, now - 3000, 1.0, [&] { mon.on_segment(B, now - 2999.5, true, true); });
  stall(k2, now - 2000, 1.0, [&] { mon.on_segment(k2, now - 1999.5, false, false); });
  stall(k3, now - 1000, 1.0);
  stall(k5, now - 500, 0.75);
  // Settles the stall on k5, after which no data arrived; without this call it would still be
  // pending and missing from the history.
  mon.status(now);

  const LagHistory h = mon.history(now);
  EXPECT_EQ(h.window, 3600);
  EXPECT_EQ(h.now, now);
  ASSERT_EQ(h.pings.size(), 3u);
  EXPECT_EQ(h.pings.front(), std::make_pair(now - 3600, 40.0));
  EXPECT_DOUBLE_EQ(*h.avg, 70);
  EXPECT_EQ(h.min, 40);
  EXPECT_EQ(h.max, 110);
  ASSERT_EQ(h.stalls.size(), 4u);
  EXPECT_EQ(h.stalls.front().at, now - 3000);
  EXPECT_EQ(h.mine, 1);
  EXPECT_EQ(h.server, 1);
  EXPECT_EQ(h.silent, 2);

  // Of the ten minutes asked for, only the ping at now - 10 and the stall at now - 500 are left.
  const LagHistory narrow = mon.history(now, 600);
  EXPECT_EQ(narrow.pings.size(), 1u);
  EXPECT_EQ(narrow.stalls.size(), 1u);
  EXPECT_EQ(narrow.silent, 1);
}

TEST_F(Lag, RingsKeepTheNewestEntries) {
  // A hundred more than fit, so the oldest hundred have to go and the first kept sample is the one
  // at T0 + 100.
  const int pings = static_cast<int>(LAG_MAX_SAMPLES) + 100;
  for (int i = 0; i < pings; ++i) mon.on_ping(new_form(T0 + i, 30 + i % 7), T0 + i);

  // One warm flow, then a run of one-second pauses: each is a stall.
  const int stalls = static_cast<int>(LAG_MAX_EVENTS) + 20;
  double ts = T0 + 10;
  steady(A, WARMUP_SEGMENTS + 1, ts);
  std::vector<double> starts;
  for (int i = 0; i < stalls; ++i) {
    starts.push_back(ts);
    ts += 1.0;
    // The flow stays warm after a stall, so each further one-second gap is recorded without a new
    // warm-up.
    mon.on_segment(A, ts, true, false);
  }
  const double now = ts + 10;
  const LagStatus s = mon.status(now);  // settles the last few
  // The huge window rules out filtering by age; what is missing was dropped for lack of room.
  const LagHistory h = mon.history(now, 1e9);
  ASSERT_EQ(h.pings.size(), LAG_MAX_SAMPLES);
  EXPECT_EQ(h.pings.front().first, T0 + 100);
  EXPECT_EQ(h.pings.back().first, T0 + pings - 1);
  ASSERT_EQ(h.stalls.size(), LAG_MAX_EVENTS);
  EXPECT_EQ(h.stalls.front().at, starts[stalls - LAG_MAX_EVENTS]);

  // The status lists only the newest ten stalls, oldest of them first.
  ASSERT_EQ(s.events.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.events[i].at, starts[stalls - 10 + i]);

  const LagMonitor::Usage u = mon.usage();
  EXPECT_EQ(u.samples, LAG_MAX_SAMPLES);
  EXPECT_EQ(u.events, LAG_MAX_EVENTS);
  EXPECT_EQ(u.pending, 0u);
}

// --- JSON ------------------------------------------------------------------------------------

TEST_F(Lag, JsonKeysAndNulls) {
  // Compared as text, so the order of the keys matters too. Empty values appear as null and the
  // keys stay.
  EXPECT_EQ(to_json(mon.status(T0)).dump(),
            R"({"ping":null,"ping_raw":null,"color":"#8b8f9c","message":"",)"
            R"("message_color":"#8b8f9c","events":[]})");

  const StallEvent silent{1.5, 0.75, "lag_silent", std::nullopt};
  const StallEvent mine{2.5, 1.25, "lag_mine", true};
  EXPECT_EQ(to_json(silent).dump(), R"({"at":1.5,"gap":0.75,"cause":"lag_silent","mine":null})");

  LagHistory h;
  // The numbers are exact in binary and print without rounding digits.
  h.pings = {{1.5, 40.5}};
  h.stalls = {mine};
  h.window = 3600;
  h.now = 10.5;
  h.avg = h.min = h.max = 40.5;
  h.mine = 1;
  EXPECT_EQ(to_json(h).dump(),
            R"({"pings":[[1.5,40.5]],"stalls":[{"at":2.5,"gap":1.25,"cause":"lag_mine",)"
            R"("mine":true}],"window":3600.0,"now":10.5,"avg":40.5,"max":40.5,"min":40.5,)"
            R"("mine":1,"server":0,"silent":0})");
}

}  // namespace
}  // namespace vantrel
