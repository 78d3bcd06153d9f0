// The whole road of a capture file: read_pcap -> Pipeline -> events, and the report mode on top
// of it, on a large synthesized raid capture, against reading the same file alone. The file is
// made once per run in the temporary folder and removed when the run ends; VANTREL_BENCH_MB sets
// its size (default 300).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "combat/meter.hpp"
#include "modes/replay.hpp"
#include "modes/report.hpp"
#include "shell/json.hpp"
#include "synth/scenario.hpp"

namespace {

class BigFile {
 public:
  BigFile() {
    const char* mb = std::getenv("VANTREL_BENCH_MB");
    const double size = mb ? std::atof(mb) : 300;
    path = (std::filesystem::temp_directory_path() /
            ("vantrel-bench-capture-" + std::to_string(::getpid()) + ".pcap"))
               .string();
    const auto cap = vantrel::synth::build_scenario("big", 1, size);
    const vantrel::synth::FileFormat format;
    vantrel::synth::write_capture(cap, path, format);
    bytes = std::filesystem::file_size(path);
    const auto truth = vantrel::synth::truth_json(cap, format);
    packets = truth["records"].get<uint64_t>();
    events = truth["event_count"].get<uint64_t>();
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
};

const BigFile& big_file() {
  static const BigFile f;
  return f;
}

void report(benchmark::State& state, const BigFile& f, uint64_t packets, uint64_t events) {
  state.SetBytesProcessed(static_cast<int64_t>(f.bytes * state.iterations()));
  state.counters["packets/s"] = benchmark::Counter(
      static_cast<double>(packets * state.iterations()), benchmark::Counter::kIsRate);
  if (events)
    state.counters["events/s"] = benchmark::Counter(
        static_cast<double>(events * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["file_MB"] = static_cast<double>(f.bytes) / 1e6;
}

// Reading alone: the reference.
void BM_ReadFile(benchmark::State& state) {
  const auto& f = big_file();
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

// The whole road, as the report mode runs it.
void BM_ReadAndPipeline(benchmark::State& state) {
  const auto& f = big_file();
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

// The pipeline alone over packets already in memory: where the whole road's time goes.
void BM_PipelineOnly(benchmark::State& state) {
  const auto& f = big_file();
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

// The report mode end to end: replay into a bare meter, then the printed summary.
void BM_ReportMode(benchmark::State& state) {
  const auto& f = big_file();
  uint64_t packets = 0, events = 0;
  size_t fights = 0, held = 0;
  for (auto _ : state) {
    vantrel::Meter meter;
    vantrel::ReportCollector summary(meter);
    auto pipeline = vantrel::replay(
        f.path, [&](const vantrel::Event& e, double ts) { meter.on_event(e, ts); }, {}, false);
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

BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReadAndPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_PipelineOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ReportMode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
