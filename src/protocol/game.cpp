/*
 * Turns a message's opcode and payload bytes into one typed event, or nothing when the payload
 * does not fit. parse picks a decoder by opcode and lifts its result into the Event variant, while
 * parse_into writes to a slot that the caller reuses. Decoders with variable layouts walk the
 * payload front to back through a Reader, so each field must be consumed, even an unused one, for
 * the next to be found. A failed read sets the Reader's sticky flag and yields zeros, which is why
 * decoders test that flag before trusting a zero. The few messages with fixed offsets check the
 * payload size and load directly.
 */
#include "protocol/game.hpp"

#include <cstring>

#include "platform/bytes.hpp"
#include "platform/utf8.hpp"
#include "protocol/bossmap.hpp"
#include "protocol/wire.hpp"

namespace vantrel {
namespace {

// Message layouts. Hit: the switch word's low nibble says which blocks follow the hit type.
constexpr uint64_t SW_LAYOUT = 0x0F;
constexpr uint64_t SW_DAMAGE = 0x04;     // clear: not a damage hit
constexpr uint64_t SW_FLAGS = 0x02;      // flags, a varint and the angle
constexpr uint64_t SW_WORD = 0x01;       // four more bytes
constexpr uint64_t SW_KIND = 0x1F;       // the low five bits...
// The value 20 is 0x14, so a padded hit has the low nibble 4: damage, with neither the flags block
// nor the extra word.
constexpr uint64_t SW_KIND_PADDED = 20;  // ...with this value put one byte after the damage
constexpr uint64_t SW_EXTRA = 0x20;      // a counted list of varints at the end
constexpr uint64_t HIT_BLOCK = 0x01;     // the flags byte
constexpr uint64_t HIT_PARRY = 0x02;
constexpr uint64_t HIT_PERFECT = 0x04;
constexpr uint64_t HIT_DOUBLE = 0x08;
constexpr uint64_t HIT_TYPE_CRIT = 3;
constexpr uint64_t ANGLE_BACK = 1;
constexpr uint64_t ANGLE_FRONT = 2;
constexpr uint64_t SKILL_MAX = 299999999;
constexpr uint64_t POWER_MIN = 1000;
constexpr uint64_t POWER_MAX = 200000;
// The clean end of a hit: the sequence value (when it fits a byte) and 00.
constexpr uint64_t CLEAN_SEQ_MAX = 255;
constexpr size_t CLEAN_TAIL = 2;

constexpr uint64_t SPAWN_MARKER_1 = 2;
constexpr uint64_t SPAWN_MARKER_2 = 1;
constexpr size_t SPAWN_SKIPPED = 18;
constexpr uint64_t SPAWN_LONG = 0x08;  // flags: 12 more bytes before the second marker
constexpr size_t SPAWN_LONG_BYTES = 12;

constexpr uint64_t NAME_PRESENT = 0x01;  // the player message's name flags
constexpr size_t NAME_MAX_CHARS = 24;
constexpr uint64_t SERVER_MIN = 1000;
// Exclusive, so accepted server numbers run from 1000 to 2999.
constexpr uint64_t SERVER_LIMIT = 3000;

constexpr size_t STAT_ROW_BYTES = 6;  // stat id u16, value i32

constexpr uint64_t BUFF_MARKER = 1;
constexpr uint64_t BUFF_HAS_SKILL = 0x02;  // flags
constexpr size_t BUFF_TAIL = 12;           // unread bytes that must end the message
constexpr uint64_t REMOVED_KIND = 0x07;    // kind bits; all set: a varint and 8 bytes follow
constexpr size_t REMOVED_LONG_BYTES = 8;

constexpr uint64_t CAST_HAS_BYTE = 0x01;  // mask
constexpr uint64_t CAST_HAS_VARINT = 0x02;
constexpr uint64_t TARGET_HAS_U32 = 0x01;  // target mask
constexpr uint64_t TARGET_HAS_POINT = 0x02;
constexpr size_t TARGET_POINT_BYTES = 12;

// Two zero bytes, then two 8-byte clocks at 2 and 10: 10 + 8 = 18. The offsets and this minimum
// must change together.
constexpr size_t PING_MIN = 18;
constexpr size_t PING_CLIENT_AT = 2;
constexpr size_t PING_SERVER_AT = 10;
constexpr size_t TICK_BYTES = 8;

constexpr uint64_t GAUGES_U32 = 0x01;  // mask: gauges with 32-bit values
constexpr uint64_t GAUGES_U64 = 0x02;  // gauges with 64-bit values

constexpr size_t MAP_LOAD_MIN = 8;
constexpr size_t MAP_ID_AT = 4;
constexpr uint64_t MAP_ID_LIMIT = 10000000;

// This set and the heal set below share no code; parse_periodic rejects an effect found in
// neither.
bool is_dot_damage(uint64_t effect) { return effect == 2 || effect == 10; }
bool is_dot_heal(uint64_t effect) { return effect == 1 || effect == 9 || effect == 11; }

// Stat rows shared by the self state and the stat sheet: a failed read gives no rows.
StatRows read_rows(Reader& r) {
  StatRows rows;
  const uint64_t count = r.varint();
  if (r.bad || count * STAT_ROW_BYTES > r.left()) return rows;
  for (uint64_t i = 0; i < count; ++i) {
    const auto id = static_cast<int64_t>(r.u16());
    rows[id] = r.i32();
  }
  if (r.bad) rows.clear();
  return rows;
}

}  // namespace

std::span<const uint8_t> Reader::take(size_t n) {
  // Comparing n with what is left, rather than adding it to pos_, cannot overflow for a huge n. A
  // failed take leaves pos_ where it was. take(0) also returns an empty span without failing, so
  // callers taking a variable length must test bad, not emptiness.
  if (bad || n > left()) {
    bad = true;
    return {};
  }
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

// A failed take is empty: the value is 0.
uint64_t Reader::u8() {
  const auto b = take(1);
  return b.empty() ? 0 : b[0];
}
uint64_t Reader::u16() {
  const auto b = take(2);
  return b.empty() ? 0 : load_le16(b.data());
}
uint64_t Reader::u32() {
  const auto b = take(4);
  return b.empty() ? 0 : load_le32(b.data());
}
uint64_t Reader::u64() {
  const auto b = take(8);
  return b.empty() ? 0 : load_le64(b.data());
}
// The value is cut to 32 bits before the sign is applied, so FF FF FF FF reads as -1 and not as
// 4294967295.
int64_t Reader::i32() { return static_cast<int32_t>(static_cast<uint32_t>(u32())); }
int64_t Reader::i64() { return static_cast<int64_t>(u64()); }

// Collects seven bits per byte, lowest group first, until a byte lacks the continuation bit: AC 02
// gives 44 + (2 << 7) = 300. Running out of data, or still seeing the continuation bit after
// VARINT_MAX_BYTES, sets bad and returns 0.
uint64_t Reader::varint() {
  if (bad) return 0;
  uint64_t v = 0;
  for (size_t i = 0; i < VARINT_MAX_BYTES; ++i) {
    if (pos_ >= data_.size()) {
      bad = true;
      return 0;
    }
    const uint8_t b = data_[pos_++];
    v |= uint64_t(b & VARINT_BITS) << (7 * i);
    if (!(b & VARINT_MORE)) return v;
  }
  bad = true;
  return 0;
}

// A varint that must fit one byte; 256 or more fails the whole read instead of being truncated to
// a plausible smaller value.
uint64_t Reader::small() {
  const uint64_t v = varint();
  if (v > 255) {
    bad = true;
    return 0;
  }
  return v;
}

std::string Reader::name() {
  // The length counts bytes, not characters. Zero gives an empty name without setting bad, so an
  // empty result alone does not mean failure.
  const uint64_t len = u8();
  if (len == 0) return {};
  const auto b = take(len);
  if (bad) return {};
  std::string s(reinterpret_cast<const char*>(b.data()), b.size());
  if (!is_utf8(s)) {
    // Setting bad makes malformed text reject the whole message in parse_player and parse_kill,
    // not just the name.
    bad = true;
    return {};
  }
  return s;
}

bool valid_player_name(std::string_view s) {
  size_t i = 0;
  size_t count = 0;
  char32_t cp;
  while (i < s.size()) {
    // The count is raised last, after the code point has passed: the 24th is accepted, the 25th
    // makes 25 > 24 and fails. Counting code points rather than bytes keeps multi-byte letters
    // from using up the limit.
    if (!next_code_point(s, i, cp) || !is_letter_or_number(cp) || ++count > NAME_MAX_CHARS) {
      return false;
    }
  }
  return count >= 1;
}

// Integer division keeps the digits above the lowest six: skill 12345678 belongs to group 12.
std::optional<CharClass> class_of_skill(int64_t skill) { return class_of_group(skill / 1000000); }

// Decodes a damage hit into a possibly reused Hit. The switch word decides which blocks are
// present: 0x34 has low nibble 4, so no flags and no extra word; its low five bits are 20, so one
// padding byte follows the damage; and 0x20 is set, so a list closes the fields. Skipping a block
// wrongly would shift every later field.
bool parse_hit_into(std::span<const uint8_t> p, Hit& h) {
  Reader r(p);
  const uint64_t target = r.varint();
  const uint64_t sw = r.varint();
  r.varint();
  const uint64_t actor = r.varint();
  const uint64_t skill = r.u32();
  r.skip(1);
  const uint64_t hit_type = r.small();
  // Checked before the switch word is used, since a short payload would read it as 0.
  if (r.bad) return false;
  const uint64_t k = sw & SW_LAYOUT;
  if (!(k & SW_DAMAGE)) return false;
  uint64_t flags = 0;
  uint64_t angle = 0;
  if (k & SW_FLAGS) {
    flags = r.u8();
    r.varint();
    angle = r.u8();
  }
  if (k & SW_WORD) r.skip(4);
  r.skip(4);
  const uint64_t seq = r.u32();
  const uint64_t power = r.varint();
  const uint64_t damage = r.varint();
  if ((sw & SW_KIND) == SW_KIND_PADDED) r.skip(1);
  // The Hit may still hold the list of an earlier hit, and a message without a list must not
  // inherit it.
  h.extra.clear();
  if (sw & SW_EXTRA) {
    const uint64_t count = r.varint();
    // Each varint takes at least one byte, so a count above the bytes left cannot be genuine;
    // refusing it here also bounds the allocation by the payload size.
    if (count > r.left()) return false;
    int64_t* extra = h.extra.resize_for_overwrite(count);
    for (uint64_t i = 0; i < count; ++i) extra[i] = static_cast<int64_t>(r.varint());
  }
  // One test covers the reads since the first check, including the list, whose failed entries were
  // stored as 0. The list in h has already changed by now, so a rejected hit leaves h partly
  // overwritten.
  if (r.bad || target == 0 || actor == 0) return false;
  if (damage == 0 || damage > uint64_t(MAX_DAMAGE)) return false;
  if (skill < 1 || skill > SKILL_MAX) return false;
  if (power < POWER_MIN || power > POWER_MAX) return false;
  h.actor = static_cast<int64_t>(actor);
  h.target = static_cast<int64_t>(target);
  h.skill = static_cast<int64_t>(skill);
  h.damage = static_cast<int64_t>(damage);
  h.crit = hit_type == HIT_TYPE_CRIT;
  h.back = angle == ANGLE_BACK;
  h.front = angle == ANGLE_FRONT;
  h.block = flags & HIT_BLOCK;
  h.parry = flags & HIT_PARRY;
  h.perfect = flags & HIT_PERFECT;
  h.double_ = flags & HIT_DOUBLE;
  h.power = static_cast<int64_t>(power);
  // A missing or different tail does not reject the hit, it only leaves this false. With seq 7 the
  // next two bytes must be 07 00; bytes after them are not looked at.
  h.clean = false;
  if (seq <= CLEAN_SEQ_MAX && r.left() >= CLEAN_TAIL) {
    const auto tail = r.take(CLEAN_TAIL);
    h.clean = tail[0] == seq && tail[1] == 0;
  }
  return true;
}

std::optional<Hit> parse_hit(std::span<const uint8_t> p) {
  Hit h;
  if (!parse_hit_into(p, h)) return std::nullopt;
  return h;
}

// Decodes one tick of a damage or heal over time effect, reusing the damage ceiling of hits for
// both.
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
  // Damage an entity deals to itself is dropped, while a heal on itself is kept.
  if (is_dot_damage(effect) && actor == target) return std::nullopt;
  Periodic e;
  e.actor = static_cast<int64_t>(actor);
  e.target = static_cast<int64_t>(target);
  // Drops the last two decimal digits: 1234567890 becomes 12345678.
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
  // The two markers confirm that the layout was followed: the second lies 18 bytes after the
  // first, or 18 + 12 = 30 with the long flag. A failed read returns 0, which matches neither
  // marker.
  if (r.u8() != SPAWN_MARKER_1) return std::nullopt;
  r.skip(SPAWN_SKIPPED);
  if (flags & SPAWN_LONG) r.skip(SPAWN_LONG_BYTES);
  if (r.u8() != SPAWN_MARKER_2) return std::nullopt;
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
  // A failed read of the second varint also gives 0, so bad must be tested besides the value.
  if (r.bad || zero != 0 || entity == 0) return std::nullopt;
  return Death{static_cast<int64_t>(entity)};
}

std::optional<PlayerInfo> parse_player(std::span<const uint8_t> p, bool self) {
  Reader r(p);
  const uint64_t entity = r.varint();
  r.skip(4);
  const uint64_t name_flags = r.u8();
  std::string name;
  if (name_flags & NAME_PRESENT) name = r.name();
  if (r.bad || entity == 0) return std::nullopt;
  PlayerInfo e;
  e.entity = static_cast<int64_t>(entity);
  e.self_ = self;
  // A readable name that breaks the name rule is only blanked; the event still goes out with its
  // entity. Malformed UTF-8 was already rejected above.
  if (!valid_player_name(name)) name.clear();
  if (self && !name.empty()) {
    const uint64_t server = r.u16();
    // The server number is optional: a short read or a value out of range leaves the field as it
    // was, and bad is not tested again afterwards.
    if (!r.bad && server >= SERVER_MIN && server < SERVER_LIMIT) {
      e.server = static_cast<int64_t>(server);
    }
  }
  e.name = std::move(name);
  return e;
}

std::optional<SelfHint> parse_self_state(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t entity = r.varint();
  if (r.bad || entity == 0) return std::nullopt;
  // Unreadable rows do not reject the message, because the entity alone is still a usable hint.
  // parse_stats differs: it needs at least one row.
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
  // A change message has no marker byte, so the expected value is filled in and both forms pass
  // the same check below.
  const uint64_t marker = changed ? BUFF_MARKER : r.u8();
  const uint64_t flags = r.u8();
  const uint64_t instance = r.varint();
  const uint64_t abnormal = r.u32();
  const int64_t length = r.i64();
  const int64_t end = r.i64();
  const uint64_t caster = r.varint();
  r.u8();
  std::optional<int64_t> skill;
  if (flags & BUFF_HAS_SKILL) skill = static_cast<int64_t>(r.u32());
  r.u8();
  // The exact remainder verifies the layout: a flag misread or a field of another width would
  // leave something other than 12 bytes.
  if (r.bad || marker != BUFF_MARKER || r.left() != BUFF_TAIL || entity == 0) return std::nullopt;
  BuffApplied e;
  e.entity = static_cast<int64_t>(entity);
  e.instance = static_cast<int64_t>(instance);
  e.abnormal = static_cast<int64_t>(abnormal);
  // A negative length sets neither time. With a real length, the never-ending value keeps the
  // length but sets no end time.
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
  // The count comes from one byte, so this reserves at most 255 entries before the payload has
  // proved that it holds them.
  e.instances.reserve(count);
  for (uint64_t i = 0; i < count && !r.bad; ++i) {
    const uint64_t kind = r.u8();
    const uint64_t instance = r.varint();
    r.u8();
    // All three low bits must be set: 0x0F takes the longer form, 0x03 does not.
    if ((kind & REMOVED_KIND) == REMOVED_KIND) {
      r.varint();
      r.skip(REMOVED_LONG_BYTES);
    }
    e.instances.push_back(static_cast<int64_t>(instance));
  }
  if (r.bad || entity == 0) return std::nullopt;
  e.entity = static_cast<int64_t>(entity);
  return e;
}

// The wanted cooldown comes last, behind optional blocks chosen by two masks, so each block has to
// be walked in order. A target mask of 0x03, for example, adds 4 + 12 = 16 bytes. A block left
// unread would make the cooldown come from the wrong bytes, possibly without any failure.
std::optional<Cast> parse_cast(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t actor = r.varint();
  const uint64_t mask = r.u8();
  const uint64_t skill = r.u32();
  r.u8();
  if (mask & CAST_HAS_BYTE) r.u8();
  const uint64_t target_mask = r.u8();
  r.varint();
  if (target_mask & TARGET_HAS_U32) r.u32();
  r.skip(4);
  if (target_mask & TARGET_HAS_POINT) r.skip(TARGET_POINT_BYTES);
  r.varint();
  r.u8();
  if (mask & CAST_HAS_VARINT) r.varint();
  const uint64_t cooldown = r.varint();
  if (r.bad || actor == 0) return std::nullopt;
  return Cast{static_cast<int64_t>(actor), static_cast<int64_t>(skill),
              static_cast<int64_t>(cooldown)};
}

std::optional<CooldownUpdate> parse_cd_update(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t count = r.u8();
  // An empty update is rejected, whereas parse_buff_removed accepts an empty list.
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
  if (p.size() < PING_MIN || p[0] != 0 || p[1] != 0) return std::nullopt;
  return Ping{static_cast<int64_t>(load_le64(p.data() + PING_CLIENT_AT)),
              load_le64(p.data() + PING_SERVER_AT)};
}

std::optional<Tick> parse_tick(std::span<const uint8_t> p) {
  // The size must match exactly, unlike parse_ping, which accepts longer payloads.
  if (p.size() != TICK_BYTES) return std::nullopt;
  return Tick{load_le64(p.data())};
}

std::optional<Gauges> parse_gauges(std::span<const uint8_t> p) {
  Reader r(p);
  const uint64_t entity = r.varint();
  const uint64_t mask = r.u8();
  // Only the two known blocks can be walked, so a mask with any other bit is refused.
  if (mask & ~(GAUGES_U32 | GAUGES_U64)) return std::nullopt;
  Gauges e;
  // Gauges other than these two are still read, to get past them, and then dropped. If an id
  // occurs twice the later value wins, so the 64-bit block overrides the 32-bit one.
  auto keep = [&e](uint64_t id, uint64_t value) {
    if (id == GAUGE_HP) e.hp = static_cast<int64_t>(value);
    if (id == GAUGE_MAX_HP) e.max_hp = static_cast<int64_t>(value);
  };
  if (mask & GAUGES_U32) {
    const uint64_t count = r.u8();
    for (uint64_t i = 0; i < count && !r.bad; ++i) {
      // Read in its own statement because the evaluation order of function arguments is
      // unspecified; two reads inside the call could swap id and value.
      const uint64_t id = r.u8();
      keep(id, r.u32());
    }
  }
  if (mask & GAUGES_U64) {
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
  // Only the UTF-8 check applies here; the player name rule is not enforced.
  std::string name = r.name();
  if (r.bad || entity == 0) return std::nullopt;
  return Kill{static_cast<int64_t>(entity), static_cast<int64_t>(actor),
              static_cast<int64_t>(skill), static_cast<int64_t>(server), std::move(name)};
}

std::optional<MapLoad> parse_map_load(std::span<const uint8_t> p) {
  if (p.size() < MAP_LOAD_MIN) return std::nullopt;
  const uint64_t id = load_le32(p.data() + MAP_ID_AT);
  // Accepts 1 to 9999999. The four bytes before the id are not examined.
  if (id == 0 || id >= MAP_ID_LIMIT) return std::nullopt;
  return MapLoad{static_cast<int64_t>(id)};
}

// The event carries no data; a leading zero varint is the whole test, and later bytes are ignored.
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

template <class T>
bool put(std::optional<T> e, Event& out) {
  if (!e) return false;
  // When the slot already holds a T, assigning to it avoids destroying and rebuilding the
  // alternative. An empty result leaves the slot untouched.
  if (T* same = std::get_if<T>(&out))
    *same = std::move(*e);
  else
    out.emplace<T>(std::move(*e));
  return true;
}

}  // namespace

// An unknown opcode and a rejected payload both give nothing, so the caller cannot tell them
// apart. A new opcode needs its case here; parse_into reaches it through its default branch.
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
      return lift(parse_boss_map(payload));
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

bool parse_into(uint16_t opcode, std::span<const uint8_t> payload, Event& out) {
  switch (opcode) {
    case OP_HIT: {
      // The hot case: decoded in place, so the slot's extra values keep their storage.
      Hit* h = std::get_if<Hit>(&out);
      // A slot holding another event is switched to an empty Hit before decoding, so the earlier
      // event is lost even if this returns false.
      return parse_hit_into(payload, h ? *h : out.emplace<Hit>());
    }
    case OP_DOT:
      return put(parse_periodic(payload), out);
    case OP_TICK:
      return put(parse_tick(payload), out);
    default: {
      // Other messages go through a temporary Event, so here a failure leaves the slot as it was.
      std::optional<Event> e = parse(opcode, payload);
      if (!e) return false;
      out = std::move(*e);
      return true;
    }
  }
}

}  // namespace vantrel
