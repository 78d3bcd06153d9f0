/*
 * Checks the log of boss skills and the warning rules attached to them, mostly by comparing
 * answers in memory with the JSON file on disk. Casts enter either through a meter, which maps an
 * entity to its NPC, or directly by NPC number. Cast times drive the repeat limit of the rules,
 * while the fake clock decides when counts are written, so the two can be moved independently.
 * Some changes are only in memory until a later save or flush().
 */
#include "trackers/mechanics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "combat/gamedata.hpp"
#include "combat/meter.hpp"
#include "platform/fake/clock.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr int64_t VORATH = 2900001;  // a boss in the sample data
constexpr int64_t QUEEN = 2900002;
constexpr int64_t BOAR = 2200001;  // a plain NPC
constexpr int64_t SLAM = 29000013, ROAR = 29000014;

class MechanicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Boss names such as "Vorath the Ironclad" come from this data. The setting outlives a test,
    // so TearDown clears it.
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    dir_ = test::make_temp_dir("mechanics");
    path_ = dir_ / MECHANICS_FILE;
    clock_ = std::make_shared<FakeClock>(1'800'000'000.0);
  }
  void TearDown() override {
    set_data_dir(std::nullopt);
    fs::remove_all(dir_);
  }
  // Reads the disk afresh on each call and so shows what has been saved, not what the object
  // holds.
  Json file() { return Json::parse(test::slurp(path_)); }

  fs::path dir_, path_;
  std::shared_ptr<FakeClock> clock_;
};

TEST_F(MechanicsTest, OnlyBossCastsAreCountedThroughTheMeter) {
  Mechanics m(path_, clock_);
  Meter meter;
  // The cast handler gets only the entity number 501; this spawn is what lets the meter link it to
  // VORATH.
  meter.on_event(Spawn{501, VORATH, 100, 100}, 10.0);
  meter.on_event(Spawn{502, BOAR, 100, 100}, 10.0);
  // The cast is counted although no rule returns a text. Its time of 11.4 is saved as the whole
  // second 11.
  EXPECT_EQ(m.on_cast(501, SLAM, 11.4, meter), std::nullopt);  // no rule yet
  EXPECT_EQ(m.on_cast(502, 22000011, 11.5, meter), std::nullopt);
  EXPECT_EQ(m.on_cast(777, 11010000, 11.6, meter), std::nullopt);  // a player, unknown here
  EXPECT_EQ(m.bosses(), (std::vector<MechBoss>{{VORATH, "Vorath the Ironclad", 1}}));
  // The first change after a quiet spell is on disk at once; a skill without a name in the data
  // is kept under "Skill <code>".
  EXPECT_EQ(file()["seen"][std::to_string(VORATH)][std::to_string(SLAM)],
            (Json{{"name", "Skill 29000013"}, {"count", 1}, {"last", 11}}));
  // The names sit under "_names" next to the NPC numbers in the same object, so code that goes
  // through "seen" must not take that key for an NPC.
  EXPECT_EQ(file()["seen"]["_names"], (Json{{std::to_string(VORATH), "Vorath the Ironclad"}}));
  EXPECT_FALSE(file()["seen"].contains(std::to_string(BOAR)));
}

TEST_F(MechanicsTest, RuleFiresAtMostOncePerDebounce) {
  Mechanics m(path_, clock_);
  m.on_boss_cast(VORATH, SLAM, 100.0);
  m.set_rule(VORATH, SLAM, "Kaç!");
  m.set_rule(VORATH, ROAR, "Dağıl!");
  struct Step {
    int64_t skill;
    double ts;
    std::optional<std::string> want;
  };
  // A rule may fire again 2.5 s after it last fired. SLAM at 202.0 is suppressed and does not
  // restart the wait, so 202.5 fires. ROAR has its own wait: it fires at 202.1, is quiet at 203.0
  // and fires again at 204.6.
  const std::vector<Step> steps = {
      {SLAM, 200.0, "Kaç!"}, {SLAM, 202.0, std::nullopt}, {ROAR, 202.1, "Dağıl!"},
      {SLAM, 202.5, "Kaç!"}, {ROAR, 203.0, std::nullopt}, {ROAR, 204.6, "Dağıl!"},
  };
  for (const Step& s : steps) EXPECT_EQ(m.on_boss_cast(VORATH, s.skill, s.ts), s.want) << s.ts;
  // Rules of the same skill on another boss are another rule.
  EXPECT_EQ(m.on_boss_cast(QUEEN, SLAM, 202.6), std::nullopt);
}

TEST_F(MechanicsTest, SwitchedOffRuleNeverFiresButCounts) {
  // A rule's key is the NPC and the skill joined by a colon. "keep" is unknown to the class and
  // has to survive a save.
  std::ofstream(path_) << R"({"rules": {"2900001:29000013": {"text": "Zıpla!", "on": false},
    "2900001:29000014": {"text": "Toplan!"}}, "seen": {}, "keep": [1, 2]})";
  Mechanics m(path_, clock_);
  EXPECT_EQ(m.on_boss_cast(VORATH, SLAM, 1.0), std::nullopt);
  EXPECT_EQ(m.on_boss_cast(VORATH, SLAM, 9.0), std::nullopt);
  // Without "on" a rule is on.
  EXPECT_EQ(m.on_boss_cast(VORATH, ROAR, 9.5), "Toplan!");
  // The clock has not moved since the first write, so the second cast may be only in memory until
  // it is flushed.
  m.flush();
  EXPECT_EQ(file()["seen"][std::to_string(VORATH)][std::to_string(SLAM)]["count"], 2);
  EXPECT_EQ(file()["keep"], (Json{1, 2}));
}

