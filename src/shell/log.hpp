#pragma once
// The program's one log function: local time, two spaces, the message; to standard output and
// appended to the log file. Write failures are ignored so logging can never stop the meter.

#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/log.hpp"

namespace vantrel {

// "%Y-%m-%d %H:%M:%S  message" for the given Unix time (local time).
std::string log_line(double unix_time, std::string_view message);

// A log function writing to stdout and appending to `path` (opened and closed per line), each
// line stamped with the wall time of `clock`.
LogFn make_logger(std::string path, std::shared_ptr<Clock> clock = real_clock());

}  // namespace vantrel
