#include "trackers/dailies.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/clock.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A UTC calendar time as Unix seconds, independent of the code under test.
double utc(int y, int mo, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return double(timegm(&tm));
}

class DailiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("dailies");
    path_ = dir_ / DAILIES_FILE;
  }
  void TearDown() override { fs::remove_all(dir_); }

  int n_of(const Dailies& d, const std::string& id, double now) {
    for (const DailyItem& i : d.items("en", now))
      if (i.id == id) return i.n;
    ADD_FAILURE() << "no item " << id;
    return -1;
  }
  Json file() { return Json::parse(test::slurp(path_)); }

  fs::path dir_, path_;
};

// 2026-12-16 is a Wednesday, 2026-12-17 a Thursday.
TEST(DailyPeriods, ResetsAtSevenUtcAndOnWednesday) {
  struct Case {
    double now;
    double daily, weekly;
  };
  const std::vector<Case> cases = {
      {utc(2026, 12, 17, 6, 59), utc(2026, 12, 16, 7, 0), utc(2026, 12, 16, 7, 0)},
      {utc(2026, 12, 17, 7, 0), utc(2026, 12, 17, 7, 0), utc(2026, 12, 16, 7, 0)},
      {utc(2026, 12, 16, 6, 59, 59), utc(2026, 12, 15, 7, 0), utc(2026, 12, 9, 7, 0)},
      {utc(2026, 12, 16, 7, 0), utc(2026, 12, 16, 7, 0), utc(2026, 12, 16, 7, 0)},
      {utc(2026, 12, 22, 23, 59), utc(2026, 12, 22, 7, 0), utc(2026, 12, 16, 7, 0)},
      // New Year's Day across a year's end.
      {utc(2027, 1, 1, 3, 0), utc(2026, 12, 31, 7, 0), utc(2026, 12, 30, 7, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utc_iso(c.now));
    EXPECT_EQ(last_daily_reset(c.now), c.daily);
    EXPECT_EQ(last_weekly_reset(c.now), c.weekly);
  }
  EXPECT_EQ(utc_iso(utc(2026, 12, 16, 7, 0)), "2026-12-16T07:00:00+00:00");
  EXPECT_EQ(utc_weekday(utc(2026, 12, 21, 12, 0)), 0);  // a Monday
}

TEST_F(DailiesTest, CountsBelongToTheirPeriod) {
  auto clock = std::make_shared<FakeClock>(utc(2026, 12, 16, 6, 58));
  Dailies d(path_, clock);
  // Without a time the clock's is used.
  EXPECT_TRUE(d.bump("duty"));
  EXPECT_TRUE(d.bump("ascension", 2));
  EXPECT_EQ(n_of(d, "duty", clock->wall()), 1);
  EXPECT_EQ(file()["done"]["duty"], (Json{{"period", "2026-12-15T07:00:00+00:00"}, {"n", 1}}));
  EXPECT_EQ(file()["done"]["ascension"]["period"], "2026-12-09T07:00:00+00:00");

  // The Wednesday reset starts a new day and a new week at once, without any write.
  const std::string before = test::slurp(path_);
  clock->advance(120);
  EXPECT_EQ(n_of(d, "duty", clock->wall()), 0);
  EXPECT_EQ(n_of(d, "ascension", clock->wall()), 0);
  EXPECT_EQ(test::slurp(path_), before);
  EXPECT_TRUE(d.bump("duty"));
  EXPECT_EQ(file()["done"]["duty"], (Json{{"period", "2026-12-16T07:00:00+00:00"}, {"n", 1}}));

  // The weekly one lives through Thursday's daily reset.
  d.bump("ascension", 1, utc(2026, 12, 16, 8, 0));
  EXPECT_EQ(n_of(d, "ascension", utc(2026, 12, 17, 7, 30)), 1);
  EXPECT_EQ(n_of(d, "duty", utc(2026, 12, 17, 7, 30)), 0);

  // A new object on the same file reads the same.
  Dailies again(path_, clock);
  EXPECT_EQ(n_of(again, "duty", clock->wall()), 1);
}

TEST_F(DailiesTest, StepsWrapUpAndStopAtZeroDown) {
  Dailies d(path_);
  const double now = utc(2026, 12, 17, 10, 0);
  for (int i = 0; i < 5; ++i) d.bump("duty", 1, now);
  EXPECT_EQ(n_of(d, "duty", now), 5);
  d.bump("duty", 1, now);  // past the maximum of 5
  EXPECT_EQ(n_of(d, "duty", now), 0);
  d.bump("duty", -1, now);
  EXPECT_EQ(n_of(d, "duty", now), 0);
  d.bump("fissure", 3, now);
  d.bump("fissure", -1, now);
  EXPECT_EQ(n_of(d, "fissure", now), 2);
  EXPECT_FALSE(d.bump("no-such-item", 1, now));
  EXPECT_FALSE(file()["done"].contains("no-such-item"));
}

TEST_F(DailiesTest, FileKeepsUnknownMembersAndHidesListedItems) {
  std::ofstream(path_) << R"({"not_ours": "çay", "hidden": ["abyss", "shugo"],
    "done": {"duty": {"period": "2026-12-16T07:00:00+00:00", "n": 3}, "extra": {"n": 1}}})";
  Dailies d(path_);
  const double thursday = utc(2026, 12, 17, 6, 0);
  const std::vector<DailyItem> items = d.items("tr", thursday);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0], (DailyItem{"duty", ResetKind::Daily, 5, 3, "Görevler (Duty Missions)"}));
  EXPECT_EQ(items.back().id, "sanctuary");
  EXPECT_EQ(items.back().kind, ResetKind::Weekly);
  // Yesterday's count reads 0 the day after, and the next step replaces it.
  EXPECT_EQ(n_of(d, "duty", utc(2026, 12, 17, 8, 0)), 0);
  d.bump("duty", 1, utc(2026, 12, 17, 8, 0));
  const std::string text = test::slurp(path_);
  EXPECT_NE(text.find("\"not_ours\": \"çay\""), std::string::npos) << text;
  EXPECT_NE(text.find("\n \"hidden\""), std::string::npos) << text;  // one-space indent
  EXPECT_EQ(file()["done"]["extra"], (Json{{"n", 1}}));
  EXPECT_EQ(file()["done"]["duty"]["n"], 1);
}

