/*
 * Feeds Meter hand-made events with chosen time stamps and checks the fights, areas, totals and
 * names it derives. Events go in through feed or on_event; the tests then read the model, mostly
 * under lock(), or ask for a snapshot. MeterRules starts with mob 500 already spawned, so that
 * hits on it land on a known NPC, and strike lets player 1 hit it. Tests that need several
 * independent runs create fresh meters instead of using the fixture's.
 */
#include "combat/meter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "events.hpp"

namespace vantrel {
namespace {

using namespace vantrel::test;

class MeterRules : public MeterTest {
 protected:
  // Player 1 (Gladiator by skill) against the mob 500.
  void SetUp() override {
    // The base sets up the tables and the language first; the spawn then goes to a meter that can
    // look up the mob.
    MeterTest::SetUp();
    feed(spawn(500, MOB), 0);
  }
  void strike(double ts, int64_t dmg = 100) { feed(hit(1, 500, SLASH, dmg), ts); }
};

// The limit is inclusive. After a gap of 15.0 the second hit joins the first for 200 damage; after
// 15.1 it opens a new fight that holds only its own 100.
TEST_F(MeterRules, FightsSplitAfterFifteenIdleSeconds) {
  struct Case {
    double gap;
    size_t fights;
  } cases[] = {{14.9, 1}, {15.0, 1}, {15.1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    Meter fresh;
    fresh.on_event(spawn(500, MOB), 0);
    fresh.on_event(hit(1, 500, SLASH, 100), 1000);
    fresh.on_event(hit(1, 500, SLASH, 100), 1000 + c.gap);
    auto guard = fresh.lock();
    ASSERT_EQ(fresh.fights().size(), c.fights);
    EXPECT_EQ(fresh.current()->actors.find(1)->damage, c.fights == 1 ? 200 : 100);
    EXPECT_DOUBLE_EQ(fresh.fights().front()->start, 1000);
  }
}

TEST_F(MeterRules, DamageTakenNeverOpensOrExtendsAFight) {
  strike(100);
  // The fight's last time stays at 100, so it is live until 115. Hits at 101 to 115 count, 15 * 10
  // = 150, and the 45 later ones are dropped.
  for (int s = 1; s <= 60; ++s) feed(hit(500, 1, MONSTER_SKILL, 10), 100 + s);
  auto guard = m.lock();
  ASSERT_EQ(m.fights().size(), 1u);
  const Fight& f = *m.fights().front();
  EXPECT_DOUBLE_EQ(f.last, 100);
  EXPECT_EQ(f.actors.find(1)->taken, 150);  // seconds 1..15 only
  EXPECT_EQ(f.actors.find(500), nullptr);   // the monster is no actor
  EXPECT_TRUE(f.targets.contains(500));
  EXPECT_FALSE(f.targets.contains(1));

  // Taken damage alone, with no fight live, does nothing at all.
  Meter idle;
  idle.on_event(player(1, "A"), 0);
  idle.on_event(hit(500, 1, MONSTER_SKILL, 10), 1);
  EXPECT_TRUE(idle.fights().empty());
  EXPECT_EQ(idle.current(), nullptr);
}

TEST_F(MeterRules, PeriodicHealsCountOnlyDuringALiveFight) {
  feed(hit(2, 2, HEAL, 0), 0);           // player 2 is a Cleric (and hits itself: dropped)
  feed(tick(2, 1, HEAL, 300, true), 5);  // no fight yet
  strike(10);
  feed(tick(2, 1, HEAL, 300, true), 12);
  feed(tick(2, 1, HEAL, 300, true), 40);    // fight idle again
  // Stamped 12, inside the live span, so that it can be dropped only because 700 is no player and
  // not because of its time.
  feed(tick(700, 1, HEAL, 300, true), 12);  // not a player
  auto guard = m.lock();
  ASSERT_EQ(m.fights().size(), 1u);
  const Fight& f = *m.fights().front();
  const ActorStat* healer = f.actors.find(2);
  ASSERT_NE(healer, nullptr);
  EXPECT_EQ(healer->heal, 300);
  EXPECT_EQ(healer->damage, 0);
  ASSERT_EQ(healer->heal_skills.size(), 1u);
  EXPECT_TRUE(healer->heal_skills.begin()->periodic);
  EXPECT_EQ(f.actors.find(700), nullptr);
  EXPECT_DOUBLE_EQ(f.last, 10);  // heals never extend a fight
}

TEST_F(MeterRules, HitsBetweenPlayersCountOnlyAsHealsDuringAFight) {
  feed(player(1, "One"), 0);
  feed(hit(2, 1, HEAL, 1), 0);  // makes 2 a player (Cleric); no fight: nothing
  strike(10);
  feed(hit(3, 1, SLASH, 999), 11);  // Gladiator hits player 1: dropped
  feed(hit(2, 1, HEAL, 400), 12);   // Cleric skill on a player: healing
  auto guard = m.lock();
  const Fight& f = *m.current();
  EXPECT_EQ(f.actors.find(3), nullptr);
  EXPECT_EQ(f.actors.find(1)->taken, 0);
  EXPECT_EQ(f.actors.find(2)->heal, 400);
  EXPECT_FALSE(f.actors.find(2)->heal_skills.begin()->periodic);
  // The total holds damage to enemies only: neither the dropped 999 nor the 400 healed is in it.
  EXPECT_EQ(f.total(), 100);
}

// A raid's hits come from many actors in turn, each switching skills and targets, while new
// actors and names keep arriving: every actor's totals, skills, timeline, name and class stay
// its own.
TEST_F(MeterRules, ManyActorsInTurnKeepTheirOwnTotals) {
  constexpr int64_t ACTORS = 70;  // enough for every table of the fight to grow several times
  feed(spawn(501, MOB), 0);
  std::map<int64_t, std::vector<int64_t>> lines;
  std::map<int64_t, int64_t> slash, thrust;
  int64_t to_500 = 0, to_501 = 0;
  auto name_of = [](int64_t a) {
    std::string n = "P";
    n += std::to_string(a);
    return n;
  };
  for (int second = 0; second < 4; ++second) {
    for (int64_t a = 1; a <= ACTORS; ++a) {
      // The limits are 8, 32, 56 and 80, so actors 57 to 70 join only in the last second.
      if (a > 8 + 24 * second) break;  // more actors join every second
      for (int k = 0; k < 3; ++k) {
        // Of three successive values of a + k exactly one divides by 3, so every actor lands one
        // THRUST and two SLASH hits each second, and the second of the three hits goes to 501.
        const int64_t skill = (a + k) % 3 == 0 ? THRUST : SLASH;
        const int64_t target = k == 1 ? 501 : 500;
        // The amount depends on actor, hit and second, so that damage booked in the wrong place is
        // likely to change a sum.
        const int64_t dmg = a * 10 + k + second;
        feed(hit(a, target, skill, dmg), 10.0 + second + 0.01 * k);
        auto& line = lines[a];
        // An actor who joins late needs zeros for the seconds missed: the timeline counts from the
        // start of the fight, not from the actor's first hit.
        if (line.size() <= size_t(second)) line.resize(second + 1, 0);
        line[second] += dmg;
        (skill == THRUST ? thrust : slash)[a] += dmg;
        (target == 500 ? to_500 : to_501) += dmg;
      }
      // Reaches actors 7, 14 and so on up to 56. Actors 63 and 70 have not joined by then and stay
      // unnamed, which the check on names below relies on.
      if (second == 2 && a % 7 == 0) feed(player(a, name_of(a)), 12.5);
    }
  }
  auto guard = m.lock();
  const Fight& f = *m.current();
  ASSERT_EQ(f.actors.size(), size_t(ACTORS));
  for (const auto& [a, line] : lines) {
    SCOPED_TRACE(a);
    const ActorStat& st = *f.actors.find(a);
    EXPECT_EQ(*f.timeline.find(a), line);
    const SkillStat* s = st.skills.find(SLASH, false);
    const SkillStat* t = st.skills.find(THRUST, false);
    EXPECT_EQ(s ? s->damage : 0, slash[a]);
    EXPECT_EQ(t ? t->damage : 0, thrust[a]);
    EXPECT_EQ(st.damage, slash[a] + thrust[a]);
    EXPECT_EQ(*f.classes.find(a), CharClass::GLADIATOR);
    const std::string* name = f.names.find(a);
    if (a % 7 == 0 && a <= 56)
      EXPECT_TRUE(name && *name == name_of(a));
    else
      EXPECT_EQ(name, nullptr);
  }
  EXPECT_EQ(*f.targets.find(500), to_500);
  EXPECT_EQ(*f.targets.find(501), to_501);
}

TEST_F(MeterRules, SpawnTurnsAPlayerBackIntoAnNpc) {
  feed(hit(42, 500, SLASH, 10), 0);
  EXPECT_TRUE(m.players().contains(42));
  EXPECT_EQ(*m.classes().find(42), CharClass::GLADIATOR);
  feed(spawn(42, MOB), 1);
  EXPECT_FALSE(m.players().contains(42));
  EXPECT_EQ(m.classes().find(42), nullptr);
  feed(hit(42, 500, SLASH, 10), 20);  // a known NPC using a class skill stays an NPC
  EXPECT_FALSE(m.players().contains(42));
  auto guard = m.lock();
  // The hit at 20 comes more than 15 s after the one at 0, so it would have opened a second fight
  // had 42 still counted as a player.
  EXPECT_EQ(m.fights().size(), 1u);
}

TEST_F(MeterRules, DirectHitFlagsAndTimeline) {
  Hit h = hit(1, 500, SLASH, 500);
  h.crit = h.back = true;
  feed(h, 100.0);
  h.crit = h.back = false;
  h.perfect = h.double_ = true;
  feed(h, 101.5);
  feed(tick(1, 500, THRUST, 50, false), 101.9);
  feed(hit(1, 500, SLASH, 7), 99.6);  // stamped just before the start: bucket 0
  auto guard = m.lock();
  const Fight& f = *m.current();
  const ActorStat& a = *f.actors.find(1);
  // 500 + 500 + 50 + 7: the periodic tick counts in the actor's damage and hits, but has a skill
  // row of its own.
  EXPECT_EQ(a.damage, 1057);
  EXPECT_EQ(a.hits, 4);
  EXPECT_EQ(a.crits, 1);
  EXPECT_EQ(a.back, 1);
  EXPECT_EQ(a.perfect, 1);
  EXPECT_EQ(a.double_, 1);
  EXPECT_EQ(a.max_hit, 500);
  const SkillStat* direct = a.skills.find(SLASH, false);
  const SkillStat* dot = a.skills.find(THRUST, true);
  ASSERT_TRUE(direct && dot);
  EXPECT_EQ(direct->hits, 3);
  EXPECT_EQ(direct->crits, 1);
  EXPECT_EQ(dot->damage, 50);
  EXPECT_EQ(dot->crits, 0);
  // Buckets are whole seconds from the start at 100.0: 500 + 7 in the first, 500 from 101.5 and 50
  // from 101.9 in the second. The early hit does not move the start.
  EXPECT_EQ(*f.timeline.find(1), (std::vector<int64_t>{507, 550}));
  EXPECT_DOUBLE_EQ(f.start, 100.0);
  EXPECT_DOUBLE_EQ(f.last, 101.9);  // never lowered by the early hit
}

TEST_F(MeterRules, BossDeathEndsTheFight) {
  feed(spawn(600, BOSS_A), 0);
  feed(hit(1, 600, SLASH, 1000), 10);
  feed(hit(1, 500, SLASH, 10), 11);
  feed(Death{500}, 12);  // not the main target
  feed(Death{1}, 12);
  EXPECT_NE(m.current(), nullptr);
  // Target 600 is a boss and, with 1000 damage against 10, the main target. Both are needed for a
  // death to end the fight.
  feed(Death{600}, 13);
  {
    auto guard = m.lock();
    EXPECT_EQ(m.current(), nullptr);
    const Fight& f = *m.fights().back();
    EXPECT_TRUE(f.killed);
    EXPECT_DOUBLE_EQ(f.last, 13);
  }
  // Only 1 s after the kill, well within the idle limit, yet a new fight opens because a killed
  // one takes no more hits.
  feed(hit(1, 500, SLASH, 10), 14);
  // The guard is still held when the next Death is fed, so the lock must let on_event run on the
  // thread that owns it.
  auto guard = m.lock();
  EXPECT_EQ(m.fights().size(), 2u);
  EXPECT_FALSE(m.current()->killed);

  // A non-boss main target's death changes nothing.
  feed(Death{500}, 15);
  EXPECT_NE(m.current(), nullptr);
  EXPECT_FALSE(m.current()->killed);
}

TEST_F(MeterRules, MainTargetTiesGoToTheTargetHitFirst) {
  feed(spawn(600, BOSS_A), 0);
  strike(10, 500);
  // Both targets now stand at 500 damage and the earlier one keeps the lead. The single point at
  // 13 makes it 501 to 500 and turns the boss into the main target.
  feed(hit(1, 600, SLASH, 500), 11);
  EXPECT_EQ(m.current()->main_target(), 500);
  feed(Death{600}, 12);  // the boss is not the main target
  ASSERT_NE(m.current(), nullptr);
  feed(hit(1, 600, SLASH, 1), 13);
  EXPECT_EQ(m.current()->main_target(), 600);
  feed(Death{600}, 14);
  EXPECT_EQ(m.current(), nullptr);
}

// A zone message 1.0 s after damage is taken as a teleport inside the fight, one at 2.0 s ends the
// fight and opens an area. After the change at 102, a message at 105 is ignored; one at 106 is
// accepted, but since the new area is still empty it only moves the start to 106.
TEST_F(MeterRules, ZoneChangesOpenAreasOutsideCombatOnly) {
  struct Case {
    const char* what;
    std::vector<double> zones;  // after a hit at t = 100
    size_t areas;
    bool fight_ended;
  } cases[] = {
      {"teleport 1.0 s after damage", {101.0}, 1, false},
      {"zone 2.0 s after damage", {102.0}, 2, true},
      {"second zone 3 s later is debounced", {102.0, 105.0}, 2, true},
      {"second zone 4 s later finds an empty area", {102.0, 106.0}, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Meter fresh;
    fresh.on_event(spawn(500, MOB), 0);
    fresh.on_event(hit(1, 500, SLASH, 100), 100);
    for (double z : c.zones) fresh.on_event(ZoneChange{}, z);
    auto guard = fresh.lock();
    EXPECT_EQ(fresh.areas().size(), c.areas);
    EXPECT_EQ(fresh.current() == nullptr, c.fight_ended);
    EXPECT_DOUBLE_EQ(fresh.area()->start, c.areas == 1 ? 0 : c.zones.back() == 106.0 ? 106 : 102);
  }
}

TEST_F(MeterRules, TeleportMidFightKeepsOneFightAndArea) {
  strike(100);
  feed(ZoneChange{}, 100.5);
  strike(103);
  auto guard = m.lock();
  EXPECT_EQ(m.fights().size(), 1u);
  EXPECT_EQ(m.areas().size(), 1u);
  // A zone message taken as a teleport is not counted either.
  EXPECT_EQ(m.zone_changes(), 0);
}

TEST_F(MeterRules, ZoneChangeInAnEmptyAreaOnlyMovesItsStart) {
  feed(ZoneChange{}, 50);
  auto guard = m.lock();
  EXPECT_EQ(m.areas().size(), 1u);
  EXPECT_DOUBLE_EQ(m.area()->start, 50);
  EXPECT_EQ(m.zone_changes(), 1);
}

// The sources differ in strength: a SelfHint sets the own entity while nothing better is known,
// the own-character message replaces it, and set_me overrides both. A kill notice whose killer is
// already the own entity updates the name, here to "Renamed".
TEST_F(MeterRules, OwnCharacterDetection) {
  feed(SelfHint{5, {}}, 1);
  EXPECT_EQ(m.me(), 5);
  feed(player(7, "Me", true), 2);
  EXPECT_EQ(m.me(), 7);
  EXPECT_EQ(m.self_name(), "Me");

  // A kill notice with the own name under another entity is only a hint.
  feed(Kill{500, 9, SLASH, 1001, "Me"}, 3);
  EXPECT_EQ(m.self_hint(), 9);
  EXPECT_EQ(m.me(), 7);
  EXPECT_TRUE(m.players().contains(9));

  m.set_me(11);
  EXPECT_EQ(m.me(), 11);
  feed(Kill{500, 11, SLASH, 1001, "Renamed"}, 4);
  EXPECT_EQ(m.self_name(), "Renamed");
  feed(Kill{500, 0, SLASH, 1001, "Nobody"}, 5);  // no killer: ignored
  EXPECT_FALSE(m.players().contains(0));
}

TEST_F(MeterRules, MapLoadForgetsEntitiesButFightsKeepTheirNames) {
  feed(SelfHint{1, {}}, 0);
  feed(player(1, "Hero"), 0);  // not the own-character message: self_name stays empty
  feed(player(2, "Friend"), 0);
  feed(hit(2, 500, SHOT, 50), 1);
  strike(2);
  EXPECT_EQ(m.self_name(), "");
  // Entity 1 is the own character through the SelfHint, so its name, class and player mark survive
  // the load, and its known name fills the empty self_name. Everything about entity 2 is
  // forgotten.
  feed(MapLoad{100100}, 3);
  EXPECT_EQ(m.map_loads(), 1);
  EXPECT_EQ(m.self_name(), "Hero");
  EXPECT_EQ(m.me(), 1);
  EXPECT_EQ(*m.names().find(1), "Hero");
  EXPECT_EQ(m.names().find(2), nullptr);
  EXPECT_EQ(*m.classes().find(1), CharClass::GLADIATOR);
  EXPECT_EQ(m.classes().find(2), nullptr);
  EXPECT_TRUE(m.players().contains(1));
  EXPECT_FALSE(m.players().contains(2));
  EXPECT_TRUE(m.npc_of().empty());
  auto guard = m.lock();
  const Fight& f = *m.fights().front();
  EXPECT_EQ(*f.names.find(2), "Friend");
  EXPECT_EQ(*f.classes.find(2), CharClass::RANGER);
  // Given a fight, name_of can use the names stored in it; without one, the forgotten entity falls
  // back to its number. The mob likewise loses its name because npc_of was emptied.
  EXPECT_EQ(m.name_of(2, &f), "Friend");
  EXPECT_EQ(m.name_of(2), "Player #2");
  EXPECT_EQ(m.target_name(500), std::make_pair(std::string("Target #500"), false));
}

TEST_F(MeterRules, LearnedNamesReachTheLastFiveFightsOfTheArea) {
  // Hits 20 s apart exceed the idle limit, so each makes a fight of its own. The name learned at
  // 300 reaches back to indexes 2 to 6.
  for (int i = 0; i < 7; ++i) feed(hit(3, 500, SHOT, 10), 100 + 20.0 * i);
  feed(player(3, "Late"), 300);
  auto guard = m.lock();
  ASSERT_EQ(m.fights().size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(m.fights()[i]->names.contains(3), i >= 2) << i;
  // A fight keeps the first name it saw.
  feed(hit(3, 500, SHOT, 10), 301);
  feed(player(3, "Later"), 302);
  feed(hit(3, 500, SHOT, 10), 303);
  EXPECT_EQ(*m.current()->names.find(3), "Late");
}

TEST_F(MeterRules, ResetAndAreaLimit) {
  m.reset();  // empty area: no new one
  EXPECT_EQ(m.areas().size(), 1u);
  strike(10);
  m.reset();
  EXPECT_EQ(m.current(), nullptr);
  EXPECT_EQ(m.areas().size(), 2u);
  // The new area starts at the time of the latest event, 10, and not at the wall clock.
  EXPECT_DOUBLE_EQ(m.area()->start, 10);
  // These rounds would bring the count to 32 areas, so the oldest are dropped; the ids of those
  // left still rise.
  for (int i = 0; i < 30; ++i) {
    strike(100 + i);
    m.reset();
  }
  auto guard = m.lock();
  EXPECT_EQ(m.areas().size(), MAX_AREAS);
  EXPECT_TRUE(m.area()->fights.empty());
  for (size_t i = 1; i < m.areas().size(); ++i) EXPECT_GT(m.areas()[i]->id, m.areas()[i - 1]->id);
}

TEST_F(MeterRules, FightListKeepsTheNewestTwoHundred) {
  // Steps of 16 s lie just above the idle limit and give 201 fights. The meter's list drops the
  // one at 100 and begins at 116, while the area still holds all of them.
  for (int i = 0; i < 201; ++i) strike(100 + 16.0 * i);
  auto guard = m.lock();
  EXPECT_EQ(m.fights().size(), MAX_FIGHTS);
  EXPECT_EQ(m.area()->fights.size(), 201u);
  EXPECT_DOUBLE_EQ(m.area()->fights.front()->start, 100);
  EXPECT_DOUBLE_EQ(m.fights().front()->start, 116);
  EXPECT_EQ(m.fights().back()->id, m.fights().front()->id + 199);
}

TEST_F(MeterRules, CountsEventsAndUncleanHits) {
  Hit dirty = hit(1, 500, SLASH, 5);
  dirty.clean = false;
  feed(dirty, 1);
  feed(Ping{1, 2}, 0.5);  // counted, and `now` keeps the largest time
  feed(Tick{3}, 2);
  EXPECT_EQ(m.events(), 4);  // the spawn from SetUp too
  EXPECT_EQ(m.unclean_hits(), 1);
  EXPECT_DOUBLE_EQ(m.now(), 2);
  // An unclean hit still counts as damage here, while the later Ping and Tick leave this time
  // alone.
  EXPECT_DOUBLE_EQ(m.last_damage(), 1);
}

TEST_F(MeterRules, NamesOfPlayersAndTargets) {
  // An entity without a name shows its number, or "You" once it is the own one; a learned name
  // replaces both.
  EXPECT_EQ(m.name_of(9), "Player #9");
  m.set_me(9);
  EXPECT_EQ(m.name_of(9), "You");
  feed(player(9, "Self", true), 1);
  EXPECT_EQ(m.name_of(9), "Self");
  feed(spawn(600, BOSS_A), 1);
  EXPECT_EQ(m.target_name(600), std::make_pair(std::string("Boss A"), true));
  EXPECT_EQ(m.target_name(500), std::make_pair(std::string("Mob"), false));
  EXPECT_EQ(m.target_name(std::nullopt), std::make_pair(std::string("-"), false));
  set_lang("tr");
  EXPECT_EQ(m.target_name(77).first, "Hedef #77");
  set_lang("en");
}

// Views run on other threads while events arrive; every view must see a consistent model.
TEST_F(MeterRules, ViewsWhileEventsArrive) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      // Eight players and 2000 hits of 10 give the 20000 checked at the end. At 0.01 s apart they
      // span about 20 s without an idle gap.
      feed(hit(1 + i % 8, 500 + i % 3, SLASH + (i % 5) * 10000, 10), 100 + i * 0.01);
      if (i % 100 == 0) feed(player(1 + i % 8, std::to_string(i % 8) + "P"), 100 + i * 0.01);
    }
    done = true;
  });
  int64_t last_total = 0;
  int views = 0;
  // The second condition guarantees at least one view even if the writer finishes first.
  while (!done || views == 0) {
    // Called without a guard, so the view has to do its own locking. It is empty until the first
    // hit arrives; after that the total may only grow and must match the sum of its rows, or an
    // event was seen half applied.
    if (auto s = m.area_snapshot()) {
      EXPECT_GE(s->total, last_total);
      last_total = s->total;
      int64_t sum = 0;
      for (const auto& r : s->rows) sum += r.damage;
      EXPECT_EQ(sum, s->total);
    }
    m.history();
    ++views;
    std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(m.area_snapshot()->total, 20000);
}

TEST(MeterNoData, RunsWithoutAnyDataFiles) {
  DataDir empty;
  set_data_dir(empty.path());
  set_lang("en");
  Meter m;
  m.on_event(spawn(600, BOSS_A), 0);
  // The skill has no table entry, but its code alone makes entity 1 a player, so damage is still
  // counted.
  m.on_event(hit(1, 600, 11990000, 100), 1);
  m.on_event(Death{600}, 2);
  auto snap = m.snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->target, "Target #600");
  EXPECT_FALSE(snap->boss);
  EXPECT_FALSE(snap->killed);
  // Boss status comes from the NPC table, so without it the death of 600 leaves the fight open.
  EXPECT_NE(m.current(), nullptr);  // nothing is a boss
  ASSERT_EQ(snap->rows.size(), 1u);
  EXPECT_EQ(snap->rows[0].skills[0].name, "Skill 11990000");
  set_data_dir(std::nullopt);
}

}  // namespace
}  // namespace vantrel
