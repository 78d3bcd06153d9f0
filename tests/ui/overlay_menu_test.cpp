// The menu models: which entries the right-click and history menus hold, their labels in the
// active language, and what choosing them does; and how a built menu draws its check marks.

#include "ui/overlay_menu.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPixmap>

#include "shell/i18n.hpp"

namespace vantrel {
namespace {

// Checks the menu models as plain data: a test fills a ContextMenuInput or HistoryMenuInput with
// callbacks that write to a list, lets context_menu or history_menu turn it into MenuEntry values,
// and compares labels, flags and the list after running actions. Entries are found by their label,
// so the fixture sets English before each test; the language is shared state, and Turkish is set
// again afterwards. The last test goes one step further and passes entries to build_menu, then
// examines the pixels of the resulting QMenu.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override { set_lang("en"); }
  void TearDown() override { set_lang("tr"); }
};

// Separators become "---", so one comparison covers both the entries and the places of the
// separators. Only one level is listed; a sub-menu needs its own call on `children`.
std::vector<std::string> labels(const std::vector<MenuEntry>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.separator ? "---" : e.label);
  return out;
}

// Searches this level only and returns the first match, or nullptr. The pointer refers into `m`,
// so it must not be used after that vector is reassigned or destroyed.
const MenuEntry* find(const std::vector<MenuEntry>& m, const std::string& label) {
  for (const auto& e : m)
    if (e.label == label) return &e;
  return nullptr;
}

// Every action a feature can give the menu, each recording its name when chosen.
struct Everything {
  std::vector<std::string> done;
  std::function<void()> act(std::string name) {
    // The name is copied but `this` is not: the Everything object has to outlive the input and
    // every menu built from it.
    return [this, name] { done.push_back(name); };
  }
  ContextMenuInput input() {
    ContextMenuInput in;
    in.version = "1.4.0";
    in.show_live = act("live");
    in.show_area = act("area");
    in.history = act("history");
    in.reset = act("reset");
    in.close = act("close");
    in.card = act("card");
    in.open_cards = act("cards");
    // Records the id it receives, so "me 4711" in the list proves that the number was taken out of
    // the row tag.
    in.set_me = [this](int64_t id) { done.push_back("me " + std::to_string(id)); };
    // Only "buffs" counts as open, which is why just the second of the three small windows is
    // expected to be checked.
    in.mini_open = [](const std::string& key) { return key == "buffs"; };
    in.toggle_mini = [this](const std::string& key) { done.push_back("mini " + key); };
    in.open_settings = act("settings");
    for (const char* key : {"report", "deaths", "progress", "runs", "session", "statcalc", "ping",
                            "mechanics", "dailies", "notify", "discord", "feedback", "perfmon"})
      in.panels[key] = act(key);
    in.export_report = act("export");
    in.open_doctor = act("doctor");
    in.open_perf = act("perf");
    in.copy_obs = act("obs");
    in.open_site = act("site");
    // Not downloading and able to install, so the menu offers the one-click entry, which runs
    // "install"; "page" is used only when `can_install` is false.
    in.update = UpdateEntry{"1.5.0", false, 0, true, act("install"), act("page")};
    return in;
  }
};

TEST_F(MenuTest, WithEveryFeatureTheMenuHoldsEveryEntryInItsOrder) {
  Everything all;
  ContextMenuInput in = all.input();
  // The tag of the clicked row; its number is what makes the "This is me" entry appear.
  in.tag = "row:4711";
  auto m = context_menu(in);
  EXPECT_EQ(labels(m),
            (std::vector<std::string>{
                "Live fight", "This area's total (dungeon)", "Past fights …", "Reset (fresh start)",
                "---", "Create result card (copy to clipboard)", "Open cards folder", "This is me",
                "---", "Windows", "Settings…", "Analysis", "Tools", "Copy OBS address", "---",
                "Update to 1.5.0 (one click)", "Vantrel web page", "Version 1.4.0", "Quit"}));
  EXPECT_FALSE(find(m, "Version 1.4.0")->enabled);
  EXPECT_EQ(
      labels(find(m, "Analysis")->children),
      (std::vector<std::string>{"Fight analysis (rotation, buffs)", "Death recap", "Progress chart",
                                "HTML report (open in browser)", "---", "Dungeon runs",
                                "Session summary", "Stat efficiency calculator", "Ping history"}));
  EXPECT_EQ(labels(find(m, "Tools")->children),
            (std::vector<std::string>{"Boss mechanic alerts", "Dailies / weeklies",
                                      "Notifications & OBS clips", "Discord status",
                                      "Report a problem…", "---", "Connection doctor (ping)",
                                      "Performance doctor", "Performance monitor (FPS)"}));
  // The small windows, checked when open at the moment the menu opens.
  const MenuEntry* windows = find(m, "Windows");
  EXPECT_EQ(
      labels(windows->children),
      (std::vector<std::string>{"Field boss timers", "Buffs / cooldowns", "FPS and system strip"}));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(windows->children[i].checked, i == 1);

  // Every entry does what it says.
  std::function<void(const std::vector<MenuEntry>&)> choose_all =
      [&](const std::vector<MenuEntry>& entries) {
        for (const MenuEntry& e : entries) {
          if (e.submenu) choose_all(e.children);
          if (e.action) e.action();
        }
      };
  // Walks depth first, so `done` follows the order of the menu and not the order in which input()
  // sets the callbacks: "export" runs between "progress" and "runs", as in the Analysis sub-menu.
  choose_all(m);
  EXPECT_EQ(
      all.done,
      (std::vector<std::string>{
          "live",        "area",       "history",  "reset",    "card",   "cards",     "me 4711",
          "mini timers", "mini buffs", "mini fps", "settings", "report", "deaths",    "progress",
          "export",      "runs",       "session",  "statcalc", "ping",   "mechanics", "dailies",
          "notify",      "discord",    "feedback", "doctor",   "perf",   "perfmon",   "obs",
          "install",     "site",       "close"}));
}

