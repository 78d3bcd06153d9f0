/*
 * Feeds timed events to a meter and checks what its views report: snapshots of one fight or a
 * whole area, the two histories, the timeline and their JSON forms. Events go in by ascending time
 * with few exceptions, and each view is then computed from the fights the meter has built up.
 * Amounts are small round numbers, so totals, shares and rates can be worked out by hand. The area
 * cases add map loads, deaths or long pauses to split the events into several fights.
 */
#include "combat/views.hpp"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "events.hpp"
#include "shell/json.hpp"

namespace vantrel {
namespace {

using namespace vantrel::test;

// Returns the keys in iteration order, so comparing the result also checks the order in which
// to_json() writes them.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

class Views : public MeterTest {
 protected:
  // The spawns give the entity numbers their NPCs but start no fight; SnapshotWithNothingToShow
  // depends on that.
  void SetUp() override {
    MeterTest::SetUp();
    feed(spawn(500, MOB), 0);
    feed(spawn(600, BOSS_A), 0);
    feed(spawn(601, BOSS_B), 0);
  }
};

TEST_F(Views, SingleHitFight) {
  feed(hit(1, 500, SLASH, 5000), 100);
  auto s = m.snapshot();
  ASSERT_TRUE(s);
  // First and last hit coincide, so the duration would be 0; it is raised to 1 second, which keeps
  // dps finite.
  EXPECT_DOUBLE_EQ(s->duration, 1);
  EXPECT_EQ(s->total, 5000);
  EXPECT_DOUBLE_EQ(s->dps, 5000);
  EXPECT_EQ(s->target, "Mob");
  EXPECT_EQ(s->npc, MOB);
  EXPECT_TRUE(s->active);
  EXPECT_EQ(s->fid, m.current()->id);
  EXPECT_EQ(s->metric, Metric::DPS);
}

TEST_F(Views, FightFiguresSharesRatesAndSkillRows) {
  feed(player(1, "Ace"), 0);
  Hit crit = hit(1, 500, SLASH, 3000);
  crit.crit = true;
  feed(crit, 100);                         // 1: Slash 3000 crit
  feed(hit(1, 500, 11020005, 1000), 101);  // 1: unnamed variant folds into Slash
  Hit behind = hit(1, 500, 11030002, 1000);
  behind.back = true;
  feed(behind, 102);                            // 1: Thrust Mastery, its own row
  feed(tick(1, 500, SLASH, 1000, false), 103);  // 1: Slash (DoT)
  feed(hit(2, 500, SHOT, 2000), 104);           // 2: unnamed Ranger
  feed(hit(500, 1, MONSTER_SKILL, 300), 105);   // taken by 1
  feed(hit(2, 500, SHOT, 2000), 110);           // duration 10 s

  auto s = m.snapshot();
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->duration, 10);
  // 6000 from player 1 plus 4000 from player 2. The monster's 300 appears only as damage taken.
  EXPECT_EQ(s->total, 10000);
  EXPECT_DOUBLE_EQ(s->dps, 1000);
  ASSERT_EQ(s->rows.size(), 2u);

  const SnapshotRow& ace = s->rows[0];
  EXPECT_EQ(ace.id, 1);
  EXPECT_EQ(ace.name, "Ace");
  EXPECT_EQ(ace.cls, CharClass::GLADIATOR);
  EXPECT_FALSE(ace.me);
  EXPECT_EQ(ace.damage, 6000);
  EXPECT_DOUBLE_EQ(ace.dps, 600);
  EXPECT_DOUBLE_EQ(ace.share, 0.6);
  EXPECT_EQ(ace.dealt, 6000);
  // The DoT tick counts as a hit too. One crit and one back attack in 4 hits give 0.25 each.
  EXPECT_EQ(ace.hits, 4);
  EXPECT_DOUBLE_EQ(ace.crit, 0.25);
  EXPECT_DOUBLE_EQ(ace.back, 0.25);
  EXPECT_DOUBLE_EQ(ace.perfect, 0);
  EXPECT_EQ(ace.max, 3000);
  EXPECT_EQ(ace.taken, 300);
  ASSERT_EQ(ace.skills.size(), 3u);
  EXPECT_EQ(ace.skills[0].name, "Slash");
  // 3000 from the crit plus 1000 from the folded variant; the tick is kept apart under its own
  // name.
  EXPECT_EQ(ace.skills[0].damage, 4000);
  EXPECT_EQ(ace.skills[0].hits, 2);
  EXPECT_DOUBLE_EQ(ace.skills[0].crit, 0.5);
  // A skill's share is relative to its row's 6000, not to the fight's 10000.
  EXPECT_DOUBLE_EQ(ace.skills[0].share, 4000.0 / 6000);
  EXPECT_DOUBLE_EQ(ace.skills[0].dps, 400);
  EXPECT_EQ(ace.skills[0].max, 3000);
  // Equal amounts keep first-met order.
  EXPECT_EQ(ace.skills[1].name, "Thrust Mastery");
  EXPECT_EQ(ace.skills[2].name, "Slash (DoT)");

