/*
 * Stamps messages with local time and writes them to standard output and a log file.
 */
#include "shell/log.hpp"

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

namespace vantrel {

std::string log_line(double unix_time, std::string_view message) {
  std::time_t secs = static_cast<std::time_t>(unix_time);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line(stamp, n);
  line += "  ";
  line += message;
  return line;
}

LogFn make_logger(std::string path, std::shared_ptr<Clock> clock) {
  // Shared ownership lets copies of the returned function use the same mutex.
  auto mu = std::make_shared<std::mutex>();
  return [path = std::move(path), mu, clock = std::move(clock)](std::string_view message) {
    std::string line = log_line(clock->wall(), message);
    line += '\n';
    std::lock_guard lock(*mu);  // lines from several threads must not interleave
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    // Append mode creates a missing file; when opening fails, the line has already reached
    // standard output.
    if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  };
}

}  // namespace vantrel
