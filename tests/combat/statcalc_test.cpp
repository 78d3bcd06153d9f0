/*
 * Checks the damage model, the gain from raising one value, the ranking of those gains, and the
 * conversion of stat sheet entries and fight rows into model inputs. The damage and gain cases
 * build their two value tables with with(), which starts from defaults() and overrides a few keys,
 * then compare the result with a hand-worked number. Expected gains are ratios of two totals, so
 * the gain and ranking cases rest on the model that the damage cases pin down.
 */
#include "combat/statcalc.hpp"

#include <gtest/gtest.h>

namespace vantrel::statcalc {
namespace {

struct Sets {
  Values s, e;
};

// Keys not listed keep their default. Crit chance therefore stays at 30 and multiplies the total
// by 1.15 unless env overrides it.
Sets with(std::initializer_list<std::pair<const char*, double>> stats,
          std::initializer_list<std::pair<const char*, double>> env = {}) {
  Sets out;
  std::tie(out.s, out.e) = defaults();
  for (const auto& [k, v] : stats) out.s[k] = v;
  for (const auto& [k, v] : env) out.e[k] = v;
  return out;
}

TEST(StatCalc, DefaultsHoldEveryKeyInTableOrder) {
  auto [s, e] = defaults();
  EXPECT_EQ(s.size(), STATS.size());
  EXPECT_EQ(e.size(), ENV.size());
  EXPECT_EQ(e.at("crit_chance"), 30);
  s["gear_attack"] = 5;
  EXPECT_EQ(defaults().first.at("gear_attack"), 0);  // a fresh copy each time
  // gain() takes keys of either table, as with gear_attack and crit_chance below, so a probe in
  // neither would have no value to raise.
  for (const Probe& p : PROBES) EXPECT_TRUE(is_stat_key(p.key) || is_env_key(p.key)) << p.key;
}

TEST(StatCalc, TheDamageModelOnWorkedCases) {
  struct Case {
    const char* what;
    Sets v;
    double total;
  };
  // The default crit factor is 1 + 0.30 * 0.5 = 1.15, and crit_damage_pct adds to that 0.5. Smite
  // sums 80 + 60 - 10 = 130, is capped at 100 and so doubles the damage. Amplify sums 10 + 5 + 5 -
  // 140 = -120 with no floor, so its factor is -0.2 and the total is negative, -200. Back damage
  // is weighted by its rate: 1 + 0.5 * 0.4 = 1.2.
  const Case cases[] = {
      {"all zero", with({}), 0},
      {"gear attack with the default crit", with({{"gear_attack", 1000}}), 1000 * 1.15},
      {"crit above 100 counts as 100", with({{"gear_attack", 1000}}, {{"crit_chance", 130}}),
       1000 * 1.5},
      {"negative crit counts as 0", with({{"gear_attack", 1000}}, {{"crit_chance", -5}}), 1000},
      {"smite over the resist by more than 100",
       with({{"gear_attack", 1000}, {"smite_pct", 80}},
            {{"crit_chance", 0}, {"party_smite_pct", 60}, {"boss_smite_resist_pct", 10}}),
       2000},
      {"perfect 100 takes the maximum",
       with({{"min_attack", 100}, {"max_attack", 300}, {"perfect_pct", 100}}, {{"crit_chance", 0}}),
       300},
      {"perfect 0 takes the average",
       with({{"min_attack", 100}, {"max_attack", 300}}, {{"crit_chance", 0}}), 200},
      {"weapon, flat and percent attack",
       with({{"gear_attack", 1000},
             {"base_attack", 200},
             {"min_attack", 100},
             {"max_attack", 300},
             {"weapon_pct", 10},
             {"attack_pct", 20},
             {"pve_attack", 50},
             {"boss_attack", 30}},
            {{"crit_chance", 0}, {"combat_attack_pct", 5}}),
       // raw = 1000*1.1 + 200 + 200*1.1 = 1520; effective = 1520*1.25 + 80
       1520 * 1.25 + 80},
      {"amplify is not clamped",
       with({{"gear_attack", 1000}, {"damage_pct", 10}, {"pve_damage_pct", 5}},
            {{"crit_chance", 0}, {"party_damage_pct", 5}, {"boss_tolerance_pct", 140}}),
       1000 * (1 - 1.2)},
      {"back attacks",
       with({{"gear_attack", 1000}, {"back_damage_pct", 40}},
            {{"crit_chance", 0}, {"back_rate", 50}}),
       1000 * 1.2},
      {"crit damage bonus",
       with({{"gear_attack", 1000}, {"crit_damage_pct", 50}}, {{"crit_chance", 50}}), 1000 * 1.5},
  };
  for (const Case& c : cases) EXPECT_NEAR(total_damage(c.v.s, c.v.e), c.total, 1e-9) << c.what;
}

TEST(StatCalc, GainsAndTheRankingOfTheWorkedExample) {
  // Gear attack 1000, everything else default: total 1150.
  const Sets v = with({{"gear_attack", 1000}});
  EXPECT_NEAR(gain(v.s, v.e, "gear_attack", 100), 10.0, 1e-9);
  // A gain is the percent change of the total: chance 30 to 31 turns the factor 1.15 into 1.155,
  // and the attack cancels out.
  EXPECT_NEAR(gain(v.s, v.e, "crit_chance", 1), ((1 + 0.31 * 0.5) / 1.15 - 1) * 100, 1e-9);
  const Sets zero = with({});
  // A zero total has no ratio to take, so the gain is exactly 0, not NaN or infinity.
  EXPECT_EQ(gain(zero.s, zero.e, "gear_attack", 100), 0);

  const double crit_chance = ((1 + 0.31 * 0.5) / 1.15 - 1) * 100;  // 0.4348 %
  const double crit_damage = ((1 + 0.3 * 0.51) / 1.15 - 1) * 100;  // 0.2609 %
  // Equal gains keep probe order, so the order within each group matters too. The last two gain
  // nothing because the default back rate is zero and the default min and max attack are equal.
  const std::vector<std::pair<std::string, double>> want = {
      {"gear_attack", 10},
      {"pve_attack", 10},
      {"boss_attack", 10},
      {"attack_pct", 1},
      {"damage_pct", 1},
      {"pve_damage_pct", 1},
      {"boss_damage_pct", 1},
      {"smite_pct", 1},
      {"crit_chance", crit_chance},
      {"crit_damage_pct", crit_damage},
      {"back_damage_pct", 0},
      {"perfect_pct", 0},
  };
  const std::vector<Ranked> got = ranking(v.s, v.e);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].key, want[i].first) << i;
    EXPECT_NEAR(got[i].gain, want[i].second, 1e-9) << want[i].first;
  }
  // Gains compare per step, not per point: gear_attack is raised by 100, attack_pct by 1.
  EXPECT_EQ(got[0].step, 100);
  EXPECT_EQ(got[3].step, 1);

  // With every value zero every gain is zero, and the ranking is the probe order.
  const std::vector<Ranked> flat = ranking(zero.s, zero.e);
  for (size_t i = 0; i < PROBES.size(); ++i) {
    EXPECT_EQ(flat[i].key, PROBES[i].key);
    EXPECT_EQ(flat[i].gain, 0);
  }
}

TEST(StatCalc, ValuesFromTheStatSheetAndTheLastFight) {
  // The output order is not the input order, and id 7 yields no entry. 125 and -50 are divided by
  // 100, while 800 passes unchanged.
  const auto sheet = from_sheet({{379, 125}, {56, 800}, {7, 3}, {442, -50}});
  EXPECT_EQ(sheet, (std::vector<std::pair<std::string, double>>{
                       {"pve_attack", 800}, {"pve_damage_pct", 1.25}, {"perfect_pct", -0.5}}));
  EXPECT_TRUE(from_sheet({}).empty());

  EXPECT_TRUE(from_fight(nullptr).empty());
  SnapshotRow row;
  EXPECT_TRUE(from_fight(&row).empty());  // no hits
  row.hits = 40;
  row.crit = 0.25;
  // Fractions become percents rounded to one decimal: 0.1234 is 12.34, then 12.3.
  row.back = 0.1234;
  EXPECT_EQ(from_fight(&row), (std::vector<std::pair<std::string, double>>{{"crit_chance", 25.0},
                                                                           {"back_rate", 12.3}}));
}

}  // namespace
}  // namespace vantrel::statcalc
