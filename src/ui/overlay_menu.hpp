#pragma once
// The overlay's right-click menu and its history menu as plain entry lists, computed anew each
// time a menu opens, and the popup built from such a list.

#include <QPoint>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "combat/views.hpp"

class QMenu;
class QWidget;

namespace vantrel {

struct MenuEntry {
  std::string label;
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
  bool separator = false;
  bool submenu = false;  // `children` are its entries (possibly none)
  std::function<void()> action;
  std::vector<MenuEntry> children;

  static MenuEntry sep() {
    MenuEntry e;
    e.separator = true;
    return e;
  }
};

// The update entry, when the updater knows a newer version.
struct UpdateEntry {
  std::string version;
  bool downloading = false;
  double progress = 0;  // 0 to 1, while downloading
  bool can_install = false;
  std::function<void()> install, open_page;
};

// What the context menu shows and what its entries do. An entry is there only when its action
// is: a window or feature the program does not have yet leaves its entry out, and the entry
// appears once the feature hands the menu its action. A sub-menu left without entries goes too.
struct ContextMenuInput {
  std::optional<std::string> tag;  // under the pointer at the right click
  std::string version;
  std::function<void()> show_live, show_area, history, reset, close;
  std::function<void()> card, open_cards;
  std::function<void(int64_t)> set_me;
  // The small windows ("timers", "buffs", "fps"): whether one is open, and showing or hiding it.
  std::function<bool(const std::string&)> mini_open;
  std::function<void(const std::string&)> toggle_mini;
  std::function<void()> open_settings;
  // Side windows by key: "report", "deaths", "progress", "runs", "session", "statcalc", "ping",
  // "mechanics", "dailies", "notify", "discord", "feedback", "perfmon".
  std::map<std::string, std::function<void()>, std::less<>> panels;
  std::function<void()> export_report, open_doctor, open_perf, copy_obs, open_site;
  std::optional<UpdateEntry> update;

  // Until there is a settings window, the menu's settings sub-menu holds the ones it can change
  // itself.
  bool locked = false;
  double scale = 1.0;
  double alpha = 0.92;
  std::string lang = "tr";
  bool hotkeys_on = true;
  std::string hotkeys_unavailable;  // why the desktop gives no global keys, if it gives none
  bool clickthrough = true;
  std::function<void()> toggle_lock, toggle_hotkeys, toggle_clickthrough;
  std::function<void(const std::string&)> set_lang;
  std::function<void(double)> set_scale, set_alpha;
};

inline constexpr std::array<double, 6> ALPHA_CHOICES = {0.5, 0.6, 0.7, 0.8, 0.92, 1.0};

std::vector<MenuEntry> context_menu(const ContextMenuInput& in);

struct HistoryMenuInput {
  std::vector<FightListEntry> fights;  // newest first
  std::vector<AreaListEntry> areas;    // newest first
  std::function<void(const FightListEntry&)> show_fight;
  std::function<void(const AreaListEntry&)> show_area;
  // Local "HH:MM" of a Unix time; the process's local time zone when empty.
  std::function<std::string(double)> clock;
};

inline constexpr size_t HISTORY_FIGHTS = 25;
inline constexpr size_t HISTORY_AREAS = 15;

std::vector<MenuEntry> history_menu(const HistoryMenuInput& in);

// Local hours and minutes, two digits each.
std::string local_hhmm(double unix_time);
// The whole percent of a fraction in the active language, as the size and opacity choices are
// labelled.
std::string percent_label(double v);

// A popup in the common look holding `entries`; owned by `parent`, deleted when it closes.
QMenu* build_menu(const std::vector<MenuEntry>& entries, QWidget* parent);
// Shows `entries` at a screen point and returns at once.
void popup_menu(const std::vector<MenuEntry>& entries, QWidget* parent, QPoint at);

}  // namespace vantrel
