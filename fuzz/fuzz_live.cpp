// The live capture's receive filter, its ring and the replay into the queue and the pipeline,
// driven by a small program: no crash, no hang, and the ring and the queue within their bounds.
//
// Input: records, each an operation byte then its operands.
//   0 LEN(2) BYTES   a packet of up to LEN bytes read on the listened address
//   1 LEN(2) BYTES   the same, its destination address set to the listened one
//   2 B              the clocks move by (B - 64) / 16 seconds (backwards too)
//   3 N PORT(2)...   the game's connections become N % 4 local ports; a scan follows
//   4 B              the last packet arrives again (B + 1) * 8 times
//   5 B              the processor takes up to (B + 1) * 16 packets
//   6                the game process starts or ends; a scan follows
// No socket is ever opened (the fake refuses the address), so everything runs on this thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "capture/live.hpp"
#include "platform/bytes.hpp"
#include "platform/fake/capture_sources.hpp"
#include "platform/fake/clock.hpp"

namespace {

using namespace vantrel;

const Ipv4 LOCAL{10, 0, 0, 2};
const Ipv4 SERVER{203, 0, 113, 7};
// What the processor keeps up with in a real run; beyond it the harness drains, so that a
// queue of full-size packets cannot grow past what a fuzzing run may hold.
constexpr size_t DRAIN_AT = 1024;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto procs = std::make_shared<FakeProcesses>();
  auto tcp = std::make_shared<FakeTcpTable>();
  auto sockets = std::make_shared<FakeRawSockets>();
  auto clock = std::make_shared<FakeClock>();
  sockets->refuse(ipv4_text(LOCAL), true);
  bool running = true;
  procs->set({{1, {"aion2.exe"}}});
  uint64_t seen = 0;
  LiveCapture live(
      [&seen](const Event& e, double ts) { seen += e.index() + (ts > 0); }, nullptr, {},
      [&seen](const FlowKey& k, double, bool has_data, bool lost) {
        seen += k.dport + has_data + lost;
      },
      LiveSources{procs, tcp, sockets, clock, 1.0, 20.0, std::make_shared<FakeLocalAddresses>()});

  std::vector<uint8_t> last;
  size_t i = 0;
  auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  auto u16 = [&]() {
    const uint8_t b[2] = {byte(), byte()};
    return load_be16(b);
  };
  while (i < size) {
    switch (byte() % 7) {
      case 0:
      case 1: {
        bool to_local = data[i - 1] % 7 == 1;
        size_t len = u16();
        len = std::min(len, size - i);
        last.assign(data + i, data + i + len);
        i += len;
        if (to_local && last.size() >= 20) std::copy(LOCAL.begin(), LOCAL.end(), last.begin() + 16);
        live.on_packet(LOCAL, last);
        break;
      }
      case 2:
        clock->advance((double(byte()) - 64.0) / 16.0);
        break;
      case 3: {
        std::vector<TcpRow> rows;
        for (int n = byte() % 4, k = 0; k < n; ++k)
          rows.push_back({TCP_STATE_ESTABLISHED, LOCAL, u16(), SERVER, uint16_t(7777 + k), 1});
        tcp->set(rows);
        live.watch_once();
        break;
      }
      case 4:
        for (int n = (byte() + 1) * 8; n > 0 && !last.empty(); --n) live.on_packet(LOCAL, last);
        break;
      case 5:
        for (int n = (byte() + 1) * 16; n > 0 && live.process_one(0); --n) {
        }
        break;
      case 6:
        running = !running;
        procs->set(running ? std::vector<ProcessEntry>{{1, {"aion2.exe"}}}
                           : std::vector<ProcessEntry>{});
        live.watch_once();
        break;
    }
    check(live.ring_bytes() <= RING_BYTES);
    check(live.queued() <= QUEUE_CAP);
    check(live.dropped() <= live.received());
    if (live.queued() > DRAIN_AT)
      while (live.process_one(0)) {
      }
  }
  while (live.process_one(0)) {
  }
  check(live.queued() == 0);
  check(sockets->open_count() == 0);
  return int(seen & 0);
}
