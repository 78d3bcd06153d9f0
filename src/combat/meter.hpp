#pragma once
// The combat model: groups decoded events into fights and areas, with totals per actor and per
// skill. Fed by one thread; read by any (every operation takes the meter's lock).

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "combat/idmap.hpp"
#include "combat/views.hpp"
#include "protocol/events.hpp"

namespace vantrel {

inline constexpr double FIGHT_IDLE = 15.0;
inline constexpr double ZONE_LULL = 1.5;
inline constexpr double ZONE_DEBOUNCE = 4.0;
inline constexpr size_t MAX_FIGHTS = 200;
inline constexpr size_t MAX_AREAS = 30;

struct SkillStat {
  int64_t key = 0;
  bool periodic = false;
  // The meter's dense number for (key, periodic): views merge tables by it without hashing.
  uint32_t slot = 0;
  int64_t damage = 0;
  // Counts of one skill in one fight stay far below 2^31; 32 bits keep tables small for the
  // area view, which walks every entry of every fight.
  int32_t hits = 0;
  int32_t crits = 0;
  int32_t back = 0;
  int32_t perfect = 0;
  int32_t double_ = 0;
  int64_t max_hit = 0;
};

// A skill code resolved once per meter: its key and the dense slots of its direct and periodic
// entries.
struct SkillRef {
  int64_t key = 0;
  uint32_t slots[2] = {0, 0};
  uint32_t slot(bool periodic) const { return slots[periodic ? 1 : 0]; }
};

// (skill key, periodic) -> SkillStat, iterated in order of first use.
class SkillTable {
 public:
  SkillStat& at(const SkillRef& ref, bool periodic) { return entries_[position(ref, periodic)]; }
  // Position of the entry for (ref, periodic), made when new; positions never change.
  size_t position(const SkillRef& ref, bool periodic) {
    uint32_t& i = index_[ref.slot(periodic)];  // position + 1, 0 when new
    if (i == 0) {
      SkillStat s;
      s.key = ref.key;
      s.periodic = periodic;
      s.slot = ref.slot(periodic);
      entries_.push_back(s);
      i = static_cast<uint32_t>(entries_.size());
    }
    return i - 1;
  }
  SkillStat& entry(size_t position) { return entries_[position]; }
  const SkillStat* find(int64_t key, bool periodic) const {
    for (const SkillStat& s : entries_)
      if (s.key == key && s.periodic == periodic) return &s;
    return nullptr;
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<SkillStat> entries_;
  IdMap<uint32_t> index_;  // slot -> position + 1
};

struct ActorStat {
  int64_t id = 0;
  int64_t damage = 0;
  int64_t hits = 0;  // damage events dealt: direct hits and periodic ticks
  int64_t crits = 0;
  int64_t back = 0;
  int64_t perfect = 0;
  int64_t double_ = 0;
  int64_t max_hit = 0;
  int64_t heal = 0;
  int64_t taken = 0;
  SkillTable skills;
  SkillTable heal_skills;
  SkillTable taken_skills;
};

struct Fight {
  int64_t id = 0;
  double start = 0;
  double last = 0;
  bool killed = false;
  OrderedIdMap<ActorStat> actors;  // in order of first appearance
  OrderedIdMap<int64_t> targets;   // damage received, in order of first hit
  // Damage per whole second since `start` (index 0 is the first second). Events stamped before
  // the start give the actor a timeline but are not kept, since no view shows them.
  IdMap<std::vector<int64_t>> timeline;
  // The fight's own copies, so old fights keep names after the meter forgets them.
  IdMap<std::string> names;
  IdMap<CharClass> classes;

  double duration() const { return last - start > 1.0 ? last - start : 1.0; }
  int64_t total() const;
  // The target with the most damage received; ties go to the one hit first.
  std::optional<int64_t> main_target() const;
};

struct Area {
  int64_t id = 0;
  double start = 0;
  std::vector<std::shared_ptr<Fight>> fights;
};

class Meter {
 public:
  Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Feeds one event of any kind; kinds the model does not use are only counted.
  void on_event(const Event& event, double ts);
  // Feeds events in order, under one taking of the lock.
  void on_events(std::span<const TimedEvent> events);

  // The own entity: the stated one, else the guessed one, else nothing.
  std::optional<int64_t> me() const;
  // The user says which row is the own character: its entity and its name become the own ones
  // together, so exactly one row is the user's afterwards.
  void set_me(int64_t entity);
  // No current fight, and a new area when the current one has fights.
  void reset();
  // Hands every fight that leaves the fight list to `sink` (under the lock, while views of it
  // still work), then drops it from its area too. For a consumer that keeps a small summary of
  // each fight, such as the report of a long capture: memory then holds at most MAX_FIGHTS
  // fights. Without a sink (the default) an area keeps all its fights for the area views.
  void set_fight_sink(std::function<void(const Fight&)> sink);

  // Display name of a player, preferring the fight's own name when a fight is given.
  std::string name_of(int64_t entity, const Fight* fight = nullptr) const;
  // (display name, is boss) of a fight target; ("-", false) for no entity.
  std::pair<std::string, bool> target_name(std::optional<int64_t> entity) const;
  // The current fight, else the last fight of the current area, else nullptr.
  std::shared_ptr<Fight> live_fight() const;
  // The current area (never null).
  std::shared_ptr<Area> area() const;
  // There is a current fight and ts is at most FIGHT_IDLE after its last player damage.
  bool is_live(double ts) const;

