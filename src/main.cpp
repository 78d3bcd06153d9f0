// Entry point: parses the command line and hands over to a mode.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#endif

#include <string>
#include <vector>

#include "modes/live_mode.hpp"
#include "modes/replay_mode.hpp"
#include "modes/report.hpp"
#include "modes/window_mode.hpp"
#include "shell/cli.hpp"

int main(int argc, char** argv) {
  // A closed output pipe (`--rapor FILE | head`) must fail the write, not end the program. A
  // handler rather than SIG_IGN: an ignored signal would stay ignored in the programs it starts.
  // Windows has no such signal: there the write just fails. Its runtime would turn every "\n"
  // into "\r\n"; the output is the same bytes on every system.
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  struct sigaction pipe_closed {};
  pipe_closed.sa_handler = [](int) {};
  pipe_closed.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &pipe_closed, nullptr);
#endif
  auto parsed = vantrel::parse_command_line(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  const vantrel::Options& o = *parsed.options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (o.report_path) return vantrel::report_mode(*o.report_path);
  if (o.replay_path) {
    // Without a display there is no window to replay into: the fast replay then prints the hub's
    // final state instead, which is what scripts and checks on headless machines want.
    if (o.fast && vantrel::no_display_line())
      return vantrel::fast_replay_mode(*o.replay_path, !o.silent);
    return vantrel::replay_window_mode(o, argc, argv);
  }
  if (o.console) return vantrel::console_mode(o, args);
  return vantrel::live_window_mode(o, args, argc, argv);
}
