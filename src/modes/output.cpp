/*
 * Sends bytes to standard output and flushes, ignoring both results.
 */
#include "modes/output.hpp"

#include <cstdio>

namespace vantrel {

void write_out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace vantrel
