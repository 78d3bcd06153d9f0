#pragma once
// Time for every component: wall time, a monotonic time and a sleep that a stop cuts short. Each
// component is handed the clock it reads, so tests drive time by hand and never sleep.

#include <memory>
#include <stop_token>

namespace vantrel {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the Unix epoch, fractional. Jumps when the system time is set.
  virtual double wall() = 0;
  // Seconds from an arbitrary start (boot on Linux); never jumps, never goes back.
  virtual double monotonic() = 0;
  // Waits until monotonic() reaches `deadline` or `stop` is requested, whichever comes first.
  // False when a stop was requested (the wait was cut short or never began), else true.
  virtual bool sleep_until(double deadline, std::stop_token stop = {}) = 0;

  bool sleep_for(double seconds, std::stop_token stop = {}) {
    return sleep_until(monotonic() + seconds, std::move(stop));
  }
  // The monotonic time in milliseconds: the counter the game client stamps its pings with.
  double monotonic_ms() { return monotonic() * 1000.0; }
};

// The system's clock; one object shared by the whole process.
std::shared_ptr<Clock> real_clock();

}  // namespace vantrel
