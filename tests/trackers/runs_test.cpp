/*
 * Drives the dungeon run tracker with map loads, boss kills and deaths, and checks the runs it
 * returns, stores and shows. A load of a map that namer knows starts a run, kills add splits to
 * it, and a later load ends it; a run without a kill is dropped. Finished runs go to the file and
 * to the session list, and the next run is compared with the stored ones. Times are passed in as
 * plain seconds, so the tests need no clock, but events must be sent in the order they happened.
 */
#include "trackers/runs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/json.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

constexpr int64_t HARD = 600110, NORMAL = 600100, FIELD = 100100;

// Tells the tracker which maps are dungeons: a map with no name here, such as FIELD, starts no run
// and ends one that is live.
std::optional<std::string> namer(int64_t map) {
  if (map == HARD) return "Batık Arşiv (zor)";
  if (map == NORMAL) return "Sunken Archive";
  return std::nullopt;
}

class RunsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::make_temp_dir("runs"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path file() const { return dir_ / RUNS_FILE; }

  // One run: entry at `t0`, kills at t0 + each offset, left at t0 + `leave`.
  static std::optional<DungeonRun> run(Runs& r, int64_t map, double t0,
                                       const std::vector<double>& kills, double leave) {
    r.on_map(map, t0);
    for (size_t i = 0; i < kills.size(); ++i)
      r.on_boss_kill("Boss " + std::to_string(i + 1), t0 + kills[i], 1000);
    // Going to the field map ends the run. The result is empty when `kills` is empty, since such a
    // run is not kept.
    return r.on_map(FIELD, t0 + leave);
  }

  std::filesystem::path dir_;
};

TEST_F(RunsTest, MapLoadsStartAndEndRuns) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, double>> loads;  // (map, time); a kill follows the first load
    bool kill;
    size_t finished;  // runs returned by the loads
    bool live_after;
  };
  // A repeat of the same map after 3 or 4 s belongs to the live run, while one after 6 s ends it
  // and starts another. In the row with loads at 0, 4 and 8 the last comes 8 s after the entry but
  // only 4 s after the load before it, so the gap is measured from the latest load.
  const Case cases[] = {
      {"left without a kill", {{HARD, 0}, {FIELD, 60}}, false, 0, false},
      {"loading screen sends the map twice", {{HARD, 0}, {HARD, 3}}, true, 0, true},
      {"re-entry after 6 s", {{HARD, 0}, {HARD, 6}}, true, 1, true},
      {"reloads keep moving the window", {{HARD, 0}, {HARD, 4}, {HARD, 8}}, true, 0, true},
      {"a field map with no run", {{FIELD, 0}}, false, 0, false},
      {"another dungeon ends the run", {{HARD, 0}, {NORMAL, 100}}, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one directory, so the file of the case before must go or its runs would be
    // loaded and counted here.
    std::filesystem::remove(file());
    Runs r(file(), namer);
    size_t finished = 0;
    for (size_t i = 0; i < c.loads.size(); ++i) {
      if (r.on_map(c.loads[i].first, c.loads[i].second)) ++finished;
      // The kill falls between the first and second load, so a run that the second load ends has a
      // split and is returned.
      if (i == 0 && c.kill) r.on_boss_kill("Boss", c.loads[0].second + 2, 10);
    }
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(r.stored().size(), c.finished);
    // The file appears with the first finished run; loads and kills alone do not create it.
    EXPECT_EQ(std::filesystem::exists(file()), c.finished > 0);
    EXPECT_EQ(r.current().has_value(), c.live_after);
  }
}

TEST_F(RunsTest, SplitsDeathsAndDamageMakeTheRun) {
  Runs r(file(), namer);
  EXPECT_FALSE(r.view(0).live);
  r.on_boss_kill("Nobody", 5, 99);  // no run: nothing happens
  r.on_map(HARD, 1000.04);
  r.on_boss_kill("Kapı Bekçisi", 1095.04, 120000);
  r.on_my_death();
  r.on_my_death();
  r.on_boss_kill("Arşiv Lordu", 1301.44, 480000);
  ASSERT_TRUE(r.current());
  EXPECT_EQ(r.current()->name, "Batık Arşiv (zor)");
  std::optional<DungeonRun> done = r.on_map(FIELD, 1400);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->map, HARD);
  // The start is kept to one decimal: 1000.04 becomes 1000.0.
  EXPECT_EQ(done->start, 1000.0);
  // The run's time is that of its last kill, 1301.44 - 1000.04 = 301.4, and not the 400 s or so
  // until the player left.
  EXPECT_EQ(done->time, 301.4);
  ASSERT_EQ(done->splits.size(), 2u);
  EXPECT_EQ(done->splits[0], (RunSplit{"Kapı Bekçisi", 95.0}));
  EXPECT_EQ(done->splits[1], (RunSplit{"Arşiv Lordu", 301.4}));
  EXPECT_EQ(done->deaths, 2);
  // 120000 + 480000; the 99 from the kill before the run is not in it.
  EXPECT_EQ(done->damage, 600000);
  // With no earlier run to compare with, the first one is a personal best that has no predecessor.
  EXPECT_TRUE(done->pb);
  EXPECT_FALSE(done->prev_pb);
  EXPECT_EQ(r.session(), std::vector<DungeonRun>{*done});
}

