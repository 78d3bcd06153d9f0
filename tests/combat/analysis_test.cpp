/*
 * Drives the combat analysis with hand-made event streams and checks the records it derives: death
 * reports, damage-taken traces, hit point fractions and fight reports. Most tests go through a
 * fixture that hands each event to the meter and then to the analysis, so both see the same
 * stream, and then query the analysis. Cooldown tests call the row calculation directly on cast
 * lists, and the JSON test fills records by hand. Table-driven tests share one fixture across
 * their cases, so they shift the clock or the ids to keep the history of one case out of the next.
 * Further tests overfill the traces to check which entries survive, and run queries on a second
 * thread while events arrive.
 */
#include "combat/analysis.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "events.hpp"
#include "shell/json.hpp"

namespace vantrel::test {
namespace {

// ME, ALLY and RIVAL are announced as players and MONSTER is spawned in SetUp. STRANGER is never
// announced, so reports can name it by number alone.
constexpr int64_t ME = 500;
constexpr int64_t ALLY = 501;
constexpr int64_t RIVAL = 502;
constexpr int64_t MONSTER = 9001;   // spawned as "Mob"
constexpr int64_t STRANGER = 9002;  // no NPC code: "Target #9002"
constexpr int64_t FOCUS = 1000001;  // buff named "Focus"
constexpr int64_t GUARD = 12010000;

// Starts each test with three players and one monster already known at time 1.0. The helpers below
// build events that act on or come from ME, except gauge, which takes the entity as an argument.
class AnalysisTest : public MeterTest {
 protected:
  void SetUp() override {
    MeterTest::SetUp();
    feed(player(ME, "Hero", true), 1.0);
    feed(player(ALLY, "Ally"), 1.0);
    feed(player(RIVAL, "Rival"), 1.0);
    feed(spawn(MONSTER, MOB), 1.0);
  }
  // The event goes to m first and m.me() is read afterwards, so the analysis is told the own id as
  // it stands after this event. The result holds a report when the event is the death of the own
  // player, and is empty for the deaths of others.
  std::optional<DeathReport> feed(const Event& e, double ts) {
    m.on_event(e, ts);
    return a.on_event(e, ts, m.me());
  }
  void cast(int64_t skill, double ts, int64_t cd_ms = 0) { feed(Cast{ME, skill, cd_ms}, ts); }
  // Applying the same instance and code again acts as a refresh; the same instance with another
  // code opens a new span. An empty length_ms stands for a buff with unknown length, which the
  // uptime ignores.
  void buff(int64_t instance, int64_t code, double ts, std::optional<int64_t> length_ms) {
    BuffApplied b;
    b.entity = ME;
    b.instance = instance;
    b.abnormal = code;
    b.length_ms = length_ms;
    feed(b, ts);
  }
  void unbuff(int64_t instance, double ts) { feed(BuffRemoved{ME, {instance}}, ts); }
  // Either value may be left empty to model a partial update. The time is fixed at 1.0 because the
  // hit point tests depend on the order of updates, not on their time.
  void gauge(int64_t entity, std::optional<int64_t> hp, std::optional<int64_t> max) {
    feed(Gauges{entity, hp, max}, 1.0);
  }

