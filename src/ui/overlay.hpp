#pragma once
// The main window: the overlay drawn from the meter and the hub, its views and metric, the lock,
// fading, scale, opacity and language, the settings document it owns and writes after every
// change, its menus, and the orderly close.

#include <QTimer>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "combat/meter.hpp"
#include "hub/app.hpp"
#include "platform/clock.hpp"
#include "platform/platform.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "ui/overlay_draw.hpp"
#include "ui/overlay_menu.hpp"
#include "ui/surface.hpp"

namespace vantrel {

inline constexpr int FIRST_TICK_MS = 200;
inline constexpr int TICK_MS = 250;
inline constexpr double FADE_STEP_DOWN = 0.06;
inline constexpr double FADE_STEP_UP = 0.25;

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
  // Whether the pointer is over the overlay; the real pointer when empty.
  std::function<bool()> pointer_inside;
  // What the game-foreground check reads; the system's own when empty.
  std::shared_ptr<ProcessSource> processes;
  std::function<std::optional<int>()> foreground_pid;
  // Its wall time ages the game process list.
  std::shared_ptr<Clock> clock = real_clock();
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

  const View& view() const { return view_; }
  Metric metric() const { return metric_; }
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
  void toggle_lock();
  void apply_clickthrough();
  void fade();
  void open_menu(QPoint at, const std::optional<std::string>& tag);
  void open_history_menu(QPoint at);
  double stored_alpha() const;
  bool pointer_inside() const;
  bool game_foreground();

  Hub& hub_;
  Meter& meter_;
  OverlayConfig config_;
  View view_;
  std::optional<int64_t> detail_;
  std::optional<double> live_alpha_;
  int ticks_ = 0;
  bool closed_ = false;
  QTimer timer_;

  // The game-foreground check's cache; it runs on the hub's thread.
  std::mutex fg_mu_;
  std::optional<double> fg_filled_at_;
  std::set<int> fg_pids_;
};

}  // namespace vantrel
