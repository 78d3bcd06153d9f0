// The side windows' content: the models each window is drawn from, for known tracker and hub
// states, the charts' display lists where a rule lives in the drawing, the stat form's fields
// and what they store, and every window drawn offscreen from a hub with something to show.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <filesystem>
#include <set>

#include "combat/gamedata.hpp"
#include "hub/app.hpp"
#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "ui/panels/charts.hpp"
#include "ui/panels/fight_windows.hpp"
#include "ui/panels/tracker_windows.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Seconds on one time scale. Tests place events by adding to T0 or subtracting from it, with a day
// as 86400, so their order can be read straight from the offsets.
constexpr double T0 = 1'768'075'200.0;
constexpr int64_t ME = 100, ALLY = 101;
constexpr int64_t BOSS = 2900001;
// Loading HARD puts the hub in a dungeon run, and loading FIELD afterwards ends it. The runs
// window test depends on both.
constexpr int64_t HARD = 600110, FIELD = 100100;
// boss_kill adds 0, 10'000, 20'000 or 30'000 to this id, which gives four distinct skills.
constexpr int64_t SLASH = 11020000;

class SideWindows : public ::testing::Test {
 protected:
  // Most expected texts are built with t(), so the language has to be fixed before any model or
  // window is made. A few literals, such as the digits and "PB", are compared as they stand.
  void SetUp() override { set_lang("en"); }
  void TearDown() override { set_lang("tr"); }
};

// Counts the drawn items of one kind and fill colour. The charts tell their parts apart by colour,
// so this is enough to count, for example, only the best attempt's dot.
size_t count(const Canvas& c, ItemKind kind, std::string_view color) {
  size_t n = 0;
  for (const Item& i : c.items()) n += i.kind == kind && i.fill == color;
  return n;
}

TEST_F(SideWindows, SplitDeltasAndActivityColours) {
  struct Case {
    std::optional<double> delta;
    std::string text;
    std::string_view color;
  };
  // Zero counts as not slower, so it is GOOD. Negative zero must still print "+0.0s": a sign taken
  // from the formatted number would give "-0.0s".
  const Case cases[] = {{std::nullopt, "", FAINT},
                        {-3.4, "-3.4s", GOOD},
                        {2.3, "+2.3s", BAD},
                        {0.0, "+0.0s", GOOD},
                        {-0.0, "+0.0s", GOOD}};
  for (const Case& c : cases) {
    auto [text, color] = delta_text(c.delta);
    // The 99 only labels the case without a delta in a failure message.
    EXPECT_EQ(text, c.text) << c.delta.value_or(99);
    EXPECT_EQ(color, c.color) << c.delta.value_or(99);
  }
  // Both limits belong to the better colour: 0.9 is still GOOD and 0.75 still ACCENT, while the
  // values just below them fall to the next colour.
  const std::pair<double, std::string_view> activity[] = {
      {1.0, GOOD}, {0.9, GOOD}, {0.8999, ACCENT}, {0.75, ACCENT}, {0.7499, BAD}, {0, BAD}};
  for (auto [a, color] : activity) EXPECT_EQ(activity_color(a), color) << a;
}

