/*
 * Keeps bounded traces of recent combat and turns them into reports on demand. Events enter
 * through on_event, which sorts them into hit points, damage taken by players, and the own casts,
 * activity and buffs; a player's death is turned into a stored recap at once. fight_report later
 * copies the slice of the traces that belongs to one fight and computes idle time, skill counts,
 * buff uptime and cooldown use from that copy. The traces share mutex_, while player and target
 * data sits behind the meter's own lock. The two are taken one after the other and never nested,
 * so neither thread can wait on the other in a circle.
 */
#include "combat/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "combat/gamedata.hpp"
#include "combat/meter.hpp"
#include "shell/json.hpp"

namespace vantrel {

namespace {

// Stable ordering of (key -> value) gathered in first-met order.
template <typename K, typename V>
class FirstMet {
 public:
  // The returned reference points into a vector, so it holds only until the next at() with a new
  // key, which may move the items.
  V& at(const K& key) {
    auto [it, fresh] = index_.try_emplace(key, items_.size());
    if (fresh) items_.emplace_back(key, V{});
    return items_[it->second].second;
  }
  // Callers sort, shorten or move this list in place, after which the positions in index_ no
  // longer match. All at() calls have to come before that.
  std::vector<std::pair<K, V>>& items() { return items_; }

 private:
  std::unordered_map<K, size_t> index_;
  std::vector<std::pair<K, V>> items_;
};

}  // namespace

// Unknown optionals are written as null, so the keys are present in every report.
Json DeathReport::to_json() const {
  Json j;
  j["entity"] = entity;
  j["name"] = name;
  j["at"] = at;
  j["rows"] = json_array(rows, [](const DeathRow& r) {
    return Json{
        {"t", r.t}, {"who", r.who}, {"skill", r.skill}, {"amount", r.amount}, {"crit", r.crit}};
  });
  j["total"] = total;
  j["max_hp"] = max_hp ? Json(*max_hp) : Json(nullptr);
  j["killer"] = killer ? Json(*killer) : Json(nullptr);
  j["top"] = json_array(top, [](const auto& t) { return Json::array({t.first, t.second}); });
  return j;
}

Json CooldownRow::to_json() const {
  Json j;
  j["name"] = name;
  j["cd"] = cd;
  j["uses"] = uses;
  j["ready_idle"] = ready_idle;
  j["missed"] = missed;
  j["eff"] = eff;
  return j;
}

Json FightReport::to_json() const {
  Json j;
  j["cooldowns"] = json_array(cooldowns, [](const CooldownRow& c) { return c.to_json(); });
  j["duration"] = duration;
  j["idle"] = idle;
  j["longest_gap"] = longest_gap;
  j["active"] = active;
  j["casts"] = casts;
  j["cpm"] = cpm;
  j["skills"] = json_array(skills, [](const SkillCount& s) {
    return Json{{"name", s.name}, {"count", s.count}};
  });
  j["timeline"] = json_array(timeline, [](const auto& t) {
    return Json::array({t.first, t.second});
  });
  j["uptime"] = json_array(uptime, [](const BuffUptime& u) {
    return Json{{"name", u.name}, {"pct", u.pct}};
  });
  return j;
}

// Walks each skill's uses in time order and adds up the seconds it stood ready but unused. With a
// 10 s cooldown in a fight from 0 to 60 and uses at 5 and 30, the waste is 5 + 15 + 20 = 40 s: 4
// missed uses and an efficiency of 2 / 6.
std::vector<CooldownRow> cooldown_efficiency(const std::vector<CastEntry>& casts, double start,
                                             double end) {
  struct Use {
    double time;
    double cd;  // seconds, 0 when the cast gave none
  };
  FirstMet<int64_t, std::vector<Use>> groups;
  for (const CastEntry& c : casts) {
    double cd = c.cooldown_ms > 0 ? static_cast<double>(c.cooldown_ms) / 1000.0 : 0.0;
    groups.at(skill_key(c.skill)).push_back({c.time, cd});
  }
  const double dur = std::max(end - start, 1.0);

  std::vector<CooldownRow> rows;
  for (auto& [key, uses] : groups.items()) {
    std::stable_sort(uses.begin(), uses.end(),
                     [](const Use& a, const Use& b) { return a.time < b.time; });
    std::vector<double> cds;
    for (const Use& u : uses)
      if (u.cd > 0) cds.push_back(u.cd);
    if (cds.empty()) continue;
    std::sort(cds.begin(), cds.end());
    // The upper median, so a few odd cooldowns do not decide the row: 8 and 10 give 10. Skills
    // that never reported a cooldown were skipped above, so the list is not empty here.
    const double cd = cds[cds.size() / 2];
    // A cooldown longer than the fight leaves no room for a second use to be missed, and very
    // short ones are not rated.
    if (cd < MIN_CD || cd > dur) continue;

    // The skill counts as ready when the fight starts, so a late first use is already waste.
    double ready_from = start;
    double waste = 0;
    for (const Use& u : uses) {
      // A use before the expected time adds no waste; the cooldown simply restarts from it.
      if (u.time > ready_from) waste += u.time - ready_from;
      ready_from = u.time + (u.cd > 0 ? u.cd : cd);
    }
    if (end - ready_from > 0) waste += end - ready_from;

    CooldownRow row;
    row.name = skill_label(key);
    row.cd = cd;
    row.uses = static_cast<int64_t>(uses.size());
    row.ready_idle = waste;
    row.missed = static_cast<int64_t>(std::floor(waste / cd));
    row.eff = row.uses + row.missed == 0
                  ? 1.0
                  : static_cast<double>(row.uses) / static_cast<double>(row.uses + row.missed);
    rows.push_back(std::move(row));
  }
  // Most missed uses first, then the longest ready time; the stable sort leaves full ties in the
  // order the skills were first cast.
  std::stable_sort(rows.begin(), rows.end(), [](const CooldownRow& a, const CooldownRow& b) {
    if (a.missed != b.missed) return a.missed > b.missed;
    return a.ready_idle > b.ready_idle;
  });
  if (rows.size() > MAX_COOLDOWN_ROWS) rows.resize(MAX_COOLDOWN_ROWS);
  return rows;
}

// Only a reference is kept, so the meter must outlive this object.
Analysis::Analysis(const Meter& meter) : meter_(meter) {}

std::optional<DeathReport> Analysis::on_event(const Event& event, double ts,
                                              std::optional<int64_t> me) {
  // False for every entity while the own one is unknown, so nothing enters the own traces until
  // then.
  auto mine = [&](int64_t entity) { return me && *me == entity; };

  // Hit points are tracked for every entity, not just the own one, because recaps cover other
  // players too.
  if (const auto* g = std::get_if<Gauges>(&event)) {
    std::lock_guard l(mutex_);
    on_gauges(*g);
    return std::nullopt;
  }

  const Hit* hit = std::get_if<Hit>(&event);
  const Periodic* tick = std::get_if<Periodic>(&event);
  if (hit || tick) {
    // Healing ticks are neither damage taken nor activity.
    if (tick && tick->heal) return std::nullopt;
    const int64_t actor = hit ? hit->actor : tick->actor;
    const int64_t target = hit ? hit->target : tick->target;
    const int64_t skill = hit ? hit->skill : tick->skill;
    bool target_player = false;
    bool actor_player = false;
    {
      // The meter's lock ends with this block, before mutex_ is taken below. The actor is looked
      // up only for a player target, since the heal test needs both to be players.
      auto ml = meter_.lock();
      target_player = meter_.players().contains(target);
      actor_player = target_player && meter_.players().contains(actor);
    }
    // A heal skill from one player on another is healing, never damage taken (the meter counts
    // it as healing); it is still activity of the healer.
    const bool heal = hit && actor_player && is_heal_skill(skill);
    const bool to_taken = target_player && actor != target && !heal;
    // One event can feed both traces. A player's damage to themselves is not recorded as taken,
    // but still counts as activity when it is the own character.
    const bool act = mine(actor);
    if (!to_taken && !act) return std::nullopt;
    std::lock_guard l(mutex_);
    if (to_taken)
      add_taken(target, TakenEntry{ts, actor, skill, hit ? hit->damage : tick->amount,
                                   hit ? hit->crit : false, tick != nullptr});
    if (act) add_act(ts);
    return std::nullopt;
  }

  if (const auto* c = std::get_if<Cast>(&event)) {
    if (!mine(c->actor)) return std::nullopt;
    std::lock_guard l(mutex_);
    add_cast(CastEntry{ts, c->skill, c->cooldown_ms});
    add_act(ts);
    return std::nullopt;
  }

  if (const auto* b = std::get_if<BuffApplied>(&event)) {
    if (!mine(b->entity)) return std::nullopt;
    std::lock_guard l(mutex_);
    on_buff_applied(*b, ts);
    return std::nullopt;
  }

  if (const auto* b = std::get_if<BuffRemoved>(&event)) {
    if (!mine(b->entity)) return std::nullopt;
    std::lock_guard l(mutex_);
    on_buff_removed(*b, ts);
    return std::nullopt;
  }

  if (const auto* d = std::get_if<Death>(&event)) return on_death(d->entity, ts, me);
  return std::nullopt;
}

// A known entity is updated in place. One found only in the old generation moves to the young one,
// so it is never in both maps.
void Analysis::on_gauges(const Gauges& g) {
  auto it = hp_.find(g.entity);
  if (it == hp_.end()) {
    Gauge carried;
    if (auto old = hp_old_.find(g.entity); old != hp_old_.end()) {
      carried = old->second;
      hp_old_.erase(old);
    }
    // The values were copied out above, so this entity survives even though the whole old
    // generation is dropped here.
    if (hp_.size() >= MAX_HP_ENTITIES) {
      hp_old_ = std::move(hp_);
      hp_.clear();
    }
    it = hp_.emplace(g.entity, carried).first;
  }
  Gauge& v = it->second;
  if (g.hp) v.hp = g.hp;
  if (g.max_hp) v.max_hp = g.max_hp;
  // The maximum never stays below the current value: 500 hit points with no maximum, or with one
  // of 400, give a maximum of 500.
  if (v.hp && (!v.max_hp || *v.max_hp < *v.hp)) v.max_hp = v.hp;
}

// The caller must hold mutex_ for as long as it uses the pointer, because a later gauge event may
// move or drop the entry.
const Analysis::Gauge* Analysis::find_hp(int64_t entity) const {
  if (auto it = hp_.find(entity); it != hp_.end()) return &it->second;
  if (auto it = hp_old_.find(entity); it != hp_old_.end()) return &it->second;
  return nullptr;
}

void Analysis::add_taken(int64_t target, const TakenEntry& entry) {
  auto it = taken_.find(target);
  if (it == taken_.end()) {
    // Room is made before the new deque is added, since the scan reads back() of each one.
    // Existing deques are never empty: each gets an entry right after it is created.
    if (taken_.size() >= MAX_TAKEN_PLAYERS) {
      auto stalest = taken_.begin();
      for (auto p = taken_.begin(); p != taken_.end(); ++p)
        if (p->second.back().time < stalest->second.back().time) stalest = p;
      taken_.erase(stalest);
    }
    it = taken_.emplace(target, std::deque<TakenEntry>{}).first;
  }
  it->second.push_back(entry);
  if (it->second.size() > MAX_TAKEN) it->second.pop_front();
}

void Analysis::add_act(double ts) {
  acts_.push_back(ts);
  if (acts_.size() > MAX_ACTS) acts_.pop_front();
}

void Analysis::add_cast(const CastEntry& c) {
  casts_.push_back(c);
  if (casts_.size() > MAX_CASTS) casts_.pop_front();
}

void Analysis::on_buff_applied(const BuffApplied& b, double ts) {
  // A buff without a length, or with one above the limit, opens no span and so does not appear in
  // the uptime.
  if (!b.length_ms) return;
  const double length = static_cast<double>(*b.length_ms) / 1000.0;
  if (length > MAX_BUFF_LEN) return;
  const double expected = ts + length;
  // The same instance with the same code is a refresh: the span keeps its start and only its
  // expected end moves. Another code under that instance opens a new span.
  if (auto it = open_buffs_.find(b.instance);
      it != open_buffs_.end() && buffs_[it->second].code == b.abnormal) {
    buffs_[it->second].expected_end = expected;
    return;
  }
  buffs_.push_back(BuffSpan{b.abnormal, ts, std::nullopt, expected});
  open_buffs_[b.instance] = buffs_.size() - 1;
  if (buffs_.size() > MAX_SPANS) {
    // Cutting down to KEEP_SPANS rather than by one makes the costly erase rare. At 20001 spans,
    // 10001 are dropped, and the next cut comes only after another 10001 are added.
    const size_t drop = buffs_.size() - KEEP_SPANS;
    buffs_.erase(buffs_.begin(), buffs_.begin() + static_cast<std::ptrdiff_t>(drop));
    for (auto it = open_buffs_.begin(); it != open_buffs_.end();) {
      if (it->second < drop) {
        it = open_buffs_.erase(it);
      } else {
        // Positions shift with the erased front: with 10001 dropped, position 15000 becomes 4999.
        // Entries pointing into the dropped part are removed above.
        it->second -= drop;
        ++it;
      }
    }
  }
}

void Analysis::on_buff_removed(const BuffRemoved& b, double ts) {
  for (int64_t instance : b.instances) {
    auto it = open_buffs_.find(instance);
    // Removals may name buffs that were never recorded or whose span was already dropped.
    if (it == open_buffs_.end()) continue;
    buffs_[it->second].removed = ts;
    open_buffs_.erase(it);
  }
}

std::optional<DeathReport> Analysis::on_death(int64_t entity, double ts,
                                              std::optional<int64_t> me) {
  // Names come from the meter, which is never called under our own lock.
  {
    auto ml = meter_.lock();
    if (!meter_.players().contains(entity)) return std::nullopt;
  }
  DeathReport r;
  r.entity = entity;
  r.name = meter_.name_of(entity);
  r.at = ts;

  // The entries are copied out so that mutex_ is free again before the meter is asked for the
  // names.
  std::vector<TakenEntry> window;
  {
    std::lock_guard l(mutex_);
    if (auto it = taken_.find(entity); it != taken_.end())
      for (const TakenEntry& e : it->second)
        if (e.time >= ts - RECAP_SEC && e.time <= ts + RECAP_AFTER) window.push_back(e);
    if (const Gauge* g = find_hp(entity)) r.max_hp = g->max_hp;
  }

  std::unordered_map<int64_t, std::string> source_names;
  {
    auto ml = meter_.lock();
    for (const TakenEntry& e : window) {
      if (source_names.contains(e.source)) continue;
      source_names[e.source] = meter_.players().contains(e.source)
                                   ? meter_.name_of(e.source)
                                   : meter_.target_name(e.source).first;
    }
  }

  FirstMet<std::string, int64_t> sums;
  std::vector<DeathRow> rows;
  rows.reserve(window.size());
  for (const TakenEntry& e : window) {
    const std::string& who = source_names[e.source];
    std::string skill = skill_label(e.skill);
    // Built before skill may be moved from below. Ticks and direct hits of one skill share a sum
    // here, while the rows tell them apart.
    sums.at(who + " · " + skill) += e.amount;
    r.total += e.amount;
    rows.push_back(DeathRow{e.time - ts, who, e.periodic ? skill + " (DoT)" : std::move(skill),
                            e.amount, e.crit});
  }
  // The source of the last recorded entry. It is copied before the rows are moved out below.
  if (!rows.empty()) r.killer = rows.back().who;
  // Only the newest rows are kept: of 40, rows 15 to 39. The total and the top list still cover
  // the whole window.
  const size_t first = rows.size() > DEATH_ROWS ? rows.size() - DEATH_ROWS : 0;
  r.rows.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(first)),
                std::make_move_iterator(rows.end()));
  auto& top = sums.items();
  std::stable_sort(top.begin(), top.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (top.size() > DEATH_TOP) top.resize(DEATH_TOP);
  r.top = std::move(top);

  {
    std::lock_guard l(mutex_);
    deaths_.push_front(r);
    if (deaths_.size() > MAX_DEATHS) deaths_.pop_back();
  }
  // Every player's recap is stored, but only the own one is returned.
  if (me && *me == entity) return r;
  return std::nullopt;
}

