#pragma once
// Local time as text, for dates kept in stores and shown to the user.

#include <string>

namespace vantrel {

// `unix_seconds` in the local time zone, formatted with a strftime pattern; empty when the time
// cannot be represented.
std::string local_time_text(double unix_seconds, const char* pattern);

}  // namespace vantrel