TEST_F(MechanicsTest, SkillsListRulesFirstThenByCount) {
  Mechanics m(path_, clock_);
  for (int i = 0; i < 5; ++i) m.on_boss_cast(VORATH, ROAR, 10.0 + i);
  // SLAM gets one cast against five of ROAR, so its first place later can come only from its rule.
  m.on_boss_cast(VORATH, SLAM, 20.0);
  m.on_boss_cast(VORATH, 29000015, 21.0);
  // Cast after 29000015 although its number is lower, which tells first-seen order apart from
  // sorting by number.
  m.on_boss_cast(VORATH, 29000012, 22.0);
  m.set_rule(VORATH, SLAM, "Arkasına geç!");
  const std::vector<MechSkill> s = m.skills(VORATH);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (MechSkill{SLAM, "Skill 29000013", 1, "Arkasına geç!"}));
  EXPECT_EQ(s[1].skill, ROAR);
  EXPECT_EQ(s[1].count, 5);
  EXPECT_EQ(s[2].skill, 29000015);  // ties keep the file's order
  EXPECT_EQ(s[3].skill, 29000012);
  EXPECT_EQ(s[3].rule, std::nullopt);

  // An empty text removes the rule; the skill stays.
  m.set_rule(VORATH, SLAM, "");
  EXPECT_FALSE(file()["rules"].contains("2900001:29000013"));
  EXPECT_EQ(m.skills(VORATH).size(), 4u);
  // Without its rule SLAM is ranked by count again and falls behind ROAR.
  EXPECT_EQ(m.skills(VORATH)[0].skill, ROAR);
  EXPECT_TRUE(m.skills(QUEEN).empty());
}

TEST_F(MechanicsTest, BossesLatestFirst) {
  Mechanics m(path_, clock_);
  m.on_boss_cast(VORATH, SLAM, 100.0);
  m.on_boss_cast(QUEEN, 29000021, 150.0);
  m.on_boss_cast(QUEEN, 29000022, 151.0);
  EXPECT_EQ(m.bosses(), (std::vector<MechBoss>{{QUEEN, "Queen Seliphra", 2},
                                               {VORATH, "Vorath the Ironclad", 1}}));
  // A new cast of a skill already known is enough to bring the boss back to the top.
  m.on_boss_cast(VORATH, SLAM, 200.0);
  EXPECT_EQ(m.bosses().front().npc, VORATH);
}

TEST_F(MechanicsTest, SavesAreThrottledAndFlushed) {
  Mechanics m(path_, clock_);
  m.on_boss_cast(VORATH, SLAM, 1.0);  // written at once
  m.on_boss_cast(VORATH, SLAM, 2.0);  // within ten seconds: pending only
  EXPECT_EQ(file()["seen"]["2900001"]["29000013"]["count"], 1);
  m.flush();
  EXPECT_EQ(file()["seen"]["2900001"]["29000013"]["count"], 2);
  // Moves the save timer only. The times given to the casts play no part in the throttling.
  clock_->advance(3);
  m.on_boss_cast(VORATH, SLAM, 3.0);
  EXPECT_EQ(file()["seen"]["2900001"]["29000013"]["count"], 2);
  clock_->advance(10);
  m.on_boss_cast(VORATH, SLAM, 4.0);  // a quiet spell of ten seconds: at once
  // Four, not three: the cast held back since the earlier clock step is written along with this
  // one.
  EXPECT_EQ(file()["seen"]["2900001"]["29000013"]["count"], 4);
  // Position 1 is right after the opening brace, so "rules" is also the first key.
  EXPECT_EQ(test::slurp(path_).find("\n \"rules\""), 1u);  // one-space indentation

  // A new object on the file sees everything.
  Mechanics again(path_, clock_);
  EXPECT_EQ(again.skills(VORATH).at(0).count, 4);
}

TEST_F(MechanicsTest, BrokenFileIsKeptAside) {
  // Cut-off JSON must not stop the program: the object starts empty, and the old text is moved
  // aside before the first save could overwrite it.
  std::ofstream(path_) << "[1, 2";
  Mechanics m(path_, clock_);
  EXPECT_TRUE(m.bosses().empty());
  m.set_rule(VORATH, SLAM, "Kaç!");
  EXPECT_EQ(test::slurp(fs::path(path_.string() + ".bozuk")), "[1, 2");
  EXPECT_EQ(file()["rules"]["2900001:29000013"], (Json{{"text", "Kaç!"}, {"on", true}}));
}

TEST(MechanicsPresets, PerLanguageWithEnglishForOthers) {
  EXPECT_EQ(presets("tr")[1], "Arkasına geç!");
  EXPECT_EQ(presets("en")[6], "Jump!");
  // A language without its own list gets the English one, not an empty one.
  EXPECT_EQ(presets("de"), PRESETS_EN);
}

}  // namespace
}  // namespace vantrel
