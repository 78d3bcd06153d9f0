#include "platform/fake/clock.hpp"

#include <chrono>
#include <thread>

namespace vantrel {

double FakeClock::wall() {
  std::lock_guard lock(mu_);
  return wall_;
}

double FakeClock::monotonic() {
  std::lock_guard lock(mu_);
  return mono_;
}

bool FakeClock::sleep_until(double deadline, std::stop_token stop) {
  std::function<void(size_t, double)> hook;
  size_t n;
  double seconds;
  {
    std::lock_guard lock(mu_);
    seconds = deadline - mono_;
    sleeps_.push_back(seconds);
    n = sleeps_.size();
    hook = hook_;
  }
  cv_.notify_all();
  if (hook) hook(n, seconds);
  std::unique_lock lock(mu_);
  if (mode_ == Sleeps::BLOCK) {
    // Woken by every move of the clock; a move made before this wait began is seen here too.
    cv_.wait(lock, stop, [&] { return mono_ >= deadline; });
  } else if (!stop.stop_requested() && deadline > mono_) {
    wall_ += deadline - mono_;
    mono_ = deadline;
    lock.unlock();
    // A loop that paces itself on this clock spins; let the threads that watch it run.
    std::this_thread::yield();
  }
  return !stop.stop_requested();
}

void FakeClock::advance(double seconds) {
  {
    std::lock_guard lock(mu_);
    wall_ += seconds;
    if (seconds > 0) mono_ += seconds;
  }
  cv_.notify_all();
}

void FakeClock::set_wall(double wall) {
  std::lock_guard lock(mu_);
  wall_ = wall;
}

void FakeClock::on_sleep(std::function<void(size_t, double)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

std::vector<double> FakeClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

bool FakeClock::wait_for_sleeps(size_t n, double limit_s) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::duration<double>(limit_s),
                      [&] { return sleeps_.size() >= n; });
}

}  // namespace vantrel
