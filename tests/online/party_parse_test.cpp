/*
 * Covers the parsing half of the party lookup without any network: clean_name strips markup from
 * names, parse_search_hits keeps the hits that match the wanted name, and build_entry merges a hit
 * with its detail reply.
 */
#include <gtest/gtest.h>

#include "online/party.hpp"

namespace vantrel {
namespace {

TEST(PartyParse, TaggedNamesMatchThePlainName) {
  EXPECT_EQ(clean_name("<strong>Ay</strong>se "), "Ayse");
  EXPECT_EQ(clean_name(" <b class=\"x\">Kılıç</b><i>çı</i>"), "Kılıççı");
  // A lone "<" that opens no tag is kept.
  EXPECT_EQ(clean_name("a < b"), "a < b");
  const auto hits = parse_search_hits(
      R"({"list":[{"name":"<em>Ayse</em>","serverId":"1011"},{"name":"<em>Ayse</em>l"},
                  {"name":"AYSE","serverId":2002.0},{"name":5},"junk"]})",
      "ayse");
  // Of five items two survive: "Ayse" and "AYSE" equal the wanted name once tags and case are
  // ignored. "Aysel" is a longer name, and the number and the bare string hold no name. Server ids
  // are accepted as the string "1011" or the number 2002.0.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].server_id, 1011);
  EXPECT_EQ(hits[1].server_id, 2002);
  EXPECT_TRUE(parse_search_hits("not json", "x").empty());
  EXPECT_TRUE(parse_search_hits(R"({"list":{}})", "x").empty());
}

TEST(PartyParse, EntryFromProfileElseFromTheHit) {
  const SearchHit hit{Json::parse(R"({"name":"<b>Ayse</b>","serverId":2001,"serverName":"Hit",
                                      "level":44})"),
                      2001};
  PartyMemberInfo full = build_entry(
      hit, R"({"profile":{"characterName":"Ayse","serverName":"Prof","characterLevel":45,
                "combatPower":99.5,"className":"Cleric"},
               "stat":{"statList":[{"type":"Attack","value":1},{"type":"ItemLevel","value":300},
                                   {"type":"ItemLevel","value":301}]}})",
      "eu", false, 12.5);
  EXPECT_EQ(full.server(), "Prof");
  EXPECT_EQ(full.level(), 45);
  EXPECT_EQ(full.cp(), 99.5);
  // With two ItemLevel entries, the first one wins.
  EXPECT_EQ(full.data["ilvl"], 300);
  EXPECT_EQ(full.at(), 12.5);
  // No detail: the hit's own name, server and level; nothing to show.
  PartyMemberInfo bare = build_entry(hit, "<html>", "as", true, 1);
  EXPECT_EQ(bare.data["name"], "Ayse");
  EXPECT_EQ(bare.server(), "Hit");
  EXPECT_EQ(bare.level(), 44);
  EXPECT_FALSE(bare.cp());
  EXPECT_TRUE(bare.data["cls"].is_null());
  EXPECT_TRUE(bare.data["ilvl"].is_null());
  EXPECT_TRUE(bare.ambiguous());
  // A profile that has the server key but null keeps it null rather than taking the hit's.
  PartyMemberInfo nulled = build_entry(hit, R"({"profile":{"serverName":null}})", "eu", false, 1);
  // So the fallback depends on the key being absent, not on its value being empty.
  EXPECT_FALSE(nulled.server());
}

}  // namespace
}  // namespace vantrel
