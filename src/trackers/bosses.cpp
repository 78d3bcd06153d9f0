/*
 * Keeps one record per tracked boss in state_, fed by three routes: map messages, single spawns
 * and deaths, and shared reports. These routes look the boss up in the fixed table, write through
 * put_ and then rewrite the state file, which the constructor reads back at start. upcoming and
 * alerts derive their results from the stored absolute times and the caller's clock, so no
 * countdown is stored. The public methods that touch state_ or raised_ take mu_, while find_, put_
 * and save_ rely on the caller holding it; the server number is atomic and read without it.
 */
#include "trackers/bosses.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "combat/gamedata.hpp"
#include "platform/files.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"

namespace vantrel {

namespace {

constexpr int STAGE_EARLY = 0;
constexpr int STAGE_SPAWN = 1;

int64_t to_ms(double seconds) { return static_cast<int64_t>(seconds * 1000.0); }

// A whole number from a JSON number or a string of decimal digits, fractions cut toward zero.
std::optional<int64_t> whole(const Json& j) {
  if (j.is_number_integer()) {
    if (j.is_number_unsigned()) {
      const auto u = j.get<uint64_t>();
      // An unsigned value above the int64 maximum would turn negative in the cast, so it is
      // refused.
      if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    return j.get<int64_t>();
  }
  if (j.is_number_float()) {
    // 2.9 becomes 2 and -2.9 becomes -2; NaN and infinity pass through trunc and are refused by
    // the check below.
    const double v = std::trunc(j.get<double>());
    // Both bounds are powers of two, so the comparisons are exact.
    if (!std::isfinite(v) || v < -0x1p63 || v >= 0x1p63) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    // Digits only, so "-5", "1.5" and " 7" are refused; a run of digits too long for int64 fails
    // in from_chars below.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    int64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// Seconds as milliseconds, when that fits.
std::optional<int64_t> seconds_to_ms(int64_t s) {
  // The limit is checked before multiplying, because signed overflow would be undefined behaviour.
  constexpr int64_t LIMIT = std::numeric_limits<int64_t>::max() / 1000;
  if (s > LIMIT || s < -LIMIT) return std::nullopt;
  return s * 1000;
}

// Numbers count as true when nonzero, strings and arrays when not empty, so the string "0" is
// true; null and objects are false.
bool truthy(const Json& j) {
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number_unsigned()) return j.get<uint64_t>() != 0;
  if (j.is_number_integer()) return j.get<int64_t>() != 0;
  if (j.is_number_float()) return j.get<double>() != 0;
  if (j.is_string() || j.is_array()) return !j.empty();
  return false;
}

// Reads one saved record. A missing key keeps the field's default, but a key of the wrong type
// rejects the whole record, so a half-read state is never returned.
std::optional<BossTimerEntry> read_entry(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  BossTimerEntry e;
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  auto number = [&](const char* key, int64_t& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_number_integer()) return false;
    auto v = whole(*it);
    if (!v) return false;
    out = *v;
    return true;
  };
  if (!flag("up", e.up) || !number("time_ms", e.time_ms) || !number("seen_ms", e.seen_ms) ||
      !number("map", e.map) || !number("server", e.server) || !flag("shared", e.shared) ||
      !number("confirms", e.confirms))
    return std::nullopt;
  return e;
}

// The two shared fields are written only for shared records; read_entry fills in their defaults
// when they are absent.
Json write_entry(const BossTimerEntry& e) {
  Json j{{"up", e.up},
         {"time_ms", e.time_ms},
         {"seen_ms", e.seen_ms},
         {"map", e.map},
         {"server", e.server}};
  if (e.shared) {
    j["shared"] = true;
    j["confirms"] = e.confirms;
  }
  return j;
}

// Accepts a key only if printing the parsed number gives the same text back. "007" is therefore
// refused, and two different keys cannot land on the same boss.
std::optional<int64_t> decimal_key(const std::string& key) {
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  if (ec != std::errc() || p != key.data() + key.size() || std::to_string(v) != key)
    return std::nullopt;
  return v;
}

}  // namespace

const FieldBoss* field_boss_by_world(int64_t world_id) {
  for (const auto& b : FIELD_BOSSES)
    if (b.world_id == world_id) return &b;
  return nullptr;
}

// Searches by NPC id because boss names are not unique. The pointer refers to the constant table
// and stays valid for the whole run.
const FieldBoss* field_boss_by_npc(int64_t npc) {
  for (const auto& b : FIELD_BOSSES)
    if (b.npc == npc) return &b;
  return nullptr;
}

std::string_view map_label(int64_t map_id) {
  switch (map_id) {
    case 1010:
      return "Verteron";
    case 20:
      return "Abyss 1";
    case 22:
      return "Abyss 2";
    default:
      return "";
  }
}

std::string boss_name(int64_t world_id) {
  const FieldBoss* b = field_boss_by_world(world_id);
  if (!b) return fmt::format("Boss {}", world_id);
  if (auto info = npc_info(b->npc); info && !info->name.empty()) return info->name;
  return std::string(b->name);
}

Json BossTimerRow::to_json() const {
  return Json{{"id", id},
              {"name", name},
              {"up", up},
              {"in", in},
              {"since", since ? Json(*since) : Json(nullptr)},
              {"map", map}};
}

Json to_json(const std::vector<BossTimerRow>& rows) {
  Json a = Json::array();
  for (const auto& r : rows) a.push_back(r.to_json());
  return a;
}

// Takes no lock, since no other thread can have the object yet. A bad record is skipped on its own
// and the rest still load; ids outside the table are dropped and so vanish from the file at the
// next save.
BossTimers::BossTimers(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path_, ec)) return;
  std::ifstream in(path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return;
  const Json doc = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return;
  for (const auto& [key, value] : doc.items()) {
    const auto id = decimal_key(key);
    if (!id || !field_boss_by_world(*id)) continue;
    if (auto e = read_entry(value)) put_(*id, *e);
  }
}

// The pointer refers into state_, so a put_ that appends a new boss can invalidate it. Callers
// read what they need from it before calling put_.
BossTimerEntry* BossTimers::find_(int64_t world_id) {
  for (auto& [id, e] : state_)
    if (id == world_id) return &e;
  return nullptr;
}

// Overwrites in place, so a boss keeps the position it first got; the order of lists and alerts
// depends on that.
void BossTimers::put_(int64_t world_id, const BossTimerEntry& e) {
  if (BossTimerEntry* cur = find_(world_id))
    *cur = e;
  else
    state_.emplace_back(world_id, e);
}

void BossTimers::save_() const {
  Json doc = Json::object();
  for (const auto& [id, e] : state_) doc[std::to_string(id)] = write_entry(e);
  // A failed write leaves the file as it was; the next change writes the whole state again.
  replace_file(path_, doc.dump(1, ' ', false, Json::error_handler_t::replace));
}

void BossTimers::on_map(const BossMap& map, double now) {
  if (map.header != 0) return;
  std::lock_guard lock(mu_);
  for (const BossOnMap& b : map.bosses) {
    if (!field_boss_by_world(b.world_id)) continue;
    // The initializer stops before the shared fields, so they fall back to false and 0: a map
    // reading replaces a shared record whatever its age.
    put_(b.world_id, {b.up, b.time_ms, to_ms(now), map.map_id, server_.load()});
  }
  save_();
}

void BossTimers::on_spawn(int64_t npc, double now) {
  const FieldBoss* b = field_boss_by_npc(npc);
  if (!b) return;
  std::lock_guard lock(mu_);
  const BossTimerEntry* cur = find_(b->world_id);
  if (cur && cur->up) return;  // keeps the time it was first seen up
  const int64_t ms = to_ms(now);
  // The spawn message gives no map, so the last known one is carried over.
  put_(b->world_id, {true, ms, ms, cur ? cur->map : 0, server_.load()});
  save_();
}

void BossTimers::on_death(int64_t npc, double now) {
  const FieldBoss* b = field_boss_by_npc(npc);
  if (!b) return;
  std::lock_guard lock(mu_);
  const BossTimerEntry* cur = find_(b->world_id);
  // The return time is unknown until the map is read again.
  put_(b->world_id, {false, 0, to_ms(now), cur ? cur->map : 0, server_.load()});
  save_();
}

int BossTimers::merge_shared(int64_t server, const Json& items, double) {
  if (!items.is_array()) return 0;
  std::lock_guard lock(mu_);
  int taken = 0;
  for (const Json& item : items) {
    if (!item.is_object() || !item.contains("id") || !item.contains("up") ||
        !item.contains("observed"))
      continue;
    const auto id = whole(item["id"]);
    const auto observed = whole(item["observed"]);
    // The optional fields start at 0, so an absent or null one means unknown, while one that is
    // present but unreadable empties the optional and drops the item below.
    std::optional<int64_t> t = 0;
    if (auto it = item.find("t"); it != item.end() && !it->is_null()) t = whole(*it);
    std::optional<int64_t> map = 0, confirms = 0;
    if (auto it = item.find("map"); it != item.end() && !it->is_null()) map = whole(*it);
    if (auto it = item.find("confirms"); it != item.end() && !it->is_null()) confirms = whole(*it);
    if (!id || !observed || !t || !map || !confirms) continue;
    const auto seen_ms = seconds_to_ms(*observed);
    const auto time_ms = seconds_to_ms(*t);
    if (!seen_ms || !time_ms || !field_boss_by_world(*id)) continue;

    const BossTimerEntry* cur = find_(*id);
    const bool same_server = cur && (cur->server == 0 || cur->server == server);
    // Age only matters within one server, and a record with server 0 counts as the same one. With
    // ours seen at 100000 ms, a report observed at 100 s is skipped and one at 101 s is taken. A
    // record from another server is replaced even by an older report. If a boss occurs twice in
    // the list, the second is compared with the first one just stored.
    if (cur && same_server && cur->seen_ms >= *seen_ms) continue;  // ours is at least as new
    BossTimerEntry e;
    e.up = truthy(item["up"]);
    e.time_ms = *time_ms;
    e.seen_ms = *seen_ms;
    e.map = *map != 0 ? *map : cur ? cur->map : 0;
    e.server = server;
    e.shared = true;
    e.confirms = *confirms > 0 ? *confirms : 1;
    put_(*id, e);
    ++taken;
  }
  if (taken > 0) save_();
  return taken;
}

// An unknown server on either side hides nothing; a record is held back only when both numbers are
// known and differ.
bool BossTimers::shown_(const BossTimerEntry& e) const {
  const int64_t srv = server_.load();
  return srv == 0 || e.server == 0 || e.server == srv;
}

std::vector<BossTimerRow> BossTimers::upcoming(double now, size_t limit) const {
  const double now_ms = now * 1000.0;
  std::vector<BossTimerRow> rows;
  std::lock_guard lock(mu_);
  for (const auto& [id, e] : state_) {
    if (!shown_(e)) continue;
    BossTimerRow r;
    r.id = id;
    r.map = std::string(map_label(e.map));
    if (e.up) {
      r.up = true;
      if (e.time_ms != 0) r.since = (now_ms - static_cast<double>(e.time_ms)) / 1000.0;
    } else {
      if (e.time_ms == 0) continue;
      const double left = (static_cast<double>(e.time_ms) - now_ms) / 1000.0;
      // A boss whose return time passed 120 s ago gets left = -120 and is listed as up with since
      // = 120; past 900 s it is dropped. Records marked up have no such limit.
      if (left < -LISTED_AFTER_RETURN) continue;
      r.up = left <= 0;
      r.in = std::max(0.0, left);
      if (left <= 0) r.since = -left;
    }
    r.name = boss_name(id);
    rows.push_back(std::move(r));
  }
  // false sorts before true, so !up puts the up bosses first. They all have in = 0, and the stable
  // sort keeps them in state order. The cut to the limit must come after this, or nearer returns
  // could be lost.
  std::stable_sort(rows.begin(), rows.end(), [](const BossTimerRow& a, const BossTimerRow& b) {
    return std::make_pair(!a.up, a.in) < std::make_pair(!b.up, b.in);
  });
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

std::vector<std::string> BossTimers::alerts(double now) {
  const double now_ms = now * 1000.0;
  std::vector<std::string> out;
  std::lock_guard lock(mu_);
  for (const auto& [id, e] : state_) {
    if (e.up || e.time_ms == 0 || !shown_(e)) continue;
    const double left = (static_cast<double>(e.time_ms) - now_ms) / 1000.0;
    // The return time is part of the key, so a new return time for the same boss can raise both
    // alerts again.
    const auto early = std::make_tuple(id, e.time_ms, STAGE_EARLY);
    const auto spawn = std::make_tuple(id, e.time_ms, STAGE_SPAWN);
    if (left > 0 && left <= ALERT_BEFORE && !raised_.count(early)) {
      raised_.insert(early);
      // Rounds to whole minutes with a floor of one: 200 s is 3.33 and gives 3, while 20 s would
      // round to 0 and gives 1.
      const auto mins = std::max<int64_t>(1, static_cast<int64_t>(std::nearbyint(left / 60)));
      const std::string name = boss_name(id);
      out.push_back(mins == 1 ? t("v_boss_soon_1", {{"name", name}})
                              : t("v_boss_soon", {{"name", name}, {"mins", std::to_string(mins)}}));
    } else if (left > -SPAWN_ALERT_WINDOW && left <= 0 && !raised_.count(spawn)) {
      raised_.insert(spawn);
      // Marks the early alert as done too, so it cannot follow the spawn alert if a later call
      // passes a smaller now.
      raised_.insert(early);
      out.push_back(t("v_boss_up", {{"name", boss_name(id)}}));
    }
  }
  return out;
}

// Returns a copy made under the lock, so the caller can walk it while other threads change the
// state.
std::vector<std::pair<int64_t, BossTimerEntry>> BossTimers::entries() const {
  std::lock_guard lock(mu_);
  return state_;
}

}  // namespace vantrel
