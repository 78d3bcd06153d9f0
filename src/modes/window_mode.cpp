#include "modes/window_mode.hpp"

#include <signal.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "capture/live.hpp"
#include "combat/gamedata.hpp"
#include "hub/app.hpp"
#include "modes/live_mode.hpp"
#include "modes/replay.hpp"
#include "modes/replay_mode.hpp"
#include "outputs/obs_server.hpp"
#include "platform/platform.hpp"
#include "platform/thread.hpp"
#include "shell/i18n.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "ui/native.hpp"
#include "ui/overlay.hpp"

namespace vantrel {

namespace {

// The interrupt and termination signals, taken by a watcher thread that closes the overlay on
// the interface thread, so Ctrl+C and SIGTERM end the run like the close button.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // Blocked before any other thread starts, so every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  // The watcher holds the overlay: its owner keeps it in a scope inside the overlay's, so the
  // thread has ended before the overlay dies. A signal after that waits unanswered.
  std::jthread watch(Overlay& overlay, const LogFn& log) {
    return start_thread("sinyal", log, [this, &overlay](std::stop_token stop) {
      timespec step{0, 200'000'000};
      while (!stop.stop_requested()) {
        int sig = sigtimedwait(&set_, nullptr, &step);
        if (sig == SIGINT || sig == SIGTERM) {
          overlay.request_close();
          return;
        }
      }
    });
  }

 private:
  sigset_t set_;
};

OverlayConfig overlay_config(const std::filesystem::path& dir, LogFn log,
                             std::shared_ptr<Clock> clock) {
  OverlayConfig cfg;
  cfg.settings_path = dir / "ayarlar.json";
  cfg.log = std::move(log);
  cfg.clock = std::move(clock);
  return cfg;
}

// The language the user chose, read (never written) from the settings file, so a refusal to
// start speaks it too.
void use_saved_language(const std::filesystem::path& settings_path) {
  std::error_code ec;
  // Only a plain file of sane size: a pipe or a device could block the start forever.
  if (!std::filesystem::is_regular_file(settings_path, ec)) return;
  auto size = std::filesystem::file_size(settings_path, ec);
  if (ec || size > (1u << 20)) return;
  std::ifstream in(settings_path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  set_lang(read_overlay_settings(parse_settings(text)).lang);
}

// The streaming pages' server on the hub's state; nothing when its port is taken (logged).
std::unique_ptr<obs_server::Server> start_obs(Hub& hub, const LogFn& log) {
  return obs_server::start(
      [&hub](ViewKind view) {
        return hub.state(view == ViewKind::AREA ? View::area_total() : View::live()).to_json();
      },
      obs_server::PORT, log);
}

}  // namespace

std::optional<std::string> no_display_line() {
  DisplayCheck d = check_display();
  if (d.state == DisplayCheck::State::usable) return std::nullopt;
  use_saved_language(program_dir() / "ayarlar.json");
  if (d.state == DisplayCheck::State::unreachable)
    return t("st_display_unreachable", {{"d", d.display}});
  return t("st_no_display");
}

namespace {

// Every window mode starts here: without a display it says so and ends before anything is made.
bool refuse_without_display() {
  auto line = no_display_line();
  if (!line) return false;
  std::fprintf(stderr, "%s\n", line->c_str());
  return true;
}

}  // namespace

int replay_window_mode(const Options& o, int argc, char** argv) {
  if (refuse_without_display()) return 1;
  const auto dir = program_dir();
  const auto clock = real_clock();
  LogFn log = make_logger((dir / "vantrel.log").string(), clock);
  log(data_dir_line());
  const std::string file = *o.replay_path;
  const auto root = replay_root(dir);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);

  StopSignals signals;
  Hub hub(root, log, /*live=*/false, !o.silent, clock);
  hub.start();
  // Declared after the hub: stopped before it.
  std::unique_ptr<obs_server::Server> obs = start_obs(hub, log);

  // Declared after the hub: stopped and joined before it.
  ReplayWorker worker(hub, file, o.fast, log, clock);
  {
    QApplication app(argc, argv);
    OverlayConfig cfg = overlay_config(dir, log, clock);
    cfg.status = [&worker] { return worker.status(); };
    cfg.title_suffix = "  ·  " + std::filesystem::path(file).filename().string();
    Overlay overlay(hub, cfg);
    std::jthread watcher = signals.watch(overlay, log);
    overlay.run();
  }
  worker.stop();
  obs.reset();
  hub.stop();
  return 0;
}

int live_window_mode(const Options& o, const std::vector<std::string>& args, int argc,
                     char** argv) {
  if (refuse_without_display()) return 1;
  int status = 0;
  auto live = start_live(args, status);
  if (!live) return status;
  StopSignals signals;
  LiveSession session(*live, o);
  session.start();
  Hub& hub = session.hub();
  // Stopped before the session ends.
  std::unique_ptr<obs_server::Server> obs = start_obs(hub, live->log);
  {
    QApplication app(argc, argv);
    OverlayConfig cfg = overlay_config(live->dir, live->log, live->clock);
    LiveCapture& capture = session.capture();
    cfg.status = [&capture] { return capture.status(); };
    cfg.server_ip = [&capture] { return capture.server_ip(); };
    cfg.local_ip = [&capture] { return capture.local_ip(); };
    Overlay overlay(hub, cfg);
    // After the overlay, so its thread has ended before the overlay it asks goes.
    std::unique_ptr<MarkerHotkey> marker;
    if (auto recording = session.recording()) {
      marker = std::make_unique<MarkerHotkey>(
          marker_path(*recording),
          [&overlay](int64_t n, double ts) { return overlay.request_mark(n, ts); }, live->log,
          [&hub](const std::string& key) {
            hub.note(t("mk_ready", {{"k", key}}));
          });
      overlay.attach_marker(marker.get());
    }
    std::jthread watcher = signals.watch(overlay, live->log);
    overlay.run();
  }
  obs.reset();
  session.finish();
  return 0;
}

}  // namespace vantrel