  const SnapshotRow& other = s->rows[1];
  // No player event was fed for 2, so the name falls back to its number and the class has to come
  // from the skill it used.
  EXPECT_EQ(other.name, "Player #2");
  EXPECT_EQ(other.cls, CharClass::RANGER);
  EXPECT_DOUBLE_EQ(other.share, 0.4);
}

TEST_F(Views, MetricsChooseAmountsTablesAndSuffixes) {
  feed(player(3, "Priest"), 0);
  feed(hit(3, 3, HEAL, 0), 0);  // 3 is a Cleric
  feed(hit(1, 500, SLASH, 1000), 100);
  feed(tick(3, 1, HEAL, 400, true), 101);
  feed(hit(3, 1, HEAL, 600), 102);
  feed(tick(500, 1, MONSTER_SKILL, 50, false), 103);
  feed(hit(500, 1, MONSTER_SKILL, 70), 104);

  // A null fight selects the current one. The damage field then carries the amount of the chosen
  // metric, here healing, while dealt and healed keep their own meaning.
  auto hps = m.snapshot(nullptr, Metric::HPS);
  ASSERT_TRUE(hps);
  ASSERT_EQ(hps->rows.size(), 1u);  // the damage dealer healed nothing
  EXPECT_EQ(hps->rows[0].name, "Priest");
  // The 400 from the tick plus the 600 from the direct heal.
  EXPECT_EQ(hps->rows[0].damage, 1000);
  EXPECT_EQ(hps->rows[0].healed, 1000);
  EXPECT_EQ(hps->rows[0].dealt, 0);
  EXPECT_EQ(hps->rows[0].skills[0].name, "Heal");
  EXPECT_EQ(hps->rows[0].skills[1].name, "Heal (HoT)");
  EXPECT_DOUBLE_EQ(hps->rows[0].skills[0].crit, 0);
  EXPECT_EQ(hps->total, 1000);

  auto dtps = m.snapshot(nullptr, Metric::DTPS);
  ASSERT_EQ(dtps->rows.size(), 1u);
  EXPECT_EQ(dtps->rows[0].id, 1);
  // 50 from the tick plus 70 from the hit. The direct hit is the larger, so it is listed first,
  // and a skill without a known name shows its number.
  EXPECT_EQ(dtps->rows[0].damage, 120);
  EXPECT_EQ(dtps->rows[0].skills[0].name, "Skill 3000100");
  EXPECT_EQ(dtps->rows[0].skills[1].name, "Skill 3000100 (DoT)");

  // A metric name from outside that names none counts as dps.
  auto other = m.snapshot(nullptr, metric_from_text("xyz").value_or(Metric::DPS));
  EXPECT_EQ(other->metric, Metric::DPS);
  // Only the Slash counts: a direct heal arrives as a hit event like an attack but must not add to
  // damage.
  EXPECT_EQ(other->total, 1000);
  EXPECT_EQ(other->rows[0].id, 1);
}

TEST_F(Views, SnapshotWithNothingToShow) {
  // Without a fight there is no snapshot at all. With a fight but no amounts for the metric, there
  // is one with no rows and zero totals.
  EXPECT_FALSE(m.snapshot());
  EXPECT_FALSE(m.area_snapshot());
  feed(hit(1, 500, SLASH, 1000), 100);
  auto s = m.snapshot(nullptr, Metric::HPS);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->rows.empty());
  EXPECT_EQ(s->total, 0);
  EXPECT_DOUBLE_EQ(s->dps, 0);
}

