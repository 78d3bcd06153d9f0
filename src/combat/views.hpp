#pragma once
// What the meter shows: the choice of a view, the snapshot of a fight or an area with its actor
// and skill rows, and the entries of the fight and area history lists. Self-contained values, safe
// to keep and read without the meter's lock (except the fight and area references of the list
// entries).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/json_fwd.hpp"
#include "shell/kinds.hpp"

namespace vantrel {

struct Fight;
struct Area;

// Which fight or area a view shows: the live fight, the current area, a past fight or an earlier
// area. A past one that is missing shows the live fight.
struct View {
  ViewKind kind = ViewKind::LIVE;
  std::shared_ptr<const Fight> fight;
  std::shared_ptr<const Area> area;

  static View live() { return {}; }
  static View area_total() { return {ViewKind::AREA, nullptr, nullptr}; }
  static View past_fight(std::shared_ptr<const Fight> f) {
    return {ViewKind::FIGHT, std::move(f), nullptr};
  }
  static View past_area(std::shared_ptr<const Area> a) {
    return {ViewKind::OLD_AREA, nullptr, std::move(a)};
  }
};

struct SkillRow {
  std::string name;
  int64_t damage = 0;
  int64_t hits = 0;
  int64_t max = 0;
  double crit = 0;
  double share = 0;
  double dps = 0;
  Json to_json() const;
};

struct SnapshotRow {
  int64_t id = 0;
  std::string name;
  std::optional<CharClass> cls;  // written as its key, "?" when unknown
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
  Json to_json() const;
};

struct FightSnapshot {
  double start = 0;
  double duration = 0;
  int64_t total = 0;
  double dps = 0;
  std::vector<SnapshotRow> rows;
  Metric metric = Metric::DPS;
  std::string target;
  bool boss = false;
  bool killed = false;
  std::optional<int64_t> npc;
  std::optional<int64_t> fid;  // fight snapshots only; the key is absent for areas
  bool active = false;

  // The own character's row, or nullptr.
  const SnapshotRow* mine() const;
  Json to_json() const;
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
  Json to_json() const;
};

struct AreaListEntry {
  std::shared_ptr<const Area> area;
  std::string label;
  int64_t fights = 0;
  double start = 0;
  int64_t total = 0;
  bool current = false;
  // "area" is written as the area's id.
  Json to_json() const;
};

}  // namespace vantrel
