/*
 * Keeps live buff instances and running cooldowns in two lists under one mutex, with end times
 * stored as absolute local seconds. The event handlers add, replace or remove entries, and those
 * that are given the own entity ignore events of others or while it is unknown. Nothing expires on
 * a timer: view() first drops what has ended by the time it is given, then folds instances into
 * one row per buff id and sorts by time left. BuffView::to_json turns that snapshot into JSON
 * without touching the tracker.
 */
#include "trackers/buffs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "combat/gamedata.hpp"
#include "shell/json.hpp"

namespace vantrel {

namespace {

// Linear search. The pointer is good only until the table next grows or loses an entry, so use it
// at once and under the lock.
template <class T>
T* find(std::vector<std::pair<int64_t, T>>& table, int64_t key) {
  for (auto& [k, v] : table)
    if (k == key) return &v;
  return nullptr;
}

// Overwrites in place, so a refreshed entry keeps its position. view() depends on that order: a
// row's length comes from the first instance in the table.
template <class T>
void put(std::vector<std::pair<int64_t, T>>& table, int64_t key, T value) {
  if (T* cur = find(table, key))
    *cur = std::move(value);
  else
    table.emplace_back(key, std::move(value));
}

}  // namespace

Json BuffView::to_json() const {
  Json b = Json::array();
  for (const auto& r : buffs)
    b.push_back(Json{{"id", r.id},
                     {"name", r.name},
                     {"icon", r.icon},
                     {"stacks", r.stacks},
                     {"left", r.left},
                     {"length", r.length}});
  Json c = Json::array();
  for (const auto& r : cooldowns)
    c.push_back(Json{{"id", r.id}, {"name", r.name}, {"left", r.left}, {"total", r.total}});
  return Json{{"buffs", std::move(b)}, {"cooldowns", std::move(c)}};
}

void BuffTracker::remove_instance_(int64_t instance) {
  std::erase_if(buffs_, [&](const auto& p) { return p.first == instance; });
}

void BuffTracker::on_buff(const BuffApplied& e, std::optional<int64_t> me, double arrival,
                          std::optional<double> server_offset_ms) {
  if (!me || e.entity != *me) return;
  std::lock_guard lock(mu_);
  // Without both an end and a length there is no timer to show, so one stored earlier under the
  // same instance id goes too.
  if (!e.end_ms || !e.length_ms) {
    remove_instance_(e.instance);
    return;
  }
  // With an offset of 5000 ms, a server end of 65000 ms becomes 60 s local. Without an offset the
  // buff is taken to start in full at arrival.
  const double end = server_offset_ms
                         ? (static_cast<double>(*e.end_ms) - *server_offset_ms) / 1000.0
                         : arrival + static_cast<double>(*e.length_ms) / 1000.0;
  // A refresh that is too long or already over must still remove the stored instance, or its
  // outdated end time would go on being shown.
  if (end - arrival > MAX_BUFF_SEC || end <= arrival) {
    remove_instance_(e.instance);
    return;
  }
  put(buffs_, e.instance, Instance{e.abnormal, end, static_cast<double>(*e.length_ms) / 1000.0});
}

void BuffTracker::on_removed(const BuffRemoved& e, std::optional<int64_t> me) {
  if (!me || e.entity != *me) return;
  std::lock_guard lock(mu_);
  for (int64_t instance : e.instances) remove_instance_(instance);
}

void BuffTracker::on_cast(const Cast& e, std::optional<int64_t> me, double arrival) {
  if (!me || e.actor != *me || e.cooldown_ms < MIN_CD_MS) return;
  const int64_t key = skill_key(e.skill);
  const double total = static_cast<double>(e.cooldown_ms) / 1000.0;
  std::lock_guard lock(mu_);
  // A cast replaces end and total together, while on_cd_update() moves only the end of an existing
  // entry.
  put(cooldowns_, key, Cooldown{e.skill, arrival + total, total});
}

void BuffTracker::on_cd_update(const CooldownUpdate& e, double arrival) {
  std::vector<int64_t> keys;
  keys.reserve(e.items.size());
  for (const auto& [skill, ms] : e.items) keys.push_back(skill_key(skill));
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < e.items.size(); ++i) {
    const auto [skill, ms] = e.items[i];
    const int64_t key = keys[i];
    if (ms <= 0) {
      std::erase_if(cooldowns_, [&](const auto& p) { return p.first == key; });
      continue;
    }
    const double end = arrival + static_cast<double>(ms) / 1000.0;
    // After a cast of 20000 ms, an update to 5000 ms leaves 5 s of a total of 20 s.
    if (Cooldown* cur = find(cooldowns_, key)) {
      cur->end = end;  // a reset or reduction: the full length stays
    } else if (ms >= MIN_CD_MS) {
      // No entry holds the full length here, so the time remaining at this update also serves as
      // the total.
      cooldowns_.emplace_back(key, Cooldown{skill, end, static_cast<double>(ms) / 1000.0});
    }
  }
}

void BuffTracker::clear() {
  std::lock_guard lock(mu_);
  buffs_.clear();
  cooldowns_.clear();
}

BuffView BuffTracker::view(double now, size_t limit) {
  BuffView v;
  std::lock_guard lock(mu_);
  std::erase_if(buffs_, [&](const auto& p) { return p.second.end <= now; });
  std::erase_if(cooldowns_, [&](const auto& p) { return p.second.end <= now; });

  for (const auto& entry : buffs_) {
    const Instance& b = entry.second;
    auto group = std::find_if(v.buffs.begin(), v.buffs.end(),
                              [&](const BuffRow& r) { return r.id == b.abnormal; });
    if (group == v.buffs.end()) {
      const BuffInfo info = buff_info(b.abnormal);
      v.buffs.push_back({b.abnormal, info.name, info.icon, 1, b.end - now, b.length});
    } else {
      ++group->stacks;
      group->left = std::max(group->left, b.end - now);
    }
  }
  std::stable_sort(v.buffs.begin(), v.buffs.end(),
                   [](const BuffRow& a, const BuffRow& b) { return a.left < b.left; });
  // Cut after sorting, so the rows that remain are the ones ending soonest.
  if (v.buffs.size() > limit) v.buffs.resize(limit);

  for (const auto& [key, c] : cooldowns_) {
    // The fallback shows the skill key the entry is stored under, not the raw code.
    std::string name = skill_name(c.skill).value_or(fmt::format("Skill {}", key));
    v.cooldowns.push_back({key, std::move(name), c.end - now, c.total});
  }
  std::stable_sort(v.cooldowns.begin(), v.cooldowns.end(),
                   [](const CooldownTimer& a, const CooldownTimer& b) { return a.left < b.left; });
  if (v.cooldowns.size() > limit) v.cooldowns.resize(limit);
  return v;
}

}  // namespace vantrel
