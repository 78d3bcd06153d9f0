// Memory the capture holds under hostile or heavy traffic: the live capture's ring during a bulk
// transfer of 64 KiB packets that are not the game's, and the pipeline's flow table under a flood
// of spoofed sources. Heap bytes are counted by the allocator hooks below; the figures are the
// peak while the traffic runs and what is still held once it has passed.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "capture/live.hpp"
#include "capture/pipeline.hpp"
#include "platform/fake/capture_sources.hpp"
#include "platform/fake/clock.hpp"

namespace {

std::atomic<int64_t> g_live{0}, g_peak{0};

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) return nullptr;
  int64_t now = g_live.fetch_add(int64_t(malloc_usable_size(p)), std::memory_order_relaxed) +
                int64_t(malloc_usable_size(p));
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

// Kept out of line: seen through, a free() of memory from operator new looks mismatched.
[[gnu::noinline]] void counted_free(void* p) {
  if (!p) return;
  g_live.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace vantrel;

constexpr double MIB = 1024.0 * 1024.0;

const Ipv4 LOCAL{10, 0, 0, 2};
const Ipv4 SERVER{203, 0, 113, 7};

std::vector<uint8_t> packet(Ipv4 src, uint16_t sport, uint16_t dport, uint32_t seq, size_t size) {
  std::vector<uint8_t> p(size, 0x5A);
  p[0] = 0x45;
  p[1] = 0;
  p[2] = uint8_t(size >> 8), p[3] = uint8_t(size);
  p[8] = 64, p[9] = 6;
  std::copy(src.begin(), src.end(), p.begin() + 12);
  std::copy(LOCAL.begin(), LOCAL.end(), p.begin() + 16);
  p[20] = uint8_t(sport >> 8), p[21] = uint8_t(sport);
  p[22] = uint8_t(dport >> 8), p[23] = uint8_t(dport);
  for (int i = 0; i < 4; ++i) p[24 + i] = uint8_t(seq >> (24 - 8 * i));
  p[32] = 0x50, p[33] = 0x10;
  return p;
}

double rss_mib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The game runs with one known connection; a local bulk transfer of 65535-byte packets to
// another port goes on for three seconds (arrival times on a hand-driven clock), then stops; the
// game's connection closes five seconds later. "after" is the heap once that change is applied.
void BM_RingUnderBulkTransfer(benchmark::State& state) {
  const size_t count = size_t(state.range(0));
  const auto bulk = packet({198, 51, 100, 20}, 40000, 40001, 1, 65535);
  double peak = 0, after = 0, rss = 0;
  for (auto _ : state) {
    auto procs = std::make_shared<FakeProcesses>();
    auto tcp = std::make_shared<FakeTcpTable>();
    auto clock = std::make_shared<FakeClock>();
    procs->set({{1, {"aion2.exe"}}});
    tcp->set({{TCP_STATE_ESTABLISHED, LOCAL, 50000, SERVER, 7777, 1}});
    LiveCapture live([](const Event&, double) {}, nullptr, {}, {},
                     LiveSources{procs, tcp, std::make_shared<FakeRawSockets>(), clock, 1.0, 20.0,
                                 std::make_shared<FakeLocalAddresses>()});
    live.watch_once();
    int64_t base = g_live.load();
    g_peak.store(base);
    for (size_t i = 0; i < count; ++i) {
      live.on_packet(LOCAL, bulk);
      clock->advance(3.0 / double(count));
    }
    peak = double(g_peak.load() - base) / MIB;
    clock->advance(5.0);
    tcp->set({});
    live.watch_once();
    after = double(g_live.load() - base) / MIB;
    rss = rss_mib();
    benchmark::DoNotOptimize(live.received());
  }
  state.counters["peak_MiB"] = peak;
  state.counters["after_MiB"] = after;
  state.counters["rss_after_MiB"] = rss;
  state.SetBytesProcessed(int64_t(state.iterations() * count * bulk.size()));
}
BENCHMARK(BM_RingUnderBulkTransfer)->Arg(30000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A live pipeline (server port 7777 only) flooded with one packet from each of a million spoofed
// sources over 120 s, each with a small payload. "after" is the heap once a last packet, 121 s
// later, has let the idle sweep run.
void BM_FlowTableSpoofedSources(benchmark::State& state) {
  const uint32_t sources = uint32_t(state.range(0));
  double peak = 0, after = 0, flows = 0;
  auto p = packet(SERVER, 7777, 50000, 1, 40 + 32);
  for (auto _ : state) {
    auto ports =
        std::make_shared<const std::unordered_set<uint16_t>>(std::unordered_set<uint16_t>{7777});
    int64_t base = g_live.load();
    g_peak.store(base);
    {
      Pipeline pl([](const Event&, double) {}, ports);
      const double t0 = 1'700'000'000.0;
      for (uint32_t i = 0; i < sources; ++i) {
        uint32_t a = 0x0A000000u + i;  // 10.0.0.0/8, one address each
        for (int k = 0; k < 4; ++k) p[12 + k] = uint8_t(a >> (24 - 8 * k));
        p[22] = uint8_t(i >> 8), p[23] = uint8_t(i);
        pl.process(p, t0 + 120.0 * i / sources);
      }
      peak = double(g_peak.load() - base) / MIB;
      flows = double(pl.flow_count());
      for (int k = 0; k < 4; ++k) p[12 + k] = SERVER[k];
      pl.process(p, t0 + 241.0);
      after = double(g_live.load() - base) / MIB;
      benchmark::DoNotOptimize(pl.packets());
    }
  }
  state.counters["peak_MiB"] = peak;
  state.counters["after_MiB"] = after;
  state.counters["flows_at_end"] = flows;
  state.SetItemsProcessed(int64_t(state.iterations() * sources));
}
BENCHMARK(BM_FlowTableSpoofedSources)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