TEST_F(Views, AreaRowsMergeByIdentity) {
  // Fight 1: entities 1 (own), 2 "Bob", 3 unnamed.
  feed(player(1, "Hero", true), 0);
  feed(player(2, "Bob"), 0);
  feed(hit(1, 500, SLASH, 100), 100);
  feed(hit(2, 500, SHOT, 200), 100);
  feed(hit(3, 500, SHOT, 50), 100);
  // Map load: the named players come back under new numbers.
  feed(MapLoad{100100}, 110);
  feed(spawn(500, MOB), 110);
  feed(player(11, "Hero", true), 111);
  feed(player(12, "Bob"), 111);
  feed(hit(11, 500, SLASH, 100), 130);
  feed(hit(12, 500, SHOT, 200), 130);
  feed(hit(3, 500, SHOT, 50), 130);

  auto s = m.area_snapshot();
  ASSERT_TRUE(s);
  // Five entity numbers took part, but Hero and Bob merge by name across the map load, and the
  // unnamed 3 merges by its number.
  ASSERT_EQ(s->rows.size(), 3u);
  EXPECT_EQ(s->rows[0].name, "Bob");
  EXPECT_EQ(s->rows[0].id, 12);  // the later fight's entity
  EXPECT_EQ(s->rows[0].damage, 400);
  EXPECT_TRUE(s->rows[1].me);
  EXPECT_EQ(s->rows[1].id, 11);
  EXPECT_EQ(s->rows[1].name, "Hero");
  EXPECT_EQ(s->rows[1].damage, 200);
  EXPECT_EQ(s->rows[2].name, "Player #3");
  EXPECT_EQ(s->rows[2].damage, 100);
  EXPECT_FALSE(s->rows[2].me);
  // Each fight's hits share one instant, so each lasts the minimum of 1 second, and the area adds
  // them up. Measured from 100 to 130 it would be 30.
  EXPECT_DOUBLE_EQ(s->duration, 2);  // walking time between fights does not count
  EXPECT_DOUBLE_EQ(s->start, 100);
}

TEST_F(Views, OwnCharacterIsOneRowAcrossNameLearning) {
  // The hint names the entity but carries no character name, so the first hit is recorded for an
  // own character that is still nameless.
  feed(SelfHint{1, {}}, 0);
  feed(hit(1, 500, SLASH, 100), 100);
  auto before = m.snapshot();
  ASSERT_EQ(before->rows.size(), 1u);
  EXPECT_TRUE(before->rows[0].me);  // by entity, without a name
  EXPECT_EQ(before->rows[0].name, "You");
  // mine() points into the snapshot's own rows, so the pointer is usable only as long as that
  // snapshot lives.
  EXPECT_EQ(before->mine(), &before->rows[0]);

  feed(player(1, "Hero", true), 120);
  feed(hit(1, 500, SLASH, 100), 140);
  auto s = m.area_snapshot();
  // The damage from before the name was known must join the named row instead of staying behind as
  // a second own row.
  ASSERT_EQ(s->rows.size(), 1u);
  EXPECT_TRUE(s->rows[0].me);
  EXPECT_EQ(s->rows[0].name, "Hero");
  EXPECT_EQ(s->rows[0].damage, 200);
}

TEST_F(Views, ThisIsMeOnAnotherRowLeavesOneOwnRowAndTheSameTotals) {
  // Two fights around a map load: "Hero" is the own character (1, then 11), "Bob" (2, then 12)
  // and the unnamed 3 play along.
  feed(player(1, "Hero", true), 0);
  feed(player(2, "Bob"), 0);
  feed(hit(1, 500, SLASH, 100), 100);
  feed(hit(2, 500, SHOT, 200), 100);
  feed(hit(3, 500, SHOT, 50), 100);
  feed(hit(500, 2, MONSTER_SKILL, 30), 101);
  feed(MapLoad{100100}, 110);
  feed(spawn(500, MOB), 110);
  feed(player(11, "Hero", true), 111);
  feed(player(12, "Bob"), 111);
  feed(hit(11, 500, SLASH, 100), 130);
  feed(hit(12, 500, SHOT, 200), 130);
  feed(hit(3, 500, SHOT, 50), 130);

  using Totals = std::tuple<int64_t, int64_t, int64_t>;  // dealt, hits, taken
  // Reduces a view to its totals and own-row flags, since marking another row as own may change
  // names but must not change figures.
  auto rows_of = [&](bool area) {
    auto s = area ? m.area_snapshot() : m.snapshot();
    std::map<Totals, bool> rows;  // totals -> is the own row
    // An ASSERT here would not compile, because it returns void from a lambda that returns a map.
    // The early return covers the empty case.
    EXPECT_TRUE(s);
    if (!s) return rows;
    for (const auto& r : s->rows) rows[{r.dealt, r.hits, r.taken}] = r.me;
    // Two rows with equal totals would collapse into one key and hide a lost row. The amounts fed
    // above differ per player to prevent that.
    EXPECT_EQ(rows.size(), s->rows.size());
    return rows;
  };
  // Both views are captured before the first pick and serve as the reference for all three, so a
  // change that builds up over several picks shows as well.
  const auto area_before = rows_of(true);
  const auto live_before = rows_of(false);
  ASSERT_EQ(area_before.size(), 3u);

  struct Pick {
    int64_t id;        // the row's id, as the menu passes it
    Totals area_row;   // the totals of that row in the area view
    const char* name;  // the own name afterwards
  } picks[] = {{12, {400, 2, 30}, "Bob"}, {3, {100, 2, 0}, ""}, {11, {200, 2, 0}, "Hero"}};
  // The picks run on one meter, each from the state the previous one left. The second clears the
  // own name, because 3 has none, and the third returns to the starting character.
  for (const Pick& p : picks) {
    SCOPED_TRACE(p.id);
    m.set_me(p.id);
    EXPECT_EQ(m.me(), p.id);
    EXPECT_EQ(m.self_name(), p.name);
    for (bool area : {true, false}) {
      const auto after = rows_of(area);
      const auto& before = area ? area_before : live_before;
      ASSERT_EQ(after.size(), before.size()) << "area " << area;
      int own = 0;
      for (const auto& [totals, me] : after) {
        EXPECT_TRUE(before.count(totals)) << "area " << area;
        // The flag adds as 0 or 1, so the sum counts own rows: 0 means the new pick was missed, 2
        // that the old one kept its flag.
        own += me;
      }
      EXPECT_EQ(own, 1) << "area " << area;
    }
    // Exactly one own row is not enough; it must be the picked one, and in the area view it
    // includes the fight before the map load.
    EXPECT_TRUE(rows_of(true).at(p.area_row));
  }
}