TEST_F(DailiesTest, BrokenFileStartsEmptyAndIsKeptAside) {
  std::ofstream(path_) << "{ not json";
  Dailies d(path_);
  EXPECT_EQ(n_of(d, "duty", utc(2026, 12, 17, 8, 0)), 0);
  d.bump("duty", 1, utc(2026, 12, 17, 8, 0));
  EXPECT_EQ(test::slurp(fs::path(path_.string() + ".bozuk")), "{ not json");
  EXPECT_EQ(file()["hidden"], Json::array());
}

// The resets follow UTC whatever the local zone does, also on the nights its clocks change:
// Berlin on 2026-03-29 at 01:00 UTC, New York on 2026-03-08 at 07:00 UTC (the reset's very
// second) and on 2026-11-01 at 06:00 UTC.
TEST(DailyPeriods, DaylightSavingChangesOfTheLocalZoneMoveNothing) {
  const char* old = getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
    setenv("TZ", zone, 1);
    tzset();
    SCOPED_TRACE(zone);
    for (double day : {utc(2026, 3, 8, 0, 0), utc(2026, 3, 29, 0, 0), utc(2026, 11, 1, 0, 0)}) {
      const double reset = day + 7 * 3600;
      auto clock = std::make_shared<FakeClock>(reset - 1);
      Dailies d(test::make_temp_dir("dailies-dst") / DAILIES_FILE, clock);
      EXPECT_EQ(d.countdowns().daily, 1.0);
      d.bump("duty");
      clock->advance(1);
      EXPECT_EQ(d.items("en")[0].n, 0);
      EXPECT_EQ(d.countdowns().daily, 86400.0);
      EXPECT_EQ(last_daily_reset(reset + 86399), reset);
      EXPECT_EQ(last_daily_reset(reset - 3600), reset - 86400);
      fs::remove_all(d.path().parent_path());
    }
    // The weekly reset across the Berlin change: Wednesday 2026-03-25 to Wednesday 2026-04-01
    // is exactly seven days of UTC.
    const double wed = utc(2026, 3, 25, 7, 0);
    EXPECT_EQ(Dailies(fs::path("/nonexistent/x")).countdowns(wed).weekly, 7 * 86400.0);
    EXPECT_EQ(last_weekly_reset(utc(2026, 4, 1, 6, 59)), wed);
    EXPECT_EQ(last_weekly_reset(utc(2026, 4, 1, 7, 0)), utc(2026, 4, 1, 7, 0));
  }
  if (saved)
    setenv("TZ", saved->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(DailyCountdowns, ToTheNextResets) {
  Dailies d(fs::path("/nonexistent/x"));
  // Monday 2026-12-21 12:00: 19 h to the daily one, a day and 19 h to Wednesday's.
  const Countdowns c = d.countdowns(utc(2026, 12, 21, 12, 0));
  EXPECT_EQ(c.daily, 19 * 3600.0);
  EXPECT_EQ(c.weekly, (24 + 19) * 3600.0);
}

TEST(DailyEvents, NextStartsSoonestFirst) {
  Dailies d(fs::path("/nonexistent/x"));
  // Monday 12:00:00 exactly: the siege of that second is not "after now".
  std::vector<EventRow> rows = d.events("en", utc(2026, 12, 21, 12, 0));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "siege_boss");
  EXPECT_EQ(rows[0].in, 1800);
  EXPECT_EQ(rows[1].id, "siege");
  EXPECT_EQ(rows[1].at, utc(2026, 12, 24, 12, 0));  // Thursday
  EXPECT_EQ(rows[2].id, "nahma");
  EXPECT_EQ(rows[2].at, utc(2026, 12, 25, 12, 0));  // Friday
  EXPECT_EQ(d.events("tr", utc(2026, 12, 21, 12, 0))[0].name, "Kuşatma bossları");
  // Sunday evening: Nahma is next week's Friday; the siege is Monday.
  rows = d.events("en", utc(2026, 12, 27, 13, 0));
  EXPECT_EQ(rows[0].id, "siege");
  EXPECT_EQ(rows[0].at, utc(2026, 12, 28, 12, 0));
  EXPECT_EQ(rows[2].at, utc(2027, 1, 1, 12, 0));
}