TEST_F(SideWindows, ALiveRunShowsItsSplitsAndTheBestRunsSplitsStillToCome) {
  RunsView v;
  LiveRunView live;
  live.name = "Fire Temple";
  live.elapsed = 312;
  live.deaths = 2;
  live.pb = 1500;
  // One boss is down at 301.5 s against 299.2 s in the best run, which is the +2.3 given here. The
  // name is longer than a row allows, so the cut is tested too.
  live.splits = {{"Vaelthrax the Ancient Dragon Lord", 301.5, 2.3}};
  // Times from the start of the run, not per boss; the last one equals the best run's total of
  // 1500.
  live.pb_splits = {299.2, 620, 1010, 1500};
  v.live = live;
  v.pbs = {{"Fire Temple", 4, 1500, "2026-01-09 20:15", 3}};
  v.recent = {{HARD, "Fire Temple", "2026-01-09 20:15", T0, 1500, {}, 0, 0, true, std::nullopt},
              {HARD, "Fire Temple", "2026-01-08 19:02", T0, 1620, {}, 0, 0, false, std::nullopt}};
  const RunsModel m = runs_model(v);
  ASSERT_TRUE(m.live);
  EXPECT_EQ(m.live->line, t("rn_elapsed", {{"t", fmt_time(312)}}) + "   ·   PB " + fmt_time(1500) +
                              "   ·   " + t("rn_deaths", {{"n", "2"}}));
  // One finished split plus the best run's splits at index 1 to 3. The best run's first split gets
  // no row of its own, because that boss is already done.
  ASSERT_EQ(m.live->rows.size(), 4u);
  EXPECT_TRUE(m.live->rows[0].done);
  // Names are cut to 24 characters, without an ellipsis.
  EXPECT_EQ(m.live->rows[0].left, "Vaelthrax the Ancient Dr");
  EXPECT_EQ(m.live->rows[0].delta, "+2.3s");
  EXPECT_EQ(m.live->rows[0].delta_color, BAD);
  // The index also picks the best run's split, so row i must be labelled as boss i + 1 and show
  // pb_splits[i].
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_FALSE(m.live->rows[i].done);
    EXPECT_EQ(m.live->rows[i].left, t("rn_next", {{"n", std::to_string(i + 1)}}));
    EXPECT_EQ(m.live->rows[i].time, "PB " + fmt_time(live.pb_splits[i]));
  }
  ASSERT_EQ(m.pbs.size(), 1u);
  EXPECT_EQ(m.pbs[0].left, "Fire Temple · " + t("rn_bosses", {{"n", "4"}}));
  EXPECT_EQ(m.pbs[0].right, fmt_time(1500) + "  (3)");
  ASSERT_EQ(m.recent.size(), 2u);
  // The year is dropped from the stored date text. The row does not use the numeric time, which is
  // T0 for both runs.
  EXPECT_EQ(m.recent[0].left, "01-09 20:15  Fire Temple");
  EXPECT_EQ(m.recent[0].right, fmt_time(1500) + "  PB");
  EXPECT_EQ(m.recent[0].right_color, GOOD);
  EXPECT_EQ(m.recent[1].right, fmt_time(1620));
  EXPECT_EQ(m.recent[1].right_color, FG);

  // Before the first kill without a best run: no rows, so the window waits for the first boss.
  v.live->splits.clear();
  v.live->pb_splits.clear();
  EXPECT_TRUE(runs_model(v).live->rows.empty());
}

