#include "modes/replay.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/pcap.hpp"

namespace vantrel {

namespace {

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ReplayClock ReplayClock::real() {
  return {steady_seconds,
          [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }};
}

ReplayClock ReplayClock::real(std::stop_token stop) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable_any cv;
  };
  auto w = std::make_shared<Waiter>();
  return {steady_seconds, [w, stop](double s) {
            std::unique_lock lock(w->mu);
            w->cv.wait_for(lock, stop, std::chrono::duration<double>(s), [] { return false; });
          }};
}

std::unique_ptr<Pipeline> replay(const std::string& path, EventSink on_event,
                                 SegmentSink on_segment, bool realtime, ReplayProgress* progress,
                                 const ReplayClock& clock, std::stop_token stop) {
  auto pipeline = std::make_unique<Pipeline>(std::move(on_event), nullptr, std::move(on_segment));
  const double start = clock.monotonic();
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
      double wait = (pkt.ts - origin) - (clock.monotonic() - start);
      if (wait > 0) clock.sleep_for(std::min(wait, MAX_REPLAY_SLEEP));
      if (stop.stop_requested()) break;
    }
    pipeline->process(pkt.data, pkt.ts);
    if (progress) progress->last_ts.store(pkt.ts);
  }
  if (progress && !stop.stop_requested()) progress->done.store(true);
  return pipeline;
}

void keep_time_after_end(double from, const std::function<void(double)>& advance,
                         const ReplayClock& clock, std::stop_token stop) {
  const double start = clock.monotonic();
  while (!stop.stop_requested()) {
    clock.sleep_for(REPLAY_CLOCK_STEP);
    if (stop.stop_requested()) break;
    advance(from + (clock.monotonic() - start));
  }
}

}  // namespace vantrel
