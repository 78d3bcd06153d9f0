/*
 * Builds a fight snapshot from fixed formulas, so that tests can work out the expected card by
 * hand. Rows are filled and summed first, and the shares follow once the total is known.
 */
#pragma once
// A killed boss fight of `players` players, the first with `skills_of_first` skills.

#include <optional>
#include <string>

#include "combat/views.hpp"
#include "shell/kinds.hpp"

namespace vantrel::test {

inline FightSnapshot fight(int players, int skills_of_first, std::optional<int> me = std::nullopt) {
  static constexpr CharClass classes[] = {
      CharClass::GLADIATOR, CharClass::TEMPLAR, CharClass::ASSASSIN, CharClass::RANGER,
      CharClass::SORCERER,  CharClass::CLERIC,  CharClass::CHANTER,  CharClass::SPIRITMASTER};
  FightSnapshot s;
  s.start = 1'767'000'000;
  s.duration = 95;
  s.target = "Taş, Golem";
  s.boss = true;
  s.killed = true;
  for (int i = 0; i < players; ++i) {
    SnapshotRow r;
    r.id = 100 + i;
    r.name = "Oyuncu" + std::to_string(i + 1);
    r.cls = classes[i % 8];
    // Rows come out already sorted by damage: 1,000,000, then 950,000, then 900,000.
    r.damage = 1'000'000 - i * 50'000;
    r.dps = double(r.damage) / s.duration;
    r.crit = 0.3;
    // The index counts from zero, so a me of 1 marks "Oyuncu2"; without it no row is marked.
    r.me = me && *me == i;
    // Rows after the first have two skills whatever the argument says.
    for (int k = 0; k < (i == 0 ? skills_of_first : 2); ++k) {
      SkillRow sk;
      sk.name = "Skill " + std::to_string(k + 1);
      sk.damage = 100'000 - k * 1000;
      sk.hits = 10 + k;
      sk.share = 0.1;
      sk.crit = 0.5;
      r.skills.push_back(sk);
    }
    s.total += r.damage;
    s.rows.push_back(r);
  }
  for (auto& r : s.rows) r.share = double(r.damage) / double(s.total);
  s.dps = double(s.total) / s.duration;
  return s;
}

}  // namespace vantrel::test
