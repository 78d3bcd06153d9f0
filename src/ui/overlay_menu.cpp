/*
 * Menus are made in two stages: plain MenuEntry lists computed from an input struct, then a QMenu
 * tree built from such a list. context_menu adds its entries and separators freely and lets tidy
 * remove what turned out superfluous, while history_menu places its one separator itself and is
 * not tidied. Entries hold copies of the callbacks and values they need, so a list stays usable
 * after the input struct is gone. build_menu turns a list into a menu by way of fill, which calls
 * itself for sub-menus, and popup_menu shows the result.
 */
#include "ui/overlay_menu.hpp"

#include <QAction>
#include <QMenu>
#include <charconv>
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
  // The strict comparison keeps the earlier choice on a tie. Among the opacities, 0.87 lies 0.07
  // from 0.8 and 0.05 from 0.92, so 0.92 is taken.
  double best = choices[0];
  for (double c : choices)
    if (std::abs(c - v) < std::abs(best - v)) best = c;
  return best;
}

// A sub-menu of percentages; the one nearest `current` is checked, a click hands its value to
// `set`.
template <size_t N>
MenuEntry percent_menu(std::string title, const std::array<double, N>& choices, double current,
                       const std::function<void(double)>& set) {
  std::vector<MenuEntry> entries;
  // The exact == below works because nearest returns one of these very values, not `current`
  // itself.
  const double on = nearest(choices, current);
  for (double v : choices)
    entries.push_back(check(percent_label(v), v == on, [set, v] {
      if (set) set(v);
    }));
  return sub(std::move(title), std::move(entries));
}

}  // namespace

