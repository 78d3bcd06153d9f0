/*
 * Feeds hand-made payloads to the message parsers and to the Reader beneath them, and compares the
 * decoded events. Small builders such as hit_payload, buff and cast write a valid message from
 * default fields; a case then changes one field, drops bytes or adds some, and states whether an
 * event must come out. The later dispatch test reuses these builders to check that parse picks the
 * right parser for an opcode. Builder and parser must agree on field order, so a change of layout
 * has to be made on both sides.
 */
#include "protocol/game.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "builder.hpp"
#include "platform/utf8.hpp"

namespace vantrel {
namespace {

using test::B;
using test::Bytes;

TEST(Reader, FixedWidthAndStickyBad) {
  // The builder writes the low byte first, so 0x1234 goes out as 34 12. The reads must follow the
  // order of the writes; together they use all 27 bytes, which is why nothing is left.
  const Bytes b = B{}.u8(0xAB).u16(0x1234).u32(0xDEADBEEF).u64(0x0102030405060708).i32(-2).i64(-3);
  Reader r(b);
  EXPECT_EQ(r.u8(), 0xABu);
  EXPECT_EQ(r.u16(), 0x1234u);
  EXPECT_EQ(r.u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.u64(), 0x0102030405060708u);
  EXPECT_EQ(r.i32(), -2);
  EXPECT_EQ(r.i64(), -3);
  EXPECT_EQ(r.left(), 0u);
  EXPECT_FALSE(r.bad);

  const Bytes c = {1, 2, 3, 4};
  Reader s(c);
  // Asking for five of four bytes gives an empty span, not the four that are there.
  EXPECT_TRUE(s.take(5).empty());
  EXPECT_TRUE(s.bad);
  // Once bad, reads give 0 even where bytes are there.
  EXPECT_EQ(s.u8(), 0u);
  EXPECT_EQ(s.varint(), 0u);
  EXPECT_TRUE(s.take(1).empty());
  EXPECT_EQ(s.name(), "");
  EXPECT_TRUE(s.bad);

  Reader t(c);
  t.skip(3);
  EXPECT_EQ(t.left(), 1u);
  // One byte is left and two are needed: the result is 0, not a value made from the single byte 4.
  EXPECT_EQ(t.u16(), 0u);
  EXPECT_TRUE(t.bad);
}

TEST(Reader, Varint) {
  struct Case {
    Bytes bytes;
    uint64_t value;
    bool bad;
  };
  // Each byte adds seven bits, low ones first: AC 02 is 0x2C + (2 << 7) = 44 + 256 = 300. Five
  // bytes are the limit, so a fifth byte that still has its top bit set is bad, as is input that
  // ends too early. A bad read gives 0.
  const Case cases[] = {
      {{0x00}, 0, false},
      {{0x7F}, 127, false},
      {{0xAC, 0x02}, 300, false},
      {{0x80, 0x00}, 0, false},                                   // no minimal-encoding rule here
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, (1ull << 35) - 1, false},  // no 32-bit limit either
      {{0x80, 0x80, 0x80, 0x80, 0x80}, 0, true},
      {{0x80, 0x80}, 0, true},
      {{}, 0, true},
  };
  for (const auto& c : cases) {
    Reader r(c.bytes);
    EXPECT_EQ(r.varint(), c.value) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.bad, c.bad) << testing::PrintToString(c.bytes);
  }
  // The limit is on the value, not on its encoding: 255 and 256 both take two varint bytes, FF 01
  // and 80 02, and just the second is refused.
  const Bytes small_ok = B{}.varint(255), small_bad = B{}.varint(256);
  Reader a(small_ok), b(small_bad);
  EXPECT_EQ(a.small(), 255u);
  EXPECT_FALSE(a.bad);
  b.small();
  EXPECT_TRUE(b.bad);
}

TEST(Reader, NameIsStrictUtf8) {
  struct Case {
    Bytes bytes;  // after the length byte
    bool ok;
  };
  const Case cases[] = {
      {B{}.str("Ab1"), true},
      {B{}.str("\xC3\x87"
               "a\xC4\x9F"),
       true},                               // Ça\u011f
      {B{}.str("\xED\x95\x9C"), true},      // a Hangul syllable
      {B{}.str("\xF0\x9F\x98\x80"), true},  // U+1F600: valid UTF-8, not a name
      {B{}.str("\xF4\x8F\xBF\xBF"), true},  // U+10FFFF
      {{0xC0, 0x80}, false},                // overlong
      {{0xE0, 0x80, 0x80}, false},          // overlong
      {{0xF0, 0x80, 0x80, 0x80}, false},    // overlong
      {{0xED, 0xA0, 0x80}, false},          // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, false},    // past U+10FFFF
      {{0xF5, 0x80, 0x80, 0x80}, false},
      {{0xC3}, false},  // cut short
      {{0x80}, false},  // lone continuation
      {{0xC3, 0x41}, false},
  };
  for (const auto& c : cases) {
    // The extra 0x99 is a continuation byte placed right after the name. A reader that ran past
    // the length would join it to a lone C3 and take the pair as a valid letter, so the cut-short
    // case would wrongly pass.
    const Bytes b = B{}.u8(c.bytes.size()).raw(c.bytes).u8(0x99);
    Reader r(b);
    const std::string n = r.name();
    EXPECT_EQ(!r.bad, c.ok) << testing::PrintToString(c.bytes);
    EXPECT_EQ(n, c.ok ? std::string(c.bytes.begin(), c.bytes.end()) : "");
    // The standalone check must give the same verdict as the Reader on the same bytes.
    EXPECT_EQ(is_utf8(std::string(c.bytes.begin(), c.bytes.end())), c.ok);
  }
  // A length of 0 is a valid empty name, not an error; it uses up just the length byte and leaves
  // the 0x41.
  const Bytes empty = {0x00, 0x41};
  Reader r(empty);
  EXPECT_EQ(r.name(), "");
  EXPECT_FALSE(r.bad);
  EXPECT_EQ(r.left(), 1u);
}

