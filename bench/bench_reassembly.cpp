// Per-packet cost of header reading and in-order reassembly, and of the whole pipeline on a
// stream of small frames, with the heap allocations each packet causes.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "capture/pipeline.hpp"
#include "platform/bytes.hpp"

namespace {

std::atomic<uint64_t> g_allocs{0};

void* counted_alloc(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vantrel;

// An IPv4/TCP packet from the server port 7777 with the given payload; the sequence number is
// patched in place per send.
std::vector<uint8_t> packet(const std::vector<uint8_t>& payload) {
  const size_t total = 40 + payload.size();
  std::vector<uint8_t> p(total, 0);
  std::copy(payload.begin(), payload.end(), p.begin() + 40);
  p[0] = 0x45;
  p[2] = uint8_t(total >> 8);
  p[3] = uint8_t(total);
  p[8] = 64;
  p[9] = 6;
  const uint8_t src[] = {10, 0, 0, 1}, dst[] = {192, 168, 1, 2};
  std::copy(src, src + 4, p.begin() + 12);
  std::copy(dst, dst + 4, p.begin() + 16);
  p[20] = 7777 >> 8;
  p[21] = 7777 & 0xFF;
  p[22] = 50000 >> 8;
  p[23] = 50000 & 0xFF;
  p[32] = 0x50;
  p[33] = 0x10;
  return p;
}

// Server clock ticks (00 36, 8-byte payload): frames the splitter keeps and the decoder turns
// into events.
std::vector<uint8_t> tick_frames(int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    const uint8_t f[] = {0x0E, 0x00, 0x36, uint8_t(i), 1, 2, 3, 4, 5, 6, 7};
    out.insert(out.end(), f, f + sizeof f);
  }
  return out;
}

void BM_ParseAndReassemble(benchmark::State& state) {
  const size_t payload = size_t(state.range(0));
  auto pkt = packet(std::vector<uint8_t>(payload, 0xAB));
  Reassembler r;
  uint64_t bytes = 0;
  const Reassembler::Sink sink = [&bytes](std::span<const uint8_t> c, uint32_t) {
    bytes += c.size();
  };
  uint32_t seq = 0xFFFF0000u;  // crosses the wrap during the run
  uint64_t packets = 0;
  uint64_t allocs_before = g_allocs.load();
  for (auto _ : state) {
    store_be32(pkt.data() + 24, seq);
    auto seg = parse_ip_tcp(pkt);
    r.feed(seg->seq, seg->payload, 1700000000.0, sink);
    seq += uint32_t(payload);
    ++packets;
  }
  uint64_t allocs = g_allocs.load() - allocs_before;
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(int64_t(packets));
  state.SetBytesProcessed(int64_t(packets * pkt.size()));
  state.counters["allocs_per_packet"] = double(allocs) / double(packets);
}
BENCHMARK(BM_ParseAndReassemble)->Arg(64)->Arg(1400);

// A busy flow that loses a segment now and then: segments of `payload` bytes one millisecond
// apart, one in `every` never seen, so each hole holds about HOLE_WAIT / 1 ms segments (megabytes
// at full size) until it is given up.
void BM_ReassembleAcrossHoles(benchmark::State& state) {
  const size_t payload = size_t(state.range(0));
  const uint64_t every = uint64_t(state.range(1));
  const std::vector<uint8_t> data(payload, 0xAB);
  Reassembler r;
  uint64_t bytes = 0, missing = 0;
  const Reassembler::Sink sink = [&](std::span<const uint8_t> c, uint32_t m) {
    bytes += c.size();
    missing += m;
  };
  uint32_t seq = 0xFFFF0000u;
  double ts = 1700000000.0;
  uint64_t packets = 0;
  for (auto _ : state) {
    if (++packets % every != 0) r.feed(seq, data, ts, sink);
    seq += uint32_t(payload);
    ts += 0.001;
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(int64_t(packets));
  state.SetBytesProcessed(int64_t(packets * payload));
  state.counters["given_up_bytes"] = double(missing);
}
BENCHMARK(BM_ReassembleAcrossHoles)->ArgNames({"payload", "every"})->Args({1400, 5000});

void BM_PipelineProcess(benchmark::State& state) {
  const int frames = int(state.range(0));
  const bool with_ports = state.range(1) != 0;
  auto pkt = packet(tick_frames(frames));
  const uint32_t len = uint32_t(pkt.size() - 40);
  uint64_t events = 0;
  PortSet ports;
  if (with_ports)
    ports = std::make_shared<const std::unordered_set<uint16_t>>(
        std::unordered_set<uint16_t>{7777, 7778});
  Pipeline pl([&events](const Event&, double) { ++events; }, ports,
              [](const FlowKey&, double, bool, bool) {});
  uint32_t seq = 1;
  double ts = 1700000000.0;
  for (int i = 0; i < 16; ++i) {  // create the flow and align its splitter
    store_be32(pkt.data() + 24, seq);
    pl.process(pkt, ts);
    seq += len;
  }
  uint64_t packets = 0;
  uint64_t allocs_before = g_allocs.load();
  for (auto _ : state) {
    store_be32(pkt.data() + 24, seq);
    pl.process(pkt, ts);
    seq += len;
    ts += 0.001;
    ++packets;
  }
  uint64_t allocs = g_allocs.load() - allocs_before;
  state.SetItemsProcessed(int64_t(packets));
  state.SetBytesProcessed(int64_t(packets * pkt.size()));
  state.counters["allocs_per_packet"] = double(allocs) / double(packets);
  state.counters["events_per_packet"] = double(events) / double(packets + 16);
}
BENCHMARK(BM_PipelineProcess)
    ->ArgNames({"frames", "ports"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({32, 0})
    ->Args({32, 1});

// What the pipeline avoids per packet: loading the shared port set from its atomic holder.
void BM_AtomicPortSetLoad(benchmark::State& state) {
  std::atomic<PortSet> holder(
      std::make_shared<const std::unordered_set<uint16_t>>(std::unordered_set<uint16_t>{7777}));
  for (auto _ : state) {
    PortSet p = holder.load();
    benchmark::DoNotOptimize(p.get());
  }
}
BENCHMARK(BM_AtomicPortSetLoad);

}  // namespace

BENCHMARK_MAIN();
