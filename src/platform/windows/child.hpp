#pragma once
// The Windows command line of an argument list.

#include <string>
#include <vector>

namespace vantrel {

// The words joined into one command line that the Microsoft C runtime of the child splits back
// into exactly these words (quotes and backslashes escaped where needed).
std::string quote_command_line(const std::vector<std::string>& argv);

}  // namespace vantrel
