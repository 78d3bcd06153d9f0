#pragma once
// The command line: mode options and their help texts, usage and exit status 2 on errors.

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct Options {
  bool kaydet = false;
  bool konsol = false;
  std::optional<std::string> oynat;
  bool hizli = false;
  std::optional<std::string> rapor;
  bool sessiz = false;
};

struct ParseResult {
  std::optional<Options> options;  // nothing: the program ends with `exit_code`
  int exit_code = 0;
};

// Parses argv; prints help (status 0) or usage and the error (status 2) itself.
ParseResult parse_command_line(int argc, const char* const* argv);

}  // namespace vantrel
