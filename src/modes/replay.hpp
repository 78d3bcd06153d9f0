#pragma once
// Feeding a capture file through a fresh pipeline into a consumer (the bare meter in report
// mode, the hub in replay mode), paced to the recording's timeline or as fast as possible.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "capture/pipeline.hpp"

namespace vantrel {

// The clock and sleep the pacing uses; tests pass their own so nothing sleeps.
struct ReplayClock {
  std::function<double()> monotonic;      // seconds
  std::function<void(double)> sleep_for;  // seconds
  static ReplayClock real();
};

inline constexpr double MAX_REPLAY_SLEEP = 5.0;

// Throws CaptureFileError when the file cannot be read or is not a capture file.
std::unique_ptr<Pipeline> replay(const std::string& path, EventSink on_event,
                                 SegmentSink on_segment, bool realtime,
                                 std::atomic<bool>* done = nullptr,
                                 const ReplayClock& clock = ReplayClock::real());

}  // namespace vantrel
