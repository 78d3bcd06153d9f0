#pragma once
// Feeding a capture file through a fresh pipeline into a consumer (the bare meter in report
// mode, the hub in replay mode), paced to the recording's timeline or as fast as possible, and
// the recording's time going on once the file is exhausted.

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "capture/pipeline.hpp"
#include "platform/clock.hpp"

namespace vantrel {

inline constexpr double MAX_REPLAY_SLEEP = 5.0;

// What a running replay tells the other threads.
struct ReplayProgress {
  std::atomic<bool> done{false};   // the file is exhausted
  std::atomic<double> last_ts{0};  // capture time of the latest packet read
};

// Throws CaptureFileError when the file cannot be read or is not a capture file. The pacing
// sleeps on `clock`'s monotonic time. A requested `stop` ends the replay after the current
// packet, without `done`.
std::unique_ptr<Pipeline> replay(const std::string& path, EventSink on_event,
                                 SegmentSink on_segment, bool realtime,
                                 ReplayProgress* progress = nullptr,
                                 std::shared_ptr<Clock> clock = real_clock(),
                                 std::stop_token stop = {});

// The road of a file's events to the consumer: on the reading thread itself, or in two stages,
// reading and decoding on a thread of their own ("cozumleme") while the calling thread consumes,
// joined by a bounded queue of batches. Both hand the consumer the same events and segment notes
// in the same order; two stages run a file at the speed of the slower stage.
enum class Road { ONE_THREAD, TWO_STAGE };
// A batch is handed on once it holds this many events, before a pacing sleep, and at the end.
// Small enough that the batches going round stay in the cache the two threads share.
inline constexpr size_t BATCH_EVENTS = 256;
// Batches between the two stages: enough that neither waits on the other's short stalls, and
// that they wake each other seldom.
inline constexpr size_t ROAD_BATCHES = 16;
// Gets each batch in file order; the batch is valid only during the call.
using BatchSink = std::function<void(const EventBatch&)>;

// `replay` by batches. `segments`: the batches carry segment notes. An error of the file or of
// `sink` reaches the caller once both stages have ended.
std::unique_ptr<Pipeline> replay_batches(const std::string& path, const BatchSink& sink,
                                         bool segments, Road road, bool realtime,
                                         ReplayProgress* progress = nullptr,
                                         std::shared_ptr<Clock> clock = real_clock(),
                                         std::stop_token stop = {});

inline constexpr double REPLAY_CLOCK_STEP = 0.25;

// After the last packet the recording's time goes on from `from` at the pace of `clock`'s
// monotonic time: every REPLAY_CLOCK_STEP seconds `advance` gets the new time, until `stop`. So
// notes expire, idle fights end and the overlay fades as they would have in the game.
void keep_time_after_end(double from, const std::function<void(double)>& advance,
                         std::shared_ptr<Clock> clock, std::stop_token stop);

}  // namespace vantrel