TEST(Names, LetterOrNumberCategories) {
  struct Case {
    char32_t cp;
    bool ok;
  };
  // The letter and number categories pass, marks, symbols, spaces and private use do not. The
  // edges of the Hangul range are tested on both sides: D7A3 is in, D7A4 is out.
  const Case cases[] = {
      {U'A', true},      {U'z', true},  {U'0', true},
      {U'_', false},     {U' ', false}, {0x00E7, true},  // Ll
      {0x01C5, true},                                    // Lt
      {0x02B0, true},                                    // Lm
      {0xAC00, true},                                    // Lo, first of a range
      {0xD7A3, true},                                    // Lo, last of that range
      {0xD7A4, false},                                   // just past it
      {0x20000, true},                                   // CJK extension B
      {0x31350, true},                                   // CJK extension H, new in Unicode 15
      {0x0661, true},                                    // Nd
      {0x1D7CE, true},                                   // Nd, mathematical digit
      {0x2160, true},                                    // Nl
      {0x00B2, true},                                    // No
      {0x0301, false},                                   // Mn
      {0x00D7, false},                                   // Sm
      {0x3000, false},                                   // Zs
      {0xE000, false},                                   // Co
      {0x1F600, false},                                  // So
      {0x10FFFF, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_letter_or_number(c.cp), c.ok) << uint32_t(c.cp);

  struct Name {
    std::string s;
    bool ok;
  };
  // A valid name has 1 to 24 code points, each a letter or number. The length is counted in code
  // points and not in bytes, so 24 two-byte letters pass with 48 bytes while 25 ASCII letters
  // fail.
  const Name names[] = {
      {"Ab1", true},
      {"Ab_1", false},
      {"", false},
      {std::string(24, 'a'), true},
      {std::string(25, 'a'), false},
      {"\xC3\x87"
       "a\xC4\x9F"
       "r\xC4\xB1",
       true},  // 5 code points, 8 bytes
      {[] {
         std::string s;
         for (int i = 0; i < 24; ++i) s += "\xC4\x9F";
         return s;
       }(),
       true},                // 24 code points in 48 bytes
      {"e\xCC\x81", false},  // combining mark
      {"Ab 1", false},
  };
  for (const auto& n : names) EXPECT_EQ(valid_player_name(n.s), n.ok) << n.s;
}

// --- Hit

struct HitSpec {
  // The defaults make a hit that is accepted and clean, so each case below changes just what it is
  // about.
  uint64_t target = 100, sw = 0x04, actor = 200, skill = 11020000, hit_type = 1;
  uint64_t flags = 0, angle = 0, seq = 7, power = 5000, damage = 1234;
  std::vector<uint64_t> extra;
  // When set, this is written in place of the real number of extra values, so that a payload can
  // promise more than it holds.
  std::optional<uint64_t> extra_count;
  // The first byte repeats the default sequence 7 and the second is 0; together they make the hit
  // clean.
  Bytes tail = {7, 0};
};

Bytes hit_payload(const HitSpec& h) {
  B b;
  b.varint(h.target).varint(h.sw).varint(3).varint(h.actor).u32(h.skill).u8(0xEE);
  b.varint(h.hit_type);
  // The low four bits of the switch decide which optional fields follow, and a builder that
  // disagrees with the parser here shifts each later field.
  const uint64_t k = h.sw & 0x0F;
  // In the cases below flags 0x0F sets block, parry, perfect and double together, and 0x02 sets
  // parry alone. An angle of 1 means back and 2 means front.
  if (k & 0x02) b.u8(h.flags).varint(9).u8(h.angle);
  if (k & 0x01) b.u32(0xAAAAAAAA);
  b.u32(0xBBBBBBBB).u32(h.seq).varint(h.power).varint(h.damage);
  // The test covers five bits: 0x14 & 0x1F is 20 and gets the extra byte, while 0x24 & 0x1F is 4
  // and does not.
  if ((h.sw & 0x1F) == 20) b.u8(0xCC);
  if (h.sw & 0x20) {
    b.varint(h.extra_count.value_or(h.extra.size()));
    for (uint64_t x : h.extra) b.varint(x);
  }
  return b.raw(h.tail);
}

TEST(ParseHit, Cases) {
  struct Case {
    const char* name;
    std::function<void(HitSpec&)> change;
    bool accepted;
    std::function<void(const Hit&)> check;
  };
  // What follows the damage decides `clean` but not acceptance. The whole sequence number has to
  // match: 256 + 7 has the low byte 7, equal to the first tail byte, and still is not clean. Range
  // cases come in pairs, the last accepted value and the first refused one, such as power 1000 and
  // 999.
  const Case cases[] = {
      {"clean end", [](HitSpec&) {}, true,
       [](const Hit& h) {
         EXPECT_EQ(h.target, 100);
         EXPECT_EQ(h.actor, 200);
         EXPECT_EQ(h.skill, 11020000);
         EXPECT_EQ(h.damage, 1234);
         EXPECT_EQ(h.power, 5000);
         EXPECT_TRUE(h.clean);
         EXPECT_FALSE(h.crit || h.back || h.front || h.perfect || h.double_ || h.parry || h.block);
         EXPECT_TRUE(h.extra.empty());
       }},
      {"next byte 01",
       [](HitSpec& s) {
         // The first byte still matches the sequence, but a 1 follows where a clean hit has 0.
         s.tail = {7, 1};
       },
       true, [](const Hit& h) { EXPECT_FALSE(h.clean); }},
      {"one byte after", [](HitSpec& s) { s.tail = {7}; }, true,
       [](const Hit& h) { EXPECT_FALSE(h.clean); }},
      {"nothing after", [](HitSpec& s) { s.tail = {}; }, true,
       [](const Hit& h) { EXPECT_FALSE(h.clean); }},
      {"sequence past 255", [](HitSpec& s) { s.seq = 256 + 7; }, true,
       [](const Hit& h) { EXPECT_FALSE(h.clean); }},
      {"other byte after",
       [](HitSpec& s) {
         s.tail = {8, 0};
       },
       true, [](const Hit& h) { EXPECT_FALSE(h.clean); }},
      {"critical", [](HitSpec& s) { s.hit_type = 3; }, true,
       [](const Hit& h) { EXPECT_TRUE(h.crit); }},
      {"flags and back", [](HitSpec& s) { s.sw = 0x06, s.flags = 0x0F, s.angle = 1; }, true,
       [](const Hit& h) {
         EXPECT_TRUE(h.block && h.parry && h.perfect && h.double_ && h.back);
         EXPECT_FALSE(h.front);
         EXPECT_TRUE(h.clean);
       }},
      {"front", [](HitSpec& s) { s.sw = 0x06, s.flags = 0x02, s.angle = 2; }, true,
       [](const Hit& h) {
         EXPECT_TRUE(h.front && h.parry);
         EXPECT_FALSE(h.back || h.block);
       }},
      {"four more bytes", [](HitSpec& s) { s.sw = 0x07; }, true,
       [](const Hit& h) { EXPECT_TRUE(h.clean); }},
      {"switch 20 has one more byte", [](HitSpec& s) { s.sw = 0x14; }, true,
       [](const Hit& h) { EXPECT_TRUE(h.clean); }},
      {"extra values",
       [](HitSpec& s) {
         // Bit 0x20 adds a count and that many varints before the tail. The value 300 takes two
         // bytes, so reading single bytes would lose step with the tail and the hit would not be
         // clean.
         s.sw = 0x24, s.extra = {5, 300};
       },
       true,
       [](const Hit& h) {
         EXPECT_EQ(h.extra, (std::vector<int64_t>{5, 300}));
         EXPECT_TRUE(h.clean);
       }},
      {"more extra values than are kept inline",
       [](HitSpec& s) { s.sw = 0x24, s.extra = {1, 2, 3, 4, 5, 6, 7, 8, 70000}; }, true,
       [](const Hit& h) {
         EXPECT_EQ(h.extra, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 70000}));
         EXPECT_TRUE(h.clean);
       }},
      {"extra count past the end", [](HitSpec& s) { s.sw = 0x24, s.extra_count = 4, s.tail = {}; },
       false, nullptr},
      {"damage at max", [](HitSpec& s) { s.damage = MAX_DAMAGE; }, true, nullptr},
      {"power range ends", [](HitSpec& s) { s.power = 1000; }, true, nullptr},
      {"power 200000", [](HitSpec& s) { s.power = 200000; }, true, nullptr},
      {"skill 299999999", [](HitSpec& s) { s.skill = 299999999; }, true, nullptr},
      {"bit 4 clear", [](HitSpec& s) { s.sw = 0x03; }, false, nullptr},
      {"bit 4 only in the high nibble", [](HitSpec& s) { s.sw = 0x40; }, false, nullptr},
      {"damage 0", [](HitSpec& s) { s.damage = 0; }, false, nullptr},
      {"damage past max", [](HitSpec& s) { s.damage = MAX_DAMAGE + 1; }, false, nullptr},
      {"power 999", [](HitSpec& s) { s.power = 999; }, false, nullptr},
      {"power 200001", [](HitSpec& s) { s.power = 200001; }, false, nullptr},
      {"skill 0", [](HitSpec& s) { s.skill = 0; }, false, nullptr},
      {"skill 300000000", [](HitSpec& s) { s.skill = 300000000; }, false, nullptr},
      {"target 0", [](HitSpec& s) { s.target = 0; }, false, nullptr},
      {"actor 0", [](HitSpec& s) { s.actor = 0; }, false, nullptr},
      {"hit type past a byte", [](HitSpec& s) { s.hit_type = 256; }, false, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh spec for each case keeps one case's change out of the next.
    HitSpec fields;
    c.change(fields);
    const auto h = parse_hit(hit_payload(fields));
    ASSERT_EQ(h.has_value(), c.accepted) << c.name;
    // Cases with nullptr test acceptance alone; calling an empty std::function would throw.
    if (h && c.check) {
      SCOPED_TRACE(c.name);
      c.check(*h);
    }
  }
  // Any cut of a valid hit before its damage field gives nothing.
  const Bytes full = hit_payload(HitSpec{});
  // The two tail bytes may be missing, so the cuts start one byte deeper. Damage 1234 is the
  // varint D2 09; the longest cut tried ends after D2, whose top bit promises another byte.
  for (size_t n = 0; n + 2 < full.size(); ++n) {
    EXPECT_FALSE(parse_hit(std::span<const uint8_t>(full).first(n))) << n;
  }
}