TEST_F(RunsTest, PersonalBestIsTheFastestOfTheSameDungeonAndBossCount) {
  struct Case {
    const char* what;
    std::vector<double> before;  // kill offsets of an earlier run of the hard dungeon
    int64_t map;
    std::vector<double> kills;
    bool pb;
    std::optional<double> prev_pb;
  };
  // Only the last offset counts as the run's time. 90 and 250 beat 100 and 300 because 250 < 300,
  // while 90 and 300 merely tie in spite of the faster first boss. With no stored run of the same
  // dungeon and boss count, the run is a best without a previous time.
  const Case cases[] = {
      {"faster than the earlier run", {100, 300}, HARD, {90, 250}, true, 300},
      {"slower", {100, 300}, HARD, {120, 310}, false, 300},
      {"equal is no best", {100, 300}, HARD, {90, 300}, false, 300},
      {"three kills meet no two-kill run", {100, 300}, HARD, {50, 100, 500}, true, std::nullopt},
      {"another dungeon meets none", {100, 300}, NORMAL, {50, 400}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file());
    Runs r(file(), namer);
    ASSERT_TRUE(run(r, HARD, 0, c.before, 1000));
    std::optional<DungeonRun> done = run(r, c.map, 2000, c.kills, 1000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->pb, c.pb);
    EXPECT_EQ(done->prev_pb, c.prev_pb);
  }
}

TEST_F(RunsTest, LiveSplitsAreComparedWithTheBestRunOfTheMostBosses) {
  Runs r(file(), namer);
  run(r, HARD, 0, {100, 200}, 500);          // two bosses, fastest two-boss run
  run(r, HARD, 1000, {110, 220, 400}, 500);  // three bosses
  run(r, HARD, 2000, {90, 230, 380}, 500);   // three bosses, faster: the reference
  run(r, NORMAL, 3000, {10}, 100);           // another dungeon
  r.on_map(HARD, 5000);
  r.on_boss_kill("A", 5092.3, 1);
  r.on_boss_kill("B", 5230, 1);
  r.on_boss_kill("C", 5370, 1);
  r.on_boss_kill("D", 5500, 1);
  RunsView v = r.view(5600);
  ASSERT_TRUE(v.live);
  EXPECT_EQ(v.live->elapsed, 600);
  // The boss count decides before the time does: 380 s with three bosses is the reference,
  // although the two-boss run took only 200 s.
  EXPECT_EQ(v.live->pb, 380);
  EXPECT_EQ(v.live->pb_splits, (std::vector<double>{90, 230, 380}));
  ASSERT_EQ(v.live->splits.size(), 4u);
  // Splits are matched by position, since "A" here meets "Boss 1" of the reference. 92.3 against
  // 90 gives 2.3, 230 against 230 gives 0.0, and 370 against 380 gives -10.0, so a negative delta
  // means ahead. The fourth kill has no counterpart and gets none.
  EXPECT_EQ(v.live->splits[0].delta, 2.3);
  EXPECT_EQ(v.live->splits[1].delta, 0.0);
  EXPECT_EQ(v.live->splits[2].delta, -10.0);
  EXPECT_FALSE(v.live->splits[3].delta);

  // A dungeon never run before: no reference, no deltas.
  r.on_map(NORMAL, 6000);
  r.on_map(FIELD, 6010);
  r.on_map(HARD, 7000);
  EXPECT_TRUE(r.view(7001).live->splits.empty());
  r.on_map(NORMAL + 7, 7100);  // not a dungeon in this table
  EXPECT_FALSE(r.view(7101).live);
}