// Copies the matching entries so the report can be computed without the lock. Casts and activity
// up to one second before the start are included.
Analysis::Window Analysis::window(double start, double end) const {
  Window w;
  std::lock_guard l(mutex_);
  for (const CastEntry& c : casts_)
    if (c.time >= start - 1.0 && c.time <= end) w.casts.push_back(c);
  for (double t : acts_)
    if (t >= start - 1.0 && t <= end) w.acts.push_back(t);
  for (const BuffSpan& s : buffs_) {
    // The end of a span is its removal, else its expected end, else the end of the window.
    const double until = s.removed ? *s.removed : s.expected_end ? *s.expected_end : end;
    if (s.start <= end && until >= start) w.spans.push_back(s);
  }
  return w;
}

FightReport Analysis::fight_report(const Fight& fight, double now) const {
  double start = 0;
  double last = 0;
  {
    // Start and last are read together under the meter's lock, which is released before window()
    // takes mutex_.
    auto ml = meter_.lock();
    start = fight.start;
    last = fight.last;
  }
  return fight_report(start, last, now);
}

FightReport Analysis::fight_report(double start, double last, double now) const {
  // A fight lasts at least one second, which keeps the divisions by its length away from zero.
  const double end = std::max(last, start + 1.0);
  const double dur = end - start;
  Window w = window(start, end);
  // Entries are stored as they arrive, and the gap walk below needs them in time order.
  std::sort(w.acts.begin(), w.acts.end());

  FightReport r;
  r.duration = dur;

  double prev = start;
  // A gap above the limit counts in full, not just the part beyond it. With a fight from 0 to 6
  // and activity at 1 and 5, idle is 4 and the active share is 1 - 4 / 6.
  auto gap_to = [&](double t) {
    const double gap = t - prev;
    if (gap > IDLE_GAP) {
      r.idle += gap;
      r.longest_gap = std::max(r.longest_gap, gap);
    }
    // Activity from just before the start must not pull the reference point back ahead of the
    // fight.
    prev = std::max(prev, t);
  };
  for (double t : w.acts) gap_to(t);
  gap_to(end);
  r.active = std::max(0.0, 1.0 - r.idle / dur);

  r.casts = static_cast<int64_t>(w.casts.size());
  r.cpm = dur > 0 ? static_cast<double>(r.casts) / (dur / 60.0) : 0.0;

  FirstMet<int64_t, int64_t> counts;
  r.timeline.reserve(w.casts.size());
  for (const CastEntry& c : w.casts) {
    const int64_t key = skill_key(c.skill);
    counts.at(key) += 1;
    // Slightly negative for a cast in the second before the start.
    r.timeline.emplace_back(c.time - start, key);
  }
  auto& by_skill = counts.items();
  std::stable_sort(by_skill.begin(), by_skill.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (by_skill.size() > MAX_SKILL_ROWS) by_skill.resize(MAX_SKILL_ROWS);
  for (const auto& [key, count] : by_skill) r.skills.push_back({skill_label(key), count});

  FirstMet<int64_t, std::vector<std::pair<double, double>>> covered;
  for (const BuffSpan& s : w.spans) {
    const double until =
        s.removed ? *s.removed : std::min({s.expected_end ? *s.expected_end : end, end, now});
    const double a = std::max(s.start, start);
    const double b = std::min(until, end);
    if (b <= a) continue;
    covered.at(s.code).emplace_back(a, b);
  }
  std::vector<std::pair<int64_t, double>> pcts;
  for (auto& [code, spans] : covered.items()) {
    // Overlapping spans of one buff are merged so that shared time counts once. Spans 0-10, 5-15
    // and 20-30 cover 15 + 10 = 25 s, half of a 50 s fight.
    std::sort(spans.begin(), spans.end());
    double sum = 0;
    double from = spans.front().first;
    double to = spans.front().second;
    for (const auto& [a, b] : spans) {
      if (a <= to) {
        to = std::max(to, b);
      } else {
        sum += to - from;
        from = a;
        to = b;
      }
    }
    // The last merged stretch has no successor to close it inside the loop.
    sum += to - from;
    pcts.emplace_back(code, std::min(1.0, sum / dur));
  }
  std::stable_sort(pcts.begin(), pcts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (pcts.size() > MAX_UPTIME_ROWS) pcts.resize(MAX_UPTIME_ROWS);
  for (const auto& [code, pct] : pcts) r.uptime.push_back({buff_info(code).name, pct});

  r.cooldowns = cooldown_efficiency(w.casts, start, end);
  return r;
}

std::optional<double> Analysis::hp_pct(std::optional<int64_t> entity) const {
  if (!entity) return std::nullopt;
  std::lock_guard l(mutex_);
  const Gauge* g = find_hp(*entity);
  if (!g || !g->hp || !g->max_hp || *g->max_hp == 0) return std::nullopt;
  // Converted before dividing, as whole numbers would drop the fraction.
  return std::clamp(static_cast<double>(*g->hp) / static_cast<double>(*g->max_hp), 0.0, 1.0);
}

std::vector<DeathReport> Analysis::deaths() const {
  std::lock_guard l(mutex_);
  return {deaths_.begin(), deaths_.end()};
}

// Returns a copy, so the caller can read it while new events arrive.
std::vector<TakenEntry> Analysis::taken(int64_t entity) const {
  std::lock_guard l(mutex_);
  auto it = taken_.find(entity);
  if (it == taken_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::optional<TakenEntry> Analysis::latest_taken(int64_t entity) const {
  std::lock_guard l(mutex_);
  auto it = taken_.find(entity);
  if (it == taken_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

AnalysisSizes Analysis::sizes() const {
  std::lock_guard l(mutex_);
  AnalysisSizes s;
  // Both generations count, so this can reach twice MAX_HP_ENTITIES.
  s.hp = hp_.size() + hp_old_.size();
  s.taken_players = taken_.size();
  for (const auto& [entity, entries] : taken_) s.taken_entries += entries.size();
  s.deaths = deaths_.size();
  s.casts = casts_.size();
  s.acts = acts_.size();
  s.buff_spans = buffs_.size();
  s.open_buffs = open_buffs_.size();
  return s;
}

}  // namespace vantrel
