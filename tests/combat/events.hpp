/*
 * Builds meter events with fixed values in the fields tests rarely vary, and supplies a fixture
 * that owns one Meter.
 */
#pragma once
// Short builders for the events the meter tests feed.

#include "combat/meter.hpp"
#include "data_fixture.hpp"
#include "shell/i18n.hpp"

namespace vantrel::test {

inline constexpr int64_t SLASH = 11020000;   // Gladiator, named "Slash"
inline constexpr int64_t THRUST = 11030000;  // Gladiator, named "Thrust"
inline constexpr int64_t SHOT = 14010000;    // Ranger
inline constexpr int64_t HEAL = 17010000;    // Cleric
inline constexpr int64_t MOB = 2200001;
inline constexpr int64_t BOSS_A = 2900001;
inline constexpr int64_t BOSS_B = 2900002;
inline constexpr int64_t MONSTER_SKILL = 3000100;

// The flags keep Hit's defaults; a test that needs crit, back or clean changes them on the
// returned value.
inline Hit hit(int64_t actor, int64_t target, int64_t skill, int64_t damage) {
  Hit h;
  h.actor = actor;
  h.target = target;
  h.skill = skill;
  h.damage = damage;
  return h;
}

inline Periodic tick(int64_t actor, int64_t target, int64_t skill, int64_t amount, bool heal) {
  return Periodic{actor, target, skill, amount, heal};
}

inline Spawn spawn(int64_t entity, int64_t npc) { return Spawn{entity, npc, 1000, 1000}; }

inline PlayerInfo player(int64_t entity, std::string name, bool self = false) {
  return PlayerInfo{entity, std::move(name), self, 1001};
}

class MeterTest : public StandardData {
 protected:
  void SetUp() override {
    StandardData::SetUp();
    // Expected texts such as "Player #9" are English, so the language is set for each test,
    // whatever an earlier one left.
    set_lang("en");
  }
  void feed(const Event& e, double ts) { m.on_event(e, ts); }
  Meter m;
};

}  // namespace vantrel::test
