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

inline constexpr double REPLAY_CLOCK_STEP = 0.25;

// After the last packet the recording's time goes on from `from` at the pace of `clock`'s
// monotonic time: every REPLAY_CLOCK_STEP seconds `advance` gets the new time, until `stop`. So
// notes expire, idle fights end and the overlay fades as they would have in the game.
void keep_time_after_end(double from, const std::function<void(double)>& advance,
                         std::shared_ptr<Clock> clock, std::stop_token stop);

}  // namespace vantrel
