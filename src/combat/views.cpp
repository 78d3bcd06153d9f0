/*
 * Turns the meter's fights into what is displayed or exported: snapshots, fight and area lists,
 * per-second timelines and their JSON. aggregate does the main work, merging the actors of one or
 * more fights into sorted rows; snapshot and area_snapshot call it and then fill in target, boss
 * and activity, which it leaves unset. view_snapshot only chooses between those two. The methods
 * that read the meter hold its lock throughout, and since they call each other, that lock has to
 * be recursive.
 */
#include "combat/views.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "combat/gamedata.hpp"
#include "combat/meter.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "shell/text.hpp"

namespace vantrel {
namespace {

// Must choose the same quantity as Merged::amount, because each skill's share is its table's
// damage divided by that amount.
const SkillTable& table_of(const ActorStat& a, Metric m) {
  switch (m) {
    case Metric::HPS:
      return a.heal_skills;
    case Metric::DTPS:
      return a.taken_skills;
    default:
      return a.skills;
  }
}

double ratio(int64_t part, int64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// Sums over many fights, hence 64-bit counts where SkillStat has 32-bit ones.
struct MergedSkill {
  int64_t key = 0;
  bool periodic = false;
  int64_t damage = 0, hits = 0, crits = 0, back = 0, perfect = 0, double_ = 0, max_hit = 0;
};

// One merged row of the aggregation.
struct Merged {
  int64_t id = 0;
  std::string name;
  std::optional<CharClass> cls;
  bool me = false;
  int64_t damage = 0, hits = 0, crits = 0, back = 0, perfect = 0, double_ = 0, max_hit = 0;
  int64_t heal = 0, taken = 0;
  // Only the chosen metric's table is merged: the rows show no other.
  std::vector<MergedSkill> skills;
  std::vector<uint32_t> skill_pos;  // the meter's skill slot -> position + 1

  int64_t amount(Metric m) const {
    switch (m) {
      case Metric::HPS:
        return heal;
      case Metric::DTPS:
        return taken;
      default:
        return damage;
    }
  }

  // Slots are dense numbers from one meter, so a vector index replaces hashing; tables of
  // different meters must not be mixed here. If slot 5 comes first, skill_pos grows to 6 elements
  // and skill_pos[5] becomes 1, so the next fight's slot 5 adds to skills[0].
  void merge(const SkillTable& table) {
    for (const SkillStat& s : table) {
      if (s.slot >= skill_pos.size()) skill_pos.resize(s.slot + 1, 0);
      uint32_t& i = skill_pos[s.slot];
      if (i == 0) {
        skills.push_back(MergedSkill{s.key, s.periodic});
        i = static_cast<uint32_t>(skills.size());
      }
      MergedSkill& m = skills[i - 1];
      m.damage += s.damage;
      m.hits += s.hits;
      m.crits += s.crits;
      m.back += s.back;
      m.perfect += s.perfect;
      m.double_ += s.double_;
      m.max_hit = std::max(m.max_hit, s.max_hit);
    }
  }
};

// An empty object with room for n keys: growing an ordered object copies its keys.
Json object_of(size_t n) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(n);
  return j;
}

}  // namespace

// ---- records ----

Json SkillRow::to_json() const {
  Json j = object_of(7);
  j["name"] = name;
  j["damage"] = damage;
  j["hits"] = hits;
  j["max"] = max;
  j["crit"] = crit;
  j["share"] = share;
  j["dps"] = dps;
  return j;
}

Json SnapshotRow::to_json() const {
  Json j = object_of(17);
  j["id"] = id;
  j["name"] = name;
  j["cls"] = class_key(cls);
  j["me"] = me;
  j["damage"] = damage;
  j["dps"] = dps;
  j["share"] = share;
  j["dealt"] = dealt;
  j["healed"] = healed;
  j["hits"] = hits;
  j["crit"] = crit;
  j["back"] = back;
  j["perfect"] = perfect;
  j["max"] = max;
  j["heal"] = heal;
  j["taken"] = taken;
  j["skills"] = json_array(skills, [](const SkillRow& s) { return s.to_json(); });
  return j;
}

// Points into `rows`, so it is valid only while the snapshot lives and its rows are unchanged.
// aggregate makes at most one own row.
const SnapshotRow* FightSnapshot::mine() const {
  for (const SnapshotRow& r : rows)
    if (r.me) return &r;
  return nullptr;
}

Json FightSnapshot::to_json() const {
  Json j = object_of(12);
  j["start"] = start;
  j["duration"] = duration;
  j["total"] = total;
  j["dps"] = dps;
  j["rows"] = json_array(rows, [](const SnapshotRow& r) { return r.to_json(); });
  j["metric"] = metric_text(metric);
  j["target"] = target;
  j["boss"] = boss;
  j["killed"] = killed;
  j["npc"] = npc ? Json(*npc) : Json(nullptr);
  // An unset npc is written as null, but an unset fid leaves its key out, as in area totals.
  if (fid) j["fid"] = *fid;
  j["active"] = active;
  return j;
}

Json FightListEntry::to_json() const {
  Json j = object_of(7);
  j["fight"] = fight ? Json(fight->id) : Json(nullptr);
  j["target"] = target;
  j["boss"] = boss;
  j["killed"] = killed;
  j["duration"] = duration;
  j["total"] = total;
  j["start"] = start;
  return j;
}

Json AreaListEntry::to_json() const {
  Json j = object_of(6);
  j["area"] = area ? Json(area->id) : Json(nullptr);
  j["label"] = label;
  j["fights"] = fights;
  j["start"] = start;
  j["total"] = total;
  j["current"] = current;
  return j;
}

// ---- views ----

std::optional<FightSnapshot> Meter::aggregate(const std::vector<const Fight*>& fights,
                                              Metric metric) const {
  auto guard = lock();
  if (fights.empty()) return std::nullopt;
  std::optional<int64_t> mine = me();

  double duration = 0;
  // Time between fights is not counted. Each duration is at least 1, so the divisions below never
  // meet zero: fights of 40 s and 0.3 s give 41 s, and 4100 damage is then 100 per second.
  for (const Fight* f : fights) duration += f->duration();

  // Rows merge by identity: the own character, else the name, else the entity number.
  std::vector<Merged> rows;
  // Optional because 0 is a valid row index.
  std::optional<size_t> me_row;
  std::unordered_map<std::string, size_t> by_name;
  IdMap<uint32_t> by_entity;  // position + 1

  for (const Fight* f : fights) {
    bool is_current = f == current_.get();
    for (const auto& [entity, a] : f->actors) {
      const std::string* name = f->names.find(entity);
      // The meter's present names are used only for the current fight. In any other fight an actor
      // without a stored name merges by its entity number.
      if (!name && is_current) name = names_.find(entity);
      // Matching by name as well keeps the own character in one row when its entity number differs
      // between fights.
      bool is_me = entity == mine || (!self_name_.empty() && name && *name == self_name_);

      size_t idx;
      if (is_me) {
        if (!me_row) {
          me_row = rows.size();
          rows.emplace_back().me = true;
        }
        idx = *me_row;
      } else if (name) {
        // rows.size() is the index a new row will get. For a known name nothing is inserted, and
        // two entities with the same name share a row.
        auto [it, fresh] = by_name.try_emplace(*name, rows.size());
        if (fresh) rows.emplace_back();
        idx = it->second;
      } else {
        uint32_t& slot = by_entity[entity];
        if (slot == 0) {
          rows.emplace_back();
          slot = static_cast<uint32_t>(rows.size());
        }
        idx = slot - 1;
      }

      Merged& r = rows[idx];
      // Later fights overwrite number, name and class, so a merged row shows the latest known
      // ones; a missing name or class leaves the earlier one standing.
      r.id = entity;
      if (name && !name->empty()) r.name = *name;
      const CharClass* cls = f->classes.find(entity);
      if (!cls) cls = classes_.find(entity);
      if (cls) r.cls = *cls;

      r.damage += a.damage;
      r.hits += a.hits;
      r.crits += a.crits;
      r.back += a.back;
      r.perfect += a.perfect;
      r.double_ += a.double_;
      r.heal += a.heal;
      r.taken += a.taken;
      r.max_hit = std::max(r.max_hit, a.max_hit);
      r.merge(table_of(a, metric));
    }
  }

  int64_t total = 0;
  for (const Merged& r : rows) total += r.amount(metric);

  // Sorts indices rather than the heavy rows. Actors with nothing in this metric are left out, and
  // ties keep the order of first appearance.
  std::vector<size_t> order;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].amount(metric) > 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return rows[a].amount(metric) > rows[b].amount(metric);
  });

  std::string suffix = metric == Metric::HPS ? " (HoT)" : " (" + t("dot") + ")";

  FightSnapshot snap;
  snap.start = fights.front()->start;
  snap.duration = duration;
  snap.total = total;
  snap.dps = static_cast<double>(total) / duration;
  snap.metric = metric;
  snap.rows.reserve(order.size());
  for (size_t i : order) {
    Merged& m = rows[i];
    int64_t amount = m.amount(metric);
    SnapshotRow row;
    row.id = m.id;
    row.name = m.name.empty() ? name_of(m.id) : m.name;
    row.cls = m.cls;
    row.me = m.me;
    // `damage` carries the chosen metric's amount, healing under HPS for instance, while dealt,
    // healed and taken mean the same under every metric.
    row.damage = amount;
    row.dps = static_cast<double>(amount) / duration;
    row.share = static_cast<double>(amount) / static_cast<double>(total == 0 ? 1 : total);
    row.dealt = m.damage;
    row.healed = m.heal;
    // These counters do not follow the metric: an actor's hits are damage events dealt, even in an
    // HPS row. Only the skill rows below switch tables.
    row.hits = m.hits;
    row.crit = ratio(m.crits, m.hits);
    row.back = ratio(m.back, m.hits);
    row.perfect = ratio(m.perfect, m.hits);
    row.max = m.max_hit;
    row.heal = m.heal;
    row.taken = m.taken;

    // Reordering makes the positions in skill_pos stale, so nothing may be merged into this row
    // afterwards.
    std::stable_sort(
        m.skills.begin(), m.skills.end(),
        [](const MergedSkill& a, const MergedSkill& b) { return a.damage > b.damage; });
    row.skills.reserve(m.skills.size());
    for (const MergedSkill& s : m.skills) {
      SkillRow sr;
      sr.name = skill_label(s.key);
      if (s.periodic) sr.name += suffix;
      sr.damage = s.damage;
      sr.hits = s.hits;
      sr.max = s.max_hit;
      sr.crit = ratio(s.crits, s.hits);
      // Share of the row, not of the fight: a 150 skill in a row of 600 has 0.25, while that row
      // has 0.6 of a total of 1000.
      sr.share = ratio(s.damage, amount);
      sr.dps = static_cast<double>(s.damage) / duration;
      row.skills.push_back(std::move(sr));
    }
    snap.rows.push_back(std::move(row));
  }
  return snap;
}

