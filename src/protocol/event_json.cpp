/*
 * Turns events into JSON objects and back. A `fields` overload per event type hands each key and
 * member to a callback: the writer's callback stores `to_j` of the member, the reader's looks up
 * the key and calls `from_j`. Overloads on the member's type choose the JSON form, so a new member
 * type needs one in both directions. Reading first picks the event type by its name, then accepts
 * the object only if every field is present and valid.
 */
#include "protocol/event_json.hpp"

#include <charconv>
#include <concepts>
#include <limits>
#include <string>
#include <type_traits>

#include "shell/json.hpp"

namespace vantrel {
namespace {

// One list of (JSON key, member) per event, in the record's field order, walked both to write
// and to read so that the two directions cannot drift apart.
template <class E, class T>
concept EventOf = std::same_as<std::remove_const_t<E>, T>;

// The constraint ignores const, so one overload serves the writer's const event and the reader's
// mutable one. Renaming a key here changes the format in both directions, and older output no
// longer reads back.
template <EventOf<Hit> E, class F>
void fields(E& e, F&& f) {
  f("actor", e.actor);
  f("target", e.target);
  f("skill", e.skill);
  f("damage", e.damage);
  f("crit", e.crit);
  f("back", e.back);
  f("front", e.front);
  f("perfect", e.perfect);
  f("double", e.double_);
  f("parry", e.parry);
  f("block", e.block);
  f("power", e.power);
  f("extra", e.extra);
  f("clean", e.clean);
}
template <EventOf<Periodic> E, class F>
void fields(E& e, F&& f) {
  f("actor", e.actor);
  f("target", e.target);
  f("skill", e.skill);
  f("amount", e.amount);
  f("heal", e.heal);
}
template <EventOf<Spawn> E, class F>
void fields(E& e, F&& f) {
  f("entity", e.entity);
  f("npc", e.npc);
  f("hp", e.hp);
  f("max_hp", e.max_hp);
}
template <EventOf<Death> E, class F>
void fields(E& e, F&& f) {
  f("entity", e.entity);
}
template <EventOf<PlayerInfo> E, class F>
void fields(E& e, F&& f) {
  f("entity", e.entity);
  f("name", e.name);
  f("self_", e.self_);
  f("server", e.server);
}
template <EventOf<SelfHint> E, class F>
void fields(E& e, F&& f) {
  f("entity", e.entity);
  f("rows", e.rows);
}
template <EventOf<StatSheet> E, class F>
void fields(E& e, F&& f) {
  f("rows", e.rows);
}
// No fields: such an event is written as just "t" and "type", and the type alone is enough to read
// it.
template <EventOf<ZoneChange> E, class F>
void fields(E&, F&&) {}
template <EventOf<BuffApplied> E, class F>
void fields(E& e, F&& f) {
  f("entity", e.entity);
  f("instance", e.instance);
  f("abnormal", e.abnormal);
  f("length_ms", e.length_ms);
  f("end_ms", e.end_ms);
  f("caster", e.caster);
  f("skill", e.skill);
  f("changed", e.changed);
}
template <EventOf<BuffRemoved> E, class F>
void fields(E& e, F&& f) {
  f("entity", e.entity);
  f("instances", e.instances);
}
template <EventOf<Cast> E, class F>
void fields(E& e, F&& f) {
  f("actor", e.actor);
  f("skill", e.skill);
  f("cooldown_ms", e.cooldown_ms);
}
template <EventOf<CooldownUpdate> E, class F>
void fields(E& e, F&& f) {
  f("items", e.items);
}
template <EventOf<Ping> E, class F>
void fields(E& e, F&& f) {
  f("client_sent", e.client_sent);
  f("server_ms", e.server_ms);
}
template <EventOf<Tick> E, class F>
void fields(E& e, F&& f) {
  f("server_ms", e.server_ms);
}
template <EventOf<Gauges> E, class F>
void fields(E& e, F&& f) {
  f("entity", e.entity);
  f("hp", e.hp);
  f("max_hp", e.max_hp);
}
template <EventOf<Kill> E, class F>
void fields(E& e, F&& f) {
  f("entity", e.entity);
  f("actor", e.actor);
  f("skill", e.skill);
  f("server", e.server);
  f("name", e.name);
}
template <EventOf<MapLoad> E, class F>
void fields(E& e, F&& f) {
  f("map_id", e.map_id);
}
template <EventOf<BossMap> E, class F>
void fields(E& e, F&& f) {
  f("map_id", e.map_id);
  f("header", e.header);
  f("bosses", e.bosses);
}

// --- writing

Json to_j(int64_t v) { return v; }
Json to_j(uint64_t v) { return v; }
Json to_j(bool v) { return v; }
Json to_j(const std::string& v) { return v; }
// An absent value is written as null, not left out, because the reader refuses an object that
// lacks the key.
Json to_j(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json to_j(const std::vector<int64_t>& v) {
  Json a = Json::array();
  for (int64_t x : v) a.push_back(x);
  return a;
}
Json to_j(const HitExtra& v) {
  Json a = Json::array();
  for (int64_t x : v) a.push_back(x);
  return a;
}
// JSON keys are strings, so the ids are written in decimal: id 7 with value -3 becomes {"7": -3}.
Json to_j(const StatRows& rows) {
  Json o = Json::object();
  for (const auto& [id, value] : rows) o[std::to_string(id)] = value;
  return o;
}
// Each pair becomes a two-element array, so (120, 3500) is written as [120, 3500].
Json to_j(const std::vector<std::pair<int64_t, int64_t>>& items) {
  Json a = Json::array();
  for (const auto& [skill, ms] : items) a.push_back(Json::array({skill, ms}));
  return a;
}
Json to_j(const std::vector<BossOnMap>& bosses) {
  Json a = Json::array();
  for (const auto& b : bosses)
    a.push_back(Json{{"world_id", b.world_id}, {"up", b.up}, {"time_ms", b.time_ms}});
  return a;
}

// --- reading

bool from_j(const Json& j, int64_t& v) {
  // Fractions are refused, even 5.0, since the library stores that as a floating-point number.
  if (!j.is_number_integer()) return false;
  if (j.is_number_unsigned()) {
    const auto u = j.get<uint64_t>();
    // Above the signed maximum the cast would turn negative: 9223372036854775808 is refused here,
    // while one less is accepted.
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    v = static_cast<int64_t>(u);
    return true;
  }
  v = j.get<int64_t>();
  return true;
}
bool from_j(const Json& j, uint64_t& v) {
  if (j.is_number_unsigned()) {
    v = j.get<uint64_t>();
    return true;
  }
  // A non-negative number may still be stored as signed when the JSON was built in code, so the
  // sign is tested and not just the stored kind.
  if (!j.is_number_integer() || j.get<int64_t>() < 0) return false;
  v = static_cast<uint64_t>(j.get<int64_t>());
  return true;
}
bool from_j(const Json& j, bool& v) {
  // Only true and false will do; 0 and 1 are refused.
  if (!j.is_boolean()) return false;
  v = j.get<bool>();
  return true;
}
bool from_j(const Json& j, std::string& v) {
  if (!j.is_string()) return false;
  v = j.get<std::string>();
  return true;
}
bool from_j(const Json& j, std::optional<int64_t>& v) {
  // Null means no value, while a wrong type is still an error.
  if (j.is_null()) {
    v.reset();
    return true;
  }
  int64_t x;
  if (!from_j(j, x)) return false;
  v = x;
  return true;
}
// A list of whole numbers into any container of them.
template <class Ints>
bool ints_from_j(const Json& j, Ints& v) {
  if (!j.is_array()) return false;
  // Clears what the container held. On failure it keeps the elements read so far, so the result
  // must be dropped, as read_event does.
  v.clear();
  for (const auto& x : j) {
    int64_t n;
    if (!from_j(x, n)) return false;
    v.push_back(n);
  }
  return true;
}
bool from_j(const Json& j, std::vector<int64_t>& v) { return ints_from_j(j, v); }
bool from_j(const Json& j, HitExtra& v) { return ints_from_j(j, v); }
bool from_j(const Json& j, StatRows& rows) {
  if (!j.is_object()) return false;
  rows.clear();
  for (const auto& [key, value] : j.items()) {
    int64_t id;
    const char* end = key.data() + key.size();
    const auto [p, ec] = std::from_chars(key.data(), end, id);
    // The whole key must be one decimal number: "-5" passes, while "12x", "+5" and an empty key
    // fail.
    if (ec != std::errc() || p != end || key.empty()) return false;
    int64_t x;
    if (!from_j(value, x)) return false;
    // Keys that differ in spelling but not in value, such as "7" and "07", share one row, and the
    // later one read wins.
    rows[id] = x;
  }
  return true;
}
bool from_j(const Json& j, std::vector<std::pair<int64_t, int64_t>>& items) {
  if (!j.is_array()) return false;
  items.clear();
  for (const auto& x : j) {
    int64_t skill;
    int64_t ms;
    // The size is checked before the elements are touched, so a short array is refused and never
    // indexed past its end.
    if (!x.is_array() || x.size() != 2 || !from_j(x[0], skill) || !from_j(x[1], ms)) return false;
    items.emplace_back(skill, ms);
  }
  return true;
}

bool from_j(const Json& j, std::vector<BossOnMap>& bosses) {
  if (!j.is_array()) return false;
  bosses.clear();
  for (const auto& x : j) {
    BossOnMap b;
    // The presence tests come first because `at` throws on a missing key. Other keys in the object
    // are ignored.
    if (!x.is_object() || !x.contains("world_id") || !x.contains("up") || !x.contains("time_ms") ||
        !from_j(x.at("world_id"), b.world_id) || !from_j(x.at("up"), b.up) ||
        !from_j(x.at("time_ms"), b.time_ms))
      return false;
    bosses.push_back(b);
  }
  return true;
}

// Walks the variant's alternatives at compile time, comparing names in turn: "Spawn" fails at 0
// and 1 and matches at 2. An unknown name reaches the end and gives nothing. A type added to the
// variant is therefore found here without a change, once it has a name and a `fields` overload.
template <size_t I = 0>
std::optional<Event> read_event(const std::string& type, const Json& j) {
  if constexpr (I == std::variant_size_v<Event>) {
    return std::nullopt;
  } else {
    using T = std::variant_alternative_t<I, Event>;
    // A default-made event of this alternative, needed only to ask event_type for its name.
    const Event probe{std::in_place_index<I>};
    if (type != event_type(probe)) return read_event<I + 1>(type, j);
    T e;
    bool ok = true;
    fields(e, [&](const char* key, auto& member) {
      // After the first failure the remaining fields are skipped, and the partly filled event is
      // never returned.
      if (!ok) return;
      const auto it = j.find(key);
      ok = it != j.end() && from_j(*it, member);
    });
    if (!ok) return std::nullopt;
    return Event(std::move(e));
  }
}

}  // namespace

// `t` is stored beside the fields, but event_from_json does not give it back; a caller that needs
// the time must read it from the object itself.
Json event_to_json(const Event& e, double t) {
  Json j = Json::object();
  j["t"] = t;
  j["type"] = event_type(e);
  std::visit(
      [&j](const auto& ev) {
        fields(ev, [&j](const char* key, const auto& member) { j[key] = to_j(member); });
      },
      e);
  return j;
}

std::optional<Event> event_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto type = j.find("type");
  // Tested before the `get` below, which would throw on a type that is not a string.
  if (type == j.end() || !type->is_string()) return std::nullopt;
  return read_event(type->get<std::string>(), j);
}

}  // namespace vantrel