TEST_F(Views, AreaLabelsAndFlags) {
  feed(hit(1, 600, SLASH, 100), 100);  // Boss A
  feed(Death{600}, 101);
  feed(hit(1, 601, SLASH, 100), 102);  // Boss B
  feed(hit(1, 500, SLASH, 100), 130);  // Mob
  feed(spawn(602, BOSS_A), 150);
  feed(hit(1, 602, SLASH, 100), 150);  // Boss A again

  auto s = m.area_snapshot();
  ASSERT_TRUE(s);
  // The title counts all four fights but shows a single name, whereas the history label below
  // joins the different bosses.
  EXPECT_EQ(s->target, "Area total · 4 fights · Boss A");
  EXPECT_TRUE(s->boss);
  // One boss died, yet the area as a whole has no killed state, and no single NPC or fight id
  // either.
  EXPECT_FALSE(s->killed);
  EXPECT_FALSE(s->npc);
  EXPECT_FALSE(s->fid);
  EXPECT_FALSE(s->to_json().contains("fid"));
  EXPECT_TRUE(s->active);

  auto areas = m.area_history();
  ASSERT_EQ(areas.size(), 1u);
  // Boss A was fought twice but is listed once, and Mob is left out as soon as there is a boss.
  EXPECT_EQ(areas[0].label, "Boss A, Boss B");
  EXPECT_EQ(areas[0].fights, 4);
  EXPECT_EQ(areas[0].total, 400);
  EXPECT_TRUE(areas[0].current);

  m.reset();
  EXPECT_FALSE(m.area_snapshot());  // the new area is empty
  // The history entry still gives access to the old area after the reset, but its snapshot no
  // longer counts as active.
  auto old = m.area_snapshot(areas[0].area.get());
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->active);
  auto list = m.area_history();
  ASSERT_EQ(list.size(), 1u);  // empty areas are not listed
  EXPECT_FALSE(list[0].current);
}

TEST_F(Views, AreaLabelWithoutBossesAndLongLabels) {
  feed(hit(1, 500, SLASH, 100), 100);
  EXPECT_EQ(m.area_history()[0].label, "Mob");
  EXPECT_EQ(m.area_snapshot()->target, "Area total · 1 fights · Mob");

  // Boss names joined past 40 characters are cut at a character, not a byte.
  DataDir d;
  // The joined label has 19 + 2 + 23 = 44 characters. These letters take two bytes each in UTF-8,
  // so a cut at 40 bytes would end far earlier and could split one.
  d.write_gz("oyun_verisi.json.gz", R"({"npcs": {"1": ["Çığ Çığ Çığ Çığ Çığ", 2],
                                                 "2": ["Şşşşş Şşşşş Şşşşş Şşşşş", 2]}})");
  set_data_dir(d.path());
  Meter other;
  other.on_event(spawn(10, 1), 0);
  other.on_event(spawn(20, 2), 0);
  other.on_event(hit(1, 10, SLASH, 100), 100);
  other.on_event(hit(1, 20, SLASH, 100), 120);
  std::string label = other.area_history()[0].label;
  // 19 + 2 + 19 = 40 characters, so the last word keeps only its first letter.
  EXPECT_EQ(label, "Çığ Çığ Çığ Çığ Çığ, Şşşşş Şşşşş Şşşşş Ş");
}

