/*
 * Times dungeon runs from map loads and boss kills and keeps the finished ones in a JSON file. A
 * load of a named map opens the live run, kills add splits to it, and a later load closes it
 * through finish_(), which rates it against stored runs, appends it and saves. view() derives the
 * live comparison, the recent list and the best times from the same state. The public methods of
 * Runs take mu_, and the helpers ending in an underscore rely on it being held.
 */
#include "trackers/runs.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <type_traits>
#include <utility>

#include "combat/gamedata.hpp"
#include "platform/files.hpp"
#include "shell/json.hpp"
#include "shell/localtime.hpp"

namespace vantrel {

namespace {

// Halves go to even in the default rounding mode: 83.25 becomes 832.5, then 832, giving 83.2.
double round1(double v) { return std::nearbyint(v * 10) / 10; }

template <class T>
std::optional<T> member(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  // bool is an integral type too, so its branch has to come before the integral one.
  if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) return it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->template get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (it->is_number_integer()) return it->template get<T>();
    if (it->is_number_float()) return static_cast<T>(it->template get<double>());
  } else {
    if (it->is_number()) return it->template get<T>();
  }
  return std::nullopt;
}

}  // namespace

Json DungeonRun::to_json() const {
  Json s = Json::array();
  for (const RunSplit& x : splits) s.push_back(Json{{"boss", x.boss}, {"t", x.t}});
  Json j;
  j["map"] = map;
  j["name"] = name;
  j["date"] = date;
  j["start"] = start;
  j["time"] = time;
  j["splits"] = std::move(s);
  j["deaths"] = deaths;
  j["damage"] = damage;
  j["pb"] = pb;
  j["prev_pb"] = prev_pb ? Json(*prev_pb) : Json(nullptr);
  return j;
}

std::optional<DungeonRun> DungeonRun::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  DungeonRun r;
  auto map = member<int64_t>(j, "map");
  auto time = member<double>(j, "time");
  auto splits = j.find("splits");
  if (!map || !time || splits == j.end() || !splits->is_array()) return std::nullopt;
  r.map = *map;
  r.time = *time;
  for (const Json& s : *splits) {
    // One bad split rejects the whole run, because runs are compared by their number of splits and
    // dropping one would put the run in the wrong group.
    if (!s.is_object()) return std::nullopt;
    auto boss = member<std::string>(s, "boss");
    auto t = member<double>(s, "t");
    if (!boss || !t) return std::nullopt;
    r.splits.push_back({*boss, *t});
  }
  r.name = member<std::string>(j, "name").value_or("");
  r.date = member<std::string>(j, "date").value_or("");
  r.start = member<double>(j, "start").value_or(0);
  r.deaths = member<int64_t>(j, "deaths").value_or(0);
  r.damage = member<int64_t>(j, "damage").value_or(0);
  r.pb = member<bool>(j, "pb").value_or(false);
  r.prev_pb = member<double>(j, "prev_pb");
  return r;
}

Json RunsView::to_json() const {
  Json j;
  if (live) {
    Json splits = Json::array();
    for (const LiveSplit& s : live->splits)
      splits.push_back(
          Json{{"boss", s.boss}, {"t", s.t}, {"delta", s.delta ? Json(*s.delta) : Json(nullptr)}});
    j["live"] = Json{{"name", live->name},
                     {"elapsed", live->elapsed},
                     {"splits", std::move(splits)},
                     {"deaths", live->deaths},
                     {"pb", live->pb ? Json(*live->pb) : Json(nullptr)},
                     {"pb_splits", live->pb_splits}};
  } else {
    j["live"] = nullptr;
  }
  Json rec = Json::array();
  for (const DungeonRun& r : recent) rec.push_back(r.to_json());
  j["recent"] = std::move(rec);
  Json pb = Json::array();
  for (const RunBest& b : pbs)
    pb.push_back(Json{{"name", b.name},
                      {"bosses", b.bosses},
                      {"time", b.time},
                      {"date", b.date},
                      {"runs", b.runs}});
  j["pbs"] = std::move(pb);
  return j;
}

Runs::Runs(std::filesystem::path path, DungeonNamer namer)
    : path_(std::move(path)), namer_(namer ? std::move(namer) : DungeonNamer(dungeon_name)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, a parse error gives a discarded value, which is no array, so the
  // list starts empty.
  Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_array()) return;
  for (const Json& e : doc)
    if (auto r = DungeonRun::from_json(e)) runs_.push_back(std::move(*r));
}

std::optional<DungeonRun> Runs::on_map(int64_t map_id, double ts) {
  std::lock_guard lock(mu_);
  // The window runs from the last load, not from the start, and each reload renews it, so a run
  // can survive a series of quick reloads of its map.
  if (live_ && live_->map == map_id && ts - live_->last_load < RUN_RELOAD_SEC) {
    live_->last_load = ts;
    return std::nullopt;
  }
  // This also clears live_, so after loading a map without a name, kills and deaths are ignored
  // until a named one is loaded.
  std::optional<DungeonRun> done = finish_();
  if (std::optional<std::string> name = namer_(map_id)) {
    CurrentRun r;
    r.map = map_id;
    r.name = std::move(*name);
    r.start = ts;
    r.last_load = ts;
    live_ = std::move(r);
  }
  return done;
}

void Runs::on_boss_kill(const std::string& boss, double ts, int64_t my_damage) {
  std::lock_guard lock(mu_);
  if (!live_) return;
  // For a start at 1000 and a kill at 1083.27, the split is 83.3.
  live_->splits.push_back({boss, round1(ts - live_->start)});
  live_->damage += my_damage;
}

void Runs::on_my_death() {
  std::lock_guard lock(mu_);
  if (live_) ++live_->deaths;
}

