/*
 * Computes a damage figure from two value maps and answers questions about it. total_damage
 * multiplies attack by the bonus factors; gain evaluates it with and without an added amount, and
 * ranking runs gain over the PROBES table and sorts the results. from_sheet and from_fight produce
 * pairs keyed like the model's inputs. No state is kept between calls, and the maps passed in are
 * not altered.
 */
#include "combat/statcalc.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::statcalc {

namespace {

double clamp100(double v) { return std::clamp(v, 0.0, 100.0); }

// A missing key reads as 0, so partly filled maps work, but a misspelt key goes unnoticed.
double get(const Values& v, std::string_view key) {
  auto it = v.find(key);
  return it == v.end() ? 0.0 : it->second;
}

// Gains that differ only by floating-point noise (1 % reached through two formulas) are one
// gain, so equal steps keep their table order.
double settled(double g) { return std::nearbyint(g * 1e9) / 1e9; }

}  // namespace

bool is_stat_key(std::string_view key) {
  return std::any_of(STATS.begin(), STATS.end(), [&](const KeyDefault& k) { return k.key == key; });
}

bool is_env_key(std::string_view key) {
  return std::any_of(ENV.begin(), ENV.end(), [&](const KeyDefault& k) { return k.key == key; });
}

std::pair<Values, Values> defaults() {
  std::pair<Values, Values> out;
  for (const KeyDefault& k : STATS) out.first.emplace(std::string(k.key), k.value);
  for (const KeyDefault& k : ENV) out.second.emplace(std::string(k.key), k.value);
  return out;
}

double total_damage(const Values& s, const Values& e) {
  const double max_attack = get(s, "max_attack");
  const double average = (max_attack + get(s, "min_attack")) / 2;
  const double perfect = clamp100(get(s, "perfect_pct")) / 100;
  // A perfect hit counts as max_attack, any other as the midpoint: with 100 to 200 attack and 50 %
  // perfect, 0.5 * 200 + 0.5 * 150 = 175.
  const double perfect_average = perfect * max_attack + (1 - perfect) * average;
  const double weapon = get(s, "weapon_pct") / 100;
  const double raw =
      get(s, "gear_attack") * (1 + weapon) + get(s, "base_attack") + perfect_average * (1 + weapon);
  // The PvE and boss attack are added after the percentage, so attack_pct does not scale them.
  const double effective = raw * (1 + (get(s, "attack_pct") + get(e, "combat_attack_pct")) / 100) +
                           get(s, "pve_attack") + get(s, "boss_attack");
  // These percentages share one factor, so each further point is worth less: from 0 a point gains
  // 1 %, from 100 only 0.5 %.
  const double amplify = get(s, "damage_pct") + get(s, "pve_damage_pct") +
                         get(s, "boss_damage_pct") + get(s, "race_damage_pct") +
                         get(e, "party_damage_pct") - get(e, "boss_tolerance_pct");
  // A crit deals 150 % plus crit_damage_pct: 30 % chance without a bonus gives 1 + 0.3 * 0.5 =
  // 1.15.
  const double crit =
      1 + clamp100(get(e, "crit_chance")) / 100 * ((150 + get(s, "crit_damage_pct")) / 100 - 1);
  const double smite = 1 + clamp100(get(e, "party_smite_pct") + get(s, "smite_pct") -
                                    get(e, "boss_smite_resist_pct")) /
                               100;
  const double direction =
      1 + clamp100(get(e, "back_rate")) / 100 * get(s, "back_damage_pct") / 100;
  return effective * (1 + amplify / 100) * crit * smite * direction;
}

double gain(const Values& stats, const Values& env, std::string_view key, double amount) {
  const double base = total_damage(stats, env);
  if (base <= 0) return 0;
  Values s = stats, e = env;
  // A key in neither table lands in the stats, where the model does not read it, so its gain is 0.
  Values& target = is_env_key(key) ? e : s;
  auto it = target.find(key);
  if (it == target.end())
    target.emplace(std::string(key), amount);
  else
    it->second += amount;
  return (total_damage(s, e) / base - 1) * 100;
}

std::vector<Ranked> ranking(const Values& stats, const Values& env) {
  std::vector<Ranked> out;
  for (const Probe& p : PROBES)
    out.push_back({std::string(p.key), p.step, gain(stats, env, p.key, p.step)});
  // Rounding both sides keeps this a strict weak ordering, which a "closer than epsilon" test
  // would not be.
  std::stable_sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) {
    return settled(a.gain) > settled(b.gain);
  });
  return out;
}

std::vector<std::pair<std::string, double>> from_sheet(const StatRows& rows) {
  std::vector<std::pair<std::string, double>> out;
  for (const SheetStat& s : FROM_SHEET)
    if (auto it = rows.find(s.id); it != rows.end())
      out.emplace_back(std::string(s.key), static_cast<double>(it->second) / s.divisor);
  return out;
}

std::vector<std::pair<std::string, double>> from_fight(const SnapshotRow* row) {
  if (!row || row->hits == 0) return {};
  // Rate to percent with one decimal: 0.1234 becomes 123.4, rounds to 123 and gives 12.3.
  auto one = [](double rate) { return std::nearbyint(rate * 1000) / 10; };
  return {{"crit_chance", one(row->crit)}, {"back_rate", one(row->back)}};
}

}  // namespace vantrel::statcalc
