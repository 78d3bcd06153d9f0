#include "modes/window_mode.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/live.hpp"
#include "capture/pcap.hpp"
#include "hub/app.hpp"
#include "modes/live_mode.hpp"
#include "modes/replay.hpp"
#include "modes/replay_mode.hpp"
#include "platform/platform.hpp"
#include "protocol/wire.hpp"
#include "shell/log.hpp"
#include "ui/overlay.hpp"

namespace vantrel {

namespace {

// The interrupt and termination signals, taken by one watcher thread that closes the overlay
// on the interface thread, so Ctrl+C and SIGTERM end the run like the close button.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    // Blocked before any other thread starts, so every thread inherits the mask.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  void watch(Overlay& overlay) {
    thread_ = std::jthread([this, &overlay](std::stop_token stop) {
      timespec step{0, 200'000'000};
      while (!stop.stop_requested()) {
        int sig = sigtimedwait(&set_, nullptr, &step);
        if (sig == SIGINT || sig == SIGTERM) {
          QMetaObject::invokeMethod(
              &overlay, [&overlay] { overlay.close_overlay(); }, Qt::QueuedConnection);
          return;
        }
      }
    });
  }

 private:
  sigset_t set_;
  std::jthread thread_;
};

OverlayConfig overlay_config(const std::filesystem::path& dir, LogFn log) {
  OverlayConfig cfg;
  cfg.settings_path = dir / "ayarlar.json";
  cfg.log = std::move(log);
  return cfg;
}

// The replay's pacing, cut short once the window has closed: a stopped replay reads the rest
// of the file without waiting and hands nothing on.
struct StoppableReplay {
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;

  ReplayClock clock() {
    ReplayClock c = ReplayClock::real();
    c.sleep_for = [this](double s) {
      std::unique_lock lock(mu);
      cv.wait_for(lock, std::chrono::duration<double>(s), [this] { return stop.load(); });
    };
    return c;
  }
  void request_stop() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
  }
};

}  // namespace

int replay_window_mode(const Options& o, int argc, char** argv) {
  const auto dir = program_dir();
  LogFn log = make_logger((dir / "vantrel.log").string());
  const std::string file = *o.oynat;
  const auto root = replay_root(dir);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);

  StopSignals signals;
  Hub hub(root, log, /*live=*/false, !o.sessiz);
  hub.start();

  std::atomic<bool> done{false};
  StoppableReplay pacing;
  std::jthread worker([&] {
    try {
      replay(
          file,
          [&](const Event& e, double ts) {
            if (!pacing.stop) hub.on_event(e, ts);
          },
          [&](const FlowKey& k, double ts, bool has_data, bool lost) {
            if (!pacing.stop) hub.on_segment(k, ts, has_data, lost);
          },
          /*realtime=*/!o.hizli, &done, pacing.clock());
    } catch (const std::exception& e) {
      // The overlay keeps showing the replay as running.
      std::fprintf(stderr, "%s\n", e.what());
    }
  });

  {
    QApplication app(argc, argv);
    OverlayConfig cfg = overlay_config(dir, log);
    cfg.status = [&done] { return std::string(done ? "st_replay_done" : "st_replay"); };
    cfg.title_suffix = "  ·  " + std::filesystem::path(file).filename().string();
    Overlay overlay(hub, cfg);
    signals.watch(overlay);
    overlay.run();
  }
  pacing.request_stop();
  worker.join();
  hub.stop();
  return 0;
}

int live_window_mode(const Options& o, const std::vector<std::string>& args, int argc,
                     char** argv) {
  const auto dir = program_dir();
  LogFn log = make_logger((dir / "vantrel.log").string());
  if (!is_admin()) {
    relaunch_as_admin(args, log);
    return 0;
  }
  StopSignals signals;
  ensure_firewall(log);

  std::unique_ptr<PcapWriter> recorder;
  if (o.kaydet) recorder = open_recording(dir, log);

  Hub hub(dir, log, /*live=*/true, !o.sessiz);
  LiveCapture capture([&hub](const Event& e, double ts) { hub.on_event(e, ts); }, recorder.get(),
                      log,
                      [&hub](const FlowKey& k, double ts, bool data, bool lost) {
                        hub.on_segment(k, ts, data, lost);
                      });
  capture.start();
  hub.start();
  log("Vantrel başladı");
  {
    QApplication app(argc, argv);
    OverlayConfig cfg = overlay_config(dir, log);
    cfg.status = [&capture] { return capture.status(); };
    Overlay overlay(hub, cfg);
    signals.watch(overlay);
    overlay.run();
  }
  hub.stop();
  capture.stop();
  if (recorder) recorder->close();
  log(fmt::format("Kapandı. paket={} kaçan={} çerçeve={}", capture.received(), capture.dropped(),
                  format_counters(capture.pipeline().stats())));
  return 0;
}

}  // namespace vantrel
