#include "modes/replay.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "capture/pcap.hpp"

namespace vantrel {

ReplayClock ReplayClock::real() {
  return {[] {
            using namespace std::chrono;
            return duration<double>(steady_clock::now().time_since_epoch()).count();
          },
          [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }};
}

std::unique_ptr<Pipeline> replay(const std::string& path, EventSink on_event,
                                 SegmentSink on_segment, bool realtime, std::atomic<bool>* done,
                                 const ReplayClock& clock) {
  auto pipeline = std::make_unique<Pipeline>(std::move(on_event), nullptr, std::move(on_segment));
  const double start = clock.monotonic();
  bool first = true;
  double origin = 0;
  auto reader = read_pcap(path);
  PcapPacket pkt;
  while (reader.next(pkt)) {
    if (realtime) {
      if (first) origin = pkt.ts;
      first = false;
      // The schedule is never shifted: after a long silence each packet sleeps up to the cap
      // again until the replay has caught up with the recording's own timeline.
      double wait = (pkt.ts - origin) - (clock.monotonic() - start);
      if (wait > 0) clock.sleep_for(std::min(wait, MAX_REPLAY_SLEEP));
    }
    pipeline->process(pkt.data, pkt.ts);
  }
  if (done) done->store(true);
  return pipeline;
}

}  // namespace vantrel