TEST(DailyEvents, AlertsOncePerStartWithRoundedMinutes) {
  Dailies d(fs::path("/nonexistent/x"));
  const double monday_noon = utc(2026, 12, 21, 12, 0);
  struct Case {
    double before;  // seconds before Monday's siege
    std::vector<EventAlert> want;
  };
  // One object: each start alerts once, at the first look inside its ten minutes.
  const std::vector<Case> steps = {
      {601, {}},
      {570, {{"Artifact Siege", 10}}},  // 9.5 minutes: halves to even
      {300, {}},                        // already alerted
  };
  for (const Case& c : steps) EXPECT_EQ(d.event_alerts("en", monday_noon - c.before), c.want);

  struct Fresh {
    double before;
    int mins;
  };
  for (const Fresh& f : std::vector<Fresh>{{300, 5}, {30, 1}, {600, 10}, {450, 8}, {510, 8}}) {
    Dailies fresh(fs::path("/nonexistent/x"));
    EXPECT_EQ(fresh.event_alerts("tr", monday_noon - f.before),
              (std::vector<EventAlert>{{"Artifact Siege", f.mins}}))
        << f.before;
  }
  // The siege bosses at 12:30 come into range next, and next Thursday's siege alerts anew.
  EXPECT_EQ(d.event_alerts("en", monday_noon + 1500),
            (std::vector<EventAlert>{{"Siege bosses", 5}}));
  EXPECT_EQ(d.event_alerts("en", utc(2026, 12, 24, 11, 55)),
            (std::vector<EventAlert>{{"Artifact Siege", 5}}));
}

}  // namespace
}  // namespace vantrel
