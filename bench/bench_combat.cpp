// The meter's cost per event and the cost of the views the overlay asks for several times a
// second: a live 24-player fight and the total of a long dungeon area.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include "combat/meter.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"

namespace vantrel {
namespace {

constexpr int PLAYERS = 24;
constexpr int SKILLS = 30;

// Player p (entity 1000 + p) plays class 11 + p % 8; skill s of it is a real code with a few
// level variants, as the game sends them.
int64_t skill_of(int p, int s, int variant = 0) {
  int64_t cls = 11 + p % 8;
  return cls * 1000000 + (s + 1) * 10000 + variant;
}

struct Timed {
  Event event;
  double ts;
};

// A dungeon run: packs of mobs and a boss, damage from 24 players, heals, damage taken, and the
// other messages a fight carries (buffs, casts, gauges, clock).
std::vector<Timed> realistic_events(size_t n) {
  std::mt19937 rng(7);
  std::vector<Timed> out;
  out.reserve(n + 64);
  double ts = 1.7e9;
  for (int p = 0; p < PLAYERS; ++p)
    out.push_back({PlayerInfo{1000 + p, "Player" + std::to_string(p), p == 0, 1001}, ts});
  int64_t target = 50000;
  size_t pack = 0;
  while (out.size() < n) {
    if (pack % 2000 == 0) {
      // Walk to the next pack: a new fight; every 40 fights a new dungeon (a new area).
      if (pack % 80000 == 0) out.push_back({ZoneChange{}, ts + 5});
      ts += 20;
      for (int i = 0; i < 6; ++i) out.push_back({Spawn{++target, 2200001 + i, 1000, 1000}, ts});
    }
    ++pack;
    ts += 0.0005;
    int p = static_cast<int>(rng() % PLAYERS);
    int64_t actor = 1000 + p;
    int64_t victim = target - static_cast<int64_t>(rng() % 6);
    unsigned kind = rng() % 100;
    if (kind < 70) {
      Hit h;
      h.actor = actor;
      h.target = victim;
      h.skill = skill_of(p, static_cast<int>(rng() % SKILLS), static_cast<int>(rng() % 3));
      h.damage = 1000 + rng() % 20000;
      h.crit = rng() % 4 == 0;
      h.back = rng() % 5 == 0;
      out.push_back({h, ts});
    } else if (kind < 80) {
      out.push_back(
          {Periodic{actor, victim, skill_of(p, 3), static_cast<int64_t>(500 + rng() % 500), false},
           ts});
    } else if (kind < 85) {
      out.push_back({Periodic{1006, actor, 17010000, 800, true}, ts});
    } else if (kind < 93) {
      Hit h;
      h.actor = victim;
      h.target = actor;
      h.skill = 3000100;
      h.damage = 2000;
      out.push_back({h, ts});
    } else if (kind < 96) {
      out.push_back({Gauges{victim, 500, 1000}, ts});
    } else if (kind < 98) {
      out.push_back({Cast{actor, skill_of(p, 1), 12000}, ts});
    } else {
      out.push_back({Tick{static_cast<uint64_t>(ts * 1000)}, ts});
    }
  }
  return out;
}

void BM_OnEvent(benchmark::State& state) {
  auto events = realistic_events(1 << 20);
  double span = events.back().ts - events.front().ts + 30;
  Meter m;
  size_t i = 0;
  double shift = 0;
  for (auto _ : state) {
    const Timed& e = events[i];
    m.on_event(e.event, e.ts + shift);
    if (++i == events.size()) {
      i = 0;
      shift += span;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnEvent);

// The same events handed over in batches, as the file road does: the lock once per batch.
void BM_OnEvents(benchmark::State& state) {
  auto events = realistic_events(1 << 20);
  std::vector<TimedEvent> batched;
  batched.reserve(events.size());
  for (const Timed& e : events) batched.push_back({e.event, e.ts});
  for (auto _ : state) {
    Meter m;
    std::span<const TimedEvent> all(batched);
    for (size_t at = 0; at < all.size(); at += 1024)
      m.on_events(all.subspan(at, std::min<size_t>(1024, all.size() - at)));
    benchmark::DoNotOptimize(m.events());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batched.size()));
}
BENCHMARK(BM_OnEvents)->Unit(benchmark::kMillisecond);

// One fight per call to `fights`: every player uses every skill `hits` times.
void fill(Meter& m, int fights, int hits) {
  double ts = 1.7e9;
  for (int p = 0; p < PLAYERS; ++p)
    m.on_event(PlayerInfo{1000 + p, "Player" + std::to_string(p), p == 0, 1001}, ts);
  for (int f = 0; f < fights; ++f) {
    ts += 60;
    m.on_event(Spawn{90000 + f, 2900001, 1000, 1000}, ts);
    for (int h = 0; h < hits; ++h)
      for (int p = 0; p < PLAYERS; ++p)
        for (int s = 0; s < SKILLS; ++s) {
          Hit hit;
          hit.actor = 1000 + p;
          hit.target = 90000 + f;
          hit.skill = skill_of(p, s);
          hit.damage = 1000 + 37 * s + p;
          hit.crit = s % 3 == 0;
          m.on_event(hit, ts + 0.01 * h);
          if (s % 10 == 0) m.on_event(Periodic{hit.actor, hit.target, hit.skill, 300, false}, ts);
        }
  }
}

void BM_Snapshot24(benchmark::State& state) {
  set_lang("en");
  Meter m;
  fill(m, 1, 20);
  for (auto _ : state) benchmark::DoNotOptimize(m.snapshot());
}
BENCHMARK(BM_Snapshot24)->Unit(benchmark::kMicrosecond);

void BM_AreaSnapshot200(benchmark::State& state) {
  set_lang("en");
  Meter m;
  fill(m, 200, 1);
  for (auto _ : state) benchmark::DoNotOptimize(m.area_snapshot());
  state.counters["fights"] = static_cast<double>(m.area()->fights.size());
}
BENCHMARK(BM_AreaSnapshot200)->Unit(benchmark::kMicrosecond);

void BM_SnapshotJson(benchmark::State& state) {
  set_lang("en");
  Meter m;
  fill(m, 1, 20);
  auto snap = m.snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(snap->to_json().dump());
}
BENCHMARK(BM_SnapshotJson)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
