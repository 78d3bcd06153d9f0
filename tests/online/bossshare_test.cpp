/*
 * Feeds boss sightings and deaths to the sharing code and checks the HTTP requests that reach a
 * local fake of the service. Maps and deaths are only queued when they are handed to share; a tick
 * sends what is pending and, when due, fetches the pooled timers and merges them into the
 * BossTimers object that also holds our own sightings. Time is passed in as seconds, so minutes go
 * by without waiting. Nothing is sent or fetched until the server is known.
 */
#include "online/bossshare.hpp"

#include <gtest/gtest.h>

#include "fakes/maker_service.hpp"
#include "online/service.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

using fakes::FakeMakerService;
using fakes::FakeReply;
using OJson = nlohmann::ordered_json;

// In seconds, while the times inside a BossMap are milliseconds: this moment is 1'700'000'000'000
// there.
constexpr double T0 = 1'700'000'000;
constexpr int64_t SERVER = 2001;

// Both times are in milliseconds. The first says since when 101001 is up, the second when 101002
// is due back; a due time of 0 means unknown and is reported as null.
BossMap boss_map(int64_t up_since_ms, int64_t dead_until_ms, int64_t header = 0) {
  BossMap m;
  m.map_id = 600010000;
  m.header = header;
  m.bosses = {{101001, true, up_since_ms}, {101002, false, dead_until_ms}, {999999, false, 0}};
  return m;
}

class BossShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ca_bundle(service.server().ca_file().string());
    ASSERT_TRUE(set_site(service.origin()));
    dir = test::make_temp_dir("bossshare");
    timers = std::make_unique<BossTimers>(dir / "zamanlayicilar.json");
    share = std::make_unique<BossShare>(settings.root(), *timers);
  }
  void TearDown() override {
    // share was built on *timers, so it has to go first.
    share.reset();
    timers.reset();
    set_site("");
    set_ca_bundle("");
    std::filesystem::remove_all(dir);
  }
  // One tick at `now` and the worker it started, if any, to its end.
  void tick(double now) {
    share->tick(now);
    // The requests are made on a worker, so the checks that follow a tick need it finished. A
    // failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(share->wait_idle());
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : service.server().requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  FakeMakerService service;
  Settings settings;
  std::filesystem::path dir;
  std::unique_ptr<BossTimers> timers;
  std::unique_ptr<BossShare> share;
};

TEST_F(BossShareTest, ReportCarriesOnlyTheListedFields) {
  share->set_server(SERVER);
  // Fractions of a second are cut, not rounded: up since 1'699'999'000'999 ms is reported as
  // 1699999000, and the sighting at T0 + 0.9 as 1700000000.
  share->on_map(boss_map(1'699'999'000'999, 0), T0 + 0.9);
  tick(T0 + 1);
  ASSERT_EQ(service.boss_reports().size(), 1u);
  const OJson expected = OJson::parse(R"({"format":1,"server":2001,"map":600010000,
      "observedAt":1700000000,"bosses":[{"id":101001,"state":"up","upSince":1699999000},
      {"id":101002,"state":"dead","nextSpawn":null},{"id":999999,"state":"dead","nextSpawn":null}]})");
  EXPECT_EQ(service.boss_reports()[0], expected);
  const auto reqs = service.server().requests();
  EXPECT_EQ(reqs[0].body, expected.dump());  // keys in this order, nothing else
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Vantrel/1.4.0");
  // The first tick with a known server also fetches.
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"POST /api/v1/bosses/report", "GET /api/v1/bosses"}));
  EXPECT_EQ(reqs[1].query, "server=2001");
  EXPECT_EQ(reqs[1].header("Accept"), "application/json");
}

TEST_F(BossShareTest, SameMapResentOnlyWhenChangedOrAfterFiveMinutes) {
  share->set_server(SERVER);
  const BossMap m = boss_map(0, 1'700'000'500'000);
  share->on_map(m, T0);
  tick(T0);
  share->on_map(m, T0 + 100);
  tick(T0 + 100);
  EXPECT_EQ(service.boss_reports().size(), 1u);
  // Exactly 300 seconds after the first report is already enough for an unchanged map to go again.
  share->on_map(m, T0 + 300);
  tick(T0 + 300);
  EXPECT_EQ(service.boss_reports().size(), 2u);
  // Only 10 seconds after the last report, but the due time moved from T0 + 500 to T0 + 600, and a
  // change does not wait.
  share->on_map(boss_map(0, 1'700'000'600'000), T0 + 310);
  tick(T0 + 310);
  EXPECT_EQ(service.boss_reports().size(), 3u);
  // A failed report is not remembered: the same map goes again on its next arrival.
  service.answer("/api/v1/bosses/report", FakeReply{503, "{}"});
  share->on_map(boss_map(0, 1'700'000'700'000), T0 + 320);
  tick(T0 + 320);
  // Takes the canned 503 away, so that the retry 10 seconds later can be recorded as the fourth
  // report.
  service.answer("/api/v1/bosses/report", std::nullopt);
  share->on_map(boss_map(0, 1'700'000'700'000), T0 + 330);
  tick(T0 + 330);
  EXPECT_EQ(service.boss_reports().size(), 4u);
}

