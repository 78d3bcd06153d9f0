/*
 * Checks the stored fight history against a real file in a temporary directory. Cases append rows
 * through History or write raw text to the file, then compare what the reading methods return or
 * the exact bytes on disk. The file is the shared state: two objects on one path have to agree
 * because its content decides the answer. The trend is checked apart from that, on rows built in
 * memory.
 */
#include "trackers/history.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/env.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr double DAY = 86400.0;
// 2026-03-05 21:07:30 UTC.
constexpr double T = 1772744850.0;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before setenv, which may invalidate the pointer getenv returned. An
    // empty optional means TZ was not set at all, so TearDown removes it again instead of setting
    // it.
    if (const char* tz = getenv("TZ")) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    // Makes the C library reread TZ. The expected date strings are in UTC and would otherwise
    // depend on the machine.
    tzset();
    dir_ = test::make_temp_dir("history");
    path_ = dir_ / "dovus_gecmisi.jsonl";
  }
  void TearDown() override {
    if (old_tz_)
      setenv("TZ", old_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    fs::remove_all(dir_);
  }

  // One row as the hub writes it, with only what a case varies.
  void add(History& h, int64_t npc, double dps, double ts, std::string ch = "Ayşe",
           std::optional<std::string> cls = "Cleric", std::vector<PartyEntry> party = {}) {
    // The boss name is derived from the npc, so expected BossTries entries can spell it out.
    h.add(ch, npc, "Boss " + std::to_string(npc), dps, 1000, 60, true, ts, std::move(cls),
          std::move(party));
  }

  std::optional<std::string> old_tz_;
  fs::path dir_, path_;
};

TEST_F(HistoryTest, RowsAreAppendedAsOneExactLineEach) {
  History h(path_);
  // The inputs have more digits than the file keeps: T + 0.26 is stored as ...850.3, 12345.67 as
  // 12345.7, 60.04 as 60.0 and 9876.54 as 9876.5.
  h.add("Ayşe", 2900001, "Kral Hydra", 12345.67, 740740, 60.04, true, T + 0.26, "Cleric",
        {{"Gladiator", 9876.54}, {"Chanter", 1000}});
  // With no class and an empty party, both keys are left out of the line rather than written as
  // null or an empty list.
  h.add("Ayşe", 2900001, "Kral Hydra", 800, 4000, 5, false, T + 3600, std::nullopt, {});
  EXPECT_EQ(test::slurp(path_),
            R"({"t":1772744850.3,"date":"2026-03-05 21:07","char":"Ayşe","npc":2900001,)"
            R"("boss":"Kral Hydra","dps":12345.7,"total":740740,"dur":60.0,"killed":true,)"
            R"("cls":"Cleric","party":[["Gladiator",9876.5],["Chanter",1000.0]]})"
            "\n"
            R"({"t":1772748450.0,"date":"2026-03-05 22:07","char":"Ayşe","npc":2900001,)"
            R"("boss":"Kral Hydra","dps":800.0,"total":4000,"dur":5.0,"killed":false})"
            "\n");
  // Reading gives back the rounded values from the file, not the ones passed to add().
  const std::vector<HistoryRow> rows = h.rows();
  ASSERT_EQ(rows.size(), 2u);
  const HistoryRow want{1772744850.3,
                        "2026-03-05 21:07",
                        "Ayşe",
                        2900001,
                        "Kral Hydra",
                        12345.7,
                        740740,
                        60.0,
                        true,
                        "Cleric",
                        {{"Gladiator", 9876.5}, {"Chanter", 1000.0}}};
  EXPECT_EQ(rows[0], want);
  EXPECT_FALSE(rows[1].cls);
  EXPECT_TRUE(rows[1].party.empty());
}