  Analysis a{m};
};

// --- death recap --------------------------------------------------------------------------

struct RecapCase {
  const char* name;
  std::vector<std::pair<double, int64_t>> hits;  // (offset from the death, amount) by MONSTER
  size_t rows;
  int64_t total;
  // When this is empty the test expects a report without a killer. Otherwise it is compared with
  // the last row, because the killer is taken from the newest entry in the window.
  std::optional<int64_t> killer_amount;  // amount of the entry whose source is the killer
};

TEST_F(AnalysisTest, DeathRecapWindowRunsFromTenSecondsBeforeToHalfASecondAfter) {
  // The offsets are fractions that binary floating point holds exactly, such as -10.0625 and 0.25,
  // so the cases at the edge of the window test the comparison and not rounding.
  const RecapCase cases[] = {
      {"older entries drop out", {{-11, 1000}, {-5, 2000}, {-0.25, 3000}}, 2, 5000, 3000},
      {"exactly ten seconds before is in", {{-10, 700}, {-1, 300}}, 2, 1000, 300},
      {"just over ten seconds is out", {{-10.0625, 700}, {-1, 300}}, 1, 300, 300},
      {"half a second after is in", {{-2, 100}, {0.5, 400}}, 2, 500, 400},
      {"later than that is out", {{-2, 100}, {0.75, 400}}, 1, 100, 100},
      {"nothing taken", {}, 0, 0, std::nullopt},
  };
  double death_at = 1000.0;
  for (const RecapCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Hits with a positive offset are fed before the death although their time is later. The
    // report is built when the death arrives, so an entry up to half a second ahead of it must
    // already be in the trace.
    for (const auto& [offset, amount] : c.hits)
      feed(hit(MONSTER, ME, MONSTER_SKILL, amount), death_at + offset);
    // Even the case without hits must return a report, with no rows, a total of 0 and no killer.
    std::optional<DeathReport> r = feed(Death{ME}, death_at);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rows.size(), c.rows);
    EXPECT_EQ(r->total, c.total);
    EXPECT_EQ(r->killer.has_value(), c.killer_amount.has_value());
    if (c.killer_amount) {
      EXPECT_EQ(*r->killer, "Mob");
      EXPECT_EQ(r->rows.back().amount, *c.killer_amount);
    }
    death_at += 100.0;  // far enough that earlier cases' entries are outside the window
  }
}

TEST_F(AnalysisTest, DeathReportKeepsLastRowsButTotalsAndRanksTheWholeWindow) {
  // Supplies the 9000 that the report later shows as max_hp.
  gauge(ME, 4000, 9000);
  const double at = 500.0;
  // 30 entries: RIVAL's Slash hits first, then MONSTER ticks, then STRANGER's crit Thrust.
  for (int i = 0; i < 10; ++i) feed(hit(RIVAL, ME, SLASH, 100), at - 9.5 + i * 0.1);
  for (int i = 0; i < 10; ++i) feed(tick(MONSTER, ME, MONSTER_SKILL, 100, false), at - 5 + i * 0.1);
  // A class skill would make the stranger a player; monsters use unnamed codes.
  Hit crit = hit(STRANGER, ME, MONSTER_SKILL + 1, 50);
  crit.crit = true;
  for (int i = 0; i < 10; ++i) feed(crit, at - 2 + i * 0.1);

  std::optional<DeathReport> r = feed(Death{ME}, at);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entity, ME);
  EXPECT_EQ(r->name, "Hero");
  EXPECT_EQ(r->at, at);
  // 10 x 100 + 10 x 100 + 10 x 50 = 2500, which includes the five oldest hits that are cut from
  // the rows.
  EXPECT_EQ(r->total, 2500);
  EXPECT_EQ(r->max_hp, 9000);
  EXPECT_EQ(r->killer, "Target #9002");
  ASSERT_EQ(r->rows.size(), DEATH_ROWS);
  // The oldest five (RIVAL's) fall off; the rest stay oldest first.
  EXPECT_EQ(r->rows.front().who, "Rival");
  // Rival's hits start at -9.5 and are 0.1 s apart; with the first five cut, the sixth at -9.5 +
  // 0.5 = -9.0 leads.
  EXPECT_NEAR(r->rows.front().t, -9.0, 1e-9);
  // Five Rival rows remain at indexes 0 to 4, so index 5 is the first monster tick.
  EXPECT_EQ(r->rows[5].who, "Mob");
  EXPECT_EQ(r->rows[5].skill, "Skill 3000100 (DoT)");
  EXPECT_FALSE(r->rows[5].crit);
  EXPECT_EQ(r->rows.back().skill, "Skill 3000101");
  EXPECT_TRUE(r->rows.back().crit);
  // Rival and the monster tie at 1000: first met first.
  using Top = std::vector<std::pair<std::string, int64_t>>;
  // The ranking leaves out the "(DoT)" suffix that the rows carry. Rival still has the full 1000
  // here, since the sums run over the window and not over the rows that were kept.
  EXPECT_EQ(r->top, (Top{{"Rival · Slash", 1000},
                         {"Mob · Skill 3000100", 1000},
                         {"Target #9002 · Skill 3000101", 500}}));
}

TEST_F(AnalysisTest, DeathsOfOtherPlayersAreKeptButOnlyTheOwnIsReturned) {
  feed(hit(MONSTER, ALLY, MONSTER_SKILL, 10), 99.0);
  // The death is recorded, as the list below shows, but nothing is returned because ALLY is not
  // the own player.
  EXPECT_FALSE(feed(Death{ALLY}, 100.0));
  EXPECT_FALSE(feed(Death{MONSTER}, 101.0));  // not a player: no record
  EXPECT_TRUE(feed(Death{ME}, 102.0));
  std::vector<DeathReport> d = a.deaths();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].entity, ME);  // newest first
  EXPECT_EQ(d[1].entity, ALLY);
  EXPECT_EQ(d[1].killer, "Mob");
  // No gauges were ever fed for ALLY, so its maximum is unknown and stays empty rather than 0.
  EXPECT_EQ(d[1].max_hp, std::nullopt);

  // Deaths at 200 to 239 push out the two earlier records and the first ten of this run, so the
  // list goes from 239 down to 210.
  for (int i = 0; i < 40; ++i) feed(Death{ALLY}, 200.0 + i);
  d = a.deaths();
  ASSERT_EQ(d.size(), MAX_DEATHS);
  EXPECT_EQ(d.front().at, 239.0);
  EXPECT_EQ(d.back().at, 210.0);
}

// --- damage taken -------------------------------------------------------------------------

