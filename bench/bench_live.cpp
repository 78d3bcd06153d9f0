// Live capture receive path: the receive filter, the bounded queue and the processing thread
// with its pipeline, fed 1400-byte game packets in memory.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "capture/live.hpp"
#include "platform/fake/capture_sources.hpp"

namespace {

using namespace vantrel;

const Ipv4 LOCAL{10, 0, 0, 2};
const Ipv4 SERVER{203, 0, 113, 7};

std::vector<uint8_t> packet(uint32_t seq, size_t size, uint16_t dport) {
  std::vector<uint8_t> p(size, 0);
  p[0] = 0x45;
  p[2] = uint8_t(size >> 8), p[3] = uint8_t(size);
  p[8] = 64, p[9] = 6;
  std::copy(SERVER.begin(), SERVER.end(), p.begin() + 12);
  std::copy(LOCAL.begin(), LOCAL.end(), p.begin() + 16);
  p[20] = 7777 >> 8, p[21] = 7777 & 0xFF;
  p[22] = uint8_t(dport >> 8), p[23] = uint8_t(dport);
  for (int i = 0; i < 4; ++i) p[24 + i] = uint8_t(seq >> (24 - 8 * i));
  p[32] = 0x50, p[33] = 0x10;
  return p;
}

struct Rig {
  std::shared_ptr<FakeProcesses> procs = std::make_shared<FakeProcesses>();
  std::shared_ptr<FakeTcpTable> tcp = std::make_shared<FakeTcpTable>();
  std::shared_ptr<FakeRawSockets> sockets = std::make_shared<FakeRawSockets>();
  std::atomic<uint64_t> segments{0};
  std::unique_ptr<LiveCapture> live;

  Rig() {
    procs->set({{1, {"aion2.exe"}}});
    tcp->set({{TCP_STATE_ESTABLISHED, LOCAL, 50000, SERVER, 7777, 1}});
    live =
        std::make_unique<LiveCapture>([](const Event&, double) {}, nullptr, [](std::string_view) {},
                                      [this](const FlowKey&, double, bool, bool) {
                                        segments.fetch_add(1, std::memory_order_relaxed);
                                      },
                                      LiveSources{procs, tcp, sockets, real_clock(), 1.0, 20.0,
                                                  std::make_shared<FakeLocalAddresses>()});
    live->watch_once();  // the game's port is known before the first packet
    live->start();
  }
};

// Receive filter and queue on this thread, the processing thread draining behind it; each
// iteration waits until the batch is through, so the figure includes the processing.
void BM_ReceiveToPipeline(benchmark::State& state) {
  Rig rig;
  const size_t size = size_t(state.range(0));
  constexpr int BATCH = 20000;
  std::vector<std::vector<uint8_t>> packets;
  uint32_t seq = 1;
  for (int i = 0; i < BATCH * 4; ++i, seq += uint32_t(size - 40))
    packets.push_back(packet(seq, size, 50000));
  size_t next = 0;
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) {
      rig.live->on_packet(LOCAL, packets[next]);
      next = (next + 1) % packets.size();
    }
    sent += BATCH;
    while (rig.segments.load(std::memory_order_relaxed) < sent) std::this_thread::yield();
  }
  state.SetItemsProcessed(int64_t(sent));
  state.SetBytesProcessed(int64_t(sent * size));
  state.counters["dropped"] = double(rig.live->dropped());
  rig.live->stop();
}
BENCHMARK(BM_ReceiveToPipeline)->Arg(1400)->Arg(60)->UseRealTime();

// The filter alone for traffic that is not the game's (it goes to the ring).
void BM_ReceiveFilterOtherTraffic(benchmark::State& state) {
  Rig rig;
  auto p = packet(1, 1400, 40000);
  for (auto _ : state) rig.live->on_packet(LOCAL, p);
  state.SetItemsProcessed(state.iterations());
  rig.live->stop();
}
BENCHMARK(BM_ReceiveFilterOtherTraffic);

}  // namespace

BENCHMARK_MAIN();
