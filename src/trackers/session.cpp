/*
 * Adds finished fights and deaths up into running totals under one mutex, and copies them out as a
 * view that can be turned into JSON. on_fight and on_death feed the totals and view takes them all
 * in one locked snapshot, while the dungeon runs are passed in by the caller and not kept here.
 */
#include "trackers/session.hpp"

#include <utility>

#include "shell/json.hpp"

namespace vantrel {

Json SessionView::to_json() const {
  Json rs = Json::array();
  for (const DungeonRun& r : runs) rs.push_back(r.to_json());
  Json j;
  j["start"] = start;
  j["elapsed"] = elapsed;
  j["fights"] = fights;
  j["bosses"] = bosses;
  j["kills"] = kills;
  j["damage"] = damage;
  j["heal"] = heal;
  j["taken"] = taken;
  j["active"] = active;
  j["avg_dps"] = avg_dps;
  j["deaths"] = deaths;
  j["records"] = records;
  // Without a best fight the member is still written, as null.
  j["best"] = best ? Json{{"boss", best->boss}, {"dps", best->dps}} : Json(nullptr);
  j["killed"] = killed;
  j["runs"] = std::move(rs);
  return j;
}

Session::Session(double start) : started_(start != 0), start_(start) {}

double Session::start() const {
  std::lock_guard lock(mu_);
  return start_;
}

void Session::set_start(double start) {
  std::lock_guard lock(mu_);
  start_ = start;
  started_ = start != 0;
}

void Session::start_at(double ts) {
  if (started_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mu_);
  // Two threads can both pass the unlocked check above, so the start is tested again under the
  // lock and the first one in keeps it.
  if (start_ != 0) return;
  start_ = ts;
  started_.store(ts != 0, std::memory_order_release);
}

void Session::on_fight(const FightSnapshot& snap, const SnapshotRow* mine, bool record) {
  std::lock_guard lock(mu_);
  ++fights_;
  active_ += snap.duration;
  if (mine) {
    damage_ += mine->dealt;
    heal_ += mine->healed;
    taken_ += mine->taken;
  }
  if (snap.boss) {
    ++bosses_;
    // A tie keeps the earlier fight, since only a higher DPS replaces it.
    if (mine && snap.duration >= SESSION_BEST_MIN_SEC && (!best_ || mine->dps > best_->dps))
      best_ = SessionBest{snap.target, mine->dps};
  }
  if (snap.killed) {
    ++kills_;
    killed_.push_back(snap.target);
  }
  if (record) ++records_;
}

void Session::on_death() {
  std::lock_guard lock(mu_);
  ++deaths_;
}

SessionView Session::view(double now, std::vector<DungeonRun> runs) const {
  std::lock_guard lock(mu_);
  SessionView v;
  v.start = start_;
  v.elapsed = now - start_;
  v.fights = fights_;
  v.bosses = bosses_;
  v.kills = kills_;
  v.damage = damage_;
  v.heal = heal_;
  v.taken = taken_;
  v.active = active_;
  // Damage per second in combat, not per elapsed second: 90000 damage in 60 active seconds gives
  // 1500.
  v.avg_dps = active_ > 0 ? static_cast<double>(damage_) / active_ : 0;
  v.deaths = deaths_;
  v.records = records_;
  v.best = best_;
  v.killed = killed_;
  v.runs = std::move(runs);
  return v;
}

}  // namespace vantrel
