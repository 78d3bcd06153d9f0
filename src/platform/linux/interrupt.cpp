/*
 * Turns SIGINT and SIGTERM into something a loop can wait for: the constructor blocks both in the
 * calling thread, and threads it starts later inherit that, so they stay pending until wait takes
 * one.
 */
#include "platform/interrupt.hpp"

#include <signal.h>

#include <cmath>

namespace vantrel {

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

StopRequests::StopRequests() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopRequests::~StopRequests() = default;

bool StopRequests::wait(double seconds) {
  sigset_t set = stop_signals();
  const double whole = std::floor(seconds);
  // 2.25 seconds becomes 2 s and 250000000 ns.
  timespec step{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
  const int sig = sigtimedwait(&set, nullptr, &step);
  return sig == SIGINT || sig == SIGTERM;
}

}  // namespace vantrel
