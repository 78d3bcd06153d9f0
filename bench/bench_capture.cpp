// The whole road of a capture file: read_pcap -> Pipeline -> events, and the report mode on top
// of it, on two large synthesized raid captures against reading the same file alone: a calm raid
// (density 1, about 2,600 events per MB) and a busy one (density 10, about 21,000 events per MB,
// many hits per packet). Events per second is the unit that matters on the busy one. The files
// are made once per run in the temporary folder and removed when the run ends;
// VANTREL_BENCH_MB sets their size (default 300).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "capture/event_batch.hpp"
#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "combat/meter.hpp"
#include "hub/app.hpp"
#include "modes/replay.hpp"
#include "modes/replay_mode.hpp"
#include "modes/report.hpp"
#include "shell/json.hpp"
#include "synth/scenario.hpp"

// Every allocation of the process is counted, so a benchmark can tell how many a stretch of the
// road made.
namespace {
std::atomic<uint64_t> g_allocs{0};
}

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr double DENSITIES[] = {1, 10};

class BigFile {
 public:
  explicit BigFile(double density) {
    const char* mb = std::getenv("VANTREL_BENCH_MB");
    const double size = mb ? std::atof(mb) : 300;
    path = (std::filesystem::temp_directory_path() /
            ("vantrel-bench-capture-" + std::to_string(::getpid()) + "-" +
             std::to_string(static_cast<int>(density)) + ".pcap"))
               .string();
    const auto cap = vantrel::synth::build_scenario("big", 1, size, density);
    const vantrel::synth::FileFormat format;
    vantrel::synth::write_capture(cap, path, format);
    bytes = std::filesystem::file_size(path);
    const auto truth = vantrel::synth::truth_json(cap, format);
    packets = truth["records"].get<uint64_t>();
    events = truth["event_count"].get<uint64_t>();
    frames = truth["frame_count"].get<uint64_t>();
  }
  ~BigFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  BigFile(const BigFile&) = delete;
  BigFile& operator=(const BigFile&) = delete;

  std::string path;
  uint64_t bytes = 0;
  uint64_t packets = 0;
  uint64_t events = 0;
  uint64_t frames = 0;
};

// Arg 0 picks the density.
const BigFile& big_file(const benchmark::State& state) {
  static std::unique_ptr<BigFile> files[std::size(DENSITIES)];
  auto& f = files[static_cast<size_t>(state.range(0))];
  if (!f) f = std::make_unique<BigFile>(DENSITIES[state.range(0)]);
  return *f;
}