TEST_F(MenuTest, EntriesOfFeaturesThatAreNotThereStayOut) {
  Everything all;
  ContextMenuInput in = all.input();
  // An empty callback means the feature is absent, and its entry must disappear rather than stay
  // without effect.
  in.card = in.open_cards = in.copy_obs = in.open_site = in.export_report = nullptr;
  in.open_doctor = in.open_perf = nullptr;
  in.panels.clear();
  // One panel is left: Analysis keeps a single child without the separator that stood before it,
  // and Tools, now without children, drops out altogether.
  in.panels["runs"] = all.act("runs");
  in.update.reset();
  in.tag = "row:x";  // a row tag without a number names nobody
  auto m = context_menu(in);
  // No separator twice or at an end, no empty sub-menu.
  EXPECT_EQ(labels(m),
            (std::vector<std::string>{"Live fight", "This area's total (dungeon)", "Past fights …",
                                      "Reset (fresh start)", "---", "Windows", "Settings…",
                                      "Analysis", "---", "Version 1.4.0", "Quit"}));
  EXPECT_EQ(labels(find(m, "Analysis")->children), std::vector<std::string>{"Dungeon runs"});
}

TEST_F(MenuTest, TheUpdateEntryFollowsTheUpdater) {
  Everything all;
  ContextMenuInput in = all.input();
  in.update->downloading = true;
  // This lies between 40 and 41 percent; the label is expected to show the lower figure.
  in.update->progress = 0.405;
  auto m = context_menu(in);
  const MenuEntry* downloading = find(m, "Downloading update… 40%");
  ASSERT_TRUE(downloading);
  EXPECT_FALSE(downloading->enabled);
  in.update->downloading = false;
  // Without the ability to install, the same release gets another label and its action calls
  // "page" instead of "install".
  in.update->can_install = false;
  // Assigning `m` ends the life of the entries `downloading` points to, so the next entry is
  // looked up afresh.
  m = context_menu(in);
  const MenuEntry* page = find(m, "Download new version (1.5.0)");
  ASSERT_TRUE(page);
  page->action();
  EXPECT_EQ(all.done, std::vector<std::string>{"page"});
}

