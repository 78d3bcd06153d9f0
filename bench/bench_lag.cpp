// The lag monitor over a long synthetic session: throughput of its notices and what it keeps.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/fake/clock.hpp"
#include "trackers/lag.hpp"

namespace {

using vantrel::FlowKey;
using vantrel::LagMonitor;

constexpr double T0 = 1'700'000'000.0;
constexpr double BOOTED = 10'000.0;        // seconds on the game's ping counter
constexpr double W = 1'699'990'000'000.0;  // wall ms minus counter ms

struct Rng {
  uint64_t s = 0x2545f4914f6cdd1dull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

FlowKey flow(uint16_t port) { return FlowKey{{10, 0, 0, 1}, 7777, {192, 168, 1, 2}, port}; }

struct Session {
  uint64_t inputs = 0;   // segment, ping and tick notices
  uint64_t queries = 0;  // status and history calls
};

// `hours` of one game connection: a server tick and its data segment every 50 ms, an empty
// segment every second, a lost segment now and then, a ping echo every 10 s, a one-to-two
// second stall every five minutes (alternating causes), a reconnect on a new port every half
// hour, the overlay's status every 250 ms and the ping graph's history once a minute.
Session run(LagMonitor& mon, int hours) {
  Rng rng;
  Session s;
  const int64_t steps = int64_t{hours} * 3600 * 20;
  uint16_t port = 50000;
  FlowKey key = flow(port);
  double stall_until = 0;
  int stall_kind = 0;
  bool in_stall = false;
  for (int64_t i = 0; i < steps; ++i) {
    const double ts = T0 + static_cast<double>(i) * 0.05 + rng.unit() * 0.004;
    if (i % (30 * 60 * 20) == 0 && i > 0) key = flow(++port);
    if (i % (5 * 60 * 20) == 0 && i > 0) {
      stall_until = ts + 1.0 + rng.unit();
      stall_kind = (stall_kind + 1) % 3;
    }
    if (ts < stall_until) {
      // Inside a stall the server is silent, or only keeps the line alive; after a lossy one
      // the data resumes with retransmissions.
      if (stall_kind == 1 && i % 5 == 0) {
        mon.on_segment(key, ts, false, false);
        ++s.inputs;
      }
      in_stall = true;
    } else {
      const bool resent = in_stall && stall_kind == 2;
      in_stall = false;
      mon.on_tick(static_cast<uint64_t>(ts * 1000 + 300 + rng.unit() * 40), ts);
      mon.on_segment(key, ts, true, resent || rng.next() % 400 == 0);
      s.inputs += 2;
      if (i % 20 == 0) {
        mon.on_segment(key, ts + 0.01, false, false);
        ++s.inputs;
      }
      if (i % 200 == 0) {
        const double rtt = 30 + rng.unit() * 60;
        mon.on_ping(static_cast<int64_t>(ts * 1000 - rtt - W) + vantrel::UNREAL_OFFSET_MS, ts);
        ++s.inputs;
      }
    }
    if (i % 5 == 0) {
      benchmark::DoNotOptimize(mon.status(ts));
      ++s.queries;
    }
    if (i % 1200 == 0) {
      benchmark::DoNotOptimize(mon.history(ts));
      ++s.queries;
    }
  }
  return s;
}

void report(benchmark::State& state, const LagMonitor::Usage& u) {
  state.counters["samples"] = static_cast<double>(u.samples);
  state.counters["losses"] = static_cast<double>(u.losses);
  state.counters["stalls"] = static_cast<double>(u.events);
  state.counters["pending"] = static_cast<double>(u.pending);
  state.counters["flows"] = static_cast<double>(u.flows);
  state.counters["kept_bytes"] = benchmark::Counter(
      static_cast<double>(u.bytes), benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
}

void BM_LagSession(benchmark::State& state) {
  const int hours = static_cast<int>(state.range(0));
  Session total;
  LagMonitor::Usage u;
  for (auto _ : state) {
    LagMonitor mon(std::make_shared<vantrel::FakeClock>(T0, BOOTED));
    const Session s = run(mon, hours);
    total.inputs += s.inputs;
    total.queries += s.queries;
    u = mon.usage();
  }
  state.counters["events/s"] =
      benchmark::Counter(static_cast<double>(total.inputs), benchmark::Counter::kIsRate);
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(total.queries), benchmark::Counter::kIsRate);
  report(state, u);
}
BENCHMARK(BM_LagSession)->Arg(1)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);

// The overlay and the streaming server ask for the status every 250 ms each; the ping graph asks
// for a full hour. Both against a monitor whose rings are full.
LagMonitor& full_monitor() {
  static LagMonitor mon(std::make_shared<vantrel::FakeClock>(T0, BOOTED));
  static const bool filled = [] {
    run(mon, 12);
    return true;
  }();
  (void)filled;
  return mon;
}

void BM_LagStatus(benchmark::State& state) {
  LagMonitor& mon = full_monitor();
  const double now = T0 + 12 * 3600;
  for (auto _ : state) benchmark::DoNotOptimize(mon.status(now));
  state.SetItemsProcessed(state.iterations());
  report(state, mon.usage());
}
BENCHMARK(BM_LagStatus);

void BM_LagHistory(benchmark::State& state) {
  LagMonitor& mon = full_monitor();
  const double now = T0 + 12 * 3600;
  for (auto _ : state) benchmark::DoNotOptimize(mon.history(now));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LagHistory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
