#include "modes/replay.hpp"

#include <algorithm>

#include "capture/pcap.hpp"

namespace vantrel {

std::unique_ptr<Pipeline> replay(const std::string& path, EventSink on_event,
                                 SegmentSink on_segment, bool realtime, ReplayProgress* progress,
                                 std::shared_ptr<Clock> clock, std::stop_token stop) {
  auto pipeline = std::make_unique<Pipeline>(std::move(on_event), nullptr, std::move(on_segment));
  const double start = clock->monotonic();
  bool first = true;
  double origin = 0;
  auto reader = read_pcap(path);
  PcapPacket pkt;
  while (!stop.stop_requested() && reader.next(pkt)) {
    if (realtime) {
      if (first) origin = pkt.ts;
      first = false;
      // The schedule is never shifted: after a long silence each packet sleeps up to the cap
      // again until the replay has caught up with the recording's own timeline.
      double wait = (pkt.ts - origin) - (clock->monotonic() - start);
      if (wait > 0 && !clock->sleep_for(std::min(wait, MAX_REPLAY_SLEEP), stop)) break;
    }
    pipeline->process(pkt.data, pkt.ts);
    if (progress) progress->last_ts.store(pkt.ts);
  }
  if (progress && !stop.stop_requested()) progress->done.store(true);
  return pipeline;
}

void keep_time_after_end(double from, const std::function<void(double)>& advance,
                         std::shared_ptr<Clock> clock, std::stop_token stop) {
  const double start = clock->monotonic();
  while (clock->sleep_for(REPLAY_CLOCK_STEP, stop)) advance(from + (clock->monotonic() - start));
}

}  // namespace vantrel
