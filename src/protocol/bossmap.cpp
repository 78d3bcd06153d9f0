#include "protocol/bossmap.hpp"

#include "platform/bytes.hpp"

namespace vantrel {
namespace {

constexpr size_t HEADER_AT = 0;
constexpr size_t MAP_ID_AT = 2;
constexpr size_t COUNT_AT = 6;
constexpr size_t MIN_BODY = 7;
constexpr size_t TIME_BYTES = 8;

// Little-endian base 128 at `at`; advances `at`. Nothing when the bytes run out or a sixth byte
// still says that more follow.
std::optional<uint64_t> varint(std::span<const uint8_t> b, size_t& at) {
  uint64_t v = 0;
  for (int i = 0; i < BOSS_VARINT_MAX; ++i) {
    if (at >= b.size()) return std::nullopt;
    const uint8_t byte = b[at++];
    v |= uint64_t(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return v;
  }
  return std::nullopt;
}

bool plausible_time(uint64_t ms) {
  return ms == 0 || (ms >= uint64_t(MIN_EPOCH_MS) && ms <= uint64_t(MAX_EPOCH_MS));
}

// Whether an entry can start at `at`: a flag byte 0 or 1, then a world id in range.
bool entry_starts(std::span<const uint8_t> b, size_t at) {
  if (at >= b.size() || b[at] > 1) return false;
  ++at;
  const auto id = varint(b, at);
  return id && *id >= MIN_NEXT_WORLD_ID && *id < MAX_NEXT_WORLD_ID;
}

}  // namespace

std::optional<BossMap> parse_boss_map(std::span<const uint8_t> body) {
  if (body.size() < MIN_BODY) return std::nullopt;
  BossMap m;
  m.header = static_cast<int64_t>(load_le16(body.data() + HEADER_AT));
  m.map_id = static_cast<int64_t>(load_le32(body.data() + MAP_ID_AT));
  size_t at = COUNT_AT;
  const auto count = varint(body, at);
  if (!count || *count < 1 || *count > MAX_BOSS_ENTRIES) return std::nullopt;
  m.bosses.reserve(*count);
  for (uint64_t i = 0; i < *count; ++i) {
    if (at >= body.size() || body[at] > 1) return std::nullopt;
    BossOnMap e;
    e.up = body[at++] == 1;
    const auto id = varint(body, at);
    if (!id) return std::nullopt;
    e.world_id = static_cast<int64_t>(*id);
    const size_t base = at + (e.up ? BOSS_UP_SKIP : 0);
    const bool last = i + 1 == *count;
    std::optional<size_t> found;
    // One spare byte before the time is tolerated.
    for (size_t cand = base; cand <= base + 1 && !found; ++cand) {
      if (cand > body.size() || body.size() - cand < TIME_BYTES) continue;
      const uint64_t ms = load_le64(body.data() + cand);
      if (!plausible_time(ms)) continue;
      if (!last && !entry_starts(body, cand + TIME_BYTES)) continue;
      found = cand;
      e.time_ms = static_cast<int64_t>(ms);
    }
    if (!found) return std::nullopt;
    m.bosses.push_back(e);
    at = *found + TIME_BYTES;
  }
  return m;
}

}  // namespace vantrel