TEST_F(AnalysisTest, TakenHoldsDamageFromOthersOnly) {
  feed(hit(ME, ME, SLASH, 10), 10.0);                       // self damage
  feed(tick(ALLY, ME, HEAL, 50, true), 11.0);               // periodic heal
  feed(hit(ALLY, ME, HEAL, 60), 12.0);                      // a heal skill between players
  feed(hit(ME, MONSTER, SLASH, 70), 13.0);                  // a monster is never a player
  feed(hit(RIVAL, ME, SLASH, 80), 14.0);                    // damage between players counts
  feed(tick(MONSTER, ME, MONSTER_SKILL, 90, false), 15.0);  // periodic damage
  // Of the six events, the hit by RIVAL and the damage tick by MONSTER remain. The last flag of an
  // entry tells periodic damage from a direct hit.
  std::vector<TakenEntry> taken = a.taken(ME);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], (TakenEntry{14.0, RIVAL, SLASH, 80, false, false}));
  EXPECT_EQ(taken[1], (TakenEntry{15.0, MONSTER, MONSTER_SKILL, 90, false, true}));
  EXPECT_EQ(a.latest_taken(ME), taken[1]);
  EXPECT_TRUE(a.taken(MONSTER).empty());
  EXPECT_FALSE(a.latest_taken(ALLY));
}

TEST_F(AnalysisTest, TakenTracesAreBoundedPerPlayerAndInNumber) {
  // The amount doubles as a sequence number: of 0 to 349 the newest 300 stay, so the trace begins
  // at 50.
  for (int i = 0; i < 350; ++i) feed(hit(MONSTER, ME, MONSTER_SKILL, i), 10.0 + i);
  std::vector<TakenEntry> taken = a.taken(ME);
  ASSERT_EQ(taken.size(), MAX_TAKEN);
  EXPECT_EQ(taken.front().amount, 50);
  EXPECT_EQ(taken.back().amount, 349);

  // Many more players: the stalest trace goes first, so the own one (hit just now) survives.
  for (int64_t p = 0; p < static_cast<int64_t>(MAX_TAKEN_PLAYERS) + 20; ++p) {
    // The player is announced before being hit, because a target that is not a player gets no
    // trace. Its hit lies at 300 plus a small step, always older than the own hit at 400, which
    // makes the earliest of these players the stalest.
    feed(player(10000 + p, "P"), 400.0);
    feed(hit(MONSTER, 10000 + p, MONSTER_SKILL, 1), 300.0 + static_cast<double>(p) * 0.01);
    feed(hit(MONSTER, ME, MONSTER_SKILL, 1), 400.0);
  }
  EXPECT_EQ(a.sizes().taken_players, MAX_TAKEN_PLAYERS);
  EXPECT_EQ(a.taken(ME).size(), MAX_TAKEN);
  EXPECT_TRUE(a.taken(10000).empty());
  // This is the id of the last loop pass. Its single hit is newer than those of the other added
  // players, so adding it evicts one of them and not itself.
  EXPECT_EQ(a.taken(10000 + MAX_TAKEN_PLAYERS + 19).size(), 1u);
}

// --- hit points ---------------------------------------------------------------------------

TEST_F(AnalysisTest, HitPointFractions) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::optional<int64_t>, std::optional<int64_t>>> gauges;
    std::optional<double> pct;
  };
  // The maximum is the last one reported, raised whenever hit points exceed it. For example, 120
  // alone gives a maximum of 120 and 1.0; a later maximum of 480 turns that into 120 / 480 = 0.25.
  // Without hit points, or with a maximum of 0, there is no fraction.
  const Case cases[] = {
      {"hit points alone set the maximum", {{120, std::nullopt}}, 1.0},
      {"both known", {{250, 1000}}, 0.25},
      {"a later maximum replaces it", {{120, std::nullopt}, {std::nullopt, 480}}, 0.25},
      {"hit points above the maximum raise it", {{100, 400}, {800, std::nullopt}}, 1.0},
      {"later hit points keep the maximum", {{100, 400}, {300, std::nullopt}}, 0.75},
      {"maximum 0 gives nothing", {{std::nullopt, 0}}, std::nullopt},
      {"only a maximum gives nothing", {{std::nullopt, 500}}, std::nullopt},
      {"no gauges", {}, std::nullopt},
      {"negative hit points clamp to 0", {{-5, 100}}, 0.0},
  };
  // Each case gets its own entity, so a maximum learned in one case can't leak into the next.
  int64_t entity = 70000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [hp, max] : c.gauges) gauge(entity, hp, max);
    EXPECT_EQ(a.hp_pct(entity), c.pct);
    ++entity;
  }
  EXPECT_EQ(a.hp_pct(std::nullopt), std::nullopt);
}

