/*
 * Turns timed game events into fights with totals per actor, skill, target and second, and groups
 * the fights into areas. Events enter under the lock through feed_one: damage goes to damage_rule,
 * which decides whether it counts and opens a fight when none is live, while other events update
 * who is a player or NPC, names and classes. Those updates come with a touch() call, and
 * damage_rule rechecks its per-actor and last-target memos whenever facts_ differs. Handlers call
 * public methods that lock again, so lock() must allow nesting on one thread.
 */
#include "combat/meter.hpp"

#include <atomic>
#include <cmath>

#include "combat/gamedata.hpp"
#include "protocol/game.hpp"
#include "shell/i18n.hpp"

namespace vantrel {
namespace {

// Ids are unique for the process, across meters.
std::atomic<int64_t> g_fight_ids{0};
std::atomic<int64_t> g_area_ids{0};

// Skill codes of one class share their millions (see class_of_skill).
constexpr int64_t CLASS_SKILLS = 1000000;

// How many of the current area's latest fights a newly learned name reaches back into.
constexpr size_t NAME_BACKFILL = 5;

// Joins the lambdas' call operators into one visitor. A lambda for the exact event type wins over
// the generic one, which takes the events the meter ignores.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

void raise(int64_t& slot, int64_t v) {
  if (v > slot) slot = v;
}

// Used for healing and damage taken, which carry no critical, back, perfect or double counts.
void add_plain(SkillTable& table, const SkillRef& ref, bool periodic, int64_t amount) {
  SkillStat& s = table.at(ref, periodic);
  s.damage += amount;
  s.hits += 1;
  raise(s.max_hit, amount);
}

}  // namespace

int64_t Fight::total() const {
  int64_t sum = 0;
  for (const auto& [id, a] : actors) sum += a.damage;
  return sum;
}

// The first target is taken even when its sum is 0, and only a strictly larger sum replaces it.
// With A 500, B 700, C 700 the result is B.
std::optional<int64_t> Fight::main_target() const {
  std::optional<int64_t> best;
  int64_t most = 0;
  for (const auto& [id, dmg] : targets) {
    if (!best || dmg > most) {
      best = id;
      most = dmg;
    }
  }
  return best;
}

// The meter starts with one area and never goes below one, so the other methods use areas_.back()
// without a check.
Meter::Meter() {
  auto a = std::make_shared<Area>();
  a->id = ++g_area_ids;
  a->start = 0;
  areas_.push_back(std::move(a));
}

void Meter::on_event(const Event& event, double ts) {
  auto guard = lock();
  feed_one(event, ts);
}

void Meter::on_events(std::span<const TimedEvent> events) {
  // One lock covers the batch, so readers see all of it or none.
  auto guard = lock();
  for (const TimedEvent& e : events) feed_one(e.event, e.ts);
}

void Meter::feed_one(const Event& event, double ts) {
  // The clock only moves forward, but the handlers still get the event's own time, which may be
  // earlier.
  if (ts > now_) now_ = ts;
  ++events_;
  std::visit(Overload{
                 [&](const Hit& h) {
                   // An unclean hit is counted here and still goes through the damage rule.
                   if (!h.clean) ++unclean_hits_;
                   damage_rule(h.actor, h.target, h.skill, h.damage, ts, false, &h);
                 },
                 [&](const Periodic& p) {
                   if (!p.heal) {
                     damage_rule(p.actor, p.target, p.skill, p.amount, ts, true, nullptr);
                     return;
                   }
                   // Healing joins a fight that is already live, and only for a known player; it
                   // never opens one.
                   if (!live(ts) || !players_.contains(p.actor)) return;
                   add_heal(*current_, p.actor, p.skill, p.amount, true);
                   copy_name_class(*current_, p.actor);
                 },
                 [&](const PlayerInfo& p) {
                   make_player(p.entity);
                   if (p.self_) {
                     self_id_ = p.entity;
                     if (!p.name.empty()) self_name_ = p.name;
                   }
                   if (!p.name.empty()) learn_name(p.entity, p.name);
                 },
                 [&](const Kill& k) {
                   if (k.actor == 0 || k.name.empty()) return;
                   make_player(k.actor);
                   learn_name(k.actor, k.name);
                   // A kill reveals its actor's name. For the user's own entity it renews the
                   // stored name; for another entity carrying that same name, the entity becomes
                   // the hint for who the user is.
                   if (own_entity() == k.actor)
                     self_name_ = k.name;
                   else if (!self_name_.empty() && self_name_ == k.name)
                     self_hint_ = k.actor;
                 },
                 [&](const MapLoad&) { map_load(); },
                 [&](const SelfHint& s) { self_hint_ = s.entity; },
                 [&](const Spawn& s) {
                   // The entity now stands for an NPC, so what was known of it as a player is
                   // dropped. Otherwise its hits would still be booked as a player's.
                   touch();
                   npc_of_[s.entity] = s.npc;
                   players_.erase(s.entity);
                   classes_.erase(s.entity);
                 },
                 [&](const Death& d) { death(d.entity, ts); },
                 [&](const ZoneChange&) { zone_change(ts); },
                 [](const auto&) {},
             },
             event);
}

// An entity is a player or an NPC, not both; the newest information wins.
void Meter::make_player(int64_t entity) {
  touch();
  players_.insert(entity);
  npc_of_.erase(entity);
}

// Gives a skill its grouping key and two table positions, one for direct and one for periodic
// amounts. Skills with the same key share both, so variants add up in one row.
const SkillRef& Meter::ref_of(int64_t skill) {
  if (const SkillRef* r = skill_refs_.find(skill)) return *r;
  SkillRef r;
  r.key = skill_key(skill);
  for (int periodic = 0; periodic < 2; ++periodic) {
    // The lowest bit tells the two kinds apart: key 12340000 gives 24680000 for direct and
    // 24680001 for periodic. The shift is done unsigned so that a large key cannot overflow a
    // signed value.
    int64_t k = static_cast<int64_t>((static_cast<uint64_t>(r.key) << 1) | periodic);
    if (const uint32_t* known = slots_.find(k)) {
      r.slots[periodic] = *known;
    } else {
      // The size is read before the insertion, so positions are handed out densely: 0, 1, 2 and so
      // on.
      r.slots[periodic] = static_cast<uint32_t>(slots_.size());
      slots_[k] = r.slots[periodic];
    }
  }
  return skill_refs_[skill] = r;
}

bool Meter::is_live(double ts) const {
  auto guard = lock();
  return live(ts);
}

// Sorts damage by who is involved. Player on player counts only as healing, player on anything
// else is damage dealt, anything else on a player is damage taken, and the rest is dropped.
// `flags` is null for periodic damage.
void Meter::damage_rule(int64_t actor, int64_t target, int64_t skill, int64_t amount, double ts,
                        bool periodic, const Hit* flags) {
  // The top six bits of the hash pick one memo. Two actors may share it; the newcomer then
  // overwrites it, which costs lookups but never mixes their figures.
  ActorMemo& m =
      memo_[(static_cast<uint64_t>(actor) * 0x9E3779B97F4A7C15ULL) >> 58 & (MEMO_SLOTS - 1)];
  if (!m.used || m.actor != actor) {
    m = ActorMemo{};
    m.used = true;
    m.actor = actor;
  }
  // The class comes from the skill's millions: another skill of the same class changes nothing.
  if (m.facts != facts_ || m.skill / CLASS_SKILLS != skill / CLASS_SKILLS) {
    const std::optional<CharClass> cls = class_of_skill(skill);
    if (m.facts != facts_ || m.cls != cls) {
      // A class skill makes its user a player of that class, unless it is a known NPC.
      if (cls && !npc_of_.contains(actor)) {
        bool changed = false;
        if (!players_.contains(actor)) {
          players_.insert(actor);
          changed = true;
        }
        if (CharClass* known = classes_.find(actor)) {
          if (*known != *cls) {
            *known = *cls;
            changed = true;
          }
        } else {
          classes_[actor] = *cls;
          changed = true;
        }
        // Called only on a real change; touching on every hit would make the memos useless. The
        // new facts then also force the name and class to be copied again below.
        if (changed) touch();
      }
      if (m.facts != facts_) m.fight = -1;  // names and classes are copied again
      m.player = players_.contains(actor);
      m.facts = facts_;
      m.cls = cls;
    }
    m.skill = skill;
  }
  // Checked after the actor part, which may itself have changed the facts. Consecutive hits on one
  // target skip the player lookup.
  LastTarget& lt = last_target_;
  if (lt.target != target || lt.facts != facts_) {
    lt.target = target;
    lt.player = players_.contains(target);
    lt.facts = facts_;
    lt.fight = -1;
  }
  const bool actor_player = m.player;
  const bool target_player = lt.player;

  if (actor_player && target_player) {
    // Damage between players never counts; only a heal skill during a fight does.
    if (live(ts) && is_heal_skill(skill)) {
      add_heal(*current_, actor, skill, amount, periodic);
      copy_name_class(*current_, actor);
    }
    return;
  }

  if (actor_player) {
    // Noted even when the fight is already running, since zone_change measures the lull from here.
    last_damage_ = ts;
    if (!live(ts)) {
      auto f = std::make_shared<Fight>();
      // The first id is 1, so the -1 used in the memos never matches a fight.
      f->id = ++g_fight_ids;
      f->start = ts;
      f->last = ts;
      current_ = f;
      fights_.push_back(f);
      // The fight enters the history and the current area before old ones are dropped, so the
      // limit counts it too.
      areas_.back()->fights.push_back(f);
      while (fights_.size() > MAX_FIGHTS) drop_oldest_fight();
    }
    Fight& f = *current_;
    if (ts > f.last) f.last = ts;

    // The memo belongs to one fight; on a change its position, skill and timeline pointer are all
    // renewed. Setting `lines` to a value different from lines_ forces the timeline lookup below.
    if (m.fight != f.id) {
      // Names and classes change only with the entity facts: one copy per fight and facts.
      m.fight = f.id;
      m.at = f.actors.slot(actor);
      m.slot_skill = -1;
      copy_name_class(f, actor);
      m.lines = lines_ - 1;
    }
    // lines_ counts insertions into timelines. Any insertion can move the stored lines, so a
    // pointer is trusted only while the count is the same as when it was taken.
    if (m.lines != lines_) {
      // Only an insertion moves the other lines (a lookup by [] may grow the table too).
      if (std::vector<int64_t>* known = f.timeline.find(actor)) {
        m.line = known;
      } else {
        m.line = &f.timeline[actor];
        ++lines_;
      }
      m.lines = lines_;
    }
    ActorStat& a = f.actors.value_at(m.at);
    // A repeated skill of the same kind goes straight to its row, without ref_of or a table
    // search.
    if (m.slot_skill != skill || m.slot_periodic != periodic) {
      m.slot_skill = skill;
      m.slot_periodic = periodic;
      m.slot_at = a.skills.position(ref_of(skill), periodic);
    }
    SkillStat& s = a.skills.entry(m.slot_at);
    a.id = actor;
    a.damage += amount;
    a.hits += 1;
    raise(a.max_hit, amount);
    s.damage += amount;
    s.hits += 1;
    raise(s.max_hit, amount);
    if (flags) {
      // The flags become 0 or 1, so they can be added without branches.
      int c = flags->crit, b = flags->back, p = flags->perfect, d = flags->double_;
      a.crits += c;
      a.back += b;
      a.perfect += p;
      a.double_ += d;
      s.crits += c;
      s.back += b;
      s.perfect += p;
      s.double_ += d;
    }
    // Positions in the target list do not change, so the memo stays good for the whole fight.
    if (lt.fight != f.id) {
      lt.fight = f.id;
      lt.at = f.targets.slot(target);
    }
    f.targets.value_at(lt.at) += amount;

    std::vector<int64_t>& line = *m.line;
    // A hit 3.7 s after the start belongs to second 3, and the line grows to 4 entries with zeros
    // in the gaps. One 0.5 s before the start truncates to zero and lands in second 0; one 1.2 s
    // before gives -1 and stays out of the timeline, though the totals include it.
    double offset = std::trunc(ts - f.start);
    if (offset >= 0) {
      auto second = static_cast<size_t>(offset);
      if (line.size() <= second) line.resize(second + 1, 0);
      line[second] += amount;
    }
    return;
  }

  // Damage taken is recorded only while a fight is live, so an NPC's attack alone never opens one.
  if (target_player && live(ts)) {
    add_taken(*current_, target, skill, amount, periodic);
    copy_name_class(*current_, target);
  }
}

void Meter::add_heal(Fight& f, int64_t entity, int64_t skill, int64_t amount, bool periodic) {
  ActorStat& a = f.actors[entity];
  // The row may have just been created by the lookup, so its id is filled in each time.
  a.id = entity;
  a.heal += amount;
  add_plain(a.heal_skills, ref_of(skill), periodic, amount);
}

void Meter::add_taken(Fight& f, int64_t entity, int64_t skill, int64_t amount, bool periodic) {
  ActorStat& a = f.actors[entity];
  a.id = entity;
  a.taken += amount;
  add_plain(a.taken_skills, ref_of(skill), periodic, amount);
}

void Meter::copy_name_class(Fight& f, int64_t entity) {
  // The first name a fight gets stays with it, while the class is overwritten with the latest one
  // known.
  if (!f.names.contains(entity))
    if (const std::string* n = names_.find(entity)) f.names[entity] = *n;
  if (const CharClass* c = classes_.find(entity)) f.classes[entity] = *c;
}

void Meter::learn_name(int64_t entity, const std::string& name) {
  touch();
  names_[entity] = name;
  const auto& fights = areas_.back()->fights;
  // With 8 fights in the area, indexes 3 to 7 are visited. Fights that already have a name for
  // this entity keep it.
  size_t from = fights.size() > NAME_BACKFILL ? fights.size() - NAME_BACKFILL : 0;
  for (size_t i = from; i < fights.size(); ++i) {
    Fight& f = *fights[i];
    if (f.actors.contains(entity) && !f.names.contains(entity)) f.names[entity] = name;
  }
}

void Meter::map_load() {
  touch();
  ++map_loads_;
  // The user's name and class are copied out before the tables are cleared, since pointers into
  // them would not survive. Every other entity is forgotten; recorded fights are untouched.
  std::optional<int64_t> mine = me();
  std::optional<std::string> my_name;
  if (mine)
    if (const std::string* n = names_.find(*mine)) my_name = *n;
  if (my_name && self_name_.empty()) self_name_ = *my_name;

  std::optional<CharClass> my_class;
  if (mine)
    if (const CharClass* c = classes_.find(*mine)) my_class = *c;
  names_.clear();
  npc_of_.clear();
  classes_.clear();
  players_.clear();
  if (mine) {
    players_.insert(*mine);
    if (my_class) classes_[*mine] = *my_class;
    if (my_name) names_[*mine] = *my_name;
  }
}

void Meter::death(int64_t entity, double ts) {
  if (!current_) return;
  auto main = current_->main_target();
  // Only the death of the main target ends the fight, and only when it is a known boss (the second
  // part of target_name). Other deaths leave the fight running.
  if (!main || *main != entity || !target_name(entity).second) return;
  current_->killed = true;
  if (ts > current_->last) current_->last = ts;
  current_.reset();
}

void Meter::zone_change(double ts) {
  // A teleport in the middle of combat (a boss pulling the group) is not a zone change.
  if (ts - last_damage_ < ZONE_LULL) return;
  if (ts - last_zone_ < ZONE_DEBOUNCE) return;
  // Only an accepted change moves last_zone_, so repeated reports inside the debounce time do not
  // prolong it.
  last_zone_ = ts;
  ++zone_changes_;
  current_.reset();
  // An area without fights is reused with a new start time, which avoids a trail of empty areas.
  if (!areas_.back()->fights.empty())
    new_area(ts);
  else
    areas_.back()->start = ts;
}

// Without a sink the fight leaves only fights_ and stays in its area. With one, it is handed over
// and then removed from the area as well. The sink runs with the lock held, and `old` keeps the
// fight alive during the call.
void Meter::drop_oldest_fight() {
  std::shared_ptr<Fight> old = std::move(fights_.front());
  fights_.pop_front();
  if (!fight_sink_) return;
  fight_sink_(*old);
  // With a sink every older fight has already left its area, so this one is its area's first.
  for (const auto& a : areas_) {
    if (!a->fights.empty() && a->fights.front() == old) {
      a->fights.erase(a->fights.begin());
      break;
    }
  }
}

// The new area is appended before trimming, so areas_.back() is already the new one when the
// oldest go.
void Meter::new_area(double start) {
  auto a = std::make_shared<Area>();
  a->id = ++g_area_ids;
  a->start = start;
  areas_.push_back(std::move(a));
  while (areas_.size() > MAX_AREAS) areas_.pop_front();
}

std::optional<int64_t> Meter::me() const {
  auto guard = lock();
  // An id known for certain, from player information or set_me, takes precedence over a hint.
  if (self_id_) return self_id_;
  return self_hint_;
}

void Meter::set_me(int64_t entity) {
  auto guard = lock();
  // The views count a row as the user's by entity or by own name: keeping the old name would
  // leave the old row the user's too, and the area view would add both rows together.
  std::string name;
  if (const std::string* n = names_.find(entity)) {
    name = *n;
  } else {
    // Newest fights come first. A fight where the entity took part but has no name is passed over,
    // and the search goes on to older ones.
    for (auto it = fights_.rbegin(); it != fights_.rend(); ++it) {
      const Fight& f = **it;
      if (!f.actors.contains(entity)) continue;
      if (const std::string* fn = f.names.find(entity)) {
        name = *fn;
        break;
      }
    }
  }
  // Must come before self_id_ is set, because afterwards me() would equal the entity in every case
  // and the previous user's name would be carried over.
  if (name.empty() && me() == entity) name = self_name_;
  self_id_ = entity;
  self_name_ = std::move(name);
}

void Meter::set_fight_sink(std::function<void(const Fight&)> sink) {
  auto guard = lock();
  fight_sink_ = std::move(sink);
}

void Meter::reset() {
  auto guard = lock();
  // Ends the running fight but keeps the history; the next counted damage opens a new one.
  current_.reset();
  if (!areas_.back()->fights.empty()) new_area(now_);
}

std::string Meter::name_of(int64_t entity, const Fight* fight) const {
  auto guard = lock();
  // The fight's own copy comes first, so finished fights keep their names after a map load has
  // cleared names_.
  if (fight)
    if (const std::string* n = fight->names.find(entity)) return *n;
  if (const std::string* n = names_.find(entity)) return *n;
  if (me() == entity) return self_name_.empty() ? t("you") : self_name_;
  return t("player_n", {{"n", std::to_string(entity)}});
}

std::pair<std::string, bool> Meter::target_name(std::optional<int64_t> entity) const {
  auto guard = lock();
  if (!entity) return {"-", false};
  // Both steps must succeed: the entity's NPC code and the table entry for it. Otherwise the text
  // is a numbered placeholder and the boss flag is false, so death() will not end a fight on it.
  if (const int64_t* npc = npc_of_.find(*entity))
    if (auto info = npc_info(*npc)) return {info->name, info->boss};
  return {t("target_n", {{"n", std::to_string(*entity)}}), false};
}

std::shared_ptr<Fight> Meter::live_fight() const {
  auto guard = lock();
  if (current_) return current_;
  // Between fights the latest one of the current area is shown. A new area has none yet, which
  // gives null.
  const auto& fights = areas_.back()->fights;
  return fights.empty() ? nullptr : fights.back();
}

// The pointer shares the area instead of copying it, so later events show through it.
std::shared_ptr<Area> Meter::area() const {
  auto guard = lock();
  return areas_.back();
}

std::shared_ptr<Fight> Meter::current() const {
  auto guard = lock();
  return current_;
}

std::string Meter::self_name() const {
  auto guard = lock();
  return self_name_;
}

std::optional<int64_t> Meter::self_id() const {
  auto guard = lock();
  return self_id_;
}

std::optional<int64_t> Meter::self_hint() const {
  auto guard = lock();
  return self_hint_;
}

double Meter::now() const { return locked(now_); }

// Moves the clock without an event, and never backwards; the event count stays the same.
void Meter::advance(double ts) {
  auto guard = lock();
  if (ts > now_) now_ = ts;
}

double Meter::last_damage() const { return locked(last_damage_); }

int64_t Meter::events() const { return locked(events_); }

int64_t Meter::unclean_hits() const { return locked(unclean_hits_); }

int64_t Meter::zone_changes() const { return locked(zone_changes_); }

int64_t Meter::map_loads() const { return locked(map_loads_); }

}  // namespace vantrel
