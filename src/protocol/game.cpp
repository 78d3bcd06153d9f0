#include "protocol/game.hpp"

#include <cstring>

namespace vantrel {
namespace {

uint64_t le(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}

bool is_dot_damage(uint64_t effect) { return effect == 2 || effect == 10; }
bool is_dot_heal(uint64_t effect) { return effect == 1 || effect == 9 || effect == 11; }

// Decodes one code point at s[i], advancing i; false on any ill-formed sequence.
bool next_code_point(std::string_view s, size_t& i, char32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - i < len) return false;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

// Stat rows shared by the self state and the stat sheet: a failed read gives no rows.
StatRows read_rows(Reader& r) {
  StatRows rows;
  const uint64_t count = r.varint();
  if (r.bad || count * 6 > r.left()) return rows;
  for (uint64_t i = 0; i < count; ++i) {
    const auto id = static_cast<int64_t>(r.u16());
    rows[id] = r.i32();
  }
  if (r.bad) rows.clear();
  return rows;
}

}  // namespace

std::span<const uint8_t> Reader::take(size_t n) {
  if (bad || n > left()) {
    bad = true;
    return {};
  }
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

uint64_t Reader::u8() { return le(take(1)); }
uint64_t Reader::u16() { return le(take(2)); }
uint64_t Reader::u32() { return le(take(4)); }
uint64_t Reader::u64() { return le(take(8)); }
int64_t Reader::i32() { return static_cast<int32_t>(static_cast<uint32_t>(le(take(4)))); }
int64_t Reader::i64() { return static_cast<int64_t>(le(take(8))); }

uint64_t Reader::varint() {
  if (bad) return 0;
  uint64_t v = 0;
  for (int i = 0; i < 5; ++i) {
    if (pos_ >= data_.size()) {
      bad = true;
      return 0;
    }
    const uint8_t b = data_[pos_++];
    v |= uint64_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return v;
  }
  bad = true;
  return 0;
}

uint64_t Reader::small() {
  const uint64_t v = varint();
  if (v > 255) {
    bad = true;
    return 0;
  }
  return v;
}

std::string Reader::name() {
  const uint64_t len = u8();
  if (len == 0) return {};
  const auto b = take(len);
  if (bad) return {};
  std::string s(reinterpret_cast<const char*>(b.data()), b.size());
  if (!valid_utf8(s)) {
    bad = true;
    return {};
  }
  return s;
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  char32_t cp;
  while (i < s.size()) {
    if (!next_code_point(s, i, cp)) return false;
  }
  return true;
}

bool valid_player_name(std::string_view s) {
  size_t i = 0;
  size_t count = 0;
  char32_t cp;
  while (i < s.size()) {
    if (!next_code_point(s, i, cp) || !is_letter_or_number(cp) || ++count > 24) return false;
  }
  return count >= 1;
}

std::optional<CharClass> class_of_skill(int64_t skill) { return class_of_group(skill / 1000000); }

std::optional<Hit> parse_hit(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t target = r.varint();
  const uint64_t sw = r.varint();
  r.varint();
  const uint64_t actor = r.varint();
  const uint64_t skill = r.u32();
  r.skip(1);
  const uint64_t hit_type = r.small();
  if (r.bad) return std::nullopt;
  const uint64_t k = sw & 0x0F;
  if (!(k & 0x04)) return std::nullopt;
  uint64_t flags = 0;
  uint64_t angle = 0;
  if (k & 0x02) {
    flags = r.u8();
    r.varint();
    angle = r.u8();
  }
  if (k & 0x01) r.skip(4);
  r.skip(4);
  const uint64_t seq = r.u32();
  const uint64_t power = r.varint();
  const uint64_t damage = r.varint();
  if ((sw & 0x1F) == 20) r.skip(1);
  Hit h;
  if (sw & 0x20) {
    const uint64_t count = r.varint();
    if (count > r.left()) return std::nullopt;
    h.extra.reserve(count);
    for (uint64_t i = 0; i < count; ++i) h.extra.push_back(static_cast<int64_t>(r.varint()));
  }
  if (r.bad || target == 0 || actor == 0) return std::nullopt;
  if (damage == 0 || damage > uint64_t(MAX_DAMAGE)) return std::nullopt;
  if (skill < 1 || skill > 299999999) return std::nullopt;
  if (power < 1000 || power > 200000) return std::nullopt;
  h.actor = static_cast<int64_t>(actor);
  h.target = static_cast<int64_t>(target);
  h.skill = static_cast<int64_t>(skill);
  h.damage = static_cast<int64_t>(damage);
  h.crit = hit_type == 3;
  h.back = angle == 1;
  h.front = angle == 2;
  h.block = flags & 0x01;
  h.parry = flags & 0x02;
  h.perfect = flags & 0x04;
  h.double_ = flags & 0x08;
  h.power = static_cast<int64_t>(power);
  h.clean = false;
  if (seq <= 255 && r.left() >= 2) {
    const auto tail = r.take(2);
    h.clean = tail[0] == seq && tail[1] == 0;
  }
  return h;
}

std::optional<Periodic> parse_periodic(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t target = r.varint();
  const uint64_t effect = r.u8();
  const uint64_t actor = r.varint();
  r.varint();
  const uint64_t raw_skill = r.u32();
  const uint64_t amount = r.varint();
  if (r.bad || target == 0 || actor == 0) return std::nullopt;
  if (!is_dot_damage(effect) && !is_dot_heal(effect)) return std::nullopt;
  if (amount == 0 || amount > uint64_t(MAX_DAMAGE)) return std::nullopt;
  if (is_dot_damage(effect) && actor == target) return std::nullopt;
  Periodic e;
  e.actor = static_cast<int64_t>(actor);
  e.target = static_cast<int64_t>(target);
  e.skill = static_cast<int64_t>(raw_skill / 100);
  e.amount = static_cast<int64_t>(amount);
  e.heal = is_dot_heal(effect);
  return e;
}

std::optional<Spawn> parse_spawn(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t entity = r.varint();
  r.u16();
  r.varint();
  const uint64_t npc = r.u32();
  const uint64_t flags = r.u8();
  if (r.u8() != 2) return std::nullopt;
  r.skip(18);
  if (flags & 0x08) r.skip(12);
  if (r.u8() != 1) return std::nullopt;
  const uint64_t hp = r.varint();
  const uint64_t max_hp = r.varint();
  if (r.bad || entity == 0) return std::nullopt;
  return Spawn{static_cast<int64_t>(entity), static_cast<int64_t>(npc), static_cast<int64_t>(hp),
               static_cast<int64_t>(max_hp)};
}

std::optional<Death> parse_death(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t entity = r.varint();
  const uint64_t zero = r.varint();
  if (r.bad || zero != 0 || entity == 0) return std::nullopt;
  return Death{static_cast<int64_t>(entity)};
}

std::optional<PlayerInfo> parse_player(std::span<const uint8_t> p, bool self) {
  Reader r(p);
  const uint64_t entity = r.varint();
  r.skip(4);
  const uint64_t name_flags = r.u8();
  std::string name;
  if (name_flags & 0x01) name = r.name();
  if (r.bad || entity == 0) return std::nullopt;
  PlayerInfo e;
  e.entity = static_cast<int64_t>(entity);
  e.self_ = self;
  if (!valid_player_name(name)) name.clear();
  if (self && !name.empty()) {
    const uint64_t server = r.u16();
    if (!r.bad && server >= 1000 && server < 3000) e.server = static_cast<int64_t>(server);
  }
  e.name = std::move(name);
  return e;
}

std::optional<SelfHint> parse_self_state(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t entity = r.varint();
  if (r.bad || entity == 0) return std::nullopt;
  return SelfHint{static_cast<int64_t>(entity), read_rows(r)};
}

std::optional<StatSheet> parse_stats(std::span<const uint8_t> p) {
  Reader r(p);
  if (r.u16() != 0) return std::nullopt;
  StatRows rows = read_rows(r);
  if (rows.empty()) return std::nullopt;
  return StatSheet{std::move(rows)};
}

std::optional<BuffApplied> parse_buff(std::span<const uint8_t> p, bool changed) {
  Reader r(p);
  const uint64_t entity = r.varint();
  const uint64_t marker = changed ? 1 : r.u8();
  const uint64_t flags = r.u8();
  const uint64_t instance = r.varint();
  const uint64_t abnormal = r.u32();
  const int64_t length = r.i64();
  const int64_t end = r.i64();
  const uint64_t caster = r.varint();
  r.u8();
  std::optional<int64_t> skill;
  if (flags & 0x02) skill = static_cast<int64_t>(r.u32());
  r.u8();
  if (r.bad || marker != 1 || r.left() != 12 || entity == 0) return std::nullopt;
  BuffApplied e;
  e.entity = static_cast<int64_t>(entity);
  e.instance = static_cast<int64_t>(instance);
  e.abnormal = static_cast<int64_t>(abnormal);
  if (length >= 0) {
    e.length_ms = length;
    if (end != BUFF_NEVER_END) e.end_ms = end;
  }
  e.caster = static_cast<int64_t>(caster);
  e.skill = skill;
  e.changed = changed;
  return e;
}

std::optional<BuffRemoved> parse_buff_removed(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t entity = r.varint();
  const uint64_t count = r.u8();
  BuffRemoved e;
  e.instances.reserve(count);
  for (uint64_t i = 0; i < count && !r.bad; ++i) {
    const uint64_t kind = r.u8();
    const uint64_t instance = r.varint();
    r.u8();
    if ((kind & 0x07) == 7) {
      r.varint();
      r.skip(8);
    }
    e.instances.push_back(static_cast<int64_t>(instance));
  }
  if (r.bad || entity == 0) return std::nullopt;
  e.entity = static_cast<int64_t>(entity);
  return e;
}

std::optional<Cast> parse_cast(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t actor = r.varint();
  const uint64_t mask = r.u8();
  const uint64_t skill = r.u32();
  r.u8();
  if (mask & 0x01) r.u8();
  const uint64_t target_mask = r.u8();
  r.varint();
  if (target_mask & 0x01) r.u32();
  r.skip(4);
  if (target_mask & 0x02) r.skip(12);
  r.varint();
  r.u8();
  if (mask & 0x02) r.varint();
  const uint64_t cooldown = r.varint();
  if (r.bad || actor == 0) return std::nullopt;
  return Cast{static_cast<int64_t>(actor), static_cast<int64_t>(skill),
              static_cast<int64_t>(cooldown)};
}

std::optional<CooldownUpdate> parse_cd_update(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t count = r.u8();
  if (r.bad || count == 0) return std::nullopt;
  CooldownUpdate e;
  e.items.reserve(count);
  for (uint64_t i = 0; i < count && !r.bad; ++i) {
    const auto skill = static_cast<int64_t>(r.u32());
    const auto ms = static_cast<int64_t>(r.varint());
    e.items.emplace_back(skill, ms);
  }
  if (r.bad) return std::nullopt;
  return e;
}

std::optional<Ping> parse_ping(std::span<const uint8_t> p) {
  if (p.size() < 18 || p[0] != 0 || p[1] != 0) return std::nullopt;
  return Ping{static_cast<int64_t>(le(p.subspan(2, 8))), le(p.subspan(10, 8))};
}

std::optional<Tick> parse_tick(std::span<const uint8_t> p) {
  if (p.size() != 8) return std::nullopt;
  return Tick{le(p)};
}

std::optional<Gauges> parse_gauges(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t entity = r.varint();
  const uint64_t mask = r.u8();
  if (mask & ~uint64_t(0x03)) return std::nullopt;
  Gauges e;
  auto keep = [&e](uint64_t id, uint64_t value) {
    if (id == GAUGE_HP) e.hp = static_cast<int64_t>(value);
    if (id == GAUGE_MAX_HP) e.max_hp = static_cast<int64_t>(value);
  };
  if (mask & 0x01) {
    const uint64_t count = r.u8();
    for (uint64_t i = 0; i < count && !r.bad; ++i) {
      const uint64_t id = r.u8();
      keep(id, r.u32());
    }
  }
  if (mask & 0x02) {
    const uint64_t count = r.u8();
    for (uint64_t i = 0; i < count && !r.bad; ++i) {
      const uint64_t id = r.u8();
      keep(id, r.u64());
    }
  }
  if (r.bad || entity == 0 || (!e.hp && !e.max_hp)) return std::nullopt;
  e.entity = static_cast<int64_t>(entity);
  return e;
}

std::optional<Kill> parse_kill(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t entity = r.varint();
  const uint64_t skill = r.u32();
  const uint64_t actor = r.varint();
  const uint64_t server = r.u16();
  std::string name = r.name();
  if (r.bad || entity == 0) return std::nullopt;
  return Kill{static_cast<int64_t>(entity), static_cast<int64_t>(actor),
              static_cast<int64_t>(skill), static_cast<int64_t>(server), std::move(name)};
}

std::optional<MapLoad> parse_map_load(std::span<const uint8_t> p) {
  if (p.size() < 8) return std::nullopt;
  const uint64_t id = le(p.subspan(4, 4));
  if (id == 0 || id >= 10000000) return std::nullopt;
  return MapLoad{static_cast<int64_t>(id)};
}

std::optional<ZoneChange> parse_zone(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t v = r.varint();
  if (r.bad || v != 0) return std::nullopt;
  return ZoneChange{};
}

namespace {

template <class T>
std::optional<Event> lift(std::optional<T> e) {
  if (!e) return std::nullopt;
  return Event(std::move(*e));
}

}  // namespace

std::optional<Event> parse(uint16_t opcode, std::span<const uint8_t> payload) {
  switch (opcode) {
    case OP_TICK:
      return lift(parse_tick(payload));
    case OP_GAUGES:
      return lift(parse_gauges(payload));
    case OP_MAP_LOAD:
      return lift(parse_map_load(payload));
    case OP_KILL:
      return lift(parse_kill(payload));
    case OP_BUFF_ADD:
      return lift(parse_buff(payload, false));
    case OP_BUFF_CHANGE:
      return lift(parse_buff(payload, true));
    case OP_BUFF_REMOVE:
      return lift(parse_buff_removed(payload));
    case OP_CAST:
      return lift(parse_cast(payload));
    case OP_CD_UPDATE:
      return lift(parse_cd_update(payload));
    case OP_PING:
      return lift(parse_ping(payload));
    case OP_ZONE:
      return lift(parse_zone(payload));
    case OP_BOSS_MAP:
      return std::nullopt;  // the field boss map decoder is not wired in yet
    case OP_HIT:
      return lift(parse_hit(payload));
    case OP_DOT:
      return lift(parse_periodic(payload));
    case OP_SPAWN:
      return lift(parse_spawn(payload));
    case OP_DEATH:
      return lift(parse_death(payload));
    case OP_SELF:
      return lift(parse_player(payload, true));
    case OP_PLAYER:
      return lift(parse_player(payload, false));
    case OP_SELF_STATE:
      return lift(parse_self_state(payload));
    case OP_STATS:
      return lift(parse_stats(payload));
    default:
      return std::nullopt;
  }
}

}  // namespace vantrel