std::optional<FightSnapshot> Meter::snapshot(const Fight* fight, Metric metric) const {
  auto guard = lock();
  // Owns the live fight until the end of the call; `fight` is only a raw pointer to it.
  std::shared_ptr<Fight> live;
  if (!fight) {
    live = live_fight();
    fight = live.get();
  }
  if (!fight) return std::nullopt;
  // With one fight in the list aggregate always returns a value, so it is dereferenced unchecked.
  auto snap = aggregate({fight}, metric);
  auto main = fight->main_target();
  auto [target, boss] = target_name(main);
  snap->target = std::move(target);
  snap->boss = boss;
  snap->killed = fight->killed;
  if (main)
    if (const int64_t* npc = npc_of_.find(*main)) snap->npc = *npc;
  snap->fid = fight->id;
  // A fight can still be current after going quiet: it counts as active up to and including 15 s
  // after its last damage.
  snap->active = fight == current_.get() && now_ - fight->last <= FIGHT_IDLE;
  return snap;
}

// A FIGHT or OLD_AREA view without its pointer falls through to the live fight instead of showing
// nothing.
std::optional<FightSnapshot> Meter::view_snapshot(const View& view, Metric metric) const {
  switch (view.kind) {
    case ViewKind::AREA:
      return area_snapshot(nullptr, metric);
    case ViewKind::FIGHT:
      if (view.fight) return snapshot(view.fight.get(), metric);
      break;
    case ViewKind::OLD_AREA:
      if (view.area) return area_snapshot(view.area.get(), metric);
      break;
    default:
      break;
  }
  return snapshot(nullptr, metric);
}

