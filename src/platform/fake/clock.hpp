#pragma once
// A clock that moves only when told. Its sleeps either block until the test moves the clock to
// their deadline (or a stop comes), or, when built to advance, move the clock there at once, so
// a loop that paces itself runs as fast as it can. Nothing here waits on real time except the
// test's own wait for a sleeper, which has a generous limit.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"

namespace vantrel {

class FakeClock final : public Clock {
 public:
  enum class Sleeps { BLOCK, ADVANCE };
  explicit FakeClock(double wall = 1'700'000'000.0, double mono = 1000.0,
                     Sleeps sleeps = Sleeps::BLOCK)
      : wall_(wall), mono_(mono), mode_(sleeps) {}

  double wall() override;
  double monotonic() override;
  bool sleep_until(double deadline, std::stop_token stop = {}) override;

  // Moves both clocks on and wakes the sleeps whose deadline has come. A negative move sets the
  // wall clock back and leaves the monotonic one where it is.
  void advance(double seconds);
  // The wall clock jumps to `wall`, the monotonic one stays.
  void set_wall(double wall);

  // Called on the sleeping thread as each sleep begins, with its number (1 for the first) and
  // its length; a stop requested from here cuts that sleep short.
  void on_sleep(std::function<void(size_t n, double seconds)> hook);
  // The length of every sleep begun so far, in order.
  std::vector<double> sleeps() const;
  // Waits until `n` sleeps have begun, so that a move of the clock made after it reaches the n-th;
  // false when they did not begin within `limit_s` seconds of real time.
  bool wait_for_sleeps(size_t n, double limit_s = 30.0) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  double wall_, mono_;
  const Sleeps mode_;
  std::vector<double> sleeps_;
  std::function<void(size_t, double)> hook_;
};

}  // namespace vantrel