TEST_F(RunsTest, RecentAndBestTimes) {
  Runs r(file(), namer);
  run(r, HARD, 0, {100, 300}, 500);
  run(r, HARD, 1000, {100, 250}, 500);
  run(r, HARD, 2000, {100, 250}, 500);  // equal to the best: the earlier one stays
  run(r, HARD, 3000, {100}, 500);
  run(r, NORMAL, 4000, {80, 200}, 500);
  RunsView v = r.view(5000);
  ASSERT_EQ(v.recent.size(), 5u);
  // Newest first: the run started at 4000 leads and the one started at 0 comes last.
  EXPECT_EQ(v.recent.front().map, NORMAL);
  EXPECT_EQ(v.recent.back().time, 300);
  // One best per dungeon and boss count: hard with two bosses, hard with one, and normal with two.
  ASSERT_EQ(v.pbs.size(), 3u);
  // By name ("B..." before "S..."), then file order within the hard dungeon.
  EXPECT_EQ(v.pbs[0].name, "Batık Arşiv (zor)");
  EXPECT_EQ(v.pbs[0].bosses, 2);
  EXPECT_EQ(v.pbs[0].time, 250);
  // The second stored run, from 1000, holds the best; the equal one from 2000 did not take its
  // place.
  EXPECT_EQ(v.pbs[0].date, r.stored()[1].date);
  // All four hard runs are counted, not just the three that had two bosses.
  EXPECT_EQ(v.pbs[0].runs, 4);
  EXPECT_EQ(v.pbs[1].bosses, 1);
  EXPECT_EQ(v.pbs[2].name, "Sunken Archive");
  EXPECT_EQ(v.pbs[2].runs, 1);

  for (int i = 0; i < 20; ++i) run(r, NORMAL, 10000 + i * 1000.0, {50}, 100);
  // 25 runs are stored by now, and the recent list stops at its limit.
  EXPECT_EQ(r.view(0).recent.size(), RUNS_RECENT);
}

TEST_F(RunsTest, StoredRunsRoundTripInTheirExactLayout) {
  {
    Runs r(file(), namer);
    run(r, HARD, 1700000000.26, {95, 301.44}, 400);
    run(r, HARD, 1700001000, {90, 290}, 400);
  }
  const std::string text = test::slurp(file());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("Batık Arşiv (zor)"), std::string::npos);  // not escaped
  const Json doc = Json::parse(text);
  ASSERT_EQ(doc.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc[0].items()) keys.push_back(k);
  // The expected order is not alphabetical, so both the writer and Json have to keep keys in the
  // order they were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"map", "name", "date", "start", "time", "splits",
                                            "deaths", "damage", "pb", "prev_pb"}));
  // Times are stored to one decimal: 1700000000.26 as .3, and the split 301.44 as 301.4.
  EXPECT_EQ(doc[0]["start"], 1700000000.3);
  EXPECT_EQ(doc[0]["splits"][1], (Json{{"boss", "Boss 2"}, {"t", 301.4}}));
  EXPECT_TRUE(doc[0]["prev_pb"].is_null());
  EXPECT_EQ(doc[1]["prev_pb"], 301.4);
  // This fixture does not fix the time zone, so only the length of the date is checked, not its
  // text.
  EXPECT_EQ(doc[0]["date"].get<std::string>().size(), 16u);

  Runs again(file(), namer);
  ASSERT_EQ(again.stored().size(), 2u);
  EXPECT_EQ(again.stored()[0].to_json(), doc[0]);
  EXPECT_EQ(again.stored()[1].to_json(), doc[1]);
  // Runs loaded from the file do not belong to the session; only those finished by this object do.
  EXPECT_TRUE(again.session().empty());
  EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(RunsTest, TheFileKeepsTheNewest500) {
  Json doc = Json::array();
  // The times 1000 to 1499 tell the runs apart, so the checks below can see which one was dropped.
  for (int i = 0; i < 500; ++i) {
    DungeonRun d;
    d.map = HARD;
    d.name = "x";
    d.time = 1000 + i;
    d.splits = {{"b", 1000.0 + i}};
    doc.push_back(d.to_json());
  }
  std::ofstream(file()) << doc.dump();
  Runs r(file(), namer);
  ASSERT_EQ(r.stored().size(), 500u);
  ASSERT_TRUE(run(r, HARD, 0, {50}, 100));
  const Json after = Json::parse(test::slurp(file()));
  ASSERT_EQ(after.size(), MAX_RUNS);
  // The oldest run, with time 1000, made room, and the new one stands at the end. Its 50 s would
  // come first if the file were sorted by time.
  EXPECT_EQ(after[0]["time"], 1001);
  EXPECT_EQ(after[499]["time"], 50);
}

TEST_F(RunsTest, BrokenFilesLoadEmpty) {
  // An empty file, an object where an array is needed, an array without a usable element, and text
  // that is no JSON at all.
  for (const char* text : {"", "{\"map\": 1}", "[1, {\"map\": \"x\"}]", "not json"}) {
    std::ofstream(file()) << text;
    Runs r(file(), namer);
    EXPECT_TRUE(r.stored().empty()) << text;
  }
  // A store with one good run among broken elements keeps the good one.
  DungeonRun good;
  good.map = HARD;
  good.time = 10;
  good.splits = {{"b", 10}};
  std::ofstream(file()) << Json::array({1, good.to_json(), "x"}).dump();
  Runs r(file(), namer);
  EXPECT_EQ(r.stored(), std::vector<DungeonRun>{good});
}

}  // namespace
}  // namespace vantrel
