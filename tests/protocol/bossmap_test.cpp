/*
 * Builds boss map messages byte by byte and checks which ones parse_boss_map accepts and what it
 * reads from them. An Entry describes one boss, body() writes the header, map id, count and
 * entries, and the tests compare the parsed result with the expected list. Most cases concern the
 * place of the time field, which may come one byte late, and the ranges that decide between the
 * two places.
 */
#include "protocol/bossmap.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "builder.hpp"
#include "protocol/game.hpp"

namespace vantrel {
namespace {

using test::B;
using test::Bytes;

constexpr int64_t T = 1768075500000;  // a return time inside the accepted range

// One entry as it goes on the wire: flag, world id, the 12 bytes of an up entry, `spare` bytes
// before the time, the time.
struct Entry {
  bool up = false;
  uint64_t world = 101001;
  uint64_t time = T;
  int spare = 0;
  // A value of zero or more replaces the byte that `up` would give, as the flag 2 case does; -1
  // leaves it to `up`.
  int flag = -1;  // a flag byte other than up's
};

// The count is written as given and not taken from the entries, so a case can claim three entries
// and send two.
Bytes body(uint16_t header, uint32_t map, uint64_t count, const std::vector<Entry>& entries,
           const Bytes& tail = {}) {
  B b;
  b.u16(header).u32(map).varint(count);
  for (const Entry& e : entries) {
    b.u8(e.flag >= 0 ? e.flag : e.up ? 1 : 0).varint(e.world);
    if (e.up) b.raw(Bytes(BOSS_UP_SKIP, 0xEE));
    // The filler is not zero, so a time read one byte early comes out wrong: with one spare byte
    // it is T * 256 + 0xAA, about 4.5e14, and the later place has to be tried.
    b.raw(Bytes(e.spare, 0xAA)).u64(e.time);
  }
  b.raw(tail);
  return b;
}

// Header 0 and map 1010 are what the loop in the case table expects of each accepted message.
Bytes one(Entry e) { return body(0, 1010, 1, {e}); }

Bytes without_last_byte(Bytes b) {
  b.pop_back();
  return b;
}

TEST(ParseBossMap, Cases) {
  struct Case {
    const char* name;
    Bytes body;
    std::optional<std::vector<BossOnMap>> want;  // nothing: no event
  };
  std::vector<Entry> many(200, Entry{});
  // The id after an entry helps to place that entry's time, so it must lie from 1000 to 9999999.
  // The first id has no entry before it and may be larger: 1 << 40 needs 41 bits, a varint of six
  // bytes, and is accepted, while seven bytes are refused.
  const Case cases[] = {
      {"dead entry", one({}), {{{101001, false, T}}}},
      {"up entry skips twelve bytes", one({.up = true}), {{{101001, true, T}}}},
      {"time 0", one({.time = 0}), {{{101001, false, 0}}}},
      {"lowest time", one({.time = MIN_EPOCH_MS}), {{{101001, false, MIN_EPOCH_MS}}}},
      {"highest time", one({.time = MAX_EPOCH_MS}), {{{101001, false, MAX_EPOCH_MS}}}},
      {"time below the range", one({.time = MIN_EPOCH_MS - 1}), std::nullopt},
      {"time above the range", one({.time = MAX_EPOCH_MS + 1}), std::nullopt},
      {"one spare byte", one({.spare = 1}), {{{101001, false, T}}}},
      {"one spare byte after the twelve", one({.up = true, .spare = 1}), {{{101001, true, T}}}},
      {"two spare bytes", one({.spare = 2}), std::nullopt},
      {"flag 2", one({.flag = 2}), std::nullopt},
      {"six-byte world id", one({.world = uint64_t(1) << 40}), {{{int64_t(1) << 40, false, T}}}},
      {"two entries",
       body(0, 1010, 2, {{.up = true, .world = 2001}, {.world = 111024}}),
       {{{2001, true, T}, {111024, false, T}}}},
      {"next world id 999", body(0, 1010, 2, {{}, {.world = 999}}), std::nullopt},
      {"next world id 9999999",
       body(0, 1010, 2, {{}, {.world = 9999999}}),
       {{{101001, false, T}, {9999999, false, T}}}},
      {"next world id 10000000", body(0, 1010, 2, {{}, {.world = 10000000}}), std::nullopt},
      // A zero time at the first position is followed by 00 and a flag byte, which reads as a
      // world id below 1000: the reading one byte later is taken, so the next entry stays whole.
      {"zero time with a spare zero byte",
       test::cat({B{}.u16(0).u32(1010).varint(2).u8(0).varint(101001).zeros(9),
                  B{}.u8(1).varint(101002).zeros(BOSS_UP_SKIP).u64(T)}),
       {{{101001, false, 0}, {101002, true, T}}}},
      {"bytes after the last entry",
       body(0, 1010, 1, {{}}, Bytes{1, 2, 3}),
       {{{101001, false, T}}}},
      {"time cut short", without_last_byte(one({})), std::nullopt},
      {"count 0", body(0, 1010, 0, {}), std::nullopt},
      {"count 200", body(0, 1010, 200, many),
       std::vector<BossOnMap>(200, BossOnMap{101001, false, T})},
      {"count 201", body(0, 1010, 201, many), std::nullopt},
      {"fewer entries than counted", body(0, 1010, 3, {{}, {}}), std::nullopt},
      {"count varint runs out", B{}.u16(0).u32(1010).u8(0x80), std::nullopt},
      {"six bytes", B{}.u16(0).u32(1010), std::nullopt},
      {"world id varint of seven bytes",
       test::cat({B{}.u16(0).u32(1010).varint(1).u8(0),
                  Bytes{0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, B{}.u64(T)}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = parse_boss_map(c.body);
    // Both sides must agree on whether there is an event before either is dereferenced; when both
    // are empty the case is done.
    ASSERT_EQ(m.has_value(), c.want.has_value());
    if (!m) continue;
    EXPECT_EQ(m->bosses, *c.want);
    EXPECT_EQ(m->map_id, 1010);
    EXPECT_EQ(m->header, 0);
  }
}

TEST(ParseBossMap, HeaderAndMapIdAsSentAndDispatchedByParse) {
  // This map id has its top bit set, so a signed 32-bit reading would turn it negative and fail
  // the comparison.
  const Bytes b = body(1, 0xFEDCBA98, 1, {{.up = true}});
  const auto m = parse_boss_map(b);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header, 1);
  EXPECT_EQ(m->map_id, 0xFEDCBA98);
  const auto e = parse(OP_BOSS_MAP, b);
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<BossMap>(*e), *m);
}

}  // namespace
}  // namespace vantrel
