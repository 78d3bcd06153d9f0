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

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override { set_lang("en"); }
  void TearDown() override { set_lang("tr"); }
};

std::vector<std::string> labels(const std::vector<MenuEntry>& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.separator ? "---" : e.label);
  return out;
}

const MenuEntry* find(const std::vector<MenuEntry>& m, const std::string& label) {
  for (const auto& e : m)
    if (e.label == label) return &e;
  return nullptr;
}

TEST_F(MenuTest, ContextMenuEntriesAndTheirActions) {
  std::vector<std::string> done;
  ContextMenuInput in;
  in.version = "1.4.0";
  in.scale = 1.1;  // nearest choice: 1.15
  in.alpha = 0.92;
  in.lang = "en";
  in.show_live = [&] { done.push_back("live"); };
  in.history = [&] { done.push_back("history"); };
  in.toggle_lock = [&] { done.push_back("lock"); };
  in.set_me = [&](int64_t id) { done.push_back("me " + std::to_string(id)); };
  in.set_scale = [&](double v) { done.push_back("scale " + percent_label(v)); };
  in.set_lang = [&](const std::string& c) { done.push_back("lang " + c); };
  in.mini_open = [](const std::string& key) { return key == "buffs"; };
  in.toggle_mini = [&](const std::string& key) { done.push_back("mini " + key); };
  in.card = [&] { done.push_back("card"); };
  in.card_dir = [&] { done.push_back("cards folder"); };
  in.export_report = [&] { done.push_back("export"); };
  in.copy_obs = [&] { done.push_back("obs"); };
  in.site = [&] { done.push_back("site"); };

  auto m = context_menu(in);
  EXPECT_EQ(labels(m),
            (std::vector<std::string>{
                "Live fight", "This area's total (dungeon)", "Past fights …", "Reset (fresh start)",
                "---", "Create result card (copy to clipboard)", "Open cards folder", "---",
                "Windows", "Analysis", "Copy OBS address", t("m_language"), t("m_scale"),
                t("m_opacity"), t("m_lock"), "---", "Vantrel web page", "Version 1.4.0", "Quit"}));
  EXPECT_FALSE(find(m, "Version 1.4.0")->enabled);
  find(m, "Live fight")->action();
  find(m, "Past fights …")->action();
  find(m, t("m_lock"))->action();

  const MenuEntry* scale = find(m, t("m_scale"));
  ASSERT_TRUE(scale && scale->submenu);
  ASSERT_EQ(scale->children.size(), 4u);
  std::vector<bool> checked;
  for (const auto& c : scale->children) checked.push_back(c.checked);
  EXPECT_EQ(checked, (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(scale->children[3].label, "130%");  // English: the sign after the number
  scale->children[3].action();

  // The small windows, checked when open at the moment the menu opens.
  const MenuEntry* windows = find(m, "Windows");
  ASSERT_TRUE(windows && windows->submenu);
  EXPECT_EQ(
      labels(windows->children),
      (std::vector<std::string>{"Field boss timers", "Buffs / cooldowns", "FPS and system strip"}));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(windows->children[i].checked, i == 1);
  windows->children[1].action();

  find(m, "Create result card (copy to clipboard)")->action();
  find(m, "Open cards folder")->action();
  const MenuEntry* analysis = find(m, "Analysis");
  ASSERT_TRUE(analysis && analysis->submenu);
  EXPECT_EQ(labels(analysis->children), std::vector<std::string>{"HTML report (open in browser)"});
  analysis->children[0].action();
  find(m, "Copy OBS address")->action();
  find(m, "Vantrel web page")->action();

  const MenuEntry* language = find(m, t("m_language"));
  ASSERT_EQ(language->children.size(), 2u);
  EXPECT_TRUE(language->children[1].checked);
  language->children[0].action();

  // A right click on a player row adds "This is me" for exactly that actor; locked, the lock
  // entry offers to unlock.
  in.tag = "row:4711";
  in.locked = true;
  m = context_menu(in);
  ASSERT_TRUE(find(m, "This is me"));
  find(m, "This is me")->action();
  EXPECT_TRUE(find(m, t("m_unlock")));
  in.tag = "tab:live";
  EXPECT_FALSE(find(context_menu(in), "This is me"));

  EXPECT_EQ(done, (std::vector<std::string>{"live", "history", "lock", "scale 130%", "mini buffs",
                                            "card", "cards folder", "export", "obs", "site",
                                            "lang tr", "me 4711"}));
}

TEST_F(MenuTest, ToolWindowsAppearOnceTheyCanBeOpened) {
  std::vector<std::string> done;
  ContextMenuInput in;
  in.open_doctor = [&] { done.push_back("doctor"); };
  in.open_perfmon = [&] { done.push_back("perfmon"); };
  auto m = context_menu(in);
  const MenuEntry* tools = find(m, t("m_tools"));
  ASSERT_TRUE(tools && tools->submenu);
  EXPECT_EQ(m[size_t(tools - m.data()) - 1].label, "Analysis");
  EXPECT_EQ(labels(tools->children), (std::vector<std::string>{t("m_doctor"), t("m_perfmon")}));
  for (const auto& e : tools->children) e.action();
  in.open_perf = [&] { done.push_back("perf"); };
  m = context_menu(in);
  tools = find(m, t("m_tools"));
  ASSERT_TRUE(tools);
  EXPECT_EQ(labels(tools->children),
            (std::vector<std::string>{t("m_doctor"), t("m_perf"), t("m_perfmon")}));
  EXPECT_EQ(done, (std::vector<std::string>{"doctor", "perfmon"}));
}

TEST_F(MenuTest, HistoryListsTheNewest25FightsAnd15Areas) {
  HistoryMenuInput in;
  in.clock = [](double ts) { return "T" + std::to_string(static_cast<int>(ts)); };
  for (int i = 0; i < 30; ++i) {
    FightListEntry f;
    f.target = "Mob" + std::to_string(i);
    f.start = 1000 - i;
    f.duration = 83;
    f.total = 1'234'567;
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
  ASSERT_EQ(m.size(), 25u + 2);
  const std::string sep = "   ";
  EXPECT_EQ(m[0].label, "T1000" + sep + "✓ Mob0" + sep + fmt_time(83) + sep + fmt(1'234'567));
  EXPECT_EQ(m[1].label, "T999" + sep + "★ Mob1" + sep + fmt_time(83) + sep + fmt(1'234'567));
  EXPECT_EQ(m[2].label, "T998" + sep + "Mob2" + sep + fmt_time(83) + sep + fmt(1'234'567));
  EXPECT_EQ(m[24].label.rfind("T976" + sep + "Mob24" + sep, 0), 0u);  // the 25th, the last
  EXPECT_TRUE(m[25].separator);
  const MenuEntry& areas = m[26];
  EXPECT_EQ(areas.label, "Previous areas / dungeons");
  ASSERT_EQ(areas.children.size(), 15u);
  EXPECT_EQ(areas.children[0].label,
            "T500" + sep + "Area0" + sep + "(3 fights)" + sep + fmt(9000) + sep + "· current");
  EXPECT_EQ(areas.children[1].label, "T499" + sep + "Area1" + sep + "(3 fights)" + sep + fmt(9000));
  m[1].action();
  areas.children[14].action();
  EXPECT_EQ(chosen, (std::vector<std::string>{"Mob1", "Area14"}));
}

TEST_F(MenuTest, HistoryWithoutFightsIsOnlyTheEmptyAreasMenu) {
  auto m = history_menu(HistoryMenuInput{});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(m[0].submenu);
  EXPECT_TRUE(m[0].children.empty());
}

TEST_F(MenuTest, TurkishLabelsFollowTheLanguage) {
  set_lang("tr");
  auto m = context_menu(ContextMenuInput{});
  EXPECT_EQ(m[0].label, "Canlı dövüş");
  EXPECT_EQ(m[2].label, "Geçmiş dövüşler …");
  const MenuEntry* opacity = find(m, t("m_opacity"));
  ASSERT_TRUE(opacity);
  EXPECT_EQ(opacity->children.front().label, "%50");
}

// Accent-coloured pixels (the check mark) in an area of an image, and their bounding box.
struct Accent {
  int count = 0, x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};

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
  const auto entries = context_menu(in);
  const MenuEntry* opacity = find(entries, t("m_opacity"));
  ASSERT_TRUE(opacity);
  QMenu* menu = build_menu(opacity->children, nullptr);
  menu->adjustSize();
  QImage img = menu->grab().toImage();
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
    ASSERT_GT(a.count, 4);
    // A stroke through its box, not a block: well under half the box is inked.
    const double box = double(a.x1 - a.x0 + 1) * double(a.y1 - a.y0 + 1);
    EXPECT_LT(a.count / box, 0.5);
    EXPECT_GE(a.x1 - a.x0, 6);
    // Left of the label, which starts at the same x in every row.
    EXPECT_LT(a.x1, row.left() + 30);
  }
  EXPECT_EQ(checked, 1);
  delete menu;
}

}  // namespace
}  // namespace vantrel
