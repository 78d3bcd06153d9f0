/*
 * Checks how a finished fight becomes the row sent to the ranking, without an account or a
 * network: fight_payload is called directly on snapshots from boss_fight. It returns either a
 * complete row or nothing, so one test covers the conditions for getting a row and the other its
 * keys, rounding and times.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/account.hpp"
#include "online/account_fight.hpp"

namespace vantrel {
namespace {

using test::boss_fight;

TEST(AccountRow, OnlyKilledBossFightsOfTwentySecondsWithAKnownCharacter) {
  struct Case {
    const char* what;
    FightSnapshot snap;
    int64_t server;
    std::string character;
    bool sent;
  };
  FightSnapshot not_killed = boss_fight(30, 1000);
  not_killed.killed = false;
  FightSnapshot no_npc = boss_fight(30, 1000);
  no_npc.npc.reset();
  FightSnapshot npc_zero = boss_fight(30, 1000);
  npc_zero.npc = 0;
  // The first case passes and shows that 20 s itself is enough. The later ones spoil one condition
  // at a time, so a wrong result points to that condition.
  const Case cases[] = {
      {"exactly 20 s", boss_fight(20.0, 1000), 2001, "Kılıççı", true},
      {"19.9 s", boss_fight(19.9, 1000), 2001, "Kılıççı", false},
      {"class ?", boss_fight(30, 1000, "?"), 2001, "Kılıççı", false},
      {"class empty", boss_fight(30, 1000, ""), 2001, "Kılıççı", false},
      {"server unknown", boss_fight(30, 1000), 0, "Kılıççı", false},
      {"no character", boss_fight(30, 1000), 2001, "", false},
      {"not killed", not_killed, 2001, "Kılıççı", false},
      {"no npc", no_npc, 2001, "Kılıççı", false},
      {"npc 0", npc_zero, 2001, "Kılıççı", false},
  };
  for (const Case& c : cases) {
    auto row = Account::fight_payload(c.snap, c.snap.mine(), c.server, c.character,
                                      static_cast<int64_t>(c.snap.rows.size()));
    EXPECT_EQ(row.has_value(), c.sent) << c.what;
  }
  FightSnapshot s = boss_fight(30, 1000);
  // A fight in which the player has no row of their own gives nothing.
  EXPECT_FALSE(Account::fight_payload(s, nullptr, 2001, "Kılıççı", 2));
}

TEST(AccountRow, KeysRoundingAndTimes) {
  struct Case {
    double dps, duration;
    int64_t dps_sent;
    double duration_sent;
  };
  // Halves go to the even neighbour: 812.5 becomes 812, 813.5 becomes 814. The duration follows
  // the same rule in tenths: 63.25 is 632.5 tenths and becomes 63.2, 45.35 is 453.5 and becomes
  // 45.4.
  const Case cases[] = {{812.5, 63.25, 812, 63.2},
                        {813.5, 20.0, 814, 20.0},
                        {999.49, 45.35, 999, 45.4},
                        {0.5, 30.05, 0, 30.0}};
  for (const Case& c : cases) {
    FightSnapshot s = boss_fight(c.duration, c.dps);
    auto row = Account::fight_payload(s, s.mine(), 2001, "Kılıççı", 2);
    ASSERT_TRUE(row);
    std::vector<std::string> keys;
    for (auto& [k, v] : row->items()) keys.push_back(k);
    // The order counts too, not just the set of keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "char", "cls", "boss", "dps", "damage",
                                              "duration", "killed", "party", "at", "version"}));
    EXPECT_EQ((*row)["dps"], c.dps_sent) << c.dps;
    EXPECT_DOUBLE_EQ((*row)["duration"].get<double>(), c.duration_sent) << c.duration;
    EXPECT_EQ((*row)["server"], 2001);
    EXPECT_EQ((*row)["char"], "Kılıççı");
    EXPECT_EQ((*row)["cls"], "Gladiator");
    EXPECT_EQ((*row)["boss"], 2400012);
    EXPECT_EQ((*row)["damage"], 123456);
    EXPECT_EQ((*row)["killed"], true);
    EXPECT_EQ((*row)["party"], 2);
    // The end of the fight in whole seconds, cut rather than rounded and taken from the exact
    // duration: .4 + 63.25 = 63.65 gives 63.
    EXPECT_EQ((*row)["at"], static_cast<int64_t>(1700000000.4 + c.duration));
    EXPECT_EQ((*row)["version"], "1.4.0");
  }
}

}  // namespace
}  // namespace vantrel
