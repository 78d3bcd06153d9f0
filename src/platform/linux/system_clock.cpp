/*
 * Gives time in seconds as doubles: wall time, which can jump when the clock is set, and monotonic
 * time for measuring intervals, through one shared instance.
 */
#include <chrono>

#include "platform/platform.hpp"

namespace vantrel {
namespace {

class SystemClock final : public Clock {
 public:
  double wall() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  double monotonic() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace vantrel