void report(benchmark::State& state, const BigFile& f, uint64_t packets, uint64_t events) {
  state.SetBytesProcessed(static_cast<int64_t>(f.bytes * state.iterations()));
  state.counters["packets/s"] = benchmark::Counter(
      static_cast<double>(packets * state.iterations()), benchmark::Counter::kIsRate);
  if (events)
    state.counters["events/s"] = benchmark::Counter(
        static_cast<double>(events * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["file_MB"] = static_cast<double>(f.bytes) / 1e6;
  state.counters["frames/MB"] =
      static_cast<double>(f.frames) / (static_cast<double>(f.bytes) / 1e6);
}

// Reading alone: the reference.
void BM_ReadFile(benchmark::State& state) {
  const auto& f = big_file(state);
  uint64_t packets = 0;
  for (auto _ : state) {
    auto reader = vantrel::read_pcap(f.path);
    vantrel::PcapPacket pkt;
    uint64_t n = 0, sum = 0;
    while (reader.next(pkt)) {
      ++n;
      sum += pkt.data.size();
    }
    benchmark::DoNotOptimize(sum);
    packets = n;
  }
  if (packets != f.packets) state.SkipWithError("reader missed packets");
  report(state, f, packets, 0);
}

// The whole road through the callbacks, one call per event.
void BM_ReadAndPipeline(benchmark::State& state) {
  const auto& f = big_file(state);
  uint64_t packets = 0, events = 0;
  for (auto _ : state) {
    uint64_t ev = 0;
    vantrel::Pipeline pipeline([&](const vantrel::Event&, double) { ++ev; });
    auto reader = vantrel::read_pcap(f.path);
    vantrel::PcapPacket pkt;
    uint64_t n = 0;
    while (reader.next(pkt)) {
      pipeline.process(pkt.data, pkt.ts);
      ++n;
    }
    packets = n;
    events = ev;
  }
  if (events != f.events) state.SkipWithError("pipeline lost events");
  report(state, f, packets, events);
}

// The first stage of the file road: reading and decoding into batches, as the decoding thread
// runs it.
void BM_ReadAndDecodeBatches(benchmark::State& state) {
  const auto& f = big_file(state);
  uint64_t packets = 0, events = 0;
  for (auto _ : state) {
    uint64_t ev = 0;
    auto pipeline = vantrel::replay_batches(
        f.path, [&](const vantrel::EventBatch& b) { ev += b.size(); }, false,
        vantrel::Road::ONE_THREAD, false);
    packets = pipeline->packets();
    events = ev;
  }
  if (events != f.events) state.SkipWithError("pipeline lost events");
  report(state, f, packets, events);
}

// The pipeline alone over packets already in memory: where the whole road's time goes.
void BM_PipelineOnly(benchmark::State& state) {
  const auto& f = big_file(state);
  auto reader = vantrel::read_pcap(f.path);
  // The reader's spans last only until its next call: keep copies.
  std::vector<std::pair<double, std::vector<uint8_t>>> packets;
  vantrel::PcapPacket pkt;
  while (reader.next(pkt))
    packets.emplace_back(pkt.ts, std::vector(pkt.data.begin(), pkt.data.end()));
  uint64_t events = 0;
  for (auto _ : state) {
    uint64_t ev = 0;
    vantrel::Pipeline pipeline([&](const vantrel::Event&, double) { ++ev; });
    for (const auto& [ts, data] : packets) pipeline.process(data, ts);
    events = ev;
  }
  if (events != f.events) state.SkipWithError("pipeline lost events");
  report(state, f, packets.size(), events);
}

// The second stage alone: the file's first events (up to 2^21), decoded beforehand, fed to a
// fresh meter in batches, as the consuming thread does.
void BM_MeterOnly(benchmark::State& state) {
  const auto& f = big_file(state);
  std::vector<vantrel::EventBatch> batches;
  size_t held = 0;
  vantrel::replay_batches(
      f.path,
      [&](const vantrel::EventBatch& b) {
        if (held >= (size_t(1) << 21)) return;
        batches.emplace_back();
        for (const auto& e : b.events()) batches.back().add(e.ts).event = e.event;
        held += b.size();
      },
      false, vantrel::Road::ONE_THREAD, false);
  for (auto _ : state) {
    vantrel::Meter meter;
    for (const auto& b : batches) meter.on_events(b.events());
    benchmark::DoNotOptimize(meter.events());
  }
  state.counters["events/s"] = benchmark::Counter(static_cast<double>(held * state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

// The report mode end to end: replay into a bare meter, then the printed summary. Arg 1 picks
// the road: 0 one thread, 1 two stages.
void BM_ReportMode(benchmark::State& state) {
  const auto& f = big_file(state);
  const auto road = state.range(1) ? vantrel::Road::TWO_STAGE : vantrel::Road::ONE_THREAD;
  uint64_t packets = 0, events = 0;
  size_t fights = 0, held = 0;
  for (auto _ : state) {
    vantrel::Meter meter;
    vantrel::ReportCollector summary(meter);
    auto pipeline = vantrel::replay_batches(
        f.path, [&](const vantrel::EventBatch& b) { meter.on_events(b.events()); }, false, road,
        false);
    const std::string text = summary.text();
    benchmark::DoNotOptimize(text.data());
    packets = pipeline->packets();
    events = static_cast<uint64_t>(meter.events());
    fights = 0;
    for (size_t at = text.find("\n=== "); at != std::string::npos; at = text.find("\n=== ", at + 1))
      ++fights;
    auto guard = meter.lock();
    held = 0;
    for (const auto& a : meter.areas()) held += a->fights.size();
  }
  if (events != f.events) state.SkipWithError("the meter missed events");
  report(state, f, packets, events);
  // Every fight is printed while the meter holds at most its fight list.
  state.counters["fights"] = static_cast<double>(fights);
  state.counters["fights_held"] = static_cast<double>(held);
}

// The fast replay's road into a whole hub, by arg 1 on one thread or in two stages. Without the
// result card a boss kill makes through the browser: a busy raid capture kills a boss every few
// MB, and the browser's time is not the road's.
void BM_FastReplay(benchmark::State& state) {
  const auto& f = big_file(state);
  const auto road = state.range(1) ? vantrel::Road::TWO_STAGE : vantrel::Road::ONE_THREAD;
  const auto root = std::filesystem::temp_directory_path() /
                    ("vantrel-bench-replay-" + std::to_string(::getpid()));
  uint64_t events = 0;
  for (auto _ : state) {
    std::filesystem::create_directories(root);
    vantrel::Hub hub(
        root, [](std::string_view) {}, /*live=*/false, /*voice=*/false);
    hub.switches().set("auto_card", false);
    hub.start();
    vantrel::replay_batches(f.path, vantrel::hub_sink(hub), /*segments=*/true, road, false);
    hub.stop();
    events = static_cast<uint64_t>(hub.meter().events());
    benchmark::DoNotOptimize(hub.state().to_json().size());
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (events != f.events) state.SkipWithError("the hub missed events");
  report(state, f, f.packets, events);
}

// Heap allocations per event on the road from packet to meter, over the second half of the
// file, when every buffer has grown to its working size. Fights that begin there allocate
// their tables: a fight per raid cycle, not per event.
void BM_AllocationsPerEvent(benchmark::State& state) {
  const auto& f = big_file(state);
  double per_event = 0, whole = 0;
  for (auto _ : state) {
    vantrel::Meter meter;
    vantrel::Pipeline pipeline(vantrel::EventSink{});
    vantrel::EventBatch batch;
    auto reader = vantrel::read_pcap(f.path);
    vantrel::PcapPacket pkt;
    uint64_t n = 0, events = 0, half_events = 0;
    const uint64_t start = g_allocs.load();
    uint64_t half = start;
    while (reader.next(pkt)) {
      if (++n == f.packets / 2) {
        half = g_allocs.load();
        half_events = events;
      }
      pipeline.process(pkt.data, pkt.ts, batch);
      if (batch.size() >= vantrel::BATCH_EVENTS) {
        events += batch.size();
        meter.on_events(batch.events());
        batch.clear();
      }
    }
    events += batch.size();
    meter.on_events(batch.events());
    const uint64_t end = g_allocs.load();
    per_event = static_cast<double>(end - half) / static_cast<double>(events - half_events);
    whole = static_cast<double>(end - start) / static_cast<double>(events);
  }
  state.counters["allocs/event"] = per_event;
  state.counters["allocs/event_whole_file"] = whole;
}

void densities(benchmark::internal::Benchmark* b) { b->ArgName("dense")->DenseRange(0, 1); }
void densities_and_roads(benchmark::internal::Benchmark* b) {
  b->ArgNames({"dense", "two_stage"})->ArgsProduct({{0, 1}, {0, 1}});
}

BENCHMARK(BM_ReadFile)->Apply(densities)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadAndPipeline)
    ->Apply(densities)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_ReadAndDecodeBatches)
    ->Apply(densities)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_PipelineOnly)
    ->Apply(densities)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_MeterOnly)->Apply(densities)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReportMode)
    ->Apply(densities_and_roads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_FastReplay)
    ->Apply(densities_and_roads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_AllocationsPerEvent)
    ->Apply(densities)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