// Without a settings window the settings entry is a sub-menu of the settings the menu can change.
TEST_F(MenuTest, WithoutASettingsWindowTheSettingsAreASubMenu) {
  Everything all;
  ContextMenuInput in = all.input();
  in.open_settings = nullptr;
  in.scale = 1.1;  // nearest choice: 1.15
  in.alpha = 0.92;
  in.lang = "en";
  in.set_scale = [&](double v) { all.done.push_back("scale " + percent_label(v)); };
  in.set_lang = [&](const std::string& c) { all.done.push_back("lang " + c); };
  in.set_alpha = [&](double v) { all.done.push_back("alpha " + percent_label(v)); };
  in.toggle_lock = all.act("lock");
  in.toggle_clickthrough = all.act("clickthrough");
  // `locked` and `hotkeys_on` are left at their defaults here, which the expectations show to be
  // unlocked and on: the entry reads "Lock overlay" and c[5] is checked.
  in.clickthrough = false;
  in.toggle_hotkeys = all.act("hotkeys");
  // The reason becomes an entry of its own below the hotkey switch, disabled because it is only
  // text.
  in.hotkeys_unavailable = "Global hotkeys are unavailable: no display";

  auto m = context_menu(in);
  EXPECT_FALSE(find(m, "Settings…"));
  const MenuEntry* settings = find(m, "Settings");
  ASSERT_TRUE(settings && settings->submenu);
  EXPECT_EQ(labels(settings->children),
            (std::vector<std::string>{"Language", "Size", "Opacity", "Lock overlay",
                                      "Click-through while locked", "Global hotkeys",
                                      "Global hotkeys are unavailable: no display"}));
  // Refers into `m`, so every use of `c` has to come before `m` is built again below.
  const auto& c = settings->children;
  EXPECT_FALSE(c[4].checked);
  EXPECT_TRUE(c[5].checked);
  EXPECT_FALSE(c[6].enabled);
  ASSERT_EQ(c[1].children.size(), 4u);
  std::vector<bool> checked;
  for (const auto& e : c[1].children) checked.push_back(e.checked);
  // 1.1 is itself no choice; the third of the four sizes, 1.15, is 0.05 away and gets the mark, so
  // exactly one size is checked.
  EXPECT_EQ(checked, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(c[1].children[3].label, "130%");  // English: the sign after the number
  EXPECT_TRUE(c[0].children[1].checked);
  // The calls below pick the first language, the last size and the first opacity, and should hand
  // "tr", 130% and 50% to the setters.
  c[0].children[0].action();
  c[1].children[3].action();
  c[2].children[0].action();
  c[3].action();
  c[4].action();
  c[5].action();
  in.locked = true;
  // With hotkeys off, the line with the reason goes away although `hotkeys_unavailable` is still
  // set.
  in.hotkeys_on = false;
  m = context_menu(in);
  EXPECT_EQ(labels(find(m, "Settings")->children),
            (std::vector<std::string>{"Language", "Size", "Opacity", "Unlock overlay",
                                      "Click-through while locked", "Global hotkeys"}));
  EXPECT_EQ(all.done, (std::vector<std::string>{"lang tr", "scale 130%", "alpha 50%", "lock",
                                                "clickthrough", "hotkeys"}));
}

TEST_F(MenuTest, HistoryListsTheNewest25FightsAnd15Areas) {
  HistoryMenuInput in;
  in.clock = [](double ts) { return "T" + std::to_string(static_cast<int>(ts)); };
  for (int i = 0; i < 30; ++i) {
    FightListEntry f;
    f.target = "Mob" + std::to_string(i);
    // Starts fall as `i` grows, so the input is already newest first and the 25th fight, i = 24,
    // starts at 976.
    f.start = 1000 - i;
    f.duration = 83;
    f.total = 1'234'567;
    // Gives three cases: Mob0 is a killed boss and gets the tick, Mob1 a boss not killed and gets
    // the star, and the rest have no mark.
    f.boss = i < 2;
    f.killed = i == 0;
    in.fights.push_back(f);
  }
  for (int i = 0; i < 20; ++i) {
    AreaListEntry a;
    a.label = "Area" + std::to_string(i);
    a.fights = 3;
    a.start = 500 - i;
    a.total = 9000;
    a.current = i == 0;
    in.areas.push_back(a);
  }
  std::vector<std::string> chosen;
  in.show_fight = [&](const FightListEntry& f) { chosen.push_back(f.target); };
  in.show_area = [&](const AreaListEntry& a) { chosen.push_back(a.label); };

  auto m = history_menu(in);
  // 25 fights, then a separator and the sub-menu of areas.
  ASSERT_EQ(m.size(), 25u + 2);
  const std::string sep = "   ";
  EXPECT_EQ(m[0].label, "T1000" + sep + "✓ Mob0" + sep + fmt_time(83) + sep + fmt_num(1'234'567));
  EXPECT_EQ(m[1].label, "T999" + sep + "★ Mob1" + sep + fmt_time(83) + sep + fmt_num(1'234'567));
  EXPECT_EQ(m[2].label, "T998" + sep + "Mob2" + sep + fmt_time(83) + sep + fmt_num(1'234'567));
  EXPECT_EQ(m[24].label.rfind("T976" + sep + "Mob24" + sep, 0), 0u);  // the 25th, the last
  EXPECT_TRUE(m[25].separator);
  const MenuEntry& areas = m[26];
  EXPECT_EQ(areas.label, "Previous areas / dungeons");
  ASSERT_EQ(areas.children.size(), 15u);
  EXPECT_EQ(areas.children[0].label,
            "T500" + sep + "Area0" + sep + "(3 fights)" + sep + fmt_num(9000) + sep + "· current");
  EXPECT_EQ(areas.children[1].label,
            "T499" + sep + "Area1" + sep + "(3 fights)" + sep + fmt_num(9000));
  m[1].action();
  // Index 14 is the last of the 15 areas; choosing it must pass on Area14 itself, which shows that
  // each action keeps its own entry.
  areas.children[14].action();
  EXPECT_EQ(chosen, (std::vector<std::string>{"Mob1", "Area14"}));
}

TEST_F(MenuTest, HistoryWithoutFightsIsOnlyTheEmptyAreasMenu) {
  // Unlike the context menu, which leaves out an empty sub-menu, this one keeps the areas entry;
  // with no fights above it there is no separator either.
  auto m = history_menu(HistoryMenuInput{});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(m[0].submenu);
  EXPECT_TRUE(m[0].children.empty());
}

TEST_F(MenuTest, TurkishLabelsFollowTheLanguage) {
  set_lang("tr");
  Everything all;
  ContextMenuInput in = all.input();
  in.open_settings = nullptr;
  // A single setter is enough for the settings sub-menu to exist and to hold the opacity entry.
  in.set_alpha = [](double) {};
  auto m = context_menu(in);
  EXPECT_EQ(m[0].label, "Canlı dövüş");
  EXPECT_EQ(m[2].label, "Geçmiş dövüşler …");
  const MenuEntry* settings = find(m, "Ayarlar");
  ASSERT_TRUE(settings);
  const MenuEntry* opacity = find(settings->children, t("m_opacity"));
  ASSERT_TRUE(opacity);
  // Turkish puts the percent sign before the number.
  EXPECT_EQ(opacity->children.front().label, "%50");
}

// Accent-coloured pixels (the check mark) in an area of an image, and their bounding box.
struct Accent {
  // The box starts inside out, with minima above any coordinate and maxima below zero, so the
  // first matching pixel sets all four sides. While `count` is 0 the box means nothing.
  int count = 0, x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};

// QRect's bottom() and right() are the last row and column inside it, hence `<=`. Widget
// coordinates are used directly as image pixels, which needs a device pixel ratio of 1.
Accent accent_in(const QImage& img, const QRect& r) {
  Accent a;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      QRgb p = img.pixel(x, y);
      // ACCENT is amber: much more red than blue, unlike the text, the background and BG.
      if (qRed(p) - qBlue(p) > 80 && qRed(p) > 120) {
        ++a.count;
        a.x0 = std::min(a.x0, x), a.y0 = std::min(a.y0, y);
        a.x1 = std::max(a.x1, x), a.y1 = std::max(a.y1, y);
      }
    }
  return a;
}