TEST_F(BossShareTest, OldPendingItemsAreDroppedAndDeathsCapped) {
  // Heard while the server was unknown, identified 11 minutes later: dropped.
  share->on_map(boss_map(0, 0), T0);
  share->on_boss_death(2100003, T0);
  tick(T0 + 1);
  EXPECT_TRUE(service.server().requests().empty());
  share->set_server(SERVER);
  // 660 seconds have passed since the map and the death were heard. Knowing the server now does
  // not bring them back.
  tick(T0 + 660);
  EXPECT_TRUE(service.boss_reports().empty());
  EXPECT_TRUE(service.boss_kills().empty());

  // 25 field boss deaths before a tick: the 20 newest, one request each; other NPCs never.
  for (int i = 0; i < 25; ++i) share->on_boss_death(i % 2 ? 2100003 : 2400017, T0 + 700 + i);
  // The latest death of all, so if it counted it would be the last one sent; the last is the one
  // at T0 + 724 instead.
  share->on_boss_death(1234567, T0 + 730);
  tick(T0 + 740);
  const auto kills = service.boss_kills();
  ASSERT_EQ(kills.size(), 20u);
  EXPECT_EQ(kills.front(),
            OJson::parse(R"({"format":1,"server":2001,"id":101001,"diedAt":1700000705})"));
  EXPECT_EQ(kills.back()["diedAt"], 1700000724);
}

TEST_F(BossShareTest, MapsWithAHeaderAndSharingOffSendNothing) {
  share->set_server(SERVER);
  // A header other than 0 keeps the map from being reported, but the fetch still takes place.
  share->on_map(boss_map(0, 0, 3), T0);
  tick(T0);
  EXPECT_TRUE(service.boss_reports().empty());
  EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/v1/bosses"});

  // Changed after share was built: the setting is read live.
  settings.root().set("share_bosses", false);
  EXPECT_FALSE(share->enabled());
  share->on_map(boss_map(0, 0), T0 + 100);
  share->on_boss_death(2100003, T0 + 100);
  tick(T0 + 100);
  // 200 seconds after the only fetch, so one would be due if sharing were on.
  tick(T0 + 200);
  EXPECT_EQ(service.server().requests().size(), 1u);
}

TEST_F(BossShareTest, FetchEveryMinuteMergesPooledTimers) {
  share->set_server(SERVER);
  // Our own look at the map, newer than what the pool says about 101001.
  BossMap own;
  own.map_id = 600010000;
  own.bosses = {{101001, false, static_cast<int64_t>((T0 + 1800) * 1000)}};
  timers->set_server(SERVER);
  // Observed at T0 + 50, against T0 + 10 for the pooled report on the same boss, so ours has to
  // win the merge.
  timers->on_map(own, T0 + 50);
  service.set_pooled(SERVER, OJson::parse(R"([
      {"id":101001,"up":true,"t":1700000000,"observed":1700000010,"confirms":3},
      {"id":101002,"up":false,"t":1700000900,"observed":1700000020,"map":600010000,"confirms":2},
      {"id":777,"up":true,"t":0,"observed":1700000020}])"));
  tick(T0 + 60);
  auto rows = timers->upcoming(T0 + 60);
  // The pointer leads into rows, so rows must stay unchanged while it is used.
  auto find = [&](int64_t id) -> const BossTimerRow* {
    for (const auto& r : rows)
      if (r.id == id) return &r;
    return nullptr;
  };
  ASSERT_NE(find(101002), nullptr);
  // Due at 1700000900, which is T0 + 900, seen from T0 + 60: 840 seconds left.
  EXPECT_NEAR(find(101002)->in, 840, 1e-6);
  ASSERT_NE(find(101001), nullptr);
  EXPECT_FALSE(find(101001)->up);  // ours was observed later than the pooled report
  EXPECT_EQ(find(777), nullptr);   // not a field boss of the table

  // The next fetch comes a minute later, not before; a malformed answer changes nothing.
  tick(T0 + 100);
  EXPECT_EQ(paths().size(), 1u);
  service.answer("/api/v1/bosses", FakeReply{200, R"({"bosses":"none"})"});
  // 61 seconds after the fetch at T0 + 60, so one is due, and its "bosses" is a string where a
  // list belongs.
  tick(T0 + 121);
  EXPECT_EQ(paths().size(), 2u);
  EXPECT_EQ(timers->upcoming(T0 + 121).size(), rows.size());
}

}  // namespace
}  // namespace vantrel
