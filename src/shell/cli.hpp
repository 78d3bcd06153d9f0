#pragma once
// The command line: mode options and their help texts, usage and exit status 2 on errors.

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// What the command line asked for; the flag of each field is in the command-line table.
struct Options {
  bool record = false;                     // --kaydet: write the raw traffic to a capture file
  bool console = false;                    // --konsol: no window, events on the console
  std::optional<std::string> replay_path;  // --oynat FILE: replay a capture in the window
  bool fast = false;                       // --hizli: replay without waiting
  std::optional<std::string> report_path;  // --rapor FILE: print a capture's fight summary
  bool silent = false;                     // --sessiz: no spoken alerts
};

struct ParseResult {
  std::optional<Options> options;  // nothing: the program ends with `exit_code`
  int exit_code = 0;
};

// Parses argv; prints help (status 0) or usage and the error (status 2) itself.
ParseResult parse_command_line(int argc, const char* const* argv);

}  // namespace vantrel