TEST_F(AnalysisTest, HitPointsStayBoundedAndKeepEntitiesStillUpdated) {
  gauge(ME, 50, 100);
  for (int64_t e = 0; e < 3 * static_cast<int64_t>(MAX_HP_ENTITIES); ++e) {
    gauge(100000 + e, 10, 10);
    // The maximum is left out on purpose. If the entry had been dropped and created anew, 50 alone
    // would become the maximum and the check below would see 1.0 instead of 0.5.
    if (e % 1000 == 0) gauge(ME, 50, std::nullopt);  // the own entity keeps being updated
  }
  // The table may grow past MAX_HP_ENTITIES but not past twice that number.
  EXPECT_LE(a.sizes().hp, 2 * MAX_HP_ENTITIES);
  EXPECT_EQ(a.hp_pct(ME), 0.5);
  // The first filler entity was updated once and never again, so it must be gone.
  EXPECT_FALSE(a.hp_pct(100000));
}

// --- fight report: idle and activity --------------------------------------------------------

TEST_F(AnalysisTest, IdleGapsAndActiveShare) {
  struct Case {
    const char* name;
    double start, last;
    std::vector<double> acts;  // offsets from start
    double duration, idle, longest, active;
  };
  // A gap counts when it is longer than two seconds, and is measured from the start to the first
  // activity, between activities, and from the last one to the end. In "gaps add up", 0 to 3, 4 to
  // 10 and 11 to 20 give 3 + 6 + 9 = 18, the one-second steps between them count as active, and 2
  // of 20 seconds remain active.
  const Case cases[] = {
      {"gap from 1 to 5", 100, 106, {1, 5}, 6, 4, 4, 1 - 4.0 / 6},
      {"short fight lasts one second", 100, 100.4, {}, 1, 0, 0, 1},
      {"no activity at all", 100, 110, {}, 10, 10, 10, 0},
      {"exactly two seconds is no gap", 100, 104, {2, 4}, 4, 0, 0, 1},
      {"gaps add up, the tail too", 100, 120, {3, 4, 10, 11}, 20, 3 + 6 + 9, 9, 1 - 18.0 / 20},
      {"activity just before the start counts", 100, 103, {-0.5, 2.5}, 3, 2.5, 2.5, 1 - 2.5 / 3},
      {"activity out of order is sorted", 100, 108, {6, 1}, 8, 5, 5, 1 - 5.0 / 8},
      {"activity after the end is ignored", 100, 104, {1, 9}, 4, 3, 3, 0.25},
  };
  double base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base += 1000;  // keep each case's activity away from the others'
    for (double t : c.acts) feed(hit(ME, MONSTER, SLASH, 1), base + c.start + t);
    // The time passed as now lies far beyond the end, so the fight's own end limits the report.
    FightReport r = a.fight_report(base + c.start, base + c.last, base + 1e6);
    EXPECT_NEAR(r.duration, c.duration, 1e-9);
    EXPECT_NEAR(r.idle, c.idle, 1e-9);
    EXPECT_NEAR(r.longest_gap, c.longest, 1e-9);
    EXPECT_NEAR(r.active, c.active, 1e-9);
  }
}

TEST_F(AnalysisTest, OwnHitsAndCastsAreActivityOthersAreNot) {
  // If this hit counted, it would split the gap from 100 to 104 into two stretches of two seconds,
  // neither long enough to be idle, and the total would drop from 7 to 3.
  feed(hit(ALLY, MONSTER, SLASH, 1), 102.0);
  feed(tick(ME, ALLY, HEAL, 5, true), 103.0);  // a healing tick is no activity
  feed(hit(ME, MONSTER, SLASH, 1), 104.0);
  cast(SLASH, 106.0);
  // Arrives with an earlier time than the own cast before it. It must neither count as a cast nor
  // as activity.
  feed(Cast{ALLY, SLASH, 0}, 105.0);
  feed(hit(ME, ALLY, HEAL, 100), 109.0);  // a direct heal is
  FightReport r = a.fight_report(100.0, 111.0, 200.0);
  // Gaps: 100 -> 104 (4), 106 -> 109 (3), then 2 to the end (not idle).
  EXPECT_NEAR(r.idle, 7.0, 1e-9);
  EXPECT_NEAR(r.longest_gap, 4.0, 1e-9);
  EXPECT_EQ(r.casts, 1);
  EXPECT_TRUE(a.taken(ALLY).empty());
}

