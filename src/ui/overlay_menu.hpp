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

// What the context menu shows and what its entries do.
struct ContextMenuInput {
  std::optional<std::string> tag;  // under the pointer at the right click
  bool locked = false;
  double scale = 1.0;
  double alpha = 0.92;
  std::string lang = "tr";
  std::string version;
  std::function<void()> show_live, show_area, history, reset, toggle_lock, close;
  std::function<void(int64_t)> set_me;
  // The small windows ("timers", "buffs", "fps"): whether one is open, and showing or hiding it.
  std::function<bool(const std::string&)> mini_open;
  std::function<void(const std::string&)> toggle_mini;
  // The result card, the cards folder, the HTML report, the streaming address, the web page.
  std::function<void()> card, card_dir, export_report, copy_obs, site;
  // Side windows by key ("report", "deaths", "progress", "runs", "session", "statcalc",
  // "ping"): a window without an opener has no entry.
  std::map<std::string, std::function<void()>, std::less<>> panels;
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
