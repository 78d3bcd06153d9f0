#pragma once
// Waiting for a condition in tests: a generous limit, never a single look.

#include <chrono>
#include <functional>
#include <thread>

namespace vantrel::test {

// Waits for `cond`, at most `seconds`, running `between` (the toolkit's events, say) meanwhile.
inline bool eventually(const std::function<bool()>& cond, const std::function<void()>& between = {},
                       double seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    if (between) between();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vantrel::test