TEST_F(AnalysisTest, SkillsTimelineAndCastsPerMinute) {
  const double start = 1000.0;
  cast(SLASH, start - 1.5);  // outside the window
  cast(SLASH, start - 1.0);  // the window starts one second early
  cast(THRUST, start + 1);
  cast(SLASH, start + 2);
  cast(THRUST, start + 3);
  cast(GUARD, start + 4);
  cast(SHOT, start + 30);
  cast(SHOT, start + 31);  // after the end
  FightReport r = a.fight_report(start, start + 30, start + 100);
  EXPECT_EQ(r.casts, 6);
  // Six casts in 30 seconds make 12 per minute; the cast one second before the start counts, but
  // doesn't lengthen the duration.
  EXPECT_NEAR(r.cpm, 12.0, 1e-9);
  using Timeline = std::vector<std::pair<double, int64_t>>;
  // Times are relative to the start, so the early cast shows as -1. The cast exactly at the end is
  // included.
  EXPECT_EQ(r.timeline,
            (Timeline{{-1, SLASH}, {1, THRUST}, {2, SLASH}, {3, THRUST}, {4, GUARD}, {30, SHOT}}));
  // Slash and Thrust tie at two: first met first.
  EXPECT_EQ(r.skills,
            (std::vector<SkillCount>{{"Slash", 2}, {"Thrust", 2}, {"Guard", 1}, {"Shot", 1}}));

  // Only the twelve most cast skills are listed; unnamed skills get their number.
  for (int64_t k = 0; k < 14; ++k)
    for (int64_t n = 0; n <= k; ++n)
      cast(20000000 + k, 5000.0 + static_cast<double>(k * 20 + n) * 0.01);
  // Skill k was cast k + 1 times, so the counts run from 1 to 14. The twelve highest are 14 down
  // to 3, which cuts skills 0 and 1.
  r = a.fight_report(5000.0, 5010.0, 6000.0);
  ASSERT_EQ(r.skills.size(), MAX_SKILL_ROWS);
  EXPECT_EQ(r.skills.front(), (SkillCount{"Skill 20000013", 14}));
  EXPECT_EQ(r.skills.back(), (SkillCount{"Skill 20000002", 3}));
}

// --- fight report: buff uptime --------------------------------------------------------------

TEST_F(AnalysisTest, BuffUptimeIsTheUnionOfSpansClippedToTheFight) {
  struct Span {
    int64_t instance, code;
    double at;  // offset from start
    std::optional<int64_t> length_ms;
    std::optional<double> removed;  // offset from start
  };
  struct Case {
    const char* name;
    std::vector<Span> spans;
    double last, now;  // offsets from start
    std::optional<double> pct;
  };
  // A span ends at its removal or at its start plus length, whichever the analysis knows, and is
  // cut to the fight and to now. Overlapping stacks from 0 to 6 and 2 to 8 cover 8 of 10 seconds,
  // not 12. A span opened at 5 with now at 8 gives 3 of 10, and one from -20 lasting 25 s reaches
  // 5, giving 0.5.
  const Case cases[] = {
      {"one removed span", {{1, FOCUS, 2, 60000, 7}}, 10, 100, 0.5},
      {"overlapping stacks count once",
       {{1, FOCUS, 0, 6000, {}}, {2, FOCUS, 2, 6000, {}}},
       10,
       100,
       0.8},
      {"touching spans merge", {{1, FOCUS, 0, 3000, {}}, {2, FOCUS, 3, 3000, {}}}, 10, 100, 0.6},
      {"open at the end counts to the end", {{1, FOCUS, 5, 100000, {}}}, 10, 100, 0.5},
      {"open counts only to now when earlier", {{1, FOCUS, 5, 100000, {}}}, 10, 8, 0.3},
      {"a span from before the start is clipped", {{1, FOCUS, -20, 25000, {}}}, 10, 100, 0.5},
      {"a refresh moves the expected end",
       {{1, FOCUS, 0, 2000, {}}, {1, FOCUS, 1, 5000, {}}},
       10,
       100,
       0.6},
      {"exactly 300 s is kept", {{1, FOCUS, 0, 300000, {}}}, 10, 100, 1.0},
      {"longer than 300 s is never counted", {{1, FOCUS, 0, 301000, {}}}, 10, 100, std::nullopt},
      {"without a length it is ignored", {{1, FOCUS, 0, std::nullopt, {}}}, 10, 100, std::nullopt},
      {"an ended span before the start is dropped",
       {{1, FOCUS, -30, 5000, {}}},
       10,
       100,
       std::nullopt},
  };
  double base = 0;
  int64_t instance_base = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base += 10000;
    // Fresh instance numbers stop a buff in this case from being taken as a refresh of one that an
    // earlier case left open.
    instance_base += 100;
    // Applications go in before removals, so a refresh is complete before anything closes the
    // span.
    for (const Span& s : c.spans)
      buff(instance_base + s.instance, s.code, base + s.at, s.length_ms);
    for (const Span& s : c.spans)
      if (s.removed) unbuff(instance_base + s.instance, base + *s.removed);
    FightReport r = a.fight_report(base, base + c.last, base + c.now);
    if (!c.pct) {
      EXPECT_TRUE(r.uptime.empty());
      continue;
    }
    ASSERT_EQ(r.uptime.size(), 1u);
    EXPECT_EQ(r.uptime[0].name, "Focus");
    EXPECT_NEAR(r.uptime[0].pct, *c.pct, 1e-9);
  }
}

