#pragma once
// The field boss map message (01 91), sent when the player opens the world map: which field bosses
// of the map are up and when the dead ones return. Its layout carries no lengths, so each entry's
// time is found by trying two positions and checking that the next entry plausibly follows.

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/events.hpp"

namespace vantrel {

inline constexpr int64_t MIN_EPOCH_MS = 1700000000000LL;
inline constexpr int64_t MAX_EPOCH_MS = 2200000000000LL;
inline constexpr uint64_t MAX_BOSS_ENTRIES = 200;
// An up entry carries this many bytes, not interpreted, between its world id and its time.
inline constexpr size_t BOSS_UP_SKIP = 12;
// A following entry's world id is plausible in [MIN_NEXT_WORLD_ID, MAX_NEXT_WORLD_ID).
inline constexpr uint64_t MIN_NEXT_WORLD_ID = 1000;
inline constexpr uint64_t MAX_NEXT_WORLD_ID = 10000000;
// The message's own varint runs to at most this many bytes.
inline constexpr int BOSS_VARINT_MAX = 6;

// The body after the two opcode bytes; nothing when any rule fails. Never throws.
std::optional<BossMap> parse_boss_map(std::span<const uint8_t> body);

}  // namespace vantrel
