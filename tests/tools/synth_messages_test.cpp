// The synthesizer's encoders against the real decoders: every layout and optional block must
// decode to exactly the event the encoder promises, and every decoy to nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/game.hpp"
#include "synth/messages.hpp"
#include "synth/script.hpp"

namespace vantrel::synth {
namespace {

// Checks the message encoders against the real parse function, one message at a time. An encoder
// returns a Message holding opcode, payload and the event it expects a decoder to produce, or no
// event if the payload should be refused. The case tables add an independent verdict, so encoder
// and decoder cannot agree on a wrong answer about acceptance unnoticed. The last tests take
// messages from a Script instead, first decoys that must all be refused and then long fights in
// which every message must decode.
struct Case {
  std::string name;
  Message m;
  bool decodes;
};

// A hit that is accepted as it stands, with no flags or extras set. The tables below change single
// properties of it, so a refusal can be traced to the one that was changed.
Hit base_hit() {
  Hit h;
  h.actor = 48213;
  h.target = 712004;
  h.skill = 14030001;
  h.damage = 23817;
  h.power = 41000;
  return h;
}

std::vector<Case> hit_cases() {
  std::vector<Case> out;
  // Every switch-word layout: flags block (k & 2), 4-byte block (k & 1), the byte of
  // (sw & 0x1F) = 20, the extra list (sw & 0x20), wide switch words.
  for (uint64_t sw :
       {0x04, 0x05, 0x06, 0x07, 0x14, 0x24, 0x25, 0x26, 0x27, 0x34, 0x36, 0x84, 0x106, 0x3F4}) {
    // The same full hit goes into every layout, including those with no room for its flags or
    // list. The encoder leaves out of its event what the layout cannot carry: 0x04 has neither
    // block nor list, while 0x26 has both.
    Hit h = base_hit();
    h.crit = true;
    h.back = true;
    h.perfect = true;
    h.double_ = true;
    h.extra = {5, 300, 70000};
    HitWire w;
    w.sw = sw;
    w.seq = 200;
    w.ignored1 = 99999;
    // Matters only where the low five bits are 20, which holds for 0x14, 0x34 and 0x3F4.
    w.byte20 = 0x7F;
    out.push_back({"hit sw " + std::to_string(sw), hit(h, w), true});
  }
  struct Flag {
    const char* name;
    void (*set)(Hit&);
  };
  const Flag flags[] = {
      {"block", [](Hit& h) { h.block = true; }},     {"parry", [](Hit& h) { h.parry = true; }},
      {"perfect", [](Hit& h) { h.perfect = true; }}, {"double", [](Hit& h) { h.double_ = true; }},
      {"back", [](Hit& h) { h.back = true; }},       {"front", [](Hit& h) { h.front = true; }}};
  for (const auto& f : flags) {
    Hit h = base_hit();
    f.set(h);
    HitWire w;
    // 0x06 is 4 + 2, and the 2 adds the flags block. Without it the encoder would drop the flag
    // under test and the case would prove nothing.
    w.sw = 0x06;
    out.push_back({std::string("hit flag ") + f.name, hit(h, w), true});
  }
  const std::pair<const char*, HitWire::End> ends[] = {{"clean", HitWire::End::CLEAN},
                                                       {"short", HitWire::End::SHORT},
                                                       {"wrong byte", HitWire::End::WRONG_BYTE},
                                                       {"big seq", HitWire::End::BIG_SEQ}};
  for (const auto& [name, end] : ends) {
    // The values 0, 7 and 255 are the bottom, the middle and the top of one byte. For BIG_SEQ 256
    // is added, giving 256, 263 and 511, so none of them fits in a byte. A hit is expected to
    // decode with each kind of ending.
    for (uint32_t seq : {0u, 7u, 255u}) {
      HitWire w;
      w.end = end;
      w.seq = end == HitWire::End::BIG_SEQ ? 256 + seq : seq;
      out.push_back(
          {std::string("hit end ") + name + " " + std::to_string(seq), hit(base_hit(), w), true});
    }
  }
  {
    HitWire w;
    w.trailer = {0x11, 0x22};
    out.push_back({"hit clean with trailer", hit(base_hit(), w), true});
    // The same HitWire serves both cases, so the trailer is removed to leave the wide varint as
    // the only change.
    w.trailer.clear();
    w.ignored1 = 3;
    // The value 3 fits in one varint byte. A width of 4 makes the encoder spread it over four, and
    // the decoder must still find the fields after it.
    w.ignored1_width = 4;
    out.push_back({"hit wide ignored varint", hit(base_hit(), w), true});
  }
  // The acceptance limits, both sides.
  struct Limit {
    const char* name;
    void (*set)(Hit&);
    bool ok;
  };
  // Each bound is tried at the last accepted value and one step past it, such as power 1000 and
  // 999. Damage and skill must also be above 0.
  const Limit limits[] = {
      {"damage max", [](Hit& h) { h.damage = MAX_DAMAGE; }, true},
      {"damage over", [](Hit& h) { h.damage = MAX_DAMAGE + 1; }, false},
      {"damage 0", [](Hit& h) { h.damage = 0; }, false},
      {"power 1000", [](Hit& h) { h.power = 1000; }, true},
      {"power 999", [](Hit& h) { h.power = 999; }, false},
      {"power 200000", [](Hit& h) { h.power = 200000; }, true},
      {"power 200001", [](Hit& h) { h.power = 200001; }, false},
      {"skill 299999999", [](Hit& h) { h.skill = 299999999; }, true},
      {"skill 300000000", [](Hit& h) { h.skill = 300000000; }, false},
      {"skill 0", [](Hit& h) { h.skill = 0; }, false},
  };
  for (const auto& l : limits) {
    Hit h = base_hit();
    l.set(h);
    out.push_back({std::string("hit ") + l.name, hit(h, {}), l.ok});
  }
  HitWire no4;
  // 0x03 has both optional blocks but not bit 4, which every accepted switch word above contains,
  // so the hit must be refused.
  no4.sw = 0x03;
  out.push_back({"hit without bit 4", hit(base_hit(), no4), false});
  return out;
}

std::vector<Case> other_cases() {
  std::vector<Case> out;
  // Five effects with three remainders give 15 accepted cases. The heal flag passed in is false
  // throughout, as the encoder derives it from the effect.
  for (uint8_t effect : {1, 2, 9, 10, 11})
    for (uint32_t rem : {0u, 12u, 99u})
      out.push_back({"periodic effect " + std::to_string(effect) + " rem " + std::to_string(rem),
                     periodic({48213, 712004, 15050001, 3120, false}, effect, rem), true});
  // Actor and target are the same here. Effect 1 is accepted on oneself and effect 2 is not, while
  // effect 3 is refused even on another target.
  out.push_back({"periodic heal on self", periodic({48213, 48213, 17020000, 900}, 1), true});
  out.push_back({"periodic dot on self", periodic({48213, 48213, 15050000, 900}, 2), false});
  out.push_back({"periodic effect 3", periodic({48213, 712004, 15050000, 900}, 3), false});

  out.push_back({"spawn", spawn({712004, 2200003, 420000, 420000}), true});
  out.push_back({"spawn flags 8", spawn({712004, 2900002, 5000000, 6000000}, 0x08), true});
  out.push_back({"spawn wrong marker", spawn({712004, 2200003, 1, 1}, 0, 3), false});
  out.push_back({"death", death(712004), true});
  out.push_back({"death nonzero tail", death(712004, 1), false});

  // Every player row expects an event, even with an odd name or server number. What such a value
  // does to the event is checked by comparing the whole event, and the values on either side of
  // 3000 and of 24 characters probe where the treatment may change.
  out.push_back({"own player", player(48213, "Ayşe", true, 1003), true});
  out.push_back({"own player server 2999", player(48213, "Kaan", true, 2999), true});
  out.push_back({"own player server 3000", player(48213, "Kaan", true, 3000), true});
  out.push_back({"own player server 999", player(48213, "Kaan", true, 999), true});
  out.push_back({"own player no server", player(48213, "Kaan", true, std::nullopt), true});
  out.push_back({"own player bad name", player(48213, "Ab_1", true, 1003), true});
  out.push_back({"other player", player(51022, "별빛", false, std::nullopt, 0x03), true});
  out.push_back({"other player Ab1", player(51022, "Ab1", false, std::nullopt), true});
  out.push_back({"other player 25 chars", player(51022, std::string(25, 'a'), false, {}), true});
  out.push_back({"other player 24 chars", player(51022, std::string(24, 'z'), false, {}), true});
  out.push_back({"player without name", player(51022, "Mira", false, {}, 0x02), true});
  out.push_back({"player empty name", player(51022, "", false, {}), true});

  // Includes a negative value and one close to the top of the signed 32-bit range, so sign and
  // width are both tested.
  const StatRows rows{{1, 512}, {17, -3}, {40, 2000000000}};
  out.push_back({"self state", self_state(48213, rows), true});
  out.push_back({"self state broken rows", self_state(48213, rows, true), true});
  // A self state without rows still decodes, whereas a stat sheet without rows is refused below.
  out.push_back({"self state no rows", self_state(48213, {}), true});
  out.push_back({"stat sheet", stat_sheet(rows), true});
  out.push_back({"stat sheet lead 1", stat_sheet(rows, 1), false});
  out.push_back({"stat sheet empty", stat_sheet({}), false});

  // The complete form, with length, end time and skill all present. The variants are copies with
  // one aspect changed.
  BuffApplied b{48213, 30001, 1000004, 30000, 1510000000, 51022, 18020000, false};
  out.push_back({"buff add with skill", buff(b), true});
  BuffApplied c = b;
  c.changed = true;
  c.skill.reset();
  out.push_back({"buff change", buff(c), true});
  BuffApplied never = b;
  never.end_ms = BUFF_NEVER_END;
  out.push_back({"buff never ends", buff(never), true});
  BuffApplied untimed = b;
  untimed.length_ms.reset();
  untimed.end_ms.reset();
  BuffWire neg;
  // With length and end both absent, these raw numbers go on the wire in their place. The decoder
  // must report no time and not pass them on.
  neg.untimed = -7;
  neg.untimed_end = 123;
  out.push_back({"buff untimed", buff(untimed, neg), true});
  BuffWire tail13;
  tail13.tail.assign(13, 0);
  out.push_back({"buff 13-byte tail", buff(b, tail13), false});
  BuffWire marker0;
  marker0.marker = 0;
  out.push_back({"buff add marker 0", buff(b, marker0), false});

  // Three buffs with three matching bytes. The empty removal after it is also accepted, unlike an
  // empty cooldown list.
  out.push_back({"buff removed", buff_removed(48213, {30001, 30002, 30003}, {1, 7, 0x0F}), true});
  out.push_back({"buff removed none", buff_removed(48213, {}, {}), true});
  // Runs through all 16 combinations of the two masks, as each may add optional fields and shift
  // what follows.
  for (uint8_t mask = 0; mask < 4; ++mask)
    for (uint8_t tmask = 0; tmask < 4; ++tmask)
      out.push_back({"cast " + std::to_string(mask) + "/" + std::to_string(tmask),
                     cast({48213, 15030000, 12000}, mask, tmask), true});
  out.push_back({"cooldowns", cd_update({{15030000, 2500}, {15040001, 0}}), true});
  out.push_back({"cooldowns empty", cd_update({}), false});
  out.push_back({"ping", ping(-123456789, 1510000123), true});
  // Extra data after a ping is accepted, but a lead value of 1 is refused.
  out.push_back({"ping longer", ping(5, 6, 0, 7), true});
  out.push_back({"ping wrong lead", ping(5, 6, 1), false});
  out.push_back({"tick", tick(1510000123), true});
  out.push_back({"tick 7 bytes", tick(1, 7), false});
  out.push_back({"gauges narrow", gauges(712004, {{0, 4000}, {7, 9000}}, {}), true});
  // 5000000000 does not fit in 32 bits, so a decoder that cut the wide form short would be caught.
  out.push_back({"gauges wide", gauges(712004, {}, {{0, 5000000000}, {3, 1}}), true});
  // Gauge 0 appears in both lists with different values. The later, wide one must win, so the
  // event has 3999 and not 4000.
  out.push_back(
      {"gauges both, last wins", gauges(712004, {{0, 4000}}, {{0, 3999}, {7, 9000}}), true});
  // Gauge 0 is required: a message with only gauge 3 is refused even though it is well formed.
  out.push_back({"gauges no hp", gauges(712004, {{3, 4000}}, {}), false});
  out.push_back({"gauges mask 4", gauges(712004, {{0, 4000}}, {}, 0x04), false});
  out.push_back({"kill", kill({712004, 48213, 11020000, 1004, "Doruk"}), true});
  out.push_back({"kill odd name", kill({712004, 48213, 11020000, 7, "a b_c"}), true});
  out.push_back({"map load", map_load(600110, 77), true});
  // Together with the next case this brackets the accepted map numbers: 0 and 10000000 are both
  // refused, 600110 is accepted.
  out.push_back({"map load 0", map_load(0), false});
  out.push_back({"map load 10000000", map_load(10000000), false});
  out.push_back({"zone change", zone_change(), true});
  out.push_back({"zone change other entity", zone_change(3), false});

  // Mixes entries with a time and entries whose time is 0, all of them accepted. The refused
  // variants further down each spoil one thing in a copy of this map.
  const BossMap bm{1010,
                   0,
                   {{101001, true, 1768075000000},
                    {101002, false, 0},
                    {111024, false, 2200000000000},
                    {2001, true, 0}}};
  out.push_back({"boss map", boss_map(bm), true});
  BossMapWire spare;
  spare.spare = {0, 1, 3};
  spare.trailer = {9, 9};
  // Gives the bytes differing values, 0, 37, 74 and so on. The cast keeps the low eight bits, so
  // an index of 7 would give 259 - 256 = 3.
  for (size_t i = 0; i < spare.up_bytes.size(); ++i) spare.up_bytes[i] = uint8_t(i * 37);
  out.push_back({"boss map spare bytes", boss_map(bm, spare), true});
  BossMap header1 = bm;
  header1.header = 1;
  header1.map_id = 0xFFFFFFFF;
  out.push_back({"boss map header 1", boss_map(header1), true});
  BossMap low_time = bm;
  // One millisecond below 1700000000000 is refused, although a time of 0 is accepted in the
  // entries above.
  low_time.bosses[2].time_ms = 1699999999999;
  out.push_back({"boss map time below range", boss_map(low_time), false});
  BossMap low_id = bm;
  low_id.bosses[1].world_id = 999;
  out.push_back({"boss map next world id 999", boss_map(low_id), false});
  BossMapWire short_count;
  // The message announces five bosses but carries four, so the decoder must refuse it and not read
  // past the end.
  short_count.count = 5;
  out.push_back({"boss map counts one more", boss_map(bm, short_count), false});
  out.push_back({"boss map empty", boss_map({1010, 0, {}}), false});
  return out;
}

// Compares in two steps: the table's verdict with the encoder's, then the encoder's event with the
// decoder's. A failed ASSERT leaves only this helper, so the calling loop still goes on to the
// next case.
void expect_round_trip(const Case& c) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(c.m.event.has_value(), c.decodes) << "encoder's own verdict";
  const auto got = parse(c.m.opcode, c.m.payload);
  // Has to stop on a mismatch, because the comparison below dereferences both optionals.
  ASSERT_EQ(got.has_value(), c.m.event.has_value());
  if (got) {
    EXPECT_TRUE(*got == *c.m.event) << event_type(*got);
  }
}

TEST(SynthMessages, HitLayoutsRoundTrip) {
  for (const auto& c : hit_cases()) expect_round_trip(c);
}

TEST(SynthMessages, OtherMessagesRoundTrip) {
  for (const auto& c : other_cases()) expect_round_trip(c);
}

// The event in a Message describes what the payload can carry, not what was passed in. If it kept
// the input unchanged, a correct decoder would fail the round trip for every layout without room
// for some field.
TEST(SynthMessages, EncoderNormalisesWhatTheLayoutCannotCarry) {
  Hit h = base_hit();
  h.back = true;
  h.extra = {1, 2};
  const auto m = hit(h, {});  // sw 0x04: no flags block, no extra list
  const auto& e = std::get<Hit>(*m.event);
  EXPECT_FALSE(e.back);
  EXPECT_TRUE(e.extra.empty());
  EXPECT_TRUE(e.clean);
  // The heal flag is not given, yet effect 9 must turn it on in the event.
  const auto p = periodic({1, 2, 15050000, 10}, 9, 12);
  EXPECT_TRUE(std::get<Periodic>(*p.event).heal);
}

TEST(SynthMessages, DecoysFailTheDecoders) {
  Rng r(7);
  Script s(r, 0);
  const auto ps = make_players(r, {11, 17});
  s.decoys(0, MS, ps, 700001);
  const auto items = s.take();
  // Guards against an empty or shortened script, for which the loop below would pass without
  // testing much.
  ASSERT_GE(items.size(), 25u);
  for (const auto& it : items) {
    // Both sides must agree that a decoy is nothing: the encoder promises no event and the decoder
    // returns none.
    EXPECT_FALSE(it.m.event.has_value());
    EXPECT_FALSE(parse(it.m.opcode, it.m.payload).has_value()) << std::hex << it.m.opcode;
  }
}

// Thousands of messages with random layouts, as the scenarios write them.
TEST(SynthMessages, ScriptedFightRoundTrips) {
  for (uint64_t seed : {1, 2, 3}) {
    Rng r(seed);
    const auto ps = make_players(r, {11, 12, 13, 14, 15, 16, 17, 18});
    Script s(r, 0);
    // Entering, fighting and the clock all add to one script, and take hands over the combined
    // messages once all three are done.
    s.enter(0, 600110, ps);
    s.fight(SEC, {800123, 2900003, 3000000, true}, ps, {90 * SEC, 40 * SEC, 0.3});
    s.clock(0, 92 * SEC);
    const auto items = s.take();
    ASSERT_GT(items.size(), 2000u);
    size_t events = 0;
    for (const auto& it : items) {
      const auto got = parse(it.m.opcode, it.m.payload);
      // Asserts here end the whole test, so one broken layout does not report thousands of
      // failures.
      ASSERT_EQ(got.has_value(), it.m.event.has_value()) << std::hex << it.m.opcode;
      if (!got) continue;
      ++events;
      ASSERT_TRUE(*got == *it.m.event) << event_type(*got);
    }
    // The script contains no decoys, so every message must have produced an event. A message
    // skipped by the continue above makes this count fall short.
    EXPECT_EQ(events, items.size());
  }
}

}  // namespace
}  // namespace vantrel::synth