TEST_F(SideWindows, TheSessionsTilesBestFightAndLatestRuns) {
  SessionView v;
  v.elapsed = 3725;
  v.active = 610;
  v.fights = 14;
  v.kills = 3;
  v.damage = 12'345'678;
  v.avg_dps = 20238.8;
  v.heal = 45'000;
  v.deaths = 0;
  v.best = SessionBest{"Vaelthrax", 31'000};
  // Eight runs lasting 900 to 907 s, with only the last marked as a best run. That is two more
  // than the window lists, so the cut shows.
  for (int i = 0; i < 8; ++i)
    v.runs.push_back({HARD, "Run " + std::to_string(i), "", T0, 900.0 + i, {}, 0, 0, i == 7, {}});
  SessionModel m = session_model(v, "Sena");
  EXPECT_EQ(m.name, "Sena");
  std::vector<std::string> captions, values;
  for (const TileModel& tile : m.tiles) captions.push_back(tile.caption);
  // Captions are compared as a whole list because the checks below address the tiles by position:
  // 3 is kills, 4 damage, 5 average DPS and 7 deaths.
  EXPECT_EQ(captions, (std::vector<std::string>{t("ss_time"), t("ss_active"), t("ss_fights"),
                                                t("ss_kills"), t("ss_damage"), t("ss_avg_dps"),
                                                t("ss_heal"), t("ss_deaths")}));
  EXPECT_EQ(m.tiles[0].value, fmt_time(3725));
  EXPECT_EQ(m.tiles[3].color, GOOD);
  EXPECT_EQ(m.tiles[4].value, fmt_num(12'345'678));
  EXPECT_EQ(m.tiles[5].color, ACCENT);
  EXPECT_EQ(m.tiles[7].color, FG);
  EXPECT_EQ(m.best, t("ss_best") + ": " + fmt_num(31'000) + " DPS · Vaelthrax");
  ASSERT_EQ(m.runs.size(), 6u);  // the latest six, oldest of them first
  // Runs 0 and 1 fall away, so the list starts at run 2 with 900 + 2 = 902 s.
  EXPECT_EQ(m.runs.front().left, "Run 2 — " + fmt_time(902));
  EXPECT_EQ(m.runs.back().left, "Run 7 — " + fmt_time(907) + "  PB");
  EXPECT_EQ(m.runs.back().left_color, GOOD);

  // The same view with one death and no best fight: the deaths tile turns from FG to BAD, and the
  // best line is absent rather than empty.
  v.deaths = 1;
  v.best.reset();
  m = session_model(v, "Sena");
  EXPECT_EQ(m.tiles[7].color, BAD);
  EXPECT_FALSE(m.best);
}

TEST_F(SideWindows, StatFieldsAreReadAsNumbersAndShownShort) {
  // A comma or a point may be the decimal sign, but only once. An empty field means 0, while text
  // with a unit, infinities, NaN and numbers too large for a double give no value, so the caller
  // can tell "cleared" from "unreadable".
  const std::pair<std::string, std::optional<double>> fields[] = {
      {"12,5", 12.5}, {"12.5", 12.5}, {"", 0.0},      {"  30 ", 30.0}, {"-4", -4.0},
      {"+7", 7.0},    {"abc", {}},    {"12.5.1", {}}, {"1,2,3", {}},   {"5 %", {}},
      {"inf", {}},    {"nan", {}},    {"1e400", {}}};
  for (const auto& [text, want] : fields) EXPECT_EQ(parse_field(text), want) << text;
  // What goes back into a form field: no trailing zeros, and long fractions rounded, so 0.1234567
  // becomes 0.123457.
  const std::pair<double, std::string> shown[] = {
      {30.0, "30"}, {12.5, "12.5"}, {0, "0"}, {0.1234567, "0.123457"}, {-2.25, "-2.25"}};
  for (const auto& [v, text] : shown) EXPECT_EQ(short_number(v), text) << v;
}

TEST_F(SideWindows, TheGainBarsFollowTheCalculatorsRanking) {
  auto [stats, env] = statcalc::defaults();
  // Without any attack there is nothing to measure a gain against, so the model asks for it
  // instead of giving bars.
  EXPECT_TRUE(gain_model(stats, env).need_attack);  // every attack field 0
  stats["base_attack"] = 1000;
  stats["gear_attack"] = 400;
  env["back_rate"] = 20;
  const GainModel m = gain_model(stats, env);
  ASSERT_FALSE(m.need_attack);
  // The expected bars come from the calculator itself. The test therefore pins order, labels and
  // scaling, and survives a change of the formulas.
  const std::vector<statcalc::Ranked> ranked = statcalc::ranking(stats, env);
  ASSERT_EQ(m.bars.size(), ranked.size());
  for (size_t i = 0; i < ranked.size(); ++i) {
    const statcalc::Ranked& r = ranked[i];
    // These three stats are raised by a flat amount, so their step carries no percent sign; every
    // other key's step does.
    const bool flat = r.key == "gear_attack" || r.key == "pve_attack" || r.key == "boss_attack";
    EXPECT_EQ(m.bars[i].left,
              "+" + short_number(r.step) + (flat ? "" : "%") + " " + t("sc_" + r.key));
    EXPECT_EQ(m.bars[i].right, ::fmt::format("+{:.2f}%", r.gain));
    // Bars are scaled to the first entry's gain, so the top bar is full width and the others are
    // shares of it.
    EXPECT_DOUBLE_EQ(m.bars[i].fraction, r.gain / ranked.front().gain);
    EXPECT_EQ(m.bars[i].positive, r.gain > 0);
  }
  EXPECT_DOUBLE_EQ(m.bars.front().fraction, 1.0);
}

TEST_F(SideWindows, TheTimelineGivesTheSixMostCastSkillsARowEach) {
  // Skill 7 is cast once, skills 1 to 6 more often; 5 and 6 tie and keep first-cast order.
  std::vector<std::pair<double, int64_t>> casts;
  // Advances by one per cast and ends at 23, the total number of casts, which draw_timeline then
  // takes as the length of the fight.
  double at = 0;
  // The rarest skill is cast first and the most cast one last, so rows given out in order of first
  // cast would fail. Skill 6 comes before skill 5, which decides their tie.
  const std::pair<int64_t, int> counts[] = {{7, 1}, {6, 2}, {5, 2}, {4, 3}, {3, 4}, {2, 5}, {1, 6}};
  for (auto [skill, n] : counts)
    for (int k = 0; k < n; ++k) casts.emplace_back(at++, skill);
  const std::vector<size_t> rows = timeline_rows(casts);
  std::map<int64_t, size_t> row_of;
  for (size_t i = 0; i < casts.size(); ++i) row_of[casts[i].second] = rows[i];
  // Rows 0 to 5 go to the six most cast skills, and 6 gets row 4 ahead of 5. Skill 7 is left over
  // and lands in the extra row 6.
  EXPECT_EQ(row_of,
            (std::map<int64_t, size_t>{{1, 0}, {2, 1}, {3, 2}, {4, 3}, {6, 4}, {5, 5}, {7, 6}}));
  Canvas c;
  draw_timeline(c, 392, 36, casts, at);
  // One item per cast and nothing else, in cast order; the checks on the first and last item rely
  // on this.
  EXPECT_EQ(c.size(), casts.size());
  EXPECT_EQ(c.item(0).fill, FAINT);                        // skill 7's one dot
  EXPECT_EQ(c.items().back().fill, CLASSES[0].color);      // the most cast skill
  // A dot reaches 2 above its centre, so adding 2 to the top of its box gives the centre: 6 + 24 =
  // 30 in a strip 36 high, leaving 6 below.
  EXPECT_DOUBLE_EQ(c.item(0).bbox[1] + 2, 6 + (36 - 12));  // row 6 is the bottom line
}

TEST_F(SideWindows, ThePingChartsScaleGridAndStalls) {
  LagHistory h;
  h.now = T0;
  h.pings = {{T0 - 300, 60}, {T0 - 200, 400}, {T0 - 100, 70}};
  h.max = 400;
  // The scale leaves 15% of room above the highest ping: 400 * 1.15 = 460.
  EXPECT_DOUBLE_EQ(ping_scale_top(h), 460);
  Canvas c;
  draw_ping(c, 432, 150, h, 600, 1.0);
  size_t grid = 0, ping = 0;
  for (const Item& i : c.items()) {
    if (i.kind != ItemKind::Line) continue;
    // Grid lines and the ping line are both Line items, so only their fill tells them apart.
    grid += i.fill == LINE;
    ping += i.fill == GOOD;
  }
  EXPECT_EQ(grid, 4u);
  EXPECT_EQ(ping, 2u);  // three points, one polyline of two pieces

  h.pings = {{T0 - 100, 80}};
  h.max = 80;
  // With 15% of room a maximum of 80 would end at 92, but the scale does not go below 100 here.
  // Small changes in a low ping are thus not blown up to the full height.
  EXPECT_DOUBLE_EQ(ping_scale_top(h), 100);
  Canvas low;
  draw_ping(low, 432, 150, h, 600, 1.0);
  std::vector<std::string> labels;
  for (const Item& i : low.items())
    if (i.kind == ItemKind::Text && i.font.family == F_NUM) labels.push_back(i.text);
  EXPECT_EQ(labels, std::vector<std::string>{"50"});

  // Stalls but no pings: the counts and the vertical lines, no ping line.
  LagHistory s;
  s.now = T0;
  // The optional flag carries who caused the stall: true is the player's side, false the server,
  // and no value means it could not be told. The three counters below are set to agree with this
  // list.
  s.stalls = {{T0 - 400, 1.2, "lag_mine", true},
              {T0 - 100, 0.9, "lag_server", false},
              {T0 - 50, 0.7, "lag_silent", std::nullopt}};
  s.mine = 1;
  s.server = 1;
  s.silent = 1;
  const PingModel m = ping_model(s, 600);
  EXPECT_FALSE(m.none);
  EXPECT_EQ(m.info, t("pw_stalls", {{"m", "1"}, {"s", "1"}, {"q", "1"}}));
  ASSERT_EQ(m.tabs.size(), 3u);
  // The range is passed in seconds and shown in minutes. 600 selects the first tab, and the last
  // one stands for 60 minutes.
  EXPECT_TRUE(m.tabs[0].second);
  EXPECT_EQ(m.tabs[2].first, t("pw_min", {{"n", "60"}}));
  Canvas st;
  draw_ping(st, 432, 150, s, 600, 1.0);
  std::vector<std::string> verticals;
  // A line with the same x at both ends is a stall marker; grid lines run across and are skipped.
  // The colours must follow the order of the stalls: BAD, ACCENT, FAINT.
  for (const Item& i : st.items())
    if (i.kind == ItemKind::Line && i.coords[0] == i.coords[2]) verticals.push_back(i.fill);
  EXPECT_EQ(verticals,
            (std::vector<std::string>{std::string(BAD), std::string(ACCENT), std::string(FAINT)}));
  EXPECT_EQ(count(st, ItemKind::Oval, GOOD), 0u);
  EXPECT_TRUE(ping_model(LagHistory{}, 1800).none);
}

TEST_F(SideWindows, TheDeathRecapsTabsLinesAndShares) {
  std::vector<DeathReport> reports;
  // Newest first, one minute apart. Eight reports are more than there are tabs, so the last one
  // can be selected without having a tab.
  for (int i = 0; i < 8; ++i) {
    DeathReport d;
    d.entity = ME + i;
    d.name = "Karanlıkİzcininkardeşi" + std::to_string(i);
    d.at = T0 - i * 60;
    reports.push_back(d);
  }
  DeathReport& newest = reports.front();
  // The shares are taken from this total: 6000 of 8000 is 75%, and 2000 is 25%.
  newest.total = 8000;
  newest.max_hp = 20000;
  newest.killer = "Vaelthrax";
  newest.top = {{"Vaelthrax · Breath", 6000}, {"Imp · Claw", 2000}};
  // Hits every half second from -9.5 s up to the death at 0.0 s. Only the last one is a crit.
  for (int i = 0; i < 20; ++i)
    newest.rows.push_back(
        {-9.5 + i * 0.5, "Vaelthrax the Ancient", "Breath of the endless flame", 400, i == 19});
  const DeathModel m = death_model(reports, std::nullopt);
  ASSERT_FALSE(m.none);
  EXPECT_EQ(m.shown, newest);
  ASSERT_EQ(m.tabs.size(), DEATH_TABS);
  EXPECT_TRUE(m.tabs[0].second);
  // The name holds two letters that take two bytes each in UTF-8, so its first ten characters are
  // twelve bytes. A cut by bytes would lose the end or split a letter.
  EXPECT_EQ(m.tabs[0].first.rfind("Karanlıkİz ", 0), 0u);  // ten characters, not bytes
  EXPECT_EQ(m.total, t("dw_total", {{"v", fmt_num(8000)}}));
  EXPECT_EQ(m.killer, t("dw_killer", {{"who", "Vaelthrax"}}) + "   ·   " +
                          t("dw_maxhp", {{"v", fmt_num(20000)}}));
  EXPECT_EQ(m.top, (std::vector<std::string>{"Vaelthrax · Breath  —  " + fmt_num(6000) + "  (75%)",
                                             "Imp · Claw  —  " + fmt_num(2000) + "  (25%)"}));
  ASSERT_EQ(m.rows.size(), DEATH_ROWS_SHOWN);
  // The earliest hits are dropped, not the latest: starting at -6.5 s leaves 14 rows that end at
  // the death itself.
  EXPECT_EQ(m.rows.front().time, "-6.5s");
  EXPECT_EQ(m.rows.back().time, "+0.0s");
  // The attacker is cut to 14 characters and the skill to 20. The attacker's cut ends on a space,
  // which is why two spaces stand before the dot.
  EXPECT_EQ(m.rows.back().who, "Vaelthrax the  · Breath of the endles");
  EXPECT_EQ(m.rows.back().amount, fmt_num(400) + " !");
  EXPECT_TRUE(m.rows.back().crit);

  // An older report selected: no tab is marked, and a report without a killer shows "?".
  const DeathModel old = death_model(reports, reports.back());
  for (const auto& tab : old.tabs) EXPECT_FALSE(tab.second);
  EXPECT_EQ(old.killer, t("dw_killer", {{"who", "?"}}));
  EXPECT_EQ(old.top, std::vector<std::string>{});
  EXPECT_TRUE(death_model({}, std::nullopt).none);
}

// Adds an attempt history kept in a file of its own, so no test sees another's records.
class ProgressTest : public SideWindows {
 protected:
  void SetUp() override {
    SideWindows::SetUp();
    dir_ = test::make_temp_dir("progress");
    history_.emplace(dir_ / "dovus_gecmisi.jsonl");
  }
  // The history goes before its directory, so nothing still uses the file when the directory is
  // removed.
  void TearDown() override {
    history_.reset();
    fs::remove_all(dir_);
    SideWindows::TearDown();
  }
  fs::path dir_;
  std::optional<History> history_;
};

TEST_F(ProgressTest, TheBossesTabsSeriesAndChart) {
  EXPECT_TRUE(progress_model(*history_, "Sena", std::nullopt).none);
  // Twelve kills of one boss over twelve days, two of another, one of a boss of someone else.
  for (int i = 0; i < 12; ++i)
    history_->add("Sena", BOSS, "Vaelthrax", 10'000 + i * 500.0 - (i == 5 ? 3000 : 0), 1, 80, true,
                  T0 - (11 - i) * 86400.0);
  // Fewer attempts but more recent than most of the first boss's, so a tab order by count has
  // something to decide.
  history_->add("Sena", 2900002, "Imp Queen", 9000, 1, 80, true, T0 - 3600);
  history_->add("Sena", 2900002, "Imp Queen", 9500, 1, 80, true, T0 - 1800);
  history_->add("Kaan", 2900003, "Solo", 5000, 1, 80, true, T0);

  ProgressModel m = progress_model(*history_, "Sena", std::nullopt);
  ASSERT_FALSE(m.none);
  ASSERT_EQ(m.tabs.size(), 2u);
  // The boss with the most attempts comes first and is selected when no other is asked for. Kaan's
  // boss has no tab here.
  EXPECT_EQ(m.tabs[0], std::make_pair(std::string("Vaelthrax (12)"), true));
  EXPECT_EQ(m.selected, BOSS);
  EXPECT_EQ(m.values.size(), 12u);
  // DPS climbs by 500 per attempt, with a dip to 9'500 at the sixth. The twelfth, 10'000 + 11 *
  // 500, is both the newest and the best.
  EXPECT_DOUBLE_EQ(m.best, 15'500);
  EXPECT_EQ(m.info.rfind(t("pg_best", {{"v", fmt_num(15'500)}}) + "   ·   " +
                             t("pg_tries", {{"n", "12"}}) + "   ·   ",
                         0),
            0u);
  EXPECT_NE(m.info.find("▲"), std::string::npos);
  EXPECT_EQ(m.info_color, GOOD);
  // Only the length of the month-day text is checked, so the test does not hang on the local time
  // zone.
  EXPECT_EQ(m.first_date.size(), 5u);

  // The other boss stays selected while listed; a character with no bosses sees everyone's.
  m = progress_model(*history_, "Sena", 2900002);
  EXPECT_EQ(m.selected, 2900002);
  EXPECT_TRUE(m.tabs[1].second);
  // The fallback to everyone's bosses brings in all three, Kaan's included.
  m = progress_model(*history_, "Nobody", 2900002);
  EXPECT_EQ(m.tabs.size(), 3u);
  m = progress_model(*history_, "Sena", 2900003);  // not Sena's: back to the most attempted
  EXPECT_EQ(m.selected, BOSS);

  Canvas c;
  draw_progress(c, 432, 170, m.values, m.best, m.first_date, m.last_date, 1.0);
  EXPECT_EQ(count(c, ItemKind::Oval, GOOD), 1u);  // the best attempt
  EXPECT_EQ(count(c, ItemKind::Oval, ACCENT), 11u);
}

// The two inputs that could divide by zero: a single attempt has no distance between points, and a
// best of 0 gives no height to scale by.
TEST_F(SideWindows, AProgressChartOfOneAttemptOrOfZeros) {
  Canvas one;
  draw_progress(one, 432, 170, {5000}, 5000, "03-14", "03-14", 1.0);
  size_t ovals = 0, accent_lines = 0;
  for (const Item& i : one.items()) {
    ovals += i.kind == ItemKind::Oval;
    accent_lines += i.kind == ItemKind::Line && i.fill == ACCENT;
  }
  EXPECT_EQ(ovals, 1u);
  EXPECT_EQ(accent_lines, 0u);

  Canvas zeros;
  draw_progress(zeros, 432, 170, {0, 0, 0}, 0, "03-14", "03-16", 1.0);
  // The chart keeps 22 at the bottom for its dates, so a value of 0 sits at y = 148.
  const double bottom = 170 - 22;
  for (const Item& i : zeros.items())
    if (i.kind == ItemKind::Oval) {
      EXPECT_DOUBLE_EQ((i.bbox[1] + i.bbox[3]) / 2, bottom);
    }
}

// ---- The windows themselves, built from a hub.

class HubWindows : public SideWindows {
 protected:
  // The data directory is set before the hub is built, and the hub works in a fresh directory
  // without live capture or voice. Both players are known before any fight starts.
  void SetUp() override {
    SideWindows::SetUp();
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    dir_ = test::make_temp_dir("side-windows");
    hub_.emplace(dir_, LogFn{}, /*live=*/false, /*voice=*/false, clock_);
    hub_->on_event(PlayerInfo{ME, "Sena", true, 1001}, T0);
    hub_->on_event(PlayerInfo{ALLY, "Kaan", false, 1001}, T0);
  }
  // The reverse of the set-up: the hub goes first, while its data and its directory still exist.
  void TearDown() override {
    hub_.reset();
    set_data_dir(std::nullopt);
    fs::remove_all(dir_);
    SideWindows::TearDown();
  }
  // Windows share the fixture's settings, and each save only raises a counter. A test can thus
  // check what was stored without a settings file.
  PanelHost host() {
    PanelHost h;
    h.settings = settings_.root();
    h.save = [this] { ++saves_; };
    return h;
  }
  // A boss fight in a dungeon run with casts, a crit, a back attack and the boss killed.
  void boss_kill(int64_t entity, double t) {
    Hub& h = *hub_;
    // The boss appears a second before the first hit. Twenty hits of 20'000 make 400'000 of its
    // 10'000'000 health, so the kill rests on the Death event and not on the damage.
    h.on_event(Spawn{entity, BOSS, 10'000'000, 10'000'000}, t - 1);
    for (int i = 0; i < 20; ++i) {
      Hit hit;
      // Every third hit, starting with the first, is the ally's: 7 hits for ALLY and 13 for ME.
      hit.actor = i % 3 ? ME : ALLY;
      hit.target = entity;
      hit.skill = SLASH + (i % 4) * 10'000;
      hit.damage = 20'000;
      hit.crit = i % 5 == 0;
      hit.back = i % 4 == 0;
      h.on_event(hit, t + i);
      // Only the player's own hits get a cast, so the fight has 13 casts.
      if (hit.actor == ME) h.on_event(Cast{ME, hit.skill, 0}, t + i);
    }
    h.on_event(Death{entity}, t + 20);
    h.tick();
  }

  fs::path dir_;
  // Starts two hours after T0, later than any event time the tests feed in.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(T0 + 7200, 5000.0);
  std::optional<Hub> hub_;
  Settings settings_;
  int saves_ = 0;
};

TEST_F(HubWindows, TheStatFormStoresWhatParsesAndKeepsTheRest) {
  // Settings as an earlier session may have left them: few keys, and one the calculator does not
  // know.
  settings_.root().set("statcalc", Json{{"stats", {{"base_attack", 900}, {"old_key", 1}}},
                                        {"env", {{"crit_chance", 45}}}});
  std::unique_ptr<StatCalcWindow> w(Panel::open<StatCalcWindow>(host(), *hub_));
  EXPECT_DOUBLE_EQ(w->stats().at("base_attack"), 900);
  EXPECT_DOUBLE_EQ(w->env().at("crit_chance"), 45);
  // Unknown keys are dropped on load; the check on the stored form below shows that they are not
  // written back either.
  EXPECT_EQ(w->stats().count("old_key"), 0u);
  EXPECT_EQ(w->field("crit_chance")->text().toStdString(), "45");
  EXPECT_FALSE(w->from_game_offered());  // no stat sheet in this session
  EXPECT_FALSE(w->result().need_attack);

  w->field("boss_damage_pct")->setText("12,5");
  w->field("weapon_pct")->setText("abc");
  w->calculate();
  EXPECT_EQ(w->msg(), t("sc_bad"));
  // One bad field does not hold up the others: "12,5" is taken over while weapon_pct keeps its
  // former 0.
  EXPECT_DOUBLE_EQ(w->stats().at("boss_damage_pct"), 12.5);
  EXPECT_DOUBLE_EQ(w->stats().at("weapon_pct"), 0);
  const Json stored = settings_.root().get()["statcalc"];
  EXPECT_EQ(stored["stats"]["boss_damage_pct"], 12.5);
  // The whole form is written, not just the changed fields, so the stored sizes match the
  // calculator's key lists.
  EXPECT_EQ(stored["stats"].size(), statcalc::STATS.size());
  EXPECT_EQ(stored["env"].size(), statcalc::ENV.size());
  EXPECT_FALSE(stored["stats"].contains("old_key"));
  EXPECT_GE(saves_, 1);
  EXPECT_EQ(w->field("weapon_pct")->text().toStdString(), "0");  // rebuilt from the values

  // With every attack field 0 only the hint is left.
  for (const char* key : {"base_attack", "gear_attack", "min_attack", "max_attack"})
    w->field(key)->setText("0");
  w->calculate();
  EXPECT_EQ(w->msg(), "");
  EXPECT_TRUE(w->result().need_attack);
  const std::vector<std::string> texts = w->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), t("sc_need_attack")), texts.end());
  // The result heading must be gone as well, or the hint would stand beside an outdated ranking.
  EXPECT_EQ(std::find(texts.begin(), texts.end(), t("sc_result")), texts.end());
}

TEST_F(HubWindows, TheStatFormFillsFromTheFightAndTheGame) {
  std::unique_ptr<StatCalcWindow> w(Panel::open<StatCalcWindow>(host(), *hub_));
  w->fill_from_fight();
  EXPECT_EQ(w->msg(), t("sc_no_fight"));

  boss_kill(700, T0 + 100);
  hub_->on_event(PlayerInfo{ME, "Sena", true, 1001}, T0 + 200);
  // A single critical hit on another target starts a fight of its own, in which the player's crit
  // rate is 100%.
  Hit h;
  h.actor = ME;
  h.target = 701;
  h.skill = SLASH;
  h.damage = 100;
  h.crit = true;
  hub_->on_event(h, T0 + 200);
  w->fill_from_fight();
  EXPECT_EQ(w->msg(), t("sc_filled", {{"n", "2"}}));
  // The boss fight would have given 2 crits in 13 hits, about 15%, so 100 shows that the values
  // come from the newer fight.
  EXPECT_DOUBLE_EQ(w->env().at("crit_chance"), 100);

  hub_->on_event(StatSheet{{{56, 1200}, {32, 1550}}}, T0 + 210);
  // The offer to fill from the game is decided while the window is built, so a stat sheet that
  // arrives later needs a rebuild here.
  w->rebuild();
  ASSERT_TRUE(w->from_game_offered());
  w->fill_from_game();
  EXPECT_DOUBLE_EQ(w->stats().at("pve_attack"), 1200);
  // The game sends this percentage in hundredths: 1550 becomes 15.5. The flat attack value 1200 is
  // taken as it is.
  EXPECT_DOUBLE_EQ(w->stats().at("weapon_pct"), 15.5);
  EXPECT_EQ(settings_.root().get()["statcalc"]["stats"]["pve_attack"], 1200);
}

TEST_F(HubWindows, TheRunsWindowRefreshesOnlyWhileARunIsUnderWay) {
  std::unique_ptr<RunsWindow> w(Panel::open<RunsWindow>(host(), *hub_));
  EXPECT_FALSE(w->model().live);
  hub_->on_event(MapLoad{HARD}, T0 + 10);
  w->tick();
  ASSERT_TRUE(w->model().live);
  // A run is under way, but with no kill and no best run there is nothing to list yet.
  EXPECT_TRUE(w->model().live->rows.empty());
  boss_kill(700, T0 + 100);
  w->tick();
  ASSERT_EQ(w->model().live->rows.size(), 1u);
  EXPECT_TRUE(w->model().live->rows[0].done);
  EXPECT_EQ(w->model().live->rows[0].delta, "");  // no best run yet

  hub_->on_event(MapLoad{FIELD}, T0 + 300);
  w->tick();  // the run ended: the window keeps what it showed
  EXPECT_TRUE(w->model().live);
  // An explicit rebuild reads the hub again. The live part disappears, and the finished run now
  // appears both as a recent run and as the best one.
  w->rebuild();
  EXPECT_FALSE(w->model().live);
  ASSERT_EQ(w->model().recent.size(), 1u);
  EXPECT_EQ(w->model().pbs.size(), 1u);
}

// Every window drawn offscreen from a hub with a finished boss fight, a death, progress, a run,
// a stat form and ping samples: each has its width, a body well below its head, and more
// than its background.
TEST_F(HubWindows, EveryWindowDrawsItsContent) {
  hub_->on_event(MapLoad{HARD}, T0 + 10);
  boss_kill(700, T0 + 100);
  // Three attempts on the days before T0 give the progress chart a line to draw.
  for (int i = 0; i < 3; ++i)
    hub_->history().add("Sena", BOSS, "Vaelthrax", 9000 + i * 800, 1, 60, true,
                        T0 - (3 - i) * 86400.0);
  // A hit on the player followed by the player's death a second later, which gives the death
  // window a report with an attacker.
  Hit h;
  h.actor = 900;
  h.target = ME;
  h.skill = SLASH;
  h.damage = 30'000;
  hub_->on_event(h, T0 + 150);
  hub_->on_event(Death{ME}, T0 + 151);
  for (int i = 0; i < 30; ++i) {
    const double at = T0 + 160 + i * 10;
    // The stamp lies 40 + i ms before the arrival time, so the thirty samples rise from 40 to 69
    // ms. DOTNET_EPOCH_MS moves Unix milliseconds onto the epoch that on_ping expects.
    hub_->lag().on_ping(static_cast<int64_t>(at * 1000 - 40 - i) + DOTNET_EPOCH_MS, at);
  }
  std::shared_ptr<const Fight> fight = hub_->meter().history().front().fight;

  std::vector<std::unique_ptr<Panel>> windows;
  windows.emplace_back(Panel::open<FightReportWindow>(host(), *hub_, fight, nullptr));
  windows.emplace_back(Panel::open<DeathWindow>(host(), *hub_, std::nullopt));
  windows.emplace_back(Panel::open<ProgressWindow>(host(), *hub_));
  windows.emplace_back(Panel::open<RunsWindow>(host(), *hub_));
  windows.emplace_back(Panel::open<SessionWindow>(host(), *hub_));
  windows.emplace_back(Panel::open<StatCalcWindow>(host(), *hub_));
  windows.emplace_back(Panel::open<PingWindow>(host(), *hub_));
  const std::map<std::string, int> widths = {{"report", 420}, {"deaths", 400},  {"progress", 460},
                                             {"runs", 400},   {"session", 420}, {"statcalc", 460},
                                             {"ping", 460}};
  // What a window shows when it has no data. The session and stat windows have no entry, so the
  // check is skipped for them.
  const std::map<std::string, std::string> empty_text = {{"report", t("fr_none")},
                                                         {"deaths", t("dw_none")},
                                                         {"progress", t("pg_none")},
                                                         {"runs", t("rn_idle")},
                                                         {"ping", t("pw_none")}};
  for (const auto& w : windows) {
    SCOPED_TRACE(w->key());
    EXPECT_EQ(w->width(), widths.at(w->key()));
    EXPECT_GT(w->height(), 100);
    const std::vector<std::string> texts = w->texts();
    if (auto it = empty_text.find(w->key()); it != empty_text.end()) {
      EXPECT_EQ(std::find(texts.begin(), texts.end(), it->second), texts.end());
    }
    const QImage img = w->grab().toImage();
    ASSERT_EQ(img.size(), w->size());
    std::set<QRgb> colours;
    // Every second pixel in both directions is enough here and reads only a quarter of the image.
    for (int y = 0; y < img.height(); y += 2)
      for (int x = 0; x < img.width(); x += 2) colours.insert(img.pixel(x, y));
    EXPECT_GT(colours.size(), 12u);
  }
  // The report was opened first, so index 0 is known to be a FightReportWindow and the cast holds;
  // keep it first when adding windows.
  auto* report = static_cast<FightReportWindow*>(windows[0].get());
  EXPECT_TRUE(report->model().casts);
  EXPECT_FALSE(report->model().skills.empty());
}

}  // namespace
}  // namespace vantrel