TEST_F(AnalysisTest, UptimeRowsAreSortedAndLimited) {
  const double start = 1000.0;
  // Codes 1..12 cover 1..12 s of a 20 s fight; code 5 comes twice (ties keep first-span order).
  for (int64_t code = 1; code <= 12; ++code) buff(code, 3000000 + code, start, code * 1000);
  // A separate instance gives code 5 a second span: 0 to 5 and 10 to 15 add up to 10 of 20
  // seconds.
  buff(50, 3000000 + 5, start + 10, 5000);  // code 5 now covers 10 s, ties with code 10
  FightReport r = a.fight_report(start, start + 20, start + 100);
  ASSERT_EQ(r.uptime.size(), MAX_UPTIME_ROWS);
  EXPECT_EQ(r.uptime[0].name, "Buff 3000012");
  EXPECT_EQ(r.uptime[1].name, "Buff 3000011");
  EXPECT_EQ(r.uptime[2].name, "Buff 3000005");  // first span earlier than code 10's
  EXPECT_EQ(r.uptime[3].name, "Buff 3000010");
  EXPECT_NEAR(r.uptime[2].pct, 0.5, 1e-9);
  // The order is 12, 11, 5, 10, 9, 8, 7, 6, 4, 3. Codes 2 and 1 have the least uptime and are cut.
  EXPECT_EQ(r.uptime.back().name, "Buff 3000003");
}

TEST_F(AnalysisTest, InstanceReusedForAnotherBuffOpensANewSpan) {
  buff(7, FOCUS, 100.0, 60000);
  buff(7, 1000002, 104.0, 60000);  // same instance, other code
  unbuff(7, 106.0);                // closes only the newest span
  // Now is 108, two seconds before the fight's end, so the open Focus counts 100 to 108, while the
  // second buff counts 104 to its removal at 106.
  FightReport r = a.fight_report(100.0, 110.0, 108.0);
  ASSERT_EQ(r.uptime.size(), 2u);
  EXPECT_EQ(r.uptime[0].name, "Focus");  // open to now: 8 s
  EXPECT_NEAR(r.uptime[0].pct, 0.8, 1e-9);
  EXPECT_NEAR(r.uptime[1].pct, 0.2, 1e-9);
}

TEST_F(AnalysisTest, BuffSpansCompactAndForgetDroppedOpenSpans) {
  buff(1, FOCUS, 0.0, 300000);  // open, will be dropped by the compaction
  // Together with instance 1 before the loop and instance 2 after it, these closed spans fill the
  // trace to exactly MAX_SPANS, so the next application is the one that triggers the compaction.
  for (int64_t i = 0; i < static_cast<int64_t>(MAX_SPANS) - 2; ++i) {
    buff(1000 + i, 2000000, 1.0 + static_cast<double>(i) * 0.001, 1000);
    unbuff(1000 + i, 1.5 + static_cast<double>(i) * 0.001);
  }
  buff(2, FOCUS, 100.0, 300000);  // open, survives
  EXPECT_EQ(a.sizes().buff_spans, MAX_SPANS);
  buff(3, 3000000, 100.0, 1000);  // the span over the limit
  AnalysisSizes s = a.sizes();
  EXPECT_EQ(s.buff_spans, KEEP_SPANS);
  EXPECT_EQ(s.open_buffs, 2u);  // instances 2 and 3; 1 is forgotten
  unbuff(1, 101.0);             // nothing to close any more
  // Closing works through a remembered position, which the compaction has moved. With a stale
  // position another span would be closed, and Focus would count to the fight's end as 1.0 instead
  // of 4 of 10 seconds.
  unbuff(2, 104.0);             // its shifted position is still right
  FightReport r = a.fight_report(100.0, 110.0, 200.0);
  ASSERT_FALSE(r.uptime.empty());
  EXPECT_EQ(r.uptime[0].name, "Focus");
  EXPECT_NEAR(r.uptime[0].pct, 0.4, 1e-9);
}

// --- cooldown efficiency --------------------------------------------------------------------

struct CdCase {
  const char* name;
  std::vector<std::pair<double, int64_t>> uses;  // (offset from start, cooldown ms)
  double duration;
  std::optional<double> cd;  // nothing: no row
  double ready_idle;
  int64_t missed;
  double eff;
};

// Needs no events: the calculation takes a plain list of casts and a time window.
class CooldownEfficiency : public StandardData {};