// --- Periodic

Bytes dot(uint64_t target, uint64_t effect, uint64_t actor, uint64_t raw, uint64_t amount) {
  // The target comes before the actor on the wire, but the actor comes first in Periodic. The 77
  // is read over and appears in no expected event.
  return B{}.varint(target).u8(effect).varint(actor).varint(77).u32(raw).varint(amount);
}

// One slot decoded into again and again, whatever it held, gives what a fresh decode gives.
TEST(ParseInto, AReusedSlotDecodesLikeAFreshOne) {
  auto hit_with = [](std::vector<uint64_t> extra) {
    HitSpec s;
    s.sw = 0x24;
    s.extra = std::move(extra);
    return hit_payload(s);
  };
  // The order is chosen so that leftovers would show: nine extra values are followed by two and
  // then by none, a tick replaces the hit in the slot, and a payload without an event comes
  // between two hits.
  const std::vector<std::pair<uint16_t, Bytes>> frames = {
      {OP_HIT, hit_with({1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {OP_HIT, hit_with({5, 300})},
      {OP_HIT, hit_payload({})},
      {OP_TICK, Bytes(8, 0x11)},
      {OP_HIT, hit_with({1, 2, 3, 4, 5, 6})},
      {OP_HIT, Bytes{1, 2}},  // too short: no event
      {OP_HIT, hit_with({7})},
      {0x0738, Bytes(20, 0)},  // not decoded
  };
  Event slot;
  // The second round starts with a slot that already holds the last hit, so the longest list is
  // also decoded over a short one.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& [op, payload] = frames[i];
      const std::optional<Event> fresh = parse(op, payload);
      ASSERT_EQ(parse_into(op, payload, slot), fresh.has_value());
      // Where nothing is decoded just the return value is checked; what the slot holds then is
      // left open.
      if (fresh) {
        EXPECT_TRUE(slot == *fresh);
      }
    }
  }
}
TEST(ParsePeriodic, Cases) {
  struct Case {
    Bytes p;
    bool ok;
    bool heal;
  };
  // The effect byte decides the kind: 2 and 10 are damage, 1, 9 and 11 are heals, and 3 gives no
  // event. Equal target and actor are accepted for a heal and refused for damage.
  const Case cases[] = {
      {dot(10, 2, 20, 1502000012, 500), true, false},
      {dot(10, 10, 20, 100, 500), true, false},
      {dot(10, 1, 20, 100, 500), true, true},
      {dot(10, 9, 20, 100, 500), true, true},
      {dot(10, 11, 20, 100, 500), true, true},
      {dot(20, 11, 20, 100, 500), true, true},   // a heal on oneself
      {dot(20, 2, 20, 100, 500), false, false},  // damage on oneself
      {dot(10, 3, 20, 100, 500), false, false},
      {dot(10, 2, 20, 100, 0), false, false},
      {dot(10, 2, 20, 100, MAX_DAMAGE + 1), false, false},
      {dot(10, 2, 20, 100, MAX_DAMAGE), true, false},
      {dot(0, 2, 20, 100, 5), false, false},
      {dot(10, 2, 0, 100, 5), false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto e = parse_periodic(cases[i].p);
    ASSERT_EQ(e.has_value(), cases[i].ok) << i;
    if (e) {
      EXPECT_EQ(e->heal, cases[i].heal) << i;
    }
  }
  // The skill is the sent number without its last two decimal digits: 1502000012 / 100 = 15020000.
  const auto e = parse_periodic(dot(10, 2, 20, 1502000012, 500));
  EXPECT_EQ(*e, (Periodic{20, 10, 15020000, 500, false}));
  // An amount of 300 takes two bytes, so the cut leaves an unfinished varint, not a smaller
  // number.
  const Bytes cut = dot(10, 2, 20, 100, 300);
  EXPECT_FALSE(parse_periodic(std::span<const uint8_t>(cut).first(cut.size() - 1)));
}

// --- Spawn, death

Bytes spawn(uint64_t entity, uint64_t flags, uint64_t m1, uint64_t m2, bool with_12 = true) {
  B b;
  b.varint(entity).u16(0xFFFF).varint(1234).u32(2100050).u8(flags).u8(m1).zeros(18);
  // Flag 0x08 announces twelve more bytes. With with_12 false the flag is set but they are not
  // written; the seven bytes that remain after the 18 zeros are too few to skip, so the parser
  // runs out.
  if ((flags & 0x08) && with_12) b.zeros(12);
  return b.u8(m2).varint(90000).varint(100000);
}

TEST(ParseSpawn, Cases) {
  // The flag changes the layout but not the result, so both payloads give the same Spawn. The two
  // marker bytes must be 2 and 1; any other value tried here is refused.
  EXPECT_EQ(parse_spawn(spawn(55, 0, 2, 1)), (Spawn{55, 2100050, 90000, 100000}));
  EXPECT_EQ(parse_spawn(spawn(55, 0x08, 2, 1)), (Spawn{55, 2100050, 90000, 100000}));
  EXPECT_FALSE(parse_spawn(spawn(55, 0x08, 2, 1, false)));  // the 12 bytes are missing
  EXPECT_FALSE(parse_spawn(spawn(55, 0, 3, 1)));
  EXPECT_FALSE(parse_spawn(spawn(55, 0, 2, 0)));
  EXPECT_FALSE(parse_spawn(spawn(0, 0, 2, 1)));
  const Bytes full = spawn(55, 0, 2, 1);
  EXPECT_FALSE(parse_spawn(std::span<const uint8_t>(full).first(full.size() - 1)));
}

TEST(ParseDeath, Cases) {
  EXPECT_EQ(parse_death(B{}.varint(300).varint(0)), Death{300});
  // The second varint must be there and be 0; a 1 or a missing value gives no event.
  EXPECT_FALSE(parse_death(B{}.varint(300).varint(1)));
  EXPECT_FALSE(parse_death(B{}.varint(0).varint(0)));
  EXPECT_FALSE(parse_death(B{}.varint(300)));
}

// --- Player

Bytes player(uint64_t entity, uint64_t flags, const Bytes& name_and_rest) {
  // The bytes after the flags are passed in raw, so a case can leave out the name, cut it short or
  // break its encoding.
  return B{}.varint(entity).u32(0x01020304).u8(flags).raw(name_and_rest);
}

TEST(ParsePlayer, NamesAndServers) {
  struct Case {
    const char* what;
    bool self;
    Bytes p;
    std::optional<PlayerInfo> want;
  };
  // A name that is well-formed UTF-8 but not a valid player name is emptied and the event kept,
  // and its server becomes 0 as well. Broken UTF-8 or a name past the end refuses the whole event.
  // The server is read for the own character alone and must lie from 1000 to 2999; outside that,
  // or when the field is missing or cut, it is 0.
  const Case cases[] = {
      {"own, valid", true, player(7, 1, B{}.name("Ab1").u16(2999)),
       PlayerInfo{7, "Ab1", true, 2999}},
      {"own, 1000", true, player(7, 1, B{}.name("Ab1").u16(1000)),
       PlayerInfo{7, "Ab1", true, 1000}},
      {"own, 3000", true, player(7, 1, B{}.name("Ab1").u16(3000)), PlayerInfo{7, "Ab1", true, 0}},
      {"own, 999", true, player(7, 1, B{}.name("Ab1").u16(999)), PlayerInfo{7, "Ab1", true, 0}},
      {"own, no server field", true, player(7, 1, B{}.name("Ab1")), PlayerInfo{7, "Ab1", true, 0}},
      {"own, half a server field", true, player(7, 1, B{}.name("Ab1").u8(0x10)),
       PlayerInfo{7, "Ab1", true, 0}},
      {"other", false, player(7, 1, B{}.name("Ab1").u16(2000)), PlayerInfo{7, "Ab1", false, 0}},
      {"underscore", true, player(7, 1, B{}.name("Ab_1").u16(2000)), PlayerInfo{7, "", true, 0}},
      {"25 characters", false, player(7, 1, B{}.name(std::string(25, 'x'))),
       PlayerInfo{7, "", false, 0}},
      {"24 characters", false, player(7, 1, B{}.name(std::string(24, 'x'))),
       PlayerInfo{7, std::string(24, 'x'), false, 0}},
      {"Turkish letters", true,
       player(7, 1,
              B{}.name("\xC3\x87"
                       "a\xC4\x9F")
                  .u16(1500)),
       PlayerInfo{7,
                  "\xC3\x87"
                  "a\xC4\x9F",
                  true, 1500}},
      {"empty name with the flag", true, player(7, 1, B{}.u8(0).u16(2000)),
       PlayerInfo{7, "", true, 0}},
      {"no name flag", true, player(7, 0, B{}.u16(2000)), PlayerInfo{7, "", true, 0}},
      {"invalid UTF-8", true, player(7, 1, B{}.u8(2).raw({0xC0, 0x80})), std::nullopt},
      {"name past the end", false, player(7, 1, B{}.u8(10).str("abc")), std::nullopt},
      {"entity 0", true, player(0, 1, B{}.name("Ab1").u16(2000)), std::nullopt},
      {"cut before the flags", true, B{}.varint(7).u32(0), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_player(c.p, c.self), c.want) << c.what;
  }
}

// --- Stats

Bytes rows(std::initializer_list<std::pair<uint16_t, int32_t>> r,
           std::optional<uint64_t> count = {}) {
  B b;
  // A count given by the caller replaces the real one, which makes a list that ends too early:
  // count 2 with one row.
  b.varint(count.value_or(r.size()));
  for (const auto& [id, v] : r) b.u16(id).i32(v);
  return b;
}

TEST(ParseStats, SelfStateAndSheet) {
  const Bytes two = rows({{1, 100}, {40, -5}});
  EXPECT_EQ(parse_self_state(test::cat({B{}.varint(9), two})),
            (SelfHint{9, StatRows{{1, 100}, {40, -5}}}));
  // Broken rows still name the own character.
  EXPECT_EQ(parse_self_state(test::cat({B{}.varint(9), rows({{1, 100}}, 2)})), (SelfHint{9, {}}));
  EXPECT_EQ(parse_self_state(B{}.varint(9)), (SelfHint{9, {}}));
  EXPECT_FALSE(parse_self_state(test::cat({B{}.varint(0), two})));
  EXPECT_FALSE(parse_self_state(Bytes{}));

  // Here the rows are the whole content, so the rules are stricter than for the own state above:
  // the leading number must be 0, and an empty or broken list gives no event.
  EXPECT_EQ(parse_stats(test::cat({B{}.u16(0), two})), (StatSheet{StatRows{{1, 100}, {40, -5}}}));
  EXPECT_FALSE(parse_stats(test::cat({B{}.u16(1), two})));
  EXPECT_FALSE(parse_stats(test::cat({B{}.u16(0), rows({})})));
  EXPECT_FALSE(parse_stats(test::cat({B{}.u16(0), rows({{1, 100}}, 2)})));
}

// --- Buffs

struct BuffSpec {
  // The defaults give a timed buff that is accepted; the cases change one field each. The skill is
  // written just when flag 0x02 is set.
  uint64_t entity = 12, marker = 1, flags = 0, instance = 900, abnormal = 5001;
  int64_t length = 15000, end = 1700000000000;
  uint64_t caster = 34, skill = 11020000;
  size_t tail = 12;
};

Bytes buff(const BuffSpec& s, bool changed) {
  B b;
  b.varint(s.entity);
  // The changed form lacks the marker byte; all other fields are the same in both.
  if (!changed) b.u8(s.marker);
  b.u8(s.flags).varint(s.instance).u32(s.abnormal).i64(s.length).i64(s.end).varint(s.caster);
  b.u8(0);
  if (s.flags & 0x02) b.u32(s.skill);
  return b.u8(0).zeros(s.tail);
}

TEST(ParseBuff, Cases) {
  const auto ok = parse_buff(buff({}, false), false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (BuffApplied{12, 900, 5001, 15000, 1700000000000, 34, std::nullopt, false}));

  BuffSpec with_skill;
  with_skill.flags = 0x02;
  EXPECT_EQ(parse_buff(buff(with_skill, false), false)->skill, 11020000);

  BuffSpec untimed;
  // A length of -1 means no time at all: the end is cleared as well, though the payload still
  // carries a normal one.
  untimed.length = -1;
  const auto u = parse_buff(buff(untimed, false), false);
  ASSERT_TRUE(u);
  EXPECT_FALSE(u->length_ms);
  EXPECT_FALSE(u->end_ms);

  BuffSpec endless;
  // This end value clears the end alone; the length of 15000 stays.
  endless.end = BUFF_NEVER_END;
  const auto n = parse_buff(buff(endless, false), false);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->length_ms, 15000);
  EXPECT_FALSE(n->end_ms);

  // 2B 38 has no marker byte.
  const auto c = parse_buff(buff({}, true), true);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->changed);
  EXPECT_EQ(c->instance, 900);
  // Read as the changed form, the marker is taken for the flags and the flags for the instance, so
  // the later fields no longer line up and the payload is refused.
  EXPECT_FALSE(parse_buff(buff({}, false), true));

  // Exactly twelve bytes must follow the last field, so one fewer and one more are both refused.
  // This is what catches a payload whose fields were read out of step.
  for (size_t tail : {11, 13}) {
    BuffSpec s;
    s.tail = tail;
    EXPECT_FALSE(parse_buff(buff(s, false), false)) << tail;
  }
  BuffSpec bad_marker;
  bad_marker.marker = 0;
  EXPECT_FALSE(parse_buff(buff(bad_marker, false), false));
  BuffSpec nobody;
  nobody.entity = 0;
  EXPECT_FALSE(parse_buff(buff(nobody, false), false));
}