TEST_F(HistoryTest, LinesThatAreNoRowsAreSkippedAndACutLineDoesNotSwallowTheNext) {
  // The bad lines fail in different ways: no JSON, blank, an array, text for t, and nesting deep
  // enough to exhaust the stack of a recursive parser. The last line lacks its newline, so the
  // next append has to start a fresh line or its row would be lost together with the cut one.
  std::ofstream(path_, std::ios::binary)
      << R"({"t":1.0,"npc":7,"dps":100.0,"char":"A"})"
         "\n"
      << "not json\n"
      << "\n"
      << R"([1,2,3])"
         "\n"
      << R"({"t":"yesterday","npc":7,"dps":1.0})"
         "\n"
      << std::string(100000, '[') << "\n"
      << R"({"t":2.0,"npc":7,"dps":200.0,"char":"A","party":[["Cleric"],["Ranger",5.0],7]})"
      << "\n"
      << R"({"t":3.0,"npc":7,"dps":)";  // the program stopped in the middle of a line
  History h(path_);
  add(h, 7, 300, 4.0);
  const std::vector<HistoryRow> rows = h.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].dps, 100.0);
  EXPECT_EQ(rows[1].dps, 200.0);
  // Bad party entries are dropped singly and the row stays: the pair without a number and the bare
  // 7 go, Ranger remains.
  ASSERT_EQ(rows[1].party.size(), 1u);
  EXPECT_EQ(rows[1].party[0], PartyEntry("Ranger", 5.0));
  EXPECT_EQ(rows[2].dps, 300.0);
  EXPECT_EQ(rows[2].char_name, "Ayşe");

  EXPECT_TRUE(History(dir_ / "missing.jsonl").rows().empty());
}

// The overlay asks on every redraw, so reads are kept; the file still decides what they say.
TEST_F(HistoryTest, QueriesFollowTheFileWhoeverChangesIt) {
  History mine(path_), other(path_);
  add(mine, 7, 100, T);
  ASSERT_EQ(mine.rows().size(), 1u);
  // mine has already read the file once, so this append through other shows that kept rows are not
  // reused after the file grows.
  add(other, 7, 200, T + 60);
  ASSERT_EQ(mine.rows().size(), 2u);
  EXPECT_EQ(mine.series(7).back().dps, 200.0);

  // The new content is shorter than the old, so reading on from the previous end would not do. The
  // temporary stream closes at the end of the statement, which puts the text on disk before the
  // next query.
  std::ofstream(path_, std::ios::binary | std::ios::trunc)
      << R"({"t":1.0,"npc":8,"dps":5.0})"
         "\n";
  ASSERT_EQ(mine.rows().size(), 1u);
  EXPECT_EQ(mine.rows()[0].npc, 8);
  fs::remove(path_);
  EXPECT_TRUE(mine.rows().empty());
  EXPECT_TRUE(mine.bosses().empty());
  add(mine, 9, 300, T);
  ASSERT_EQ(mine.rows().size(), 1u);
  EXPECT_EQ(mine.rows()[0].npc, 9);
}

TEST_F(HistoryTest, BossesAreListedByTriesAndSeriesKeepFileOrder) {
  History h(path_);
  add(h, 1, 100, T);
  add(h, 2, 200, T + 1);
  add(h, 3, 300, T + 2, "Mert");
  add(h, 3, 310, T + 3, "Mert");
  // Boss 2 now has 1 + 4 = 5 tries. Boss 1 ends with three, two by Ayşe and one by Mert, and boss
  // 3 has two, both by Mert.
  for (int i = 0; i < 4; ++i) add(h, 2, 210 + i, T + 10 + i);
  add(h, 1, 110, T + 20);
  add(h, 1, 120, T + 21, "Mert");

  using B = BossTries;
  EXPECT_EQ(h.bosses(), (std::vector<B>{{2, "Boss 2", 5}, {1, "Boss 1", 3}, {3, "Boss 3", 2}}));
  EXPECT_EQ(h.bosses(""), h.bosses());
  // Ties keep the order in which the bosses first occur.
  EXPECT_EQ(h.bosses("Mert"), (std::vector<B>{{3, "Boss 3", 2}, {1, "Boss 1", 1}}));

  std::vector<double> dps;
  for (const HistoryRow& r : h.series(1)) dps.push_back(r.dps);
  EXPECT_EQ(dps, (std::vector<double>{100, 110, 120}));
  dps.clear();
  for (const HistoryRow& r : h.series(1, "Ayşe")) dps.push_back(r.dps);
  EXPECT_EQ(dps, (std::vector<double>{100, 110}));
}

