#include "modes/replay.hpp"

#include <algorithm>

#include "capture/pcap.hpp"
#include "modes/batch_queue.hpp"
#include "platform/thread.hpp"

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

namespace {

// Reads the file into the pipeline, filling the batch `next` gives and handing each full one,
// the one before a pacing sleep (urgent: nothing follows soon) and the last one back to `next`
// for the following. Ends when
// `next` gives nothing, at a stop, or at the end of the file (true then).
template <class Next>
bool read_into(const std::string& path, Pipeline& pipeline, EventBatch* batch, Next&& next,
               bool realtime, ReplayProgress* progress, Clock& clock, std::stop_token stop) {
  const double start = clock.monotonic();
  bool first = true;
  double origin = 0;
  bool held = false;  // the batch has packets not handed on yet
  auto reader = read_pcap(path);
  PcapPacket pkt;
  while (!stop.stop_requested() && reader.next(pkt)) {
    if (realtime) {
      if (first) origin = pkt.ts;
      first = false;
      double wait = (pkt.ts - origin) - (clock.monotonic() - start);
      if (wait > 0) {
        if (held) {
          if (!(batch = next(*batch, true))) return false;
          held = false;
        }
        if (!clock.sleep_for(std::min(wait, MAX_REPLAY_SLEEP), stop)) return false;
      }
    }
    pipeline.process(pkt.data, pkt.ts, *batch);
    held = true;
    if (progress) progress->last_ts.store(pkt.ts);
    if (batch->size() >= BATCH_EVENTS) {
      if (!(batch = next(*batch, false))) return false;
      held = false;
    }
  }
  if (stop.stop_requested()) return false;
  if (held && !next(*batch, true)) return false;
  return true;
}

}  // namespace

std::unique_ptr<Pipeline> replay_batches(const std::string& path, const BatchSink& sink,
                                         bool segments, Road road, bool realtime,
                                         ReplayProgress* progress, std::shared_ptr<Clock> clock,
                                         std::stop_token stop) {
  auto pipeline = std::make_unique<Pipeline>(EventSink{});
  if (road == Road::ONE_THREAD) {
    EventBatch batch(segments);
    const bool done = read_into(
        path, *pipeline, &batch,
        [&](EventBatch& full, bool) {
          sink(full);
          full.clear();
          return &full;
        },
        realtime, progress, *clock, stop);
    if (progress && done) progress->done.store(true);
    return pipeline;
  }

  BatchQueue queue(ROAD_BATCHES, segments);
  std::exception_ptr read_error;
  bool done = false;
  {
    std::jthread reading = start_thread("cozumleme", {}, [&](std::stop_token) {
      try {
        EventBatch* first = queue.free_batch();
        done = first && read_into(
                            path, *pipeline, first,
                            [&](EventBatch&, bool urgent) {
                              queue.push(urgent);
                              return queue.free_batch();
                            },
                            realtime, nullptr, *clock, stop);
      } catch (...) {
        read_error = std::current_exception();
      }
      queue.finish();
    });
    try {
      while (const EventBatch* b = queue.ready_batch()) {
        if (stop.stop_requested()) break;
        sink(*b);
        if (progress) progress->last_ts.store(b->last_ts);
        queue.pop();
      }
    } catch (...) {
      queue.quit();
      throw;
    }
    queue.quit();
  }
  if (read_error) std::rethrow_exception(read_error);
  if (progress && done && !stop.stop_requested()) progress->done.store(true);
  return pipeline;
}

void keep_time_after_end(double from, const std::function<void(double)>& advance,
                         std::shared_ptr<Clock> clock, std::stop_token stop) {
  const double start = clock->monotonic();
  while (clock->sleep_for(REPLAY_CLOCK_STEP, stop)) advance(from + (clock->monotonic() - start));
}

}  // namespace vantrel