TEST_F(MenuTest, CheckedEntryShowsACheckMarkNotAFilledSquare) {
  ContextMenuInput in;
  in.alpha = 0.92;
  in.set_alpha = [](double) {};
  const auto entries = context_menu(in);
  const MenuEntry* opacity = find(find(entries, t("m_settings"))->children, t("m_opacity"));
  ASSERT_TRUE(opacity);
  // Without a parent the menu belongs to the test, which deletes it at the end.
  QMenu* menu = build_menu(opacity->children, nullptr);
  // The menu is never shown, so it is given its size here, before the picture is taken and the
  // rows are measured.
  menu->adjustSize();
  QImage img = menu->grab().toImage();
  // One action per choice lets the same index `i` address the entry and its row.
  ASSERT_EQ(menu->actions().size(), static_cast<qsizetype>(ALPHA_CHOICES.size()));
  int checked = 0;
  for (size_t i = 0; i < ALPHA_CHOICES.size(); ++i) {
    SCOPED_TRACE(opacity->children[i].label);
    QRect row = menu->actionGeometry(menu->actions()[static_cast<qsizetype>(i)]);
    Accent a = accent_in(img, row);
    if (!opacity->children[i].checked) {
      EXPECT_EQ(a.count, 0);
      continue;
    }
    ++checked;
    // Stops before the box is used if hardly any accent was found; with none, its sides would
    // still hold their start values.
    ASSERT_GT(a.count, 4);
    // A stroke through its box, not a block: well under half the box is inked.
    const double box = double(a.x1 - a.x0 + 1) * double(a.y1 - a.y0 + 1);
    // In a box of 10 by 8 pixels fewer than 40 may be inked; a filled square would ink all 80, a
    // ratio of 1.
    EXPECT_LT(a.count / box, 0.5);
    EXPECT_GE(a.x1 - a.x0, 6);
    // Left of the label, which starts at the same x in every row.
    EXPECT_LT(a.x1, row.left() + 30);
  }
  // Without this count the loop would also pass if no row were checked at all.
  EXPECT_EQ(checked, 1);
  delete menu;
}

}  // namespace
}  // namespace vantrel
