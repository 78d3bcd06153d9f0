// Entry point: parses the command line and runs one of the modes.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "capture/pcap.hpp"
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
  vantrel::Meter meter;
  std::unique_ptr<vantrel::Pipeline> pipeline;
  try {
    pipeline = vantrel::replay(
        path, [&](const vantrel::Event& e, double ts) { meter.on_event(e, ts); }, {}, false);
  } catch (const vantrel::CaptureFileError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  print(vantrel::report_text(meter));
  print("çerçeve: " + vantrel::format_counters(pipeline->stats()) + "\n");
  return 0;
}

int fast_replay_mode(const std::string& path, bool voice) {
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
  auto parsed = vantrel::parse_command_line(argc, argv);
  if (!parsed.options) return parsed.exit_code;
  const vantrel::Options& o = *parsed.options;
  if (o.rapor) return report_mode(*o.rapor);
  // Without a display there is no window to replay into: the fast replay then prints the hub's
  // final state instead, which is what scripts and checks on headless machines want.
  if (o.oynat && o.hizli && vantrel::no_display_line())
    return fast_replay_mode(*o.oynat, !o.sessiz);
  if (o.oynat) return vantrel::replay_window_mode(o, argc, argv);
  if (o.konsol) return vantrel::console_mode(o, {argv + 1, argv + argc});
  return vantrel::live_window_mode(o, {argv + 1, argv + argc}, argc, argv);
}
