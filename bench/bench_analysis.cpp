// The analysis over a long play session: hours of hits, ticks, casts, buffs and gauges for an
// ever-changing crowd of monsters and players. Reports events/s and what the traces retain, to
// show that memory stays flat however long the session runs; and the cost of a fight report
// over full traces.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "combat/analysis.hpp"
#include "combat/meter.hpp"
#include "shell/i18n.hpp"

namespace vantrel {
namespace {

constexpr double EVENTS_PER_SEC = 100.0;
constexpr int64_t ME = 1000;
constexpr int64_t PARTY = 24;                // entities 1000..1023
constexpr int64_t NEW_PLAYER_EVERY = 2000;   // open-world players passing by
constexpr int64_t NEW_MONSTER_EVERY = 2000;  // a pack of 6
constexpr int64_t DEATH_EVERY = 50000;

struct Step {
  Event event;
  bool to_meter = false;  // only the events that make players and NPCs; keeps the cost ours
};

// Event number i of the session; deterministic, nothing stored.
Step step(int64_t i) {
  const int64_t pack = 100000 + (i / NEW_MONSTER_EVERY) * 6;
  const int64_t monster = pack + i % 6;
  const int64_t player = 1000 + (i * 7) % PARTY;
  if (i % NEW_MONSTER_EVERY == 0) return {Spawn{monster, 2200001, 50000, 50000}, true};
  if (i % NEW_PLAYER_EVERY == 1)
    return {PlayerInfo{5000 + i / NEW_PLAYER_EVERY, "Passer", false, 1001}, true};
  if (i % DEATH_EVERY == 2) return {Death{player}, false};
  switch (i % 20) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
      Hit h;
      h.actor = player;
      h.target = monster;
      h.skill = 11020000 + (i % 30) * 10000;
      h.damage = 1000 + i % 5000;
      h.crit = i % 4 == 0;
      return {h, false};
    }
    case 6:
    case 7: {
      Hit h;
      h.actor = monster;
      h.target = i % 40 < 20 ? ME : 5000 + (i / NEW_PLAYER_EVERY) - i % 3;
      h.skill = 3000100 + i % 7;
      h.damage = 300 + i % 900;
      return {h, false};
    }
    case 8:
      return {Periodic{player, monster, 11030000, 200 + i % 300, false}, false};
    case 9:
      return {Periodic{monster, player, 3000200, 150, false}, false};
    case 10:
      return {Periodic{player, ME, 17010000, 400, true}, false};
    case 11:
    case 12:
      return {Gauges{monster, 50000 - (i % NEW_MONSTER_EVERY) * 20, std::nullopt}, false};
    case 13:
      return {Gauges{player, 20000 - i % 10000, 20000}, false};
    case 14:
    case 15:
      return {Cast{ME, 11020000 + (i % 12) * 10000, (i % 12) * 2000}, false};
    case 16: {
      BuffApplied b;
      b.entity = ME;
      b.instance = 1 + i / 20;  // a fresh instance each time
      b.abnormal = 1000001 + i % 9;
      b.length_ms = 5000 + (i % 9) * 10000;
      return {b, false};
    }
    case 17:
      // Closes the instance applied two applications earlier; some are never closed.
      return {BuffRemoved{ME, {i % 60 == 17 ? 0 : 1 + i / 20 - 2}}, false};
    case 18:
      return {Cast{player, 11020000, 5000}, false};
    default:
      return {Tick{static_cast<uint64_t>(i)}, false};
  }
}

void set_counters(benchmark::State& state, const AnalysisSizes& s) {
  state.counters["hp"] = static_cast<double>(s.hp);
  state.counters["taken_players"] = static_cast<double>(s.taken_players);
  state.counters["taken_entries"] = static_cast<double>(s.taken_entries);
  state.counters["deaths"] = static_cast<double>(s.deaths);
  state.counters["casts"] = static_cast<double>(s.casts);
  state.counters["acts"] = static_cast<double>(s.acts);
  state.counters["buff_spans"] = static_cast<double>(s.buff_spans);
  state.counters["open_buffs"] = static_cast<double>(s.open_buffs);
  // A rough payload estimate: element sizes plus typical hash-node and deque overheads, and about
  // 3 KB per death recap (25 rows with their texts).
  const double bytes = static_cast<double>(s.hp) * 64 + static_cast<double>(s.taken_players) * 700 +
                       static_cast<double>(s.taken_entries) * sizeof(TakenEntry) +
                       static_cast<double>(s.casts) * sizeof(CastEntry) +
                       static_cast<double>(s.acts) * sizeof(double) +
                       static_cast<double>(s.buff_spans) * sizeof(BuffSpan) +
                       static_cast<double>(s.open_buffs) * 32 +
                       static_cast<double>(s.deaths) * 3000;
  state.counters["est_MiB"] = bytes / (1024.0 * 1024.0);
}

// Arg: hours of play. The retained sizes must not grow from 1 h to 8 h.
void BM_AnalysisLongSession(benchmark::State& state) {
  set_lang("en");
  const int64_t events = static_cast<int64_t>(state.range(0) * 3600 * EVENTS_PER_SEC);
  AnalysisSizes sizes;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Meter meter;
      Analysis analysis(meter);
      double ts = 1.7e9;
      for (int64_t p = 0; p < PARTY; ++p)
        meter.on_event(PlayerInfo{1000 + p, "Party", p == 0, 1001}, ts);
      const std::optional<int64_t> me = meter.me();
      state.ResumeTiming();
      for (int64_t i = 0; i < events; ++i) {
        ts += 1.0 / EVENTS_PER_SEC;
        Step s = step(i);
        if (s.to_meter) meter.on_event(s.event, ts);
        benchmark::DoNotOptimize(analysis.on_event(s.event, ts, me));
      }
      state.PauseTiming();
      sizes = analysis.sizes();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * events);
  set_counters(state, sizes);
}
BENCHMARK(BM_AnalysisLongSession)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A fight report over full traces: 20000 casts, 60000 activity times, 10000+ buff spans.
void BM_FightReportFullTraces(benchmark::State& state) {
  set_lang("en");
  Meter meter;
  for (int64_t p = 0; p < PARTY; ++p)
    meter.on_event(PlayerInfo{1000 + p, "Party", p == 0, 1001}, 0);
  Analysis analysis(meter);
  double ts = 1.7e9;
  for (int64_t i = 0; i < 2 * 3600 * static_cast<int64_t>(EVENTS_PER_SEC); ++i) {
    ts += 1.0 / EVENTS_PER_SEC;
    Step s = step(i);
    if (s.to_meter) meter.on_event(s.event, ts);
    analysis.on_event(s.event, ts, ME);
  }
  // The last ten minutes as one fight.
  for (auto _ : state) benchmark::DoNotOptimize(analysis.fight_report(ts - 600, ts, ts));
  set_counters(state, analysis.sizes());
}
BENCHMARK(BM_FightReportFullTraces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