TEST(ParseBuffRemoved, Cases) {
  // Each of the two entries is one byte, the instance and one more byte; just the instances are
  // kept, in the order sent. The varint 5 and eight zeros close the message.
  const Bytes two =
      B{}.varint(12).u8(2).u8(1).varint(900).u8(0).u8(7).varint(901).u8(0).varint(5).zeros(8);
  EXPECT_EQ(parse_buff_removed(two), (BuffRemoved{12, {900, 901}}));
  // With a count of 0 the event is accepted with an empty list, and the closing bytes are not
  // needed.
  EXPECT_EQ(parse_buff_removed(B{}.varint(12).u8(0)), (BuffRemoved{12, {}}));
  // The missing byte is one of the closing zeros: both instances are whole, yet the message is
  // refused.
  EXPECT_FALSE(parse_buff_removed(std::span<const uint8_t>(two).first(two.size() - 1)));
  EXPECT_FALSE(parse_buff_removed(B{}.varint(0).u8(0)));
}

// --- Casts and cooldowns

Bytes cast(uint64_t actor, uint64_t mask, uint64_t tmask, uint64_t cooldown) {
  B b;
  b.varint(actor).u8(mask).u32(11020000).u8(0);
  // The two masks switch optional parts on and off at five places in all, and the cooldown comes
  // last. An optional part that the parser misjudges moves the cooldown and gives a wrong number.
  if (mask & 0x01) b.u8(0xA1);
  b.u8(tmask).varint(4444);
  if (tmask & 0x01) b.u32(0xA2A2A2A2);
  b.zeros(4);
  if (tmask & 0x02) b.zeros(12);
  b.varint(3333).u8(0xA3);
  if (mask & 0x02) b.varint(2222);
  return b.varint(cooldown);
}

