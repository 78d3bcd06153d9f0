#pragma once
// The main window: the overlay drawn from the meter and the hub, its views and metric, the lock,
// fading, scale, opacity and language, the settings document it owns and writes after every
// change, its menus, and the orderly close.

#include <QPointer>
#include <QTimer>
#include <array>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "combat/meter.hpp"
#include "hub/app.hpp"
#include "online/updater.hpp"
#include "platform/clock.hpp"
#include "platform/platform.hpp"
#include "platform/workers.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "ui/hotkeys.hpp"
#include "ui/marker.hpp"
#include "ui/marker_dialog.hpp"
#include "ui/minis.hpp"
#include "ui/overlay_draw.hpp"
#include "ui/overlay_menu.hpp"
#include "ui/panel.hpp"
#include "ui/panels/alert_banner.hpp"
#include "ui/panels/perfmon_window.hpp"
#include "ui/surface.hpp"
#include "ui/tool_windows.hpp"

namespace vantrel {

inline constexpr int FIRST_TICK_MS = 200;
inline constexpr int TICK_MS = 250;
inline constexpr double FADE_STEP_DOWN = 0.06;
inline constexpr double FADE_STEP_UP = 0.25;
// How long the click-through rule waits for the hotkeys' registration.
inline constexpr double HOTKEYS_READY_WAIT = 2.0;
// The runs, session and ping windows are refreshed every this many ticks (two seconds).
inline constexpr int PANEL_TICKS = 8;

struct OverlayConfig {
  // The capture status: a text key or a ready text (an error), shown in the footer.
  std::function<std::string()> status;
  std::filesystem::path settings_path;
  std::string title_suffix;
  LogFn log;  // also where errors in the window's callbacks go
  // Opens the stored credentials; the platform's protector when empty.
  std::shared_ptr<CredentialProtector> protector;
  // Run the interface tick on timers. Tests switch it off and call tick() themselves.
  bool timers = true;
  // Whether the pointer is over the overlay or a small window; the real pointer when empty.
  std::function<bool()> pointer_inside;
  // What the game-foreground check reads; the system's own when empty.
  std::shared_ptr<ProcessSource> processes;
  std::function<std::optional<int>()> foreground_pid;
  // Its wall time ages the game process list.
  std::shared_ptr<Clock> clock = real_clock();
  // The game's connection as the live capture sees it; none in the other modes.
  std::function<std::optional<std::string>()> server_ip, local_ip;
  // Where frame times come from; MangoHud's logs in the folder of the setting "mangohud_folder"
  // (MangoHud's own default when unset) when empty.
  std::function<std::unique_ptr<FrameSource>()> frame_source;
  // The network tools of the connection doctor; the system's own when empty.
  std::shared_ptr<NetTools> net_tools;
  // The desktop's keys for the global hotkeys, and its front window for the marker dialog; the
  // system's when empty.
  KeyGrabberOpener key_grabber;
  std::function<std::optional<uint64_t>()> foreground_window;
  std::function<bool(uint64_t)> activate_window;
  // The updater: whether there is one (tests without a service switch it off), and what it
  // trusts and replaces. Its log is the overlay's when unset.
  bool updates = true;
  UpdaterOptions updater;
};

// The game's process ids are looked up again when the list is older than this.
inline constexpr double GAME_PIDS_MAX_AGE = 15.0;

// The settings and the state read from them, ready before the window exists: the window's
// first size and opacity come from them.
struct OverlayBoot {
  OverlayBoot(Hub& hub, const OverlayConfig& config);
  std::unique_ptr<Settings> settings_;
  double scale_ = 1.0;
  bool locked_ = false;
  Metric metric_ = Metric::DPS;
  std::array<int, 2> main_xy_{60, 200};
};

class SettingsBridge;

class Overlay : private OverlayBoot, public Surface {
 public:
  Overlay(Hub& hub, OverlayConfig config);
  ~Overlay() override;

  // Shows the window and runs the event loop until the overlay closes.
  int run();
  // Saves, stops the tick and ends the event loop.
  void close_overlay();
  // The same from any thread: posted to the interface thread.
  void request_close();
  bool closed() const { return closed_; }

  // One interface tick: polls the hub, fades, redraws.
  void tick();
  void render() override;
  void click(const std::optional<std::string>& tag, QMouseEvent* event) override;

  // The right-click menu for a click at screen point `at` on `tag`.
  std::vector<MenuEntry> context_menu_entries(const std::optional<std::string>& tag, QPoint at);
  std::vector<MenuEntry> history_menu_entries();

  std::optional<FightSnapshot> current_snap(std::optional<Metric> metric = std::nullopt) const;

  // Shows or hides a small window ("timers", "buffs", "fps") and stores that it is open.
  void toggle_mini(const std::string& key);
  // The open small window under `key`, or none.
  Mini* mini(const std::string& key) const;

  // The doctor windows, one of each at most: a second request raises the open one.
  void open_fight_report();
  void open_doctor();
  void open_perf();
  DoctorWindow* doctor_window() const { return doctor_; }
  PerfWindow* perf_window() const { return perf_; }
  PerfMonitor& perfmon() { return *perfmon_; }
  // Opens the side window `key` built by `make` (given the window's host). An open one is raised,
  // or with `replace` destroyed and built anew.
  using PanelMaker = std::function<Panel*(PanelHost host)>;
  Panel* open_panel(const std::string& key, const PanelMaker& make, bool replace = false);
  // The side window under `key`, or none.
  Panel* panel(const std::string& key) const;
  // The settings window at `section`; an open one comes to the front.
  void open_settings(const std::string& section = "general");
  // The side windows of the menu's analysis and tools entries, by key.
  std::map<std::string, std::function<void()>, std::less<>> panel_openers();
  AlertBanner* banner() const { return banner_.get(); }