TEST_F(Views, HistoryIsNewestFirst) {
  feed(hit(1, 600, SLASH, 100), 100);
  // The death ends the boss fight, so the hit one second later opens a new one.
  feed(Death{600}, 101);
  feed(hit(1, 500, SLASH, 300), 102);
  feed(hit(1, 500, SLASH, 300), 104.5);
  auto h = m.history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].target, "Mob");
  EXPECT_EQ(h[0].total, 600);
  // From the first to the last hit of this fight, 104.5 - 102; the fraction is kept.
  EXPECT_DOUBLE_EQ(h[0].duration, 2.5);
  EXPECT_FALSE(h[0].killed);
  EXPECT_EQ(h[1].target, "Boss A");
  EXPECT_TRUE(h[1].boss);
  EXPECT_TRUE(h[1].killed);
  EXPECT_DOUBLE_EQ(h[1].start, 100);

  auto old = m.snapshot(h[1].fight.get());
  EXPECT_TRUE(old->killed);
  EXPECT_FALSE(old->active);
}

TEST_F(Views, TimelineCoversWholeSecondsOfTheDuration) {
  feed(hit(1, 500, SLASH, 10), 100);
  feed(hit(2, 500, SHOT, 5), 101.2);
  feed(hit(1, 500, SLASH, 20), 102.5);
  // This event is also older than the hit before it, and it must not add a line for the healer.
  feed(tick(3, 1, HEAL, 5, true), 102);  // no damage, no timeline
  auto line = m.timeline(*m.current());
  ASSERT_EQ(line.size(), 2u);
  // Offsets 0, 1.2 and 2.5 fall into seconds 0, 1 and 2. Every line has all three slots, with 0
  // where that player did nothing, so the lines can be compared by index.
  EXPECT_EQ(line[1], (std::vector<int64_t>{10, 0, 20}));
  EXPECT_EQ(line[2], (std::vector<int64_t>{0, 5, 0}));
}

TEST_F(Views, JsonKeysInOrder) {
  feed(player(1, "Ace"), 0);
  feed(hit(1, 500, SLASH, 1000), 100);
  auto s = m.snapshot();
  auto j = s->to_json();
  EXPECT_EQ(keys(j),
            (std::vector<std::string>{"start", "duration", "total", "dps", "rows", "metric",
                                      "target", "boss", "killed", "npc", "fid", "active"}));
  // Amounts must stay whole numbers in the JSON, 1000 and not 1000.0.
  EXPECT_TRUE(j["total"].is_number_integer());
  EXPECT_TRUE(j["npc"].is_number_integer());
  EXPECT_EQ(keys(j["rows"][0]),
            (std::vector<std::string>{"id", "name", "cls", "me", "damage", "dps", "share", "dealt",
                                      "healed", "hits", "crit", "back", "perfect", "max", "heal",
                                      "taken", "skills"}));
  EXPECT_TRUE(j["rows"][0]["damage"].is_number_integer());
  EXPECT_EQ(keys(j["rows"][0]["skills"][0]),
            (std::vector<std::string>{"name", "damage", "hits", "max", "crit", "share", "dps"}));

  auto area = m.area_snapshot()->to_json();
  EXPECT_TRUE(area["npc"].is_null());
  // One fewer than the 12 keys above: an area has no fid key at all, while npc stays as null.
  EXPECT_EQ(keys(area).size(), 11u);

  auto fight = m.history()[0].to_json();
  EXPECT_EQ(keys(fight), (std::vector<std::string>{"fight", "target", "boss", "killed", "duration",
                                                   "total", "start"}));
  // In the struct this field refers to the fight object; the JSON carries its id instead. The area
  // entry does the same.
  EXPECT_EQ(fight["fight"], m.current()->id);
  auto listed = m.area_history()[0].to_json();
  EXPECT_EQ(keys(listed),
            (std::vector<std::string>{"area", "label", "fights", "start", "total", "current"}));
  EXPECT_EQ(listed["area"], m.area()->id);
}

}  // namespace
}  // namespace vantrel