TEST(ParseCast, Cases) {
  // All sixteen pairs of masks give payloads of differing layout that must decode to the same
  // Cast.
  for (uint64_t mask = 0; mask < 4; ++mask) {
    for (uint64_t tmask = 0; tmask < 4; ++tmask) {
      EXPECT_EQ(parse_cast(cast(5, mask, tmask, 12000)), (Cast{5, 11020000, 12000}))
          << mask << " " << tmask;
    }
  }
  // With both masks at 3 every optional part is present. The cooldown 12000 takes two bytes, so
  // the cut leaves its varint unfinished.
  const Bytes full = cast(5, 3, 3, 12000);
  EXPECT_FALSE(parse_cast(std::span<const uint8_t>(full).first(full.size() - 1)));
  EXPECT_FALSE(parse_cast(cast(0, 0, 0, 12000)));
}

TEST(ParseCooldownUpdate, Cases) {
  const Bytes two = B{}.u8(2).u32(11020000).varint(1500).u32(11030000).varint(0);
  EXPECT_EQ(parse_cd_update(two), (CooldownUpdate{{{11020000, 1500}, {11030000, 0}}}));
  // An update without items is no event, unlike an empty buff removal.
  EXPECT_FALSE(parse_cd_update(B{}.u8(0)));
  EXPECT_FALSE(parse_cd_update(std::span<const uint8_t>(two).first(two.size() - 1)));
  EXPECT_FALSE(parse_cd_update(Bytes{}));
}