  // Stops the global hotkeys and, when they are switched on and the capture is live, starts them
  // again with the current bindings, then applies click-through once they are registered.
  void restart_hotkeys();
  void toggle_hotkeys();
  // The running hotkey service, or none.
  const Hotkeys* hotkeys() const { return hotkeys_.get(); }
  bool hidden() const { return hidden_; }
  // Whether locked windows let the pointer through: locked, click-through on, and a registered
  // lock hotkey to unlock them with.
  bool clickthrough_active() const;

  // The capture marker of a recording: its presses ask the user through the marker dialog, one
  // at a time. `request_mark` runs on the marker's thread: it only queues.
  void attach_marker(MarkerHotkey* marker) { marker_ = marker; }
  bool request_mark(int64_t number, double ts);
  MarkerDialog* marker_dialog() const { return marker_dialog_.data(); }

  const View& view() const { return view_; }
  Metric shown_metric() const { return metric_; }
  std::optional<int64_t> detail() const { return detail_; }
  bool locked() const { return locked_; }
  double scale_value() const { return scale_; }
  std::optional<double> live_alpha() const { return live_alpha_; }
  int ticks() const { return ticks_; }
  Settings& settings() { return *settings_; }
  // None when the overlay was built without one.
  Updater* updater() const { return updater_.get(); }
  // Downloads, verifies and starts the known release; closes the program once it runs.
  void install_update();
  // The automatic check and install, every 20th tick of a live run.
  void auto_update();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  friend class SettingsBridge;
  static SurfaceHost host_for(Overlay* self, LogFn log);
  // Every entry's action runs through the interface error guard.
  std::vector<MenuEntry> guard_entries(std::vector<MenuEntry> entries);
  void save();
  void show_view(View v);
  void go_back();
  void reset_meter();
  void set_alpha(double a);
  void set_live_alpha(double a);
  void set_scale(double v);
  void change_lang(const std::string& code);
  // The overlay and every small window.
  void redraw_all();
  void toggle_lock();
  void toggle_hidden();
  void toggle_clickthrough();
  void apply_clickthrough();
  void start_hotkeys();
  // What a hotkey does, or nothing for an action the program cannot perform.
  std::function<void()> hotkey_action(const std::string& action);
  void run_hotkeys();
  void open_next_mark();
  void fade();
  void open_menu(QPoint at, const std::optional<std::string>& tag);
  // The result card of the shown fight, made on a worker; the outcome goes to the note line.
  void make_card();
  // The HTML report of the shown fight, else the live one, opened in the browser.
  void export_report();
  void copy_obs_address();
  void open_dir(const std::filesystem::path& dir);
  // The image clipboard of a running window: done on the interface thread.
  ClipboardResult copy_image(const std::filesystem::path& png);
  void open_mini(const std::string& key);
  void show_alert();
  QPoint mini_position(const std::string& key) const;
  void toggle_watched(int64_t buff);
  void open_history_menu(QPoint at);
  double stored_alpha() const;
  bool pointer_inside() const;
  bool game_foreground();
  PanelHost panel_host();
  // Slow work off the interface thread, joined before the overlay goes.
  void run_worker(std::string name, std::function<void()> work);

  Hub& hub_;
  Meter& meter_;
  OverlayConfig config_;
  // Measures only while the FPS strip or the monitor window shows it; outlives both.
  std::unique_ptr<PerfMonitor> perfmon_;
  std::shared_ptr<Tweaks> tweaks_;
  QPointer<DoctorWindow> doctor_;
  QPointer<PerfWindow> perf_;
  // Every doctor window made, also closed ones still waiting for their workers to end.
  std::vector<QPointer<ToolWindow>> tool_windows_;
  std::filesystem::path mangohud_folder_() const;
  QPoint tool_position_() const;
  View view_;
  std::optional<int64_t> detail_;
  std::optional<double> live_alpha_;
  int ticks_ = 0;
  bool closed_ = false;
  bool hidden_ = false;
  // At most one each; owned here, so they go before the main window does.
  std::map<std::string, std::unique_ptr<Mini>> minis_;
  // Side windows by key; children of the main window, deleted by close_panel or with it.
  std::map<std::string, Panel*> panels_;
  std::unique_ptr<AlertBanner> banner_;
  uint64_t alerts_shown_ = 0;
  // The side windows' stoppable jobs (tests, lookups); they end before the settings they use go.
  Workers panel_workers_;
  QTimer timer_;
  // Card workers; each ends within the browser's time limit and is joined before the overlay
  // goes.
  struct CardWorker {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex card_mu_;
  std::vector<CardWorker> card_workers_;

  // The game-foreground check's cache; it runs on the hub's thread.
  std::mutex fg_mu_;
  std::optional<double> fg_filled_at_;
  std::set<int> fg_pids_;

  // Filled by the hotkey and marker threads, emptied by the tick.
  std::mutex queue_mu_;
  std::deque<std::string> hotkey_queue_;
  std::deque<std::pair<int64_t, double>> mark_queue_;
  MarkerHotkey* marker_ = nullptr;
  QPointer<MarkerDialog> marker_dialog_;
  // Its thread queues into the members above: it ends first.
  std::unique_ptr<Hotkeys> hotkeys_;
  // Its threads post notes and the close: they end before the window goes.
  std::unique_ptr<Updater> updater_;
};

}  // namespace vantrel
