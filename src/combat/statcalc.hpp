#pragma once
// The stat efficiency calculator: a damage model over the character's stats and the fight
// conditions, the percent gain of one more step of a stat, and the ranking of twelve fixed steps
// by that gain. Pure functions; the stat window holds the values.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "combat/views.hpp"
#include "protocol/events.hpp"

namespace vantrel::statcalc {

// Key -> value; percentages in percent (30 means 30 %).
using Values = std::map<std::string, double, std::less<>>;

struct KeyDefault {
  std::string_view key;
  double value = 0;
};

// The character's values, in the window's order.
inline constexpr std::array<KeyDefault, 16> STATS = {{
    {"gear_attack", 0},
    {"base_attack", 0},
    {"min_attack", 0},
    {"max_attack", 0},
    {"pve_attack", 0},
    {"boss_attack", 0},
    {"attack_pct", 0},
    {"weapon_pct", 0},
    {"damage_pct", 0},
    {"pve_damage_pct", 0},
    {"boss_damage_pct", 0},
    {"race_damage_pct", 0},
    {"crit_damage_pct", 0},
    {"back_damage_pct", 0},
    {"smite_pct", 0},
    {"perfect_pct", 0},
}};

// The fight conditions.
inline constexpr std::array<KeyDefault, 7> ENV = {{
    {"crit_chance", 30},
    {"back_rate", 0},
    {"party_damage_pct", 0},
    {"combat_attack_pct", 0},
    {"boss_tolerance_pct", 0},
    {"party_smite_pct", 0},
    {"boss_smite_resist_pct", 0},
}};

struct Probe {
  std::string_view key;
  double step = 0;
};

// The steps that are ranked, each in its stat's usual unit.
inline constexpr std::array<Probe, 12> PROBES = {{
    {"gear_attack", 100},
    {"pve_attack", 100},
    {"boss_attack", 100},
    {"attack_pct", 1},
    {"damage_pct", 1},
    {"pve_damage_pct", 1},
    {"boss_damage_pct", 1},
    {"crit_damage_pct", 1},
    {"back_damage_pct", 1},
    {"perfect_pct", 1},
    {"smite_pct", 1},
    {"crit_chance", 1},
}};

struct SheetStat {
  int64_t id = 0;
  std::string_view key;
  double divisor = 1;
};

// The game's stat ids that fill stats; its percentages come in hundredths of a percent.
inline constexpr std::array<SheetStat, 5> FROM_SHEET = {{
    {56, "pve_attack", 1},
    {50, "boss_attack", 1},
    {32, "weapon_pct", 100},
    {379, "pve_damage_pct", 100},
    {442, "perfect_pct", 100},
}};

bool is_stat_key(std::string_view key);
bool is_env_key(std::string_view key);

// Fresh copies of the stats' and the conditions' defaults.
std::pair<Values, Values> defaults();

// A damage figure; only ratios of it mean anything.
double total_damage(const Values& stats, const Values& env);
// Percent change of the damage when `amount` is added to `key` (a condition key changes the
// conditions, any other the stats); 0 when the damage is 0 or less.
double gain(const Values& stats, const Values& env, std::string_view key, double amount);

struct Ranked {
  std::string key;
  double step = 0;
  double gain = 0;  // percent
  bool operator==(const Ranked&) const = default;
};
// Every probe with its gain, largest first; gains equal to within rounding keep probe order.
std::vector<Ranked> ranking(const Values& stats, const Values& env);

// The stats the game's stat table gives, in FROM_SHEET order.
std::vector<std::pair<std::string, double>> from_sheet(const StatRows& rows);
// Crit chance and back-attack rate (percent, one decimal) from a fight row; empty without a row
// or without hits.
std::vector<std::pair<std::string, double>> from_fight(const SnapshotRow* row);

}  // namespace vantrel::statcalc
