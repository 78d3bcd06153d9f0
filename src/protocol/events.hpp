#pragma once
// Typed game events decoded from the server's frames. Plain records; every integer is 64-bit
// because varints carry up to 35 bits and the clock values need 64.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/small_vec.hpp"

namespace vantrel {

// Extra values of one hit: kept inline up to this many.
inline constexpr size_t HIT_EXTRA_INLINE = 4;
using HitExtra = SmallVec<int64_t, HIT_EXTRA_INLINE>;

struct Hit {
  int64_t actor = 0;
  int64_t target = 0;
  int64_t skill = 0;
  int64_t damage = 0;
  bool crit = false;
  bool back = false;
  bool front = false;
  bool perfect = false;
  bool double_ = false;  // "double" on the wire and in JSON
  bool parry = false;
  bool block = false;
  int64_t power = 0;
  HitExtra extra;
  bool clean = true;
  bool operator==(const Hit&) const = default;
};

struct Periodic {
  int64_t actor = 0;
  int64_t target = 0;
  int64_t skill = 0;
  int64_t amount = 0;
  bool heal = false;
  bool operator==(const Periodic&) const = default;
};

struct Spawn {
  int64_t entity = 0;
  int64_t npc = 0;
  int64_t hp = 0;
  int64_t max_hp = 0;
  bool operator==(const Spawn&) const = default;
};

struct Death {
  int64_t entity = 0;
  bool operator==(const Death&) const = default;
};

struct PlayerInfo {
  int64_t entity = 0;
  std::string name;
  bool self_ = false;
  int64_t server = 0;
  bool operator==(const PlayerInfo&) const = default;
};

using StatRows = std::map<int64_t, int64_t>;  // stat id -> signed 32-bit value

struct SelfHint {
  int64_t entity = 0;
  StatRows rows;
  bool operator==(const SelfHint&) const = default;
};

struct StatSheet {
  StatRows rows;
  bool operator==(const StatSheet&) const = default;
};

struct ZoneChange {
  bool operator==(const ZoneChange&) const = default;
};

struct BuffApplied {
  int64_t entity = 0;
  int64_t instance = 0;
  int64_t abnormal = 0;
  std::optional<int64_t> length_ms;
  std::optional<int64_t> end_ms;
  int64_t caster = 0;
  std::optional<int64_t> skill;
  bool changed = false;
  bool operator==(const BuffApplied&) const = default;
};

struct BuffRemoved {
  int64_t entity = 0;
  std::vector<int64_t> instances;
  bool operator==(const BuffRemoved&) const = default;
};

struct Cast {
  int64_t actor = 0;
  int64_t skill = 0;
  int64_t cooldown_ms = 0;
  bool operator==(const Cast&) const = default;
};

struct CooldownUpdate {
  std::vector<std::pair<int64_t, int64_t>> items;  // (skill code, remaining ms)
  bool operator==(const CooldownUpdate&) const = default;
};

struct Ping {
  int64_t client_sent = 0;
  uint64_t server_ms = 0;
  bool operator==(const Ping&) const = default;
};

struct Tick {
  uint64_t server_ms = 0;
  bool operator==(const Tick&) const = default;
};

struct Gauges {
  int64_t entity = 0;
  std::optional<int64_t> hp;
  std::optional<int64_t> max_hp;
  bool operator==(const Gauges&) const = default;
};

struct Kill {
  int64_t entity = 0;
  int64_t actor = 0;
  int64_t skill = 0;
  int64_t server = 0;
  std::string name;
  bool operator==(const Kill&) const = default;
};

struct MapLoad {
  int64_t map_id = 0;
  bool operator==(const MapLoad&) const = default;
};

// One field boss of the world map message.
struct BossOnMap {
  int64_t world_id = 0;  // the map message's own id space, not an NPC code
  bool up = false;
  // Unix ms: when an up boss came up, when a dead one returns; 0 when not given.
  int64_t time_ms = 0;
  bool operator==(const BossOnMap&) const = default;
};

struct BossMap {
  int64_t map_id = 0;             // unsigned 32-bit on the wire
  int64_t header = 0;             // unsigned 16-bit; only 0 is applied
  std::vector<BossOnMap> bosses;  // 1 to 200, in message order
  bool operator==(const BossMap&) const = default;
};

using Event = std::variant<Hit, Periodic, Spawn, Death, PlayerInfo, SelfHint, StatSheet, ZoneChange,
                           BuffApplied, BuffRemoved, Cast, CooldownUpdate, Ping, Tick, Gauges, Kill,
                           MapLoad, BossMap>;

// An event with the capture time of the packet that completed its frame.
struct TimedEvent {
  Event event;
  double ts = 0;
};

// The record's own name ("Hit", "Periodic", ...).
const char* event_type(const Event& e);

}  // namespace vantrel