TEST_F(CooldownEfficiency, ReadyTimeMissedUsesAndTypicalCooldown) {
  // Ready time is what lies between the end of one cooldown and the next cast, plus the stretches
  // at both ends of the fight. Missed uses are that time divided by the typical cooldown, rounded
  // down, and efficiency is uses / (uses + missed). One cast at 15 with 10 s in a 40 s fight: 15 +
  // 15 = 30 ready, 3 missed, 1 / 4 = 0.25. Each cast blocks for its own cooldown, so with 10, 30
  // and 12 s the ready time is 2 + 0 + 6 = 8.
  const CdCase cases[] = {
      {"one cast in the middle", {{15, 10000}}, 40, 10, 30, 3, 0.25},
      {"upper median of 10, 12, 30", {{0, 10000}, {12, 30000}, {42, 12000}}, 60, 12, 8, 0, 1.0},
      {"upper median of two is the larger", {{0, 5000}, {20, 8000}}, 40, 8, 15 + 12, 3, 0.4},
      {"a cast without cooldown uses the typical one", {{0, 10000}, {10, 0}}, 20, 10, 0, 0, 1.0},
      {"cast before the start", {{-1, 10000}, {9, 10000}}, 19, 10, 0, 0, 1.0},
      {"cast while still on cooldown", {{0, 10000}, {5, 10000}}, 20, 10, 5, 0, 1.0},
      {"typical cooldown below the minimum", {{0, 3000}, {3, 3000}}, 20, std::nullopt, 0, 0, 0},
      {"exactly the minimum is kept", {{0, 4000}}, 8, 4, 4, 1, 0.5},
      {"cooldown longer than the fight", {{0, 31000}}, 30, std::nullopt, 0, 0, 0},
      {"no cooldowns at all", {{0, 0}, {5, 0}}, 30, std::nullopt, 0, 0, 0},
  };
  for (const CdCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double start = 100.0;
    std::vector<CastEntry> casts;
    for (const auto& [t, cd] : c.uses) casts.push_back({start + t, 90000000, cd});
    std::vector<CooldownRow> rows = cooldown_efficiency(casts, start, start + c.duration);
    // No row is expected when the typical cooldown is under 4 s, longer than the fight, or unknown
    // because no cast carried one.
    if (!c.cd) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Skill 90000000");
    EXPECT_DOUBLE_EQ(rows[0].cd, *c.cd);
    EXPECT_EQ(rows[0].uses, static_cast<int64_t>(c.uses.size()));
    EXPECT_NEAR(rows[0].ready_idle, c.ready_idle, 1e-9);
    EXPECT_EQ(rows[0].missed, c.missed);
    EXPECT_NEAR(rows[0].eff, c.eff, 1e-9);
  }
}

TEST_F(CooldownEfficiency, UnsortedCastsAreOrderedByTime) {
  std::vector<CastEntry> casts = {{130, 7, 10000}, {100, 7, 10000}};
  std::vector<CooldownRow> rows = cooldown_efficiency(casts, 100, 140);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0].ready_idle, 20 + 0, 1e-9);  // 110 -> 130, then ready at 140
  EXPECT_EQ(rows[0].missed, 2);
}

TEST_F(CooldownEfficiency, RowsSortByMissedThenReadyTimeAndKeepTwelve) {
  std::vector<CastEntry> casts;
  // Skill k (0..14) has a 10 s cooldown and is cast once at 100 + k in a 60 s fight:
  // waste = k + (50 - k) = 50 for every skill, missed 5. Then make some differ.
  for (int64_t k = 0; k < 15; ++k) casts.push_back({100.0 + k, 80000000 + k, 10000});
  casts.push_back({140.0, 80000003, 10000});  // skill 3: waste 3 + 27 + 10 = 40 -> missed 4
  casts.push_back({110.0, 80000007, 10000});  // skill 7: waste 7 + 0 + 40 = 47 -> missed 4
  std::vector<CooldownRow> rows = cooldown_efficiency(casts, 100, 160);
  ASSERT_EQ(rows.size(), MAX_COOLDOWN_ROWS);
  EXPECT_EQ(rows[0].name, "Skill 80000000");  // equal rows keep first-cast order
  EXPECT_EQ(rows[0].missed, 5);
  // Thirteen skills share 5 missed uses. Without 3 and 7, the twelve that fit are 0 to 2, 4 to 6
  // and 8 to 13, so 12 lands at index 10.
  EXPECT_EQ(rows[10].name, "Skill 80000012");
  EXPECT_EQ(rows[11].name, "Skill 80000013");
  // Skills 3 and 7 (missed 4) sort last and fall off with skill 14.
  for (const CooldownRow& r : rows) {
    EXPECT_NE(r.name, "Skill 80000003");
    EXPECT_NE(r.name, "Skill 80000007");
  }
  // With just these two skills, both missing 4, the ready time decides: 47 s for skill 7 beats 40
  // s for skill 3, although skill 3 was cast first.
  rows = cooldown_efficiency({{103, 80000003, 10000},
                              {107, 80000007, 10000},
                              {140, 80000003, 10000},
                              {110, 80000007, 10000}},
                             100, 160);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Skill 80000007");  // same missed, more ready time
  EXPECT_NEAR(rows[0].ready_idle, 47, 1e-9);
  EXPECT_NEAR(rows[1].ready_idle, 40, 1e-9);
}