std::optional<FightSnapshot> Meter::area_snapshot(const Area* area, Metric metric) const {
  auto guard = lock();
  // Relies on areas_ never being empty, the same rule that lets area() promise a non-null result.
  if (!area) area = areas_.back().get();
  if (area->fights.empty()) return std::nullopt;
  std::vector<const Fight*> list;
  list.reserve(area->fights.size());
  for (const auto& f : area->fights) list.push_back(f.get());
  auto snap = aggregate(list, metric);

  bool any_boss = false;
  std::string last_boss;
  for (const Fight* f : list) {
    auto [name, boss] = target_name(f->main_target());
    if (boss) {
      any_boss = true;
      last_boss = std::move(name);
    }
  }
  // The last boss fought names the area even when other fights follow: boss A, boss B, then a
  // common enemy gives B with n = 3. Without a boss the last fight's target is used.
  std::string label = any_boss ? last_boss : target_name(list.back()->main_target()).first;
  snap->target =
      t("area_total_label", {{"n", std::to_string(list.size())}, {"label", std::move(label)}});
  snap->boss = any_boss;
  snap->killed = false;
  snap->npc = std::nullopt;
  snap->fid = std::nullopt;
  // Unlike a single fight's snapshot, this checks no idle time: having a current fight is enough.
  snap->active = area == areas_.back().get() && current_ != nullptr;
  return snap;
}

