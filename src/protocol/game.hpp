#pragma once
// Decoders from frames (opcode and payload) to typed events. Every decoder returns nothing for a
// short, malformed or implausible payload; none throws.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/events.hpp"
#include "shell/kinds.hpp"

namespace vantrel {

inline constexpr uint16_t OP_TICK = 0x0036;
inline constexpr uint16_t OP_GAUGES = 0x008D;
inline constexpr uint16_t OP_MAP_LOAD = 0x2136;
inline constexpr uint16_t OP_KILL = 0x048D;
inline constexpr uint16_t OP_BUFF_ADD = 0x2A38;
inline constexpr uint16_t OP_BUFF_CHANGE = 0x2B38;
inline constexpr uint16_t OP_BUFF_REMOVE = 0x2C38;
inline constexpr uint16_t OP_CAST = 0x0238;
inline constexpr uint16_t OP_CD_UPDATE = 0x4738;
inline constexpr uint16_t OP_PING = 0x0336;
inline constexpr uint16_t OP_ZONE = 0x2336;
inline constexpr uint16_t OP_BOSS_MAP = 0x0191;
inline constexpr uint16_t OP_HIT = 0x0438;
inline constexpr uint16_t OP_DOT = 0x0538;
inline constexpr uint16_t OP_SPAWN = 0x4136;
inline constexpr uint16_t OP_DEATH = 0x4236;
inline constexpr uint16_t OP_SELF = 0x3336;
inline constexpr uint16_t OP_PLAYER = 0x4536;
inline constexpr uint16_t OP_SELF_STATE = 0x4A36;
inline constexpr uint16_t OP_STATS = 0x4936;

inline constexpr int64_t MAX_DAMAGE = 99999999;
inline constexpr int64_t BUFF_NEVER_END = 4102412400000LL;
inline constexpr int GAUGE_HP = 0;
inline constexpr int GAUGE_MAX_HP = 7;

// Bounds-safe little-endian reader. `bad` is sticky: after the first failed read every read
// gives 0 or empty, so a decoder reads all its fields and tests `bad` once.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  size_t left() const { return data_.size() - pos_; }
  std::span<const uint8_t> take(size_t n);
  void skip(size_t n) { take(n); }
  uint64_t u8();
  uint64_t u16();
  uint64_t u32();
  uint64_t u64();
  int64_t i32();
  int64_t i64();
  uint64_t varint();
  uint64_t small();
  std::string name();
  bool bad = false;

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

std::optional<Event> parse(uint16_t opcode, std::span<const uint8_t> payload);
// The same decoding into `out`, which may hold any earlier event: true and `out` the event, or
// false and `out` unspecified. Reusing one slot for a stream of events allocates nothing for
// hits and periodic effects.
bool parse_into(uint16_t opcode, std::span<const uint8_t> payload, Event& out);

std::optional<Tick> parse_tick(std::span<const uint8_t> p);
std::optional<Gauges> parse_gauges(std::span<const uint8_t> p);
std::optional<MapLoad> parse_map_load(std::span<const uint8_t> p);
std::optional<Kill> parse_kill(std::span<const uint8_t> p);
std::optional<BuffApplied> parse_buff(std::span<const uint8_t> p, bool changed);
std::optional<BuffRemoved> parse_buff_removed(std::span<const uint8_t> p);
std::optional<Cast> parse_cast(std::span<const uint8_t> p);
std::optional<CooldownUpdate> parse_cd_update(std::span<const uint8_t> p);
std::optional<Ping> parse_ping(std::span<const uint8_t> p);
std::optional<ZoneChange> parse_zone(std::span<const uint8_t> p);
std::optional<Hit> parse_hit(std::span<const uint8_t> p);
// parse_hit into `h`; on false `h` is unspecified.
bool parse_hit_into(std::span<const uint8_t> p, Hit& h);
std::optional<Periodic> parse_periodic(std::span<const uint8_t> p);
std::optional<Spawn> parse_spawn(std::span<const uint8_t> p);
std::optional<Death> parse_death(std::span<const uint8_t> p);
std::optional<PlayerInfo> parse_player(std::span<const uint8_t> p, bool self);
std::optional<SelfHint> parse_self_state(std::span<const uint8_t> p);
std::optional<StatSheet> parse_stats(std::span<const uint8_t> p);

// The class that uses the skill code, or nothing.
std::optional<CharClass> class_of_skill(int64_t skill);

// Unicode general category L* (letter) or N* (number).
bool is_letter_or_number(char32_t cp);
// The player name rule: 1 to 24 code points, each a letter or number, in strict UTF-8.
bool valid_player_name(std::string_view s);

}  // namespace vantrel
