#include "online/party.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/publisher.hpp"
#include "online/http.hpp"
#include "platform/fake/clock.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

using fakes::FakeCharacter;
using fakes::FakePublisher;
namespace fs = std::filesystem;

class PartyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test::make_temp_dir("party");
    // Both fakes' certificates, trusted together.
    std::ofstream(dir / "ca.pem") << test::slurp(pub.search().ca_file())
                                  << test::slurp(pub.detail().ca_file());
    set_ca_bundle((dir / "ca.pem").string());
    settings.root().set("party", Json{{"enabled", true}, {"region", "eu"}});
  }
  void TearDown() override {
    party.reset();
    set_ca_bundle("");
    fs::remove_all(dir);
  }
  PartyInfo& make() {
    party = std::make_unique<PartyInfo>(dir / "partibilgisi.json", settings.section("party"),
                                        LogFn{}, clock,
                                        PartyEndpoints{pub.search_origin(), pub.detail_origin()});
    return *party;
  }
  // get() until the lookup it queued has ended.
  std::optional<PartyMemberInfo> fetched(const std::string& name) {
    party->get(name);
    EXPECT_TRUE(party->wait_idle());
    return party->get(name);
  }

  FakePublisher pub;
  Settings settings;
  std::shared_ptr<FakeClock> clock =
      std::make_shared<FakeClock>(1'700'000'000.0, 1000.0, FakeClock::Sleeps::ADVANCE);
  fs::path dir;
  std::unique_ptr<PartyInfo> party;
};

TEST_F(PartyTest, SearchThenDetailWithTheirQueryKeys) {
  pub.add({"eu", "Ayşe", 2001, "Nezekan", "ab%2Bcd%3D%3D", 45, "Cleric", 123456, 3210, "Asmodian"});
  auto& p = make();
  EXPECT_FALSE(p.get("Ayşe"));
  ASSERT_TRUE(p.wait_idle());
  auto info = p.get("ayşe");  // the key is the name lowered
  ASSERT_TRUE(info);
  EXPECT_EQ(info->data["name"], "Ayşe");
  EXPECT_EQ(info->data["server"], "Nezekan");
  EXPECT_EQ(info->data["server_id"], 2001);
  EXPECT_EQ(info->data["cls"], "Cleric");
  EXPECT_EQ(info->level(), 45);
  EXPECT_EQ(info->cp(), 123456);
  EXPECT_EQ(info->data["ilvl"], 3210);
  EXPECT_EQ(info->data["race"], "Asmodian");
  EXPECT_EQ(info->data["region"], "eu");
  EXPECT_EQ(info->data["ambiguous"], false);

  const auto s = pub.search().requests();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].query, "keyword=Ay%C5%9Fe&page=1&size=20&region=eu&localeInfo=en-US");
  EXPECT_EQ(s[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Vantrel/1.0");
  const auto d = pub.detail().requests();
  ASSERT_EQ(d.size(), 1u);
  // The id's escapes decoded, then encoded again by the query.
  EXPECT_EQ(d[0].query, "characterId=ab%2Bcd%3D%3D&serverId=2001&region=eu&lang=en-US");
  // A pause before the detail and one after the lookup.
  EXPECT_GE(clock->sleeps().size(), 2u);
  EXPECT_DOUBLE_EQ(clock->sleeps()[0], 1.0);

  // The cache file: indentation 1, non-ASCII as it is; a new instance reads it.
  const std::string file = test::slurp(dir / "partibilgisi.json");
  EXPECT_NE(file.find("\n \"ayşe\": {"), std::string::npos) << file;
  party.reset();
  auto& again = make();
  ASSERT_TRUE(again.get("Ayşe"));
  EXPECT_EQ(again.pending(), 0u);
}

TEST_F(PartyTest, ServerFromKillMessagesPicksAmongSameNames) {
  pub.add({"eu", "Twin", 2001, "Nezekan", "a1", 40, "Ranger", 1000});
  pub.add({"eu", "Twin", 2002, "Zikel", "b2", 50, "Templar", 2000});
  pub.add({"eu", "Other", 2001, "Nezekan", "c3", 40, "Ranger", 3000});
  auto& p = make();
  p.note_server("twin", 2002);
  auto chosen = fetched("Twin");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->server(), "Zikel");
  EXPECT_FALSE(chosen->ambiguous());

  // Without a noted server: the first hit, marked ambiguous; a noted server that matches none
  // keeps every hit.
  party.reset();
  fs::remove(dir / "partibilgisi.json");
  auto& q = make();
  auto first = fetched("Twin");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->server(), "Nezekan");
  EXPECT_TRUE(first->ambiguous());
  EXPECT_EQ(*q.lookup("Twin", "eu", 9999)->server(), "Nezekan");
  EXPECT_TRUE(q.lookup("Twin", "eu", 9999)->ambiguous());
}

