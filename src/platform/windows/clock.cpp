#include "platform/clock.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantrel {

namespace {

// 100 ns intervals between 1601-01-01 and the Unix epoch.
constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ULL;

double perf_seconds() {
  static const LONGLONG freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart / freq) +
         static_cast<double>(now.QuadPart % freq) / static_cast<double>(freq);
}

class RealClock final : public Clock {
 public:
  double wall() override {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const uint64_t t = (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<double>(t - FILETIME_UNIX_EPOCH) / 1e7;
  }
  // The performance counter: the counter the game stamps its pings with on this system.
  double monotonic() override { return perf_seconds(); }
  bool sleep_until(double deadline, std::stop_token stop) override {
    // The library's steady clock need not share the counter's epoch: wait for the difference.
    const double left = deadline - monotonic();
    const auto at = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(left > 0 ? left : 0));
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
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
