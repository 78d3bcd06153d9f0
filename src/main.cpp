// Entry point: parses the command line and runs one of the modes.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "capture/pcap.hpp"
#include "combat/gamedata.hpp"
#include "combat/meter.hpp"
#include "modes/live_mode.hpp"
#include "modes/replay.hpp"
#include "modes/replay_mode.hpp"
#include "modes/report.hpp"
#include "modes/window_mode.hpp"
#include "platform/platform.hpp"
#include "protocol/wire.hpp"
#include "shell/cli.hpp"
#include "shell/log.hpp"

namespace {

void print(const std::string& s) {
  // Output may be closed (a windowed start, a closed pipe): printing must never fail the run.
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

int report_mode(const std::string& path) {
  std::fprintf(stderr, "%s\n", vantrel::data_dir_line().c_str());
  vantrel::Meter meter;
  vantrel::ReportCollector report(meter);
  std::unique_ptr<vantrel::Pipeline> pipeline;
  try {
    pipeline = vantrel::replay(
        path, [&](const vantrel::Event& e, double ts) { meter.on_event(e, ts); }, {}, false);
  } catch (const vantrel::CaptureFileError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  print(report.text());
  print("çerçeve: " + vantrel::format_counters(pipeline->stats()) + "\n");
  return 0;
}

int fast_replay_mode(const std::string& path, bool voice) {
  // Standard output carries the state document alone.
  std::fprintf(stderr, "%s\n", vantrel::data_dir_line().c_str());
  const auto dir = vantrel::program_dir();
  nlohmann::ordered_json state;
  try {
    state = vantrel::replay_state(path, vantrel::replay_root(dir), voice,
                                  vantrel::make_logger((dir / "vantrel.log").string()));
  } catch (const vantrel::CaptureFileError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  } catch (const std::filesystem::filesystem_error& e) {
    // The replay folder cannot be made.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  print(state.dump(2) + "\n");
  return 0;
}

}  // namespace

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
  if (o.rapor) return report_mode(*o.rapor);
  // Without a display there is no window to replay into: the fast replay then prints the hub's
  // final state instead, which is what scripts and checks on headless machines want.
  if (o.oynat && o.hizli && vantrel::no_display_line())
    return fast_replay_mode(*o.oynat, !o.sessiz);
  // A window mode without a display ends before anything is made, the log included.
  if (o.oynat || !o.konsol) {
    if (auto line = vantrel::no_display_line()) {
      std::fprintf(stderr, "%s\n", line->c_str());
      return 1;
    }
  }
  // The elevated copy of a relaunch gives up root before a live mode makes any file.
  if (!o.oynat) {
    if (auto end = vantrel::drop_elevated_start()) return *end;
  }
  vantrel::make_logger((vantrel::program_dir() / "vantrel.log").string())(vantrel::data_dir_line());
  if (o.oynat) return vantrel::replay_window_mode(o, argc, argv);
  if (o.konsol) return vantrel::console_mode(o, {argv + 1, argv + argc});
  return vantrel::live_window_mode(o, {argv + 1, argv + argc}, argc, argv);
}
