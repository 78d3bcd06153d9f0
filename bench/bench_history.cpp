// The class percentile the overlay asks for on every redraw of the own detail view: each query
// reads the whole fight history file. Histories of a season of raiding: one line per boss fight
// with a full party.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "trackers/history.hpp"

namespace {

namespace fs = std::filesystem;
using vantrel::History;
using vantrel::PartyEntry;

const char* const CLASSES[] = {"Gladiator", "Templar",      "Assassin", "Ranger",
                               "Sorcerer",  "Spiritmaster", "Cleric",   "Chanter"};

// A history of `fights` lines over 20 bosses, each with five other players of known class.
fs::path make_history(int64_t fights) {
  const fs::path p =
      fs::temp_directory_path() / ("vantrel-bench-history-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(fights) + ".jsonl");
  fs::remove(p);
  History h(p);
  uint64_t s = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  for (int64_t i = 0; i < fights; ++i) {
    std::vector<PartyEntry> party;
    for (int k = 0; k < 5; ++k)
      party.emplace_back(CLASSES[next() % 8], 3000.0 + static_cast<double>(next() % 20000));
    h.add("Sena", 2900001 + static_cast<int64_t>(next() % 20), "Vorath the Ironclad",
          4000.0 + static_cast<double>(next() % 15000), 900000, 180, true,
          1'760'000'000.0 + static_cast<double>(i) * 3600, "Cleric", std::move(party));
  }
  return p;
}

void BM_ClassPercentile(benchmark::State& state) {
  const fs::path p = make_history(state.range(0));
  History h(p);
  for (auto _ : state) {
    auto r = h.percentile(2900001, "Cleric", 9000, 2'000'000'000.0);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(p)));
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(p));
  fs::remove(p);
}
BENCHMARK(BM_ClassPercentile)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