TEST_F(AnalysisTest, FightReportUsesTheFightsWindowForCooldowns) {
  const double start = 2000.0;
  cast(SLASH, start + 15, 10000);
  Fight f;
  f.start = start;
  f.last = start + 40;
  // Takes the window from the fight's start and last. The cast has the numbers of the first
  // cooldown case above, so the row must match it: 30 s ready, 3 missed, 0.25.
  FightReport r = a.fight_report(f, start + 100);
  ASSERT_EQ(r.cooldowns.size(), 1u);
  EXPECT_EQ(r.cooldowns[0], (CooldownRow{"Slash", 10, 1, 30, 3, 0.25}));
}

// --- bounds and threads ---------------------------------------------------------------------

TEST_F(AnalysisTest, CastAndActivityTracesAreBounded) {
  // One cast per second, ten more than fit, so those at 0 to 9 are pushed out and the oldest left
  // is at 10.
  for (size_t i = 0; i < MAX_CASTS + 10; ++i) cast(SLASH, static_cast<double>(i));
  // Casts count as activity too, so these hits come on top of the ones already traced and force
  // the limit.
  for (size_t i = 0; i < MAX_ACTS; ++i) feed(hit(ME, MONSTER, SLASH, 1), 1e5 + i);
  AnalysisSizes s = a.sizes();
  EXPECT_EQ(s.casts, MAX_CASTS);
  EXPECT_EQ(s.acts, MAX_ACTS);
  EXPECT_EQ(a.fight_report(0, 9, 100).casts, 0);  // casts 0 to 9 are gone
  EXPECT_EQ(a.fight_report(0, 10, 100).casts, 1);
}

TEST_F(AnalysisTest, ReadersRunWhileEventsArrive) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      auto lock = m.lock();  // a reader holding the meter's lock must not block the analysis
      (void)a.hp_pct(ME);
      (void)a.deaths();
      lock.unlock();
      // The shared pointer keeps the fight alive while the report reads it, even if the meter
      // moves on to another one meanwhile.
      std::shared_ptr<Fight> f = m.live_fight();
      if (f) (void)a.fight_report(*f, 1e6);
    }
  });
  for (int i = 0; i < 5000; ++i) {
    const double ts = 10.0 + i * 0.01;
    feed(hit(ME, MONSTER, SLASH, 10), ts);
    feed(hit(MONSTER, ME, MONSTER_SKILL, 5), ts);
    feed(Gauges{ME, 100 - i % 100, 100}, ts);
    // Fires at 0, 500 and so on up to 4500, which gives the ten deaths checked after the join.
    if (i % 500 == 0) feed(Death{ME}, ts);
  }
  // Must be set before the join, as the reader loops until it sees the flag.
  done = true;
  reader.join();
  EXPECT_EQ(a.deaths().size(), 10u);
}

// --- JSON ---------------------------------------------------------------------------------

TEST(AnalysisJson, RecordsWriteTheirKeysInOrder) {
  DeathReport d;
  d.entity = 5;
  d.name = "Hero";
  d.at = 12.5;
  d.rows = {{-1.5, "Mob", "Bite", 300, true}};
  d.total = 300;
  d.top = {{"Mob · Bite", 300}};
  // Comparing the whole text pins the key order as well as the values. An unset max_hp or killer
  // is written as null rather than left out, and a top entry becomes a two-element array.
  EXPECT_EQ(d.to_json().dump(),
            R"({"entity":5,"name":"Hero","at":12.5,"rows":[{"t":-1.5,"who":"Mob","skill":"Bite",)"
            R"("amount":300,"crit":true}],"total":300,"max_hp":null,"killer":null,)"
            R"("top":[["Mob · Bite",300]]})");
  d.max_hp = 9000;
  d.killer = "Mob";
  EXPECT_EQ(d.to_json()["max_hp"], 9000);
  EXPECT_EQ(d.to_json()["killer"], "Mob");

  FightReport r;
  r.cooldowns = {{"Slash", 10, 1, 30, 3, 0.25}};
  r.duration = 40;
  r.idle = 4;
  r.longest_gap = 4;
  r.active = 0.9;
  r.casts = 1;
  r.cpm = 1.5;
  r.skills = {{"Slash", 1}};
  r.timeline = {{15, 11020000}};
  r.uptime = {{"Focus", 0.5}};
  // Seconds and shares are written as floating point, so 40 appears as 40.0, while uses, missed
  // and casts stay integers. Timeline entries are arrays of time and skill number; skills and
  // uptime are objects with names.
  EXPECT_EQ(r.to_json().dump(),
            R"({"cooldowns":[{"name":"Slash","cd":10.0,"uses":1,"ready_idle":30.0,"missed":3,)"
            R"("eff":0.25}],"duration":40.0,"idle":4.0,"longest_gap":4.0,"active":0.9,"casts":1,)"
            R"("cpm":1.5,"skills":[{"name":"Slash","count":1}],"timeline":[[15.0,11020000]],)"
            R"("uptime":[{"name":"Focus","pct":0.5}]})");
}

}  // namespace
}  // namespace vantrel::test