std::string local_hhmm(double unix_time) {
  // Floor rather than a bare cast, which would round times before 1970 towards zero: -0.5 belongs
  // to second -1, not 0.
  std::time_t t = static_cast<std::time_t>(std::floor(unix_time));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

std::string percent_label(double v) { return fmt_pct(v * 100); }

namespace {

// An entry only for an action that is there.
void add(std::vector<MenuEntry>& m, std::string label, const std::function<void()>& action) {
  // Whether the action is there is tested once, while the list is built; the entry then keeps its
  // own copy of it.
  if (action) m.push_back(item(std::move(label), [f = action] { f(); }));
}

// No separator at either end or next to another, and no sub-menu without entries.
std::vector<MenuEntry> tidy(std::vector<MenuEntry> m) {
  // Given separator, A, separator, separator, B, separator, the result is A, separator, B. The
  // leading and the doubled separator are skipped in the loop; as two never stand together in
  // `out`, one pop_back clears the end.
  std::vector<MenuEntry> out;
  for (MenuEntry& e : m) {
    if (e.submenu) {
      // Children go first, so a sub-menu holding nothing but separators counts as empty. Dropping
      // it before the separator test also lets the separators on its two sides merge into one.
      e.children = tidy(std::move(e.children));
      if (e.children.empty()) continue;
    }
    if (e.separator && (out.empty() || out.back().separator)) continue;
    out.push_back(std::move(e));
  }
  if (!out.empty() && out.back().separator) out.pop_back();
  return out;
}

void add_panels(std::vector<MenuEntry>& m, const ContextMenuInput& in,
                std::initializer_list<std::pair<const char*, const char*>> keys) {
  // The order is that of `keys`, not the map's. A key that is not in the map and a key with an
  // empty function both leave the entry out.
  for (const auto& [key, label] : keys)
    if (auto it = in.panels.find(key); it != in.panels.end()) add(m, t(label), it->second);
}

// The settings the menu changes itself while there is no settings window.
std::vector<MenuEntry> own_settings(const ContextMenuInput& in) {
  std::vector<MenuEntry> m;
  if (in.set_lang) {
    std::vector<MenuEntry> langs;
    for (const auto& [code, name] : languages()) {
      // An owned copy, since the entry's action runs long after this loop and passes the code on
      // as a std::string.
      std::string c(code);
      langs.push_back(check(std::string(name), in.lang == c, [f = in.set_lang, c] { f(c); }));
    }
    m.push_back(sub(t("m_language"), std::move(langs)));
  }
  if (in.set_scale) m.push_back(percent_menu(t("m_scale"), SCALES, in.scale, in.set_scale));
  if (in.set_alpha)
    m.push_back(percent_menu(t("m_opacity"), ALPHA_CHOICES, in.alpha, in.set_alpha));
  // The label names what a click will do, so a locked overlay offers to unlock.
  add(m, t(in.locked ? "m_unlock" : "m_lock"), in.toggle_lock);
  if (in.toggle_clickthrough)
    m.push_back(check(t("m_clickthrough"), in.clickthrough, in.toggle_clickthrough));
  if (in.toggle_hotkeys) {
    m.push_back(check(t("m_hotkeys_on"), in.hotkeys_on, in.toggle_hotkeys));
    // The reason shows as a greyed line under the switch, and only while hotkeys are turned on.
    if (in.hotkeys_on && !in.hotkeys_unavailable.empty()) {
      MenuEntry why = item(in.hotkeys_unavailable, {});
      why.enabled = false;
      m.push_back(std::move(why));
    }
  }
  return m;
}

}  // namespace

std::vector<MenuEntry> context_menu(const ContextMenuInput& in) {
  std::vector<MenuEntry> m;
  add(m, t("m_live"), in.show_live);
  add(m, t("m_area"), in.show_area);
  add(m, t("m_history") + " …", in.history);
  add(m, t("m_reset"), in.reset);
  // Separators can be added without checking their neighbours, because tidy runs over the whole
  // list at the end.
  m.push_back(MenuEntry::sep());
  add(m, t("m_card"), in.card);
  add(m, t("m_card_dir"), in.open_cards);
  // rfind with position 0 is a prefix test. The number starts after the four characters of "row:"
  // and must reach the end of the tag: "row:17" gives 17, while "row:", "row:17x" and a number too
  // large for int64_t add no entry.
  if (in.set_me && in.tag && in.tag->rfind("row:", 0) == 0) {
    int64_t id = 0;
    const char* first = in.tag->data() + 4;
    const char* last = in.tag->data() + in.tag->size();
    // A row tag without a whole number names no actor.
    if (auto [p, ec] = std::from_chars(first, last, id); ec == std::errc() && p == last)
      m.push_back(item(t("m_its_me"), [f = in.set_me, id] { f(id); }));
  }
  m.push_back(MenuEntry::sep());

  if (in.toggle_mini) {
    std::vector<MenuEntry> windows;
    for (const auto& [key, label] : {std::pair<std::string, const char*>{"timers", "m_win_timers"},
                                     {"buffs", "m_win_buffs"},
                                     {"fps", "m_win_fps"}}) {
      // Without mini_open the windows are still listed, each unchecked.
      const bool open = in.mini_open && in.mini_open(key);
      windows.push_back(check(t(label), open, [f = in.toggle_mini, k = key] { f(k); }));
    }
    m.push_back(sub(t("m_windows"), std::move(windows)));
  }
  // Either one entry that opens the settings window or a sub-menu of the menu's own settings,
  // which tidy drops when no setter was given.
  if (in.open_settings)
    add(m, t("m_settings") + "…", in.open_settings);
  else
    m.push_back(sub(t("m_settings"), own_settings(in)));

  std::vector<MenuEntry> analysis;
  add_panels(analysis, in,
             {{"report", "m_fight_report"}, {"deaths", "m_deaths"}, {"progress", "m_progress"}});
  add(analysis, t("m_export"), in.export_report);
  analysis.push_back(MenuEntry::sep());
  add_panels(analysis, in,
             {{"runs", "m_runs"},
              {"session", "m_session"},
              {"statcalc", "m_statcalc"},
              {"ping", "m_ping"}});
  m.push_back(sub(t("m_analysis"), std::move(analysis)));

  std::vector<MenuEntry> tools;
  add_panels(tools, in,
             {{"mechanics", "m_mechanics"},
              {"dailies", "m_dailies"},
              {"notify", "m_notify"},
              {"discord", "m_discord"},
              {"feedback", "m_feedback"}});
  tools.push_back(MenuEntry::sep());
  add(tools, t("m_doctor"), in.open_doctor);
  add(tools, t("m_perf"), in.open_perf);
  add_panels(tools, in, {{"perfmon", "m_perfmon"}});
  m.push_back(sub(t("m_tools"), std::move(tools)));
  add(m, t("m_obs"), in.copy_obs);
  m.push_back(MenuEntry::sep());

  if (const auto& u = in.update) {
    // A running download comes before can_install, so the install entry cannot be clicked a second
    // time meanwhile.
    if (u->downloading) {
      // nearbyint gives whole percents, halves going to the even number in the default rounding
      // mode: 0.456 shows 46, 0.125 shows 12.
      const auto p = static_cast<long long>(std::nearbyint(u->progress * 100));
      MenuEntry e = item(t("up_downloading", {{"p", std::to_string(p)}}), {});
      e.enabled = false;
      m.push_back(std::move(e));
    } else if (u->can_install) {
      add(m, t("m_update_install", {{"v", u->version}}), u->install);
    } else {
      add(m, t("m_update", {{"v", u->version}}), u->open_page);
    }
  }
  add(m, t("m_site"), in.open_site);
  // Added without a condition, so the finished menu has at least this greyed line.
  MenuEntry version = item(t("m_version", {{"v", in.version}}), {});
  version.enabled = false;
  m.push_back(std::move(version));
  add(m, t("m_close"), in.close);
  return tidy(std::move(m));
}

std::vector<MenuEntry> history_menu(const HistoryMenuInput& in) {
  auto clock = in.clock ? in.clock : local_hhmm;
  std::vector<MenuEntry> m;
  // The fights come newest first, so the cap drops the oldest.
  for (size_t i = 0; i < in.fights.size() && i < HISTORY_FIGHTS; ++i) {
    const FightListEntry& f = in.fights[i];
    // A kill outranks the boss mark: a killed boss shows only the tick.
    std::string mark = f.killed ? "✓ " : f.boss ? "★ " : "";
    std::string label = clock(f.start) + "   " + mark + f.target + "   " + fmt_time(f.duration) +
                        "   " + fmt_num(static_cast<double>(f.total));
    // The entry carries a copy of the whole fight, so a click opens the one its label named even
    // if the caller's list has changed since.
    m.push_back(item(std::move(label), [show = in.show_fight, f] {
      if (show) show(f);
    }));
  }
  if (!m.empty()) m.push_back(MenuEntry::sep());
  std::vector<MenuEntry> areas;
  for (size_t i = 0; i < in.areas.size() && i < HISTORY_AREAS; ++i) {
    const AreaListEntry& a = in.areas[i];
    std::string label = clock(a.start) + "   " + a.label + "   (" + std::to_string(a.fights) + " " +
                        t("m_fights") + ")   " + fmt_num(static_cast<double>(a.total));
    if (a.current) label += "   · " + t("m_current");
    areas.push_back(item(std::move(label), [show = in.show_area, a] {
      if (show) show(a);
    }));
  }
  // This sub-menu stays even with no areas in it, since the list is returned without tidy.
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
      // Made with `menu` as parent because QMenu::addMenu does not take ownership; the child then
      // goes when the outer menu does.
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
    // `menu` is the connection's context object, so the connection ends with the menu.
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
  // The pointer is not kept: popup does not wait for a choice, and the menu deletes itself on
  // closing.
  build_menu(entries, parent)->popup(at);
}

}  // namespace vantrel