// Runs compare only with the same map and number of splits, and on equal times the earliest stored
// wins. The pointer leads into runs_ and is valid only until that vector changes.
const DungeonRun* Runs::reference_(int64_t map, size_t splits) const {
  const DungeonRun* best = nullptr;
  for (const DungeonRun& r : runs_)
    if (r.map == map && r.splits.size() == splits && (!best || r.time < best->time)) best = &r;
  return best;
}

std::optional<DungeonRun> Runs::finish_() {
  if (!live_) return std::nullopt;
  CurrentRun live = std::move(*live_);
  live_.reset();
  // A visit without a boss kill leaves no trace in the list or the file.
  if (live.splits.empty()) return std::nullopt;
  DungeonRun run;
  run.map = live.map;
  run.name = live.name;
  run.date = local_time_text(live.start, "%Y-%m-%d %H:%M");
  run.start = round1(live.start);
  // The clock stops at the last kill, not on leaving: a start at 1000, kills at 1083.3 and 1240,
  // and a departure at 1300 give 240.
  run.time = live.splits.back().t;
  run.splits = std::move(live.splits);
  run.deaths = live.deaths;
  run.damage = live.damage;
  // Looked up before the run is appended, or it could be compared with itself. Equalling the
  // reference is no best: 240 against 240 sets pb to false and prev_pb to 240.
  if (const DungeonRun* ref = reference_(run.map, run.splits.size())) {
    run.pb = run.time < ref->time;
    run.prev_pb = ref->time;
  } else {
    run.pb = true;
  }
  runs_.push_back(run);
  // The oldest runs go first, even one that holds a best time, and later runs are then rated
  // against what remains.
  if (runs_.size() > MAX_RUNS)
    runs_.erase(runs_.begin(),
                runs_.begin() + static_cast<std::ptrdiff_t>(runs_.size() - MAX_RUNS));
  // Unlike runs_, this list is neither loaded from the file nor trimmed here.
  session_.push_back(run);
  save_();
  return run;
}

void Runs::save_() const {
  Json doc = Json::array();
  for (const DungeonRun& r : runs_) doc.push_back(r.to_json());
  // A failed write leaves the old file; the next finished run writes everything again.
  replace_file(path_, doc.dump(-1, ' ', false, Json::error_handler_t::replace));
}

RunsView Runs::view(double now) const {
  std::lock_guard lock(mu_);
  RunsView v;
  if (live_) {
    LiveRunView l;
    l.name = live_->name;
    l.elapsed = now - live_->start;
    l.deaths = live_->deaths;
    // The live run's final number of bosses is not known yet, so it is measured against the stored
    // runs of this map with the most splits. With runs of 3, 4 and 4 splits, the faster of the two
    // with 4 is used.
    size_t most = 0;
    bool stored = false;
    for (const DungeonRun& r : runs_)
      if (r.map == live_->map) {
        stored = true;
        most = std::max(most, r.splits.size());
      }
    const DungeonRun* ref = stored ? reference_(live_->map, most) : nullptr;
    if (ref) {
      l.pb = ref->time;
      for (const RunSplit& s : ref->splits) l.pb_splits.push_back(s.t);
    }
    for (size_t i = 0; i < live_->splits.size(); ++i) {
      LiveSplit s{live_->splits[i].boss, live_->splits[i].t, std::nullopt};
      // Negative means ahead of the reference: 80.1 against 83.3 gives -3.2. The difference is
      // rounded again because subtracting tenths leaves binary residue.
      if (ref && i < ref->splits.size()) s.delta = round1(s.t - ref->splits[i].t);
      l.splits.push_back(std::move(s));
    }
    v.live = std::move(l);
  }
  // runs_ is in order of finishing, so counting back from its end puts the newest first.
  for (size_t i = 0; i < runs_.size() && i < RUNS_RECENT; ++i)
    v.recent.push_back(runs_[runs_.size() - 1 - i]);

  // Counts runs per map whatever their number of splits. Two runs with 3 bosses and one with 4
  // give two rows in pbs, each showing 3 runs.
  std::map<int64_t, int64_t> per_map;
  for (const DungeonRun& r : runs_) ++per_map[r.map];
  // (map, splits) in order of first appearance, with the index of the strictly fastest run.
  std::vector<std::pair<std::pair<int64_t, size_t>, size_t>> kinds;
  for (size_t i = 0; i < runs_.size(); ++i) {
    const auto kind = std::make_pair(runs_[i].map, runs_[i].splits.size());
    auto it =
        std::find_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.first == kind; });
    if (it == kinds.end())
      kinds.emplace_back(kind, i);
    else if (runs_[i].time < runs_[it->second].time)
      it->second = i;
  }
  for (const auto& [kind, i] : kinds) {
    const DungeonRun& r = runs_[i];
    v.pbs.push_back(
        {r.name, static_cast<int64_t>(r.splits.size()), r.time, r.date, per_map[r.map]});
  }
  // The stable sort keeps rows with the same name, such as one map with different boss counts, in
  // order of first appearance.
  std::stable_sort(v.pbs.begin(), v.pbs.end(),
                   [](const RunBest& a, const RunBest& b) { return a.name < b.name; });
  return v;
}

// Like session() and stored(), this returns a copy made under the lock, so the caller can read it
// while the run goes on.
std::optional<CurrentRun> Runs::current() const {
  std::lock_guard lock(mu_);
  return live_;
}

std::vector<DungeonRun> Runs::session() const {
  std::lock_guard lock(mu_);
  return session_;
}

std::vector<DungeonRun> Runs::stored() const {
  std::lock_guard lock(mu_);
  return runs_;
}

}  // namespace vantrel
