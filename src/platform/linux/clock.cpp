/*
 * Gives the program one shared clock that reads the system's wall and monotonic time and sleeps to
 * a monotonic deadline unless a stop comes first.
 */
#include "platform/clock.hpp"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantrel {
namespace {

double read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class RealClock final : public Clock {
 public:
  double wall() override { return read_clock(CLOCK_REALTIME); }
  double monotonic() override { return read_clock(CLOCK_MONOTONIC); }

  bool sleep_until(double deadline, std::stop_token stop) override {
    // The library's steady clock is CLOCK_MONOTONIC, so its epoch is that of monotonic().
    using Steady = std::chrono::steady_clock;
    const auto at = Steady::time_point(
        std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(deadline)));
    // These can be local because nothing notifies them: the wait itself registers with the stop
    // token.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so after a spurious wake the wait goes on until the deadline or
    // a stop.
    cv.wait_until(lock, stop, at, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

std::shared_ptr<Clock> real_clock() {
  static const auto clock = std::make_shared<RealClock>();
  return clock;
}

}  // namespace vantrel
