#include "ui/overlay_menu.hpp"

#include <QAction>
#include <QMenu>
#include <cmath>
#include <ctime>

#include "shell/i18n.hpp"
#include "ui/kit.hpp"
#include "ui/menu.hpp"

namespace vantrel {

namespace {

MenuEntry item(std::string label, std::function<void()> action) {
  MenuEntry e;
  e.label = std::move(label);
  e.action = std::move(action);
  return e;
}

MenuEntry check(std::string label, bool on, std::function<void()> action) {
  MenuEntry e = item(std::move(label), std::move(action));
  e.checkable = true;
  e.checked = on;
  return e;
}

MenuEntry sub(std::string label, std::vector<MenuEntry> children) {
  MenuEntry e = item(std::move(label), {});
  e.submenu = true;
  e.children = std::move(children);
  return e;
}

// The choice nearest to `v`, so a stored 1.1 still marks one entry.
template <size_t N>
double nearest(const std::array<double, N>& choices, double v) {
  double best = choices[0];
  for (double c : choices)
    if (std::abs(c - v) < std::abs(best - v)) best = c;
  return best;
}

void call(const std::function<void()>& f) {
  if (f) f();
}

// The analysis sub-menu: the fight windows, the HTML report, then the tracker windows.
std::vector<MenuEntry> analysis_entries(const ContextMenuInput& in) {
  auto window = [&](std::vector<MenuEntry>& out, const char* key, const char* label) {
    auto it = in.panels.find(key);
    if (it != in.panels.end() && it->second) out.push_back(item(t(label), it->second));
  };
  std::vector<MenuEntry> fights, trackers;
  window(fights, "report", "m_fight_report");
  window(fights, "deaths", "m_deaths");
  window(fights, "progress", "m_progress");
  fights.push_back(item(t("m_export"), [f = in.export_report] { call(f); }));
  window(trackers, "runs", "m_runs");
  window(trackers, "session", "m_session");
  window(trackers, "statcalc", "m_statcalc");
  window(trackers, "ping", "m_ping");
  if (!trackers.empty()) {
    fights.push_back(MenuEntry::sep());
    fights.insert(fights.end(), trackers.begin(), trackers.end());
  }
  return fights;
}

}  // namespace

std::string local_hhmm(double unix_time) {
  std::time_t t = static_cast<std::time_t>(std::floor(unix_time));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

std::string percent_label(double v) { return fmt_pct(v * 100); }

std::vector<MenuEntry> context_menu(const ContextMenuInput& in) {
  std::vector<MenuEntry> m;
  m.push_back(item(t("m_live"), [f = in.show_live] { call(f); }));
  m.push_back(item(t("m_area"), [f = in.show_area] { call(f); }));
  m.push_back(item(t("m_history") + " …", [f = in.history] { call(f); }));
  m.push_back(item(t("m_reset"), [f = in.reset] { call(f); }));
  m.push_back(MenuEntry::sep());
  m.push_back(item(t("m_card"), [f = in.card] { call(f); }));
  m.push_back(item(t("m_card_dir"), [f = in.card_dir] { call(f); }));
  if (in.tag && in.tag->rfind("row:", 0) == 0) {
    try {
      int64_t id = std::stoll(in.tag->substr(4));
      m.push_back(item(t("m_its_me"), [f = in.set_me, id] {
        if (f) f(id);
      }));
    } catch (const std::exception&) {
      // A row tag without a number names no actor.
    }
  }
  m.push_back(MenuEntry::sep());

  std::vector<MenuEntry> windows;
  for (const auto& [key, label] : {std::pair<std::string, const char*>{"timers", "m_win_timers"},
                                   {"buffs", "m_win_buffs"},
                                   {"fps", "m_win_fps"}}) {
    const bool open = in.mini_open && in.mini_open(key);
    windows.push_back(check(t(label), open, [f = in.toggle_mini, k = key] {
      if (f) f(k);
    }));
  }
  m.push_back(sub(t("m_windows"), std::move(windows)));
  m.push_back(sub(t("m_analysis"), analysis_entries(in)));
  m.push_back(item(t("m_obs"), [f = in.copy_obs] { call(f); }));

  std::vector<MenuEntry> langs;
  for (const auto& [code, name] : languages()) {
    std::string c(code);
    langs.push_back(check(std::string(name), in.lang == c, [f = in.set_lang, c] {
      if (f) f(c);
    }));
  }
  m.push_back(sub(t("m_language"), std::move(langs)));

  std::vector<MenuEntry> scales;
  double sc = nearest(SCALES, in.scale);
  for (double v : SCALES)
    scales.push_back(check(percent_label(v), v == sc, [f = in.set_scale, v] {
      if (f) f(v);
    }));
  m.push_back(sub(t("m_scale"), std::move(scales)));

  std::vector<MenuEntry> alphas;
  double al = nearest(ALPHA_CHOICES, in.alpha);
  for (double v : ALPHA_CHOICES)
    alphas.push_back(check(percent_label(v), v == al, [f = in.set_alpha, v] {
      if (f) f(v);
    }));
  m.push_back(sub(t("m_opacity"), std::move(alphas)));

  m.push_back(item(t(in.locked ? "m_unlock" : "m_lock"), [f = in.toggle_lock] { call(f); }));
  m.push_back(MenuEntry::sep());
  m.push_back(item(t("m_site"), [f = in.site] { call(f); }));
  MenuEntry version = item(t("m_version", {{"v", in.version}}), {});
  version.enabled = false;
  m.push_back(std::move(version));
  m.push_back(item(t("m_close"), [f = in.close] { call(f); }));
  return m;
}

std::vector<MenuEntry> history_menu(const HistoryMenuInput& in) {
  auto clock = in.clock ? in.clock : local_hhmm;
  std::vector<MenuEntry> m;
  for (size_t i = 0; i < in.fights.size() && i < HISTORY_FIGHTS; ++i) {
    const FightListEntry& f = in.fights[i];
    std::string mark = f.killed ? "✓ " : f.boss ? "★ " : "";
    std::string label = clock(f.start) + "   " + mark + f.target + "   " + fmt_time(f.duration) +
                        "   " + fmt(static_cast<double>(f.total));
    m.push_back(item(std::move(label), [show = in.show_fight, f] {
      if (show) show(f);
    }));
  }
  if (!m.empty()) m.push_back(MenuEntry::sep());
  std::vector<MenuEntry> areas;
  for (size_t i = 0; i < in.areas.size() && i < HISTORY_AREAS; ++i) {
    const AreaListEntry& a = in.areas[i];
    std::string label = clock(a.start) + "   " + a.label + "   (" + std::to_string(a.fights) + " " +
                        t("m_fights") + ")   " + fmt(static_cast<double>(a.total));
    if (a.current) label += "   · " + t("m_current");
    areas.push_back(item(std::move(label), [show = in.show_area, a] {
      if (show) show(a);
    }));
  }
  m.push_back(sub(t("m_areas"), std::move(areas)));
  return m;
}

namespace {

void fill(QMenu* menu, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& e : entries) {
    if (e.separator) {
      menu->addSeparator();
      continue;
    }
    QString label = QString::fromStdString(e.label);
    if (e.submenu) {
      QMenu* child = make_menu(menu);
      child->setTitle(label);
      fill(child, e.children);
      menu->addMenu(child);
      continue;
    }
    QAction* a = menu->addAction(label);
    a->setEnabled(e.enabled);
    // Not a checkable action: its frame around the icon would show on every entry.
    if (e.checkable) a->setIcon(menu_check_icon(e.checked));
    if (e.action) QObject::connect(a, &QAction::triggered, menu, [f = e.action] { f(); });
  }
}

}  // namespace

QMenu* build_menu(const std::vector<MenuEntry>& entries, QWidget* parent) {
  QMenu* menu = make_menu(parent);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  fill(menu, entries);
  return menu;
}

void popup_menu(const std::vector<MenuEntry>& entries, QWidget* parent, QPoint at) {
  build_menu(entries, parent)->popup(at);
}

}  // namespace vantrel
