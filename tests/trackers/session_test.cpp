/*
 * Checks the totals kept over a play session. Finished fights are handed in one at a time with the
 * player's own row, or a null pointer when the player was not in the fight, and view works out the
 * figures for the time it is given. The helpers build those snapshots and rows; the second test
 * covers how the start time is set.
 */
#include "trackers/session.hpp"

#include <gtest/gtest.h>

#include "shell/json.hpp"

namespace vantrel {
namespace {

FightSnapshot fight(std::string target, double duration, bool boss, bool killed) {
  FightSnapshot s;
  s.target = std::move(target);
  s.duration = duration;
  s.boss = boss;
  s.killed = killed;
  return s;
}

SnapshotRow mine(int64_t dealt, double dps, int64_t healed = 0, int64_t taken = 0) {
  SnapshotRow r;
  r.me = true;
  r.dealt = dealt;
  r.damage = dealt;
  r.dps = dps;
  r.healed = healed;
  r.taken = taken;
  return r;
}

TEST(Session, CountersOverFinishedFights) {
  Session s(1000);
  SessionView v = s.view(1000);
  EXPECT_EQ(v.avg_dps, 0);
  EXPECT_FALSE(v.best);

  const SnapshotRow a = mine(50'000, 5'000, 1'000, 700);
  s.on_fight(fight("Orman Kurdu", 10, false, true), &a, false);
  // Not in it: a fight and combat time, nothing else of the player's.
  s.on_fight(fight("Taş Golem", 20, false, false), nullptr, false);
  // A 4-second boss fight with the best rate is no best fight.
  const SnapshotRow fast = mine(40'000, 10'000);
  s.on_fight(fight("Vraxis", 4, true, true), &fast, false);
  const SnapshotRow b = mine(300'000, 6'000, 0, 20'000);
  // The only call with a true last argument, which is why the view counts one record.
  s.on_fight(fight("Vraxis", 50, true, true), &b, true);
  const SnapshotRow slower = mine(100'000, 5'500);
  s.on_fight(fight("Gölge Muhafızı", 16, true, false), &slower, false);
  s.on_death();

  v = s.view(1600, {DungeonRun{}});
  EXPECT_EQ(v.start, 1000);
  EXPECT_EQ(v.elapsed, 600);
  EXPECT_EQ(v.fights, 5);
  EXPECT_EQ(v.bosses, 3);
  // Killed targets count whether or not they are bosses, so the Orman Kurdu is among the three.
  EXPECT_EQ(v.kills, 3);
  EXPECT_EQ(v.damage, 490'000);
  EXPECT_EQ(v.heal, 1'000);
  EXPECT_EQ(v.taken, 20'700);
  // 10 + 20 + 4 + 50 + 16 seconds, including the fight without the player. The average below is
  // 490'000 / 100 = 4'900, taken over this combat time and not over the 600 s elapsed.
  EXPECT_EQ(v.active, 100);
  EXPECT_EQ(v.avg_dps, 4'900);
  EXPECT_EQ(v.deaths, 1);
  EXPECT_EQ(v.records, 1);
  ASSERT_TRUE(v.best);
  EXPECT_EQ(*v.best, (SessionBest{"Vraxis", 6'000}));
  EXPECT_EQ(v.killed, (std::vector<std::string>{"Orman Kurdu", "Vraxis", "Vraxis"}));
  EXPECT_EQ(v.runs.size(), 1u);

  const auto j = v.to_json();
  EXPECT_EQ(j["best"]["dps"], 6'000);
  EXPECT_EQ(j.size(), 15u);
  // Runs come in as an argument of view and are not kept, so a view without them has an empty
  // list.
  EXPECT_TRUE(s.view(0).to_json()["runs"].empty());
}

TEST(Session, AReplayStartsAtItsFirstEvent) {
  Session s(0);
  EXPECT_EQ(s.start(), 0);
  s.start_at(1'768'075'200.5);
  // Ignored, because the first call has already replaced the start of 0.
  s.start_at(1'768'075'300);
  EXPECT_EQ(s.start(), 1'768'075'200.5);
  EXPECT_EQ(s.view(1'768'075'260.5).elapsed, 60);

  Session live(42);
  // A session constructed with a nonzero start keeps it; set_start, by contrast, replaces it
  // regardless.
  live.start_at(99);
  EXPECT_EQ(live.start(), 42);
  live.set_start(7);
  EXPECT_EQ(live.start(), 7);
}

}  // namespace
}  // namespace vantrel
