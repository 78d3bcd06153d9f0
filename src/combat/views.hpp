#pragma once
// What the meter shows: the snapshot of a fight or an area with its actor and skill rows, and
// the entries of the fight and area history lists. Self-contained values, safe to keep and read
// without the meter's lock (except the fight and area references of the list entries).

#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct Fight;
struct Area;

// The order in which the overlay cycles them.
inline constexpr std::array<std::string_view, 3> METRICS = {"dps", "hps", "dtps"};

struct SkillRow {
  std::string name;
  int64_t damage = 0;
  int64_t hits = 0;
  int64_t max = 0;
  double crit = 0;
  double share = 0;
  double dps = 0;
  nlohmann::ordered_json to_json() const;
};

struct SnapshotRow {
  int64_t id = 0;
  std::string name;
  std::string cls;  // class key, "?" when unknown
  bool me = false;
  int64_t damage = 0;  // the metric's amount
  double dps = 0;
  double share = 0;
  int64_t dealt = 0;
  int64_t healed = 0;
  int64_t hits = 0;
  double crit = 0;
  double back = 0;
  double perfect = 0;
  int64_t max = 0;
  int64_t heal = 0;
  int64_t taken = 0;
  std::vector<SkillRow> skills;
  nlohmann::ordered_json to_json() const;
};

struct FightSnapshot {
  double start = 0;
  double duration = 0;
  int64_t total = 0;
  double dps = 0;
  std::vector<SnapshotRow> rows;
  std::string metric;
  std::string target;
  bool boss = false;
  bool killed = false;
  std::optional<int64_t> npc;
  std::optional<int64_t> fid;  // fight snapshots only; the key is absent for areas
  bool active = false;

  // The own character's row, or nullptr.
  const SnapshotRow* mine() const;
  nlohmann::ordered_json to_json() const;
};

struct FightListEntry {
  std::shared_ptr<const Fight> fight;
  std::string target;
  bool boss = false;
  bool killed = false;
  double duration = 0;
  int64_t total = 0;
  double start = 0;
  // "fight" is written as the fight's id.
  nlohmann::ordered_json to_json() const;
};

struct AreaListEntry {
  std::shared_ptr<const Area> area;
  std::string label;
  int64_t fights = 0;
  double start = 0;
  int64_t total = 0;
  bool current = false;
  // "area" is written as the area's id.
  nlohmann::ordered_json to_json() const;
};

}  // namespace vantrel