std::map<int64_t, std::vector<int64_t>> Meter::timeline(const Fight& fight) const {
  auto guard = lock();
  // One value per started second: 12.4 s gives 13, for seconds 0 to 12. The minimum duration of 1
  // gives 2.
  size_t n = static_cast<size_t>(std::floor(fight.duration())) + 1;
  std::map<int64_t, std::vector<int64_t>> out;
  fight.timeline.for_each([&](int64_t entity, const std::vector<int64_t>& line) {
    std::vector<int64_t> values(n, 0);
    // A line ends at the actor's last recorded second, so a shorter one is padded with zeros and a
    // longer one is cut to n.
    std::copy_n(line.begin(), std::min(n, line.size()), values.begin());
    out.emplace(entity, std::move(values));
  });
  return out;
}

std::vector<FightListEntry> Meter::history() const {
  auto guard = lock();
  std::vector<FightListEntry> out;
  out.reserve(fights_.size());
  for (auto it = fights_.rbegin(); it != fights_.rend(); ++it) {
    const Fight& f = **it;
    FightListEntry e;
    // Shares ownership, so the entry's fight stays usable after the meter drops it from its list.
    e.fight = *it;
    std::tie(e.target, e.boss) = target_name(f.main_target());
    e.killed = f.killed;
    e.duration = f.duration();
    e.total = f.total();
    e.start = f.start;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<AreaListEntry> Meter::area_history() const {
  auto guard = lock();
  std::vector<AreaListEntry> out;
  for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) {
    const Area& a = **it;
    if (a.fights.empty()) continue;
    AreaListEntry e;
    e.area = *it;
    std::vector<std::string> bosses;
    for (const auto& f : a.fights) {
      auto [name, boss] = target_name(f->main_target());
      // Repeated attempts at a boss name it once, in order of first fight, while every fight still
      // adds to the total.
      if (boss && std::find(bosses.begin(), bosses.end(), name) == bosses.end())
        bosses.push_back(std::move(name));
      e.total += f->total();
    }
    if (bosses.empty()) {
      e.label = target_name(a.fights.back()->main_target()).first;
    } else {
      std::string joined;
      for (const auto& b : bosses) joined += (joined.empty() ? "" : ", ") + b;
      e.label = first_chars(joined, 40);
    }
    e.fights = static_cast<int64_t>(a.fights.size());
    e.start = a.start;
    // The newest area is skipped above while it has no fights, so possibly no entry is marked
    // current.
    e.current = it == areas_.rbegin();
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace vantrel