TEST_F(HistoryTest, TrendComparesTheLastDaysWithTheTimeBefore) {
  auto rows = [](std::vector<std::pair<double, double>> t_dps) {
    std::vector<HistoryRow> out;
    for (auto [t, d] : t_dps) {
      HistoryRow r;
      r.t = t;
      r.dps = d;
      out.push_back(r);
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<HistoryRow> series;
    std::optional<double> want;
  };
  // The window defaults to seven days back from the last row. In "the cut itself is recent" the
  // last row is at day 14, so day 7 belongs to the recent side: 1000 against 500 gives 1.0. With
  // no row before the cut, the last is compared with the first: 1200 against 1000 gives 0.2. A
  // zero base gives no trend.
  const std::vector<Case> cases = {
      {"one row", rows({{T, 1000}}), std::nullopt},
      {"all recent: last against first", rows({{T, 1000}, {T + DAY, 1200}}), 0.2},
      {"means of both sides", rows({{T, 1000}, {T + 9 * DAY, 900}, {T + 10 * DAY, 1100}}), 0.0},
      {"first row is zero", rows({{T, 0}, {T + DAY, 1200}}), std::nullopt},
      {"earlier mean is zero", rows({{T, 0}, {T + 8 * DAY, 0}, {T + 20 * DAY, 50}}), std::nullopt},
      {"the cut itself is recent", rows({{T, 500}, {T + 7 * DAY, 1000}, {T + 14 * DAY, 1000}}),
       1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<double> got = History::trend(c.series);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-12);
    }
  }
  EXPECT_NEAR(*History::trend(rows({{T, 500}, {T + 2 * DAY, 1000}, {T + 3 * DAY, 1000}}), 1.5), 1.0,
              1e-12);
}

TEST_F(HistoryTest, PercentileCountsSameClassSamplesBeforeTheFight) {
  History h(path_);
  // Own rows of a Cleric and party Clerics: five samples on boss 1.
  add(h, 1, 100, 900.0);
  add(h, 1, 999, 901.0, "Mert", "Ranger", {{"Cleric", 200}, {"Cleric", 300}, {"Ranger", 50}});
  add(h, 1, 400, 998.9);
  add(h, 2, 500, 910.0, "Ayşe", std::nullopt, {{"Cleric", 500}});
  add(h, 1, 9999, 999.5);  // within a second of `before`: the fight itself
  add(h, 1, 9999, 2000.0);

  struct Case {
    const char* name;
    std::optional<int64_t> npc;
    std::string cls;
    double dps;
    std::optional<double> before;
    std::optional<Percentile> want;
  };
  // Four samples are too few for an answer and five are enough. For 300 among 100 to 500, two lie
  // below and the tie adds a half: 2.5 / 5 = 0.5. Without a limit in time the two 9999 rows join
  // in, so 400 on boss 1 gets (3 + 0.5) / 6.
  const std::vector<Case> cases = {
      {"four samples on the boss", 1, "Cleric", 300, 1000.0, std::nullopt},
      {"all bosses: ties count half", std::nullopt, "Cleric", 300, 1000.0, Percentile{0.5, 5}},
      {"above all", std::nullopt, "Cleric", 501, 1000.0, Percentile{1.0, 5}},
      {"below all", std::nullopt, "Cleric", 99, 1000.0, Percentile{0.0, 5}},
      {"without before, later fights count", 1, "Cleric", 400, std::nullopt,
       Percentile{3.5 / 6, 6}},
      {"another class", std::nullopt, "Ranger", 100, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.percentile(c.npc, c.cls, c.dps, c.before), c.want);
  }
  // The raw samples are returned even where there are too few for a percentile.
  EXPECT_EQ(h.class_samples(1, "Cleric", 1000.0), (std::vector<double>{100, 200, 300, 400}));
}

}  // namespace
}  // namespace vantrel
