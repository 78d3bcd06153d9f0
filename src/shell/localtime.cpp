/*
 * Formats a Unix time as local text through localtime_r and strftime.
 */
#include "shell/localtime.hpp"

#include <cmath>
#include <ctime>

namespace vantrel {

std::string local_time_text(double unix_seconds, const char* pattern) {
  if (!std::isfinite(unix_seconds) || std::fabs(unix_seconds) > 1e15) return {};
  // Floor instead of truncation, so -0.5 falls in second -1, not in second 0.
  const auto secs = static_cast<std::time_t>(std::floor(unix_seconds));
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return {};
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace vantrel