// --- Clock, gauges, kills, maps

TEST(ParseClock, PingAndTick) {
  // The fields take 2 + 8 + 8 = 18 bytes, so 17 are too few. Further bytes are ignored here,
  // whereas a tick must be exactly eight: seven and nine are both refused below.
  const Bytes ping = B{}.u16(0).i64(-5).u64(123456789012);
  EXPECT_EQ(parse_ping(ping), (Ping{-5, 123456789012u}));
  EXPECT_EQ(parse_ping(test::cat({ping, {1, 2}})), (Ping{-5, 123456789012u}));
  EXPECT_FALSE(parse_ping(std::span<const uint8_t>(ping).first(17)));
  EXPECT_FALSE(parse_ping(B{}.u16(1).i64(-5).u64(1)));

  EXPECT_EQ(parse_tick(B{}.u64(0xFFFFFFFFFFFFFFF0)), Tick{0xFFFFFFFFFFFFFFF0});
  EXPECT_FALSE(parse_tick(B{}.u32(1).u16(0).u8(0)));
  EXPECT_FALSE(parse_tick(B{}.u64(1).u8(0)));
}

TEST(ParseGauges, Cases) {
  struct Case {
    const char* what;
    Bytes p;
    std::optional<Gauges> want;
  };
  // Mask bit 1 announces a list of 32-bit values and bit 2 one of 64-bit values, each with its own
  // count; any other bit refuses the message. Gauge 0 is hp and 7 is max_hp. The values of other
  // ids are read over, and when no known id is left there is no event.
  const Case cases[] = {
      {"u32 gauges", B{}.varint(8).u8(1).u8(2).u8(0).u32(500).u8(7).u32(1000),
       Gauges{8, 500, 1000}},
      {"u64 gauges", B{}.varint(8).u8(2).u8(1).u8(7).u64(5000000000), Gauges{8, {}, 5000000000}},
      {"both, last wins", B{}.varint(8).u8(3).u8(1).u8(0).u32(1).u8(1).u8(0).u64(2),
       Gauges{8, 2, {}}},
      {"other ids ignored", B{}.varint(8).u8(1).u8(2).u8(3).u32(9).u8(0).u32(4), Gauges{8, 4, {}}},
      {"only gauge 3", B{}.varint(8).u8(1).u8(1).u8(3).u32(9), std::nullopt},
      {"mask 04", B{}.varint(8).u8(4).u8(1).u8(0).u32(9), std::nullopt},
      {"mask 05", B{}.varint(8).u8(5).u8(1).u8(0).u32(9), std::nullopt},
      {"entity 0", B{}.varint(0).u8(1).u8(1).u8(0).u32(9), std::nullopt},
      {"cut short", B{}.varint(8).u8(1).u8(2).u8(0).u32(500).u8(7).u16(0), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gauges(c.p), c.want) << c.what;
}

TEST(ParseKill, NameAndServerAsSent) {
  // Unlike in the player message, name and server are kept as sent: the underscore stays and
  // server 5 is not set to 0. Invalid UTF-8 is still refused.
  const Bytes p = B{}.varint(44).u32(11020000).varint(7).u16(5).name("Ab_1");
  EXPECT_EQ(parse_kill(p), (Kill{44, 7, 11020000, 5, "Ab_1"}));
  EXPECT_FALSE(parse_kill(B{}.varint(44).u32(1).varint(7).u16(5).u8(2).raw({0xC0, 0x80})));
  EXPECT_FALSE(parse_kill(B{}.varint(0).u32(1).varint(7).u16(5).name("A")));
  EXPECT_FALSE(parse_kill(B{}.varint(44).u32(1).varint(7).u16(5)));
}

TEST(ParseMap, LoadAndZone) {
  // The first number is ignored whatever it holds; the second is the map id and must lie from 1 to
  // 9999999. Bytes after it do no harm, but eight are needed.
  EXPECT_EQ(parse_map_load(B{}.u32(0xFFFFFFFF).u32(1)), MapLoad{1});
  EXPECT_EQ(parse_map_load(B{}.u32(0).u32(9999999).u8(3)), MapLoad{9999999});
  EXPECT_FALSE(parse_map_load(B{}.u32(0).u32(0)));
  EXPECT_FALSE(parse_map_load(B{}.u32(0).u32(10000000)));
  EXPECT_FALSE(parse_map_load(B{}.u32(0).u16(1).u8(0)));

  // Just the first varint counts and must be 0. The single byte 0x80 is an unfinished varint: a
  // failed read also gives 0, so the parser has to look at the bad mark too.
  EXPECT_TRUE(parse_zone(B{}.varint(0).u32(5)));
  EXPECT_FALSE(parse_zone(B{}.varint(1)));
  EXPECT_FALSE(parse_zone(Bytes{}));
  EXPECT_FALSE(parse_zone(Bytes{0x80}));
}

TEST(Parse, DispatchesByOpcode) {
  struct Case {
    uint16_t op;
    Bytes p;
    const char* type;  // nullptr: no event
  };
  // The payloads are the smallest accepted ones, since the field values are tested above and here
  // just the chosen type matters. Forty zero bytes are no boss map because their count reads as 0.
  const Case cases[] = {
      {OP_TICK, B{}.u64(5), "Tick"},
      {OP_GAUGES, B{}.varint(8).u8(1).u8(1).u8(0).u32(9), "Gauges"},
      {OP_MAP_LOAD, B{}.u32(0).u32(5), "MapLoad"},
      {OP_KILL, B{}.varint(44).u32(1).varint(7).u16(5).name("A"), "Kill"},
      {OP_BUFF_ADD, buff({}, false), "BuffApplied"},
      {OP_BUFF_CHANGE, buff({}, true), "BuffApplied"},
      {OP_BUFF_REMOVE, B{}.varint(12).u8(0), "BuffRemoved"},
      {OP_CAST, cast(5, 0, 0, 1), "Cast"},
      {OP_CD_UPDATE, B{}.u8(1).u32(1).varint(1), "CooldownUpdate"},
      {OP_PING, B{}.u16(0).i64(1).u64(2), "Ping"},
      {OP_ZONE, B{}.varint(0), "ZoneChange"},
      {OP_HIT, hit_payload({}), "Hit"},
      {OP_DOT, dot(10, 2, 20, 100, 5), "Periodic"},
      {OP_SPAWN, spawn(55, 0, 2, 1), "Spawn"},
      {OP_DEATH, B{}.varint(3).varint(0), "Death"},
      {OP_SELF, player(7, 1, B{}.name("A").u16(2000)), "PlayerInfo"},
      {OP_PLAYER, player(7, 1, B{}.name("A")), "PlayerInfo"},
      {OP_SELF_STATE, B{}.varint(9), "SelfHint"},
      {OP_STATS, test::cat({B{}.u16(0), rows({{1, 1}})}), "StatSheet"},
      {OP_BOSS_MAP, B{}.zeros(40), nullptr},
      {OP_BOSS_MAP, B{}.u16(0).u32(1010).varint(1).u8(0).varint(101001).u64(0), "BossMap"},
      {0x0538, hit_payload({}), nullptr},  // a hit's bytes under the periodic opcode
      {0x3804, B{}.u64(5), nullptr},       // byte order matters
      {0x1234, B{}.u64(5), nullptr},
  };
  for (const auto& c : cases) {
    const auto e = parse(c.op, c.p);
    if (!c.type) {
      EXPECT_FALSE(e) << std::hex << c.op;
      continue;
    }
    ASSERT_TRUE(e) << std::hex << c.op;
    EXPECT_STREQ(event_type(*e), c.type);
  }
  // Both opcodes lead to the same event type; self_ is what tells the own character from others.
  EXPECT_TRUE(std::get<PlayerInfo>(*parse(OP_SELF, player(7, 1, B{}.name("A").u16(2000)))).self_);
  EXPECT_FALSE(std::get<PlayerInfo>(*parse(OP_PLAYER, player(7, 1, B{}.name("A")))).self_);
}

TEST(ClassOfSkill, ByMillions) {
  // The whole millions pick the class: 13999999 / 1000000 is 13, still Assassin, and 14000001
  // gives 14, Ranger. Only 11 to 18 have a class, so 10999999 and 19000000 fall just outside, and
  // a negative skill is not matched by its absolute value.
  const std::pair<int64_t, const char*> cases[] = {
      {11020000, "Gladiator"}, {12000000, "Templar"},  {13999999, "Assassin"},
      {14000001, "Ranger"},    {15500000, "Sorcerer"}, {16000000, "Spiritmaster"},
      {17020000, "Cleric"},    {18999999, "Chanter"},  {10999999, nullptr},
      {19000000, nullptr},     {0, nullptr},           {-11020000, nullptr},
  };
  for (const auto& [skill, name] : cases) {
    const auto c = class_of_skill(skill);
    if (name) {
      ASSERT_TRUE(c) << skill;
      EXPECT_EQ(class_key(*c), name);
    } else {
      EXPECT_FALSE(c) << skill;
    }
  }
}

}  // namespace
}  // namespace vantrel
