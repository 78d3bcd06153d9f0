#pragma once
// A killed boss fight with the player's own row, for the ranking row's tests.

#include <string>

#include "combat/views.hpp"
#include "shell/kinds.hpp"

namespace vantrel::test {

inline FightSnapshot boss_fight(double duration, double dps, std::string cls = "Gladiator") {
  FightSnapshot s;
  s.start = 1700000000.4;
  s.duration = duration;
  s.boss = true;
  s.killed = true;
  s.npc = 2400012;
  s.target = "Boss";
  SnapshotRow me;
  me.id = 7;
  me.name = "Kılıççı";
  me.cls = class_from_key(cls);  // nothing for "?" and ""
  me.me = true;
  me.damage = 123456;
  me.dps = dps;
  SnapshotRow other;
  other.id = 8;
  other.name = "Someone";
  other.cls = CharClass::CLERIC;
  s.rows = {me, other};
  return s;
}

}  // namespace vantrel::test
