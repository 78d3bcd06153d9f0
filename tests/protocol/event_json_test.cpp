/*
 * Checks the JSON form of events in both directions. Exact text comparisons fix key names, key
 * order and the form of nulls, rows and pairs; a round trip over one sample of each event type
 * shows that nothing is lost; and a list of malformed texts shows what event_from_json refuses. A
 * change to a key or its place breaks the text tests even where the round trip still passes.
 */
#include "protocol/event_json.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "shell/json.hpp"

namespace vantrel {
namespace {

TEST(EventJson, HitKeysInFieldOrder) {
  Hit h;
  h.actor = 1;
  h.target = 2;
  h.skill = 11020000;
  h.damage = 500;
  // The member's trailing underscore is not in its key, which is "double", while the player event
  // below keeps it in "self_".
  h.double_ = true;
  h.power = 4000;
  h.extra = {9, 10};
  h.clean = false;
  // The fraction .25 is exact in binary, so the printed time has no rounding digits.
  EXPECT_EQ(event_to_json(h, 1700000000.25).dump(),
            R"({"t":1700000000.25,"type":"Hit","actor":1,"target":2,"skill":11020000,)"
            R"("damage":500,"crit":false,"back":false,"front":false,"perfect":false,)"
            R"("double":true,"parry":false,"block":false,"power":4000,"extra":[9,10],)"
            R"("clean":false})");
}

TEST(EventJson, OptionalsRowsAndPairs) {
  BuffApplied b;
  b.entity = 5;
  b.instance = 6;
  b.abnormal = 7;
  b.length_ms = 1000;
  // end_ms and skill stay unset and must appear as null, not be left out.
  b.caster = 8;
  EXPECT_EQ(event_to_json(b, 2).dump(),
            R"({"t":2.0,"type":"BuffApplied","entity":5,"instance":6,"abnormal":7,)"
            R"("length_ms":1000,"end_ms":null,"caster":8,"skill":null,"changed":false})");

  // Rows become an object with the ids as text keys. They are given as 40 then 2 and come out as 2
  // then 40, so the input order is not kept.
  const SelfHint s{3, {{40, -5}, {2, 100}}};
  EXPECT_EQ(event_to_json(s, 0).dump(),
            R"({"t":0.0,"type":"SelfHint","entity":3,"rows":{"2":100,"40":-5}})");

  // Cooldowns become an array of pairs, which keeps their order.
  const CooldownUpdate c{{{11020000, 1500}, {11030000, 0}}};
  EXPECT_EQ(event_to_json(c, 0).dump(),
            R"({"t":0.0,"type":"CooldownUpdate","items":[[11020000,1500],[11030000,0]]})");

  EXPECT_EQ(event_to_json(PlayerInfo{1, "Çağ", true, 2001}, 0).dump(),
            R"({"t":0.0,"type":"PlayerInfo","entity":1,"name":"Çağ","self_":true,"server":2001})");
  EXPECT_EQ(event_to_json(ZoneChange{}, 1.5).dump(), R"({"t":1.5,"type":"ZoneChange"})");
}

TEST(EventJson, RoundTripsEveryEvent) {
  const Event samples[] = {
      Hit{1, 2, 11020000, 500, true, true, false, true, false, true, false, 4000, {1, -2}, false},
      Periodic{1, 2, 15020000, 300, true},
      Spawn{7, 2100050, 90000, 100000},
      Death{7},
      PlayerInfo{7, "Ab1", false, 0},
      SelfHint{9, {}},
      StatSheet{{{1, 100}, {40, -5}}},
      ZoneChange{},
      BuffApplied{12, 900, 5001, 15000, std::nullopt, 34, 11020000, true},
      BuffRemoved{12, {900, 901}},
      Cast{5, 11020000, 12000},
      CooldownUpdate{{{1, 2}}},
      Ping{-5, std::numeric_limits<uint64_t>::max()},
      Tick{123456789012},
      Gauges{8, std::nullopt, 1000},
      Kill{44, 7, 11020000, 5, "Ab_1"},
      MapLoad{9999999},
      BossMap{1010, 0, {{101001, true, 1768075000000}, {111024, false, 0}}},
  };
  // A new event type without a sample stops the build here. The check compares counts, so a second
  // sample of one type would break it too.
  static_assert(std::size(samples) == std::variant_size_v<Event>);
  for (const auto& e : samples) {
    // Going through text, not just the Json object, also tests the printed numbers, such as the
    // largest 64-bit value in Ping.
    const Json j = Json::parse(event_to_json(e, 12.5).dump());
    const auto back = event_from_json(j);
    ASSERT_TRUE(back) << j.dump();
    EXPECT_EQ(*back, e) << j.dump();
  }
}

TEST(EventJson, RejectsWhatIsNotAnEvent) {
  // Types are strict: 7.5 and "7" are no entity, 1 is no bool, and 18446744073709551615 is past
  // the signed 64-bit range. One bad element, as in [1,"2"], refuses the whole event, and a boss
  // must be an object with all its fields.
  const char* texts[] = {
      R"([1,2])",
      R"({"t":1})",
      R"({"t":1,"type":"Bogus"})",
      R"({"t":1,"type":7})",
      R"({"t":1,"type":"Death"})",
      R"({"t":1,"type":"Death","entity":"7"})",
      R"({"t":1,"type":"Death","entity":7.5})",
      R"({"t":1,"type":"Death","entity":18446744073709551615})",
      R"({"t":1,"type":"Tick","server_ms":-1})",
      R"({"t":1,"type":"Periodic","actor":1,"target":2,"skill":3,"amount":4,"heal":1})",
      R"({"t":1,"type":"SelfHint","entity":1,"rows":{"x":1}})",
      R"({"t":1,"type":"SelfHint","entity":1,"rows":[1]})",
      R"({"t":1,"type":"CooldownUpdate","items":[[1]]})",
      R"({"t":1,"type":"BuffRemoved","entity":1,"instances":[1,"2"]})",
      R"({"t":1,"type":"Gauges","entity":1,"hp":"5","max_hp":null})",
      R"({"t":1,"type":"BossMap","map_id":1,"header":0,"bosses":[{"world_id":1,"up":true}]})",
      R"({"t":1,"type":"BossMap","map_id":1,"header":0,"bosses":[[1,true,0]]})",
  };
  for (const char* t : texts) EXPECT_FALSE(event_from_json(Json::parse(t))) << t;
  // The time is not needed to read an event back, so a text without "t" is accepted.
  EXPECT_TRUE(event_from_json(Json::parse(R"({"type":"Death","entity":7})")));
}

}  // namespace
}  // namespace vantrel
