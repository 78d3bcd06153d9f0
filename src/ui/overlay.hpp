#pragma once
// The main window: the overlay drawn from the meter and the hub, its views and metric, the lock,
// fading, scale, opacity and language, the settings document it owns and writes after every
// change, its menus, and the orderly close.

#include <QTimer>
#include <array>
#include <atomic>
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
#include "platform/clock.hpp"
#include "platform/platform.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "ui/minis.hpp"
#include "ui/overlay_draw.hpp"
#include "ui/overlay_menu.hpp"
#include "ui/panel.hpp"
#include "ui/surface.hpp"

namespace vantrel {

inline constexpr int FIRST_TICK_MS = 200;
inline constexpr int TICK_MS = 250;
inline constexpr double FADE_STEP_DOWN = 0.06;
inline constexpr double FADE_STEP_UP = 0.25;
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
};

// The game's process ids are looked up again when the list is older than this.
inline constexpr double GAME_PIDS_MAX_AGE = 15.0;

// What the overlay shows: the live fight, the current area, a past fight or an earlier area.
struct OverlayView {
  std::string kind = "live";  // live, area, fight, oldarea
  std::shared_ptr<const Fight> fight;
  std::shared_ptr<const Area> area;

  static OverlayView live() { return {}; }
  static OverlayView area_total() {
    OverlayView v;
    v.kind = "area";
    return v;
  }
  static OverlayView past_fight(std::shared_ptr<const Fight> f) {
    OverlayView v;
    v.kind = "fight";
    v.fight = std::move(f);
    return v;
  }
  static OverlayView past_area(std::shared_ptr<const Area> a) {
    OverlayView v;
    v.kind = "oldarea";
    v.area = std::move(a);
    return v;
  }
};

// The settings and the state read from them, ready before the window exists: the window's
// first size and opacity come from them.
struct OverlayBoot {
  OverlayBoot(Hub& hub, const OverlayConfig& config);
  std::unique_ptr<Settings> settings_;
  double scale_ = 1.0;
  bool locked_ = false;
  std::string metric_ = "dps";
  std::array<int, 2> main_xy_{60, 200};
};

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

  std::optional<FightSnapshot> current_snap(std::optional<std::string> metric = std::nullopt) const;

  // Shows or hides a small window ("timers", "buffs", "fps") and stores that it is open.
  void toggle_mini(const std::string& key);
  // The open small window under `key`, or none.
  Mini* mini(const std::string& key) const;

  // Opens the side window `key` built by `make` (given the window's host). An open one is raised,
  // or with `replace` destroyed and built anew.
  using PanelMaker = std::function<Panel*(PanelHost host)>;
  Panel* open_panel(const std::string& key, const PanelMaker& make, bool replace = false);
  // The side window under `key`, or none.
  Panel* panel(const std::string& key) const;
  // The side windows of the menu's analysis entries, by key.
  std::map<std::string, std::function<void()>, std::less<>> panel_openers();

  const OverlayView& view() const { return view_; }
  const std::string& metric() const { return metric_; }
  std::optional<int64_t> detail() const { return detail_; }
  bool locked() const { return locked_; }
  double scale_value() const { return scale_; }
  std::optional<double> live_alpha() const { return live_alpha_; }
  int ticks() const { return ticks_; }
  Settings& settings() { return *settings_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  static SurfaceHost host_for_(Overlay* self, LogFn log);
  // Every entry's action runs through the interface error guard.
  std::vector<MenuEntry> guard_entries_(std::vector<MenuEntry> entries);
  void save_();
  void show_(OverlayView v);
  void back_();
  void reset_();
  void alpha_(double a);
  void set_alpha_live_(double a);
  void set_scale_(double v);
  void set_lang_(const std::string& code);
  // The overlay and every small window.
  void redraw_all_();
  void toggle_lock_();
  void apply_clickthrough_();
  void fade_();
  void open_menu_(QPoint at, const std::optional<std::string>& tag);
  // The result card of the shown fight, made on a worker; the outcome goes to the note line.
  void card_();
  // The HTML report of the shown fight, else the live one, opened in the browser.
  void export_();
  void copy_obs_();
  void open_dir_(const std::filesystem::path& dir);
  // The image clipboard of a running window: done on the interface thread.
  ClipboardResult copy_image_(const std::filesystem::path& png);
  void open_mini_(const std::string& key);
  QPoint mini_position_(const std::string& key) const;
  void toggle_watched_(int64_t buff);
  void history_menu_(QPoint at);
  double stored_alpha_() const;
  bool pointer_inside_() const;
  bool game_foreground_();
  PanelHost panel_host_();
  // Slow work off the interface thread, joined before the overlay goes.
  void run_worker_(std::string name, std::function<void()> work);

  Hub& hub_;
  Meter& meter_;
  OverlayConfig config_;
  OverlayView view_;
  std::optional<int64_t> detail_;
  std::optional<double> live_alpha_;
  int ticks_ = 0;
  bool closed_ = false;
  // At most one each; owned here, so they go before the main window does.
  std::map<std::string, std::unique_ptr<Mini>> minis_;
  // Side windows by key; children of the main window, deleted by close_panel or with it.
  std::map<std::string, Panel*> panels_;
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
};

}  // namespace vantrel
