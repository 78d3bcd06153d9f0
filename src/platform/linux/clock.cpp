#include <time.h>

#include "platform/platform.hpp"

namespace vantrel {

namespace {
double read_clock(clockid_t id, double scale) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) * scale + static_cast<double>(ts.tv_nsec) * scale / 1e9;
}
}  // namespace

double monotonic_ms() { return read_clock(CLOCK_MONOTONIC, 1000.0); }

double wall_seconds() { return read_clock(CLOCK_REALTIME, 1.0); }

}  // namespace vantrel