  // Views. The snapshot of `fight` (default: the live fight), or nothing without a fight.
  std::optional<FightSnapshot> snapshot(const Fight* fight = nullptr,
                                        Metric metric = Metric::DPS) const;
  // The total over the fights of `area` (default: the current area); nothing when it has none.
  std::optional<FightSnapshot> area_snapshot(const Area* area = nullptr,
                                             Metric metric = Metric::DPS) const;
  // The snapshot `view` shows, or nothing without a fight to show.
  std::optional<FightSnapshot> view_snapshot(const View& view, Metric metric = Metric::DPS) const;
  // Entity -> damage per second, seconds 0 to the whole seconds of the duration.
  std::map<int64_t, std::vector<int64_t>> timeline(const Fight& fight) const;
  // Every fight of the fight list, newest first.
  std::vector<FightListEntry> history() const;
  // Every area that has fights, newest first.
  std::vector<AreaListEntry> area_history() const;

  // The meter's lock. Hold it while using any reference returned below.
  std::unique_lock<std::recursive_mutex> lock() const {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }
  const IdMap<std::string>& names() const { return names_; }
  const IdMap<CharClass>& classes() const { return classes_; }
  const IdSet& players() const { return players_; }
  const IdMap<int64_t>& npc_of() const { return npc_of_; }
  const std::deque<std::shared_ptr<Fight>>& fights() const { return fights_; }
  const std::deque<std::shared_ptr<Area>>& areas() const { return areas_; }

  std::shared_ptr<Fight> current() const;
  std::string self_name() const;
  std::optional<int64_t> self_id() const;
  std::optional<int64_t> self_hint() const;
  double now() const;
  // Time passes without an event (a replay after its last packet): `now` moves on to `ts`.
  void advance(double ts);
  double last_damage() const;
  int64_t events() const;
  int64_t unclean_hits() const;
  int64_t zone_changes() const;
  int64_t map_loads() const;

 private:
  bool live(double ts) const { return current_ && ts - current_->last <= FIGHT_IDLE; }
  void feed_one(const Event& event, double ts);
  std::optional<int64_t> own_entity() const { return self_id_ ? self_id_ : self_hint_; }
  // Entity facts (players, classes, NPCs, names) changed: what the hit path remembers is stale.
  void touch() { ++facts_; }
  // A copy of `member`, read under the lock.
  template <class T>
  T locked(const T& member) const {
    auto guard = lock();
    return member;
  }
  void damage_rule(int64_t actor, int64_t target, int64_t skill, int64_t amount, double ts,
                   bool periodic, const Hit* flags);
  void add_heal(Fight& f, int64_t entity, int64_t skill, int64_t amount, bool periodic);
  void add_taken(Fight& f, int64_t entity, int64_t skill, int64_t amount, bool periodic);
  void copy_name_class(Fight& f, int64_t entity);
  void learn_name(int64_t entity, const std::string& name);
  void map_load();
  void death(int64_t entity, double ts);
  void zone_change(double ts);
  void new_area(double start);
  void drop_oldest_fight();
  const SkillRef& ref_of(int64_t skill);
  void make_player(int64_t entity);

  std::optional<FightSnapshot> aggregate(const std::vector<const Fight*>& fights,
                                         Metric metric) const;

  mutable std::recursive_mutex mutex_;
  IdMap<std::string> names_;
  IdMap<CharClass> classes_;
  IdSet players_;
  IdMap<int64_t> npc_of_;
  std::optional<int64_t> self_id_;
  std::optional<int64_t> self_hint_;
  std::string self_name_;
  int64_t map_loads_ = 0;
  std::deque<std::shared_ptr<Fight>> fights_;
  std::shared_ptr<Fight> current_;
  std::deque<std::shared_ptr<Area>> areas_;
  double now_ = 0;
  double last_damage_ = -1000000000.0;
  double last_zone_ = -1000000000.0;
  int64_t events_ = 0;
  int64_t unclean_hits_ = 0;
  int64_t zone_changes_ = 0;
  IdMap<SkillRef> skill_refs_;  // skill code -> key and slots, so events do no string work
  IdMap<uint32_t> slots_;       // (key, periodic) -> dense slot
  std::function<void(const Fight&)> fight_sink_;

  // What the hit path learned about an actor from its last damage, so that its next hit repeats
  // none of the lookups: its class and player facts (valid while `facts_` is unchanged), its
  // place in the fight (valid for the fight with that id) and its last skill's place in its table.
  // Kept per actor in a small table by entity, since a raid's hits come from a dozen actors in
  // turn; the last target alone is kept, since a raid hits one boss.
  uint64_t facts_ = 0;
  uint64_t lines_ = 0;  // grows when any fight's timeline gains an actor, moving the others
  struct ActorMemo {
    int64_t actor = 0;
    bool used = false;
    uint64_t facts = ~uint64_t(0);
    int64_t skill = -1;            // the skill its facts were checked with
    std::optional<CharClass> cls;  // the class that skill gave
    bool player = false;
    int64_t fight = -1;
    size_t at = 0;                         // its position in the fight's actors
    std::vector<int64_t>* line = nullptr;  // its timeline in the fight, valid while `lines`
    uint64_t lines = 0;
    int64_t slot_skill = -1;  // the skill whose place in its table is `slot_at`
    bool slot_periodic = false;
    size_t slot_at = 0;
  };
  static constexpr size_t MEMO_SLOTS = 64;
  std::array<ActorMemo, MEMO_SLOTS> memo_{};
  struct LastTarget {
    int64_t fight = -1;
    int64_t target = 0;
    uint64_t facts = ~uint64_t(0);
    bool player = false;
    size_t at = 0;  // its position in the fight's targets
  } last_target_;
};

}  // namespace vantrel