TEST_F(PartyTest, RegionsInTurnFromTheSettingOn) {
  pub.add({"naw", "Far", 1005, "Lumiel", "f1", 30, "Chanter", 777});
  settings.section("party").set("region", "nae");
  auto& p = make();
  auto info = fetched("Far");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->data["region"], "naw");
  std::vector<std::string> regions;
  for (const auto& r : pub.search().requests()) {
    const size_t at = r.query.find("region=");
    regions.push_back(r.query.substr(at + 7, r.query.find('&', at) - at - 7));
  }
  // The set region first, then the others in their order, stopping at the first hit.
  EXPECT_EQ(regions, (std::vector<std::string>{"nae", "eu", "naw"}));
  (void)p;
}

TEST_F(PartyTest, NegativeAndStaleEntries) {
  auto& p = make();
  // Nobody of that name: a negative entry that holds for 12 hours.
  EXPECT_FALSE(fetched("Nobody"));
  EXPECT_EQ(pub.search().requests().size(), REGIONS.size());
  EXPECT_FALSE(p.get("Nobody"));
  EXPECT_EQ(p.pending(), 0u);
  clock->advance(PARTY_TTL - 60);
  EXPECT_FALSE(p.get("Nobody"));
  EXPECT_EQ(p.pending(), 0u);

  // A stale positive entry still answers and is refreshed once.
  pub.add({"eu", "Known", 2001, "Nezekan", "k1", 40, "Ranger", 5000});
  ASSERT_TRUE(fetched("Known"));
  clock->advance(PARTY_TTL + 1);
  pub.add({"eu", "Known", 2001, "Nezekan", "k1", 41, "Ranger", 6000});
  const size_t before = pub.search().requests().size();
  ASSERT_TRUE(p.get("Known"));
  p.get("Known");
  ASSERT_TRUE(p.wait_idle());
  EXPECT_EQ(pub.search().requests().size(), before + 1);

  // A hit whose detail has no combat power: stored, nothing shown.
  pub.add({"eu", "Nocp", 2001, "Nezekan", "n1", 10, "Ranger", 0});
  EXPECT_FALSE(fetched("Nocp"));
  EXPECT_EQ(p.pending(), 0u);
}

TEST_F(PartyTest, UnnamedPlayersAndTheSwitchOffAskNothing) {
  auto& p = make();
  EXPECT_FALSE(p.get(""));
  EXPECT_FALSE(p.get("Player #1234"));
  EXPECT_FALSE(p.get("Oyuncu #77"));
  settings.section("party").set("enabled", false);
  EXPECT_FALSE(p.get("Someone"));
  EXPECT_EQ(p.pending(), 0u);
  EXPECT_TRUE(pub.search().requests().empty());
}

TEST_F(PartyTest, BrokenCacheFileStartsEmptyAndFailuresAreNegative) {
  std::ofstream(dir / "partibilgisi.json") << "{broken";
  auto& p = make();
  EXPECT_EQ(p.pending(), 0u);
  // The publisher is gone: every search fails, which counts as nothing found.
  std::string search, detail;
  {
    FakePublisher gone;
    search = gone.search_origin();
    detail = gone.detail_origin();
  }
  party = std::make_unique<PartyInfo>(dir / "partibilgisi.json", settings.section("party"), LogFn{},
                                      clock, PartyEndpoints{search, detail});
  EXPECT_FALSE(fetched("Anyone"));
  const Json stored = Json::parse(test::slurp(dir / "partibilgisi.json"));
  EXPECT_TRUE(stored["anyone"]["cp"].is_null());
  EXPECT_TRUE(stored["anyone"]["at"].is_number());
}

}  // namespace
}  // namespace vantrel
