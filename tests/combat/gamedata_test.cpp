/*
 * Checks the lookups over the game data tables and what they return when files are absent,
 * damaged, too large or partly wrong. The GameData tests read the standard tables installed by
 * their fixture. The GameDataFiles tests point set_data_dir at a folder of their own and end by
 * passing nullopt, since the setting outlives a test. Many expectations rest on fallbacks: a code
 * without a name is shown as text built from the code, or gives nullopt where the caller has to
 * decide.
 */
#include "combat/gamedata.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "data_fixture.hpp"
#include "support/env.hpp"

namespace vantrel {
namespace {

using test::DataDir;
using test::StandardData;

// The buff table holds bare icon names; the lookup is expected to add this prefix and ".png". An
// empty icon name stays empty.
const std::string ICON_PREFIX = std::string(ICON_HOST) + "/static-aion2-gamedata/resources/";

class GameData : public StandardData {};

// skill_key decides which codes share a row. 11020005 and 11020001 both give 11020000, while
// 11030002 has a name of its own and stays apart. Name and key can come from different codes:
// 12990007 borrows "Guard" from 12010000 through skill_base but keeps itself as key. A code
// without any name, 0 included, is its own key.
TEST_F(GameData, SkillNamesAndKeysFoldUnnamedAndSameNamedVariants) {
  struct Case {
    int64_t code;
    std::optional<std::string> name;
    int64_t key;
  } cases[] = {
      {11020000, "Slash", 11020000},          {11020005, "Slash", 11020000},  // unnamed variant
      {11020001, "Slash", 11020000},           // variant named like its base
      {11030002, "Thrust Mastery", 11030002},  // own name keeps its own row
      {12990007, "Guard", 12990007},           // explicit base names it, key stays
      {19000000, std::nullopt, 19000000},     {0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(skill_name(c.code), c.name);
    EXPECT_EQ(skill_key(c.code), c.key);
  }
  EXPECT_EQ(skill_label(19000000), "Skill 19000000");
  EXPECT_EQ(skill_label(11020005), "Slash");
}

// The buff's own name wins, then the skill name of code / 10, then "Buff" and the code. So
// 110200005 / 10 = 11020000 gives "Slash". For 110300020 only the name is borrowed, from 11030002;
// the icon still comes from the buff's own entry.
TEST_F(GameData, BuffInfoFallbacks) {
  struct Case {
    int64_t code;
    std::string name;
    std::string icon;
  } cases[] = {
      {1000001, "Focus", ICON_PREFIX + "ic_a.png"},
      {1000002, "Buff 1000002", ""},                            // empty entry, short code
      {110200005, "Slash", ""},                                 // no entry: skill of code / 10
      {110300020, "Thrust Mastery", ICON_PREFIX + "ic_b.png"},  // empty name: skill of code / 10
      {190000000, "Buff 190000000", ""},                        // neither has a name
      {99999, "Buff 99999", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    BuffInfo b = buff_info(c.code);
    EXPECT_EQ(b.name, c.name);
    EXPECT_EQ(b.icon, c.icon);
  }
}

TEST_F(GameData, NpcsServersDungeonsAndHealSkills) {
  // The second element of an NPC entry marks bosses: 2 reads as a boss, 1 does not.
  EXPECT_EQ(npc_info(2900001), (NpcInfo{"Boss A", true}));
  EXPECT_EQ(npc_info(2200001), (NpcInfo{"Mob", false}));
  EXPECT_EQ(npc_info(2200002), std::nullopt);

  EXPECT_EQ(server_name(1001), "Alpha");
  EXPECT_EQ(server_name(1002), "1002");  // empty name
  EXPECT_EQ(server_name(9999), "9999");

  EXPECT_EQ(dungeon_name(600100), "Crypt");
  // The difficulty is added only when it says more than "normal"; an entry with no difficulty,
  // like 600120, shows the bare name.
  EXPECT_EQ(dungeon_name(600110), "Crypt (hard)");
  EXPECT_EQ(dungeon_name(600120), "Vault");
  EXPECT_EQ(dungeon_name(600130), std::nullopt);
  EXPECT_EQ(dungeon_name(100100), std::nullopt);
  // 600130 has an empty name and so no dungeon_name, but it still counts as an entry.
  EXPECT_EQ(dungeons().size(), 4u);

  EXPECT_TRUE(is_heal_skill(14050003));  // base in the heal set
  EXPECT_FALSE(is_heal_skill(14060000));
  EXPECT_TRUE(is_heal_skill(17990000));  // every Cleric skill
  EXPECT_TRUE(is_heal_skill(18020000));  // every Chanter skill
  EXPECT_FALSE(is_heal_skill(16010000));
}

// Each case breaks the files in one way; every lookup must fall back without throwing.
TEST(GameDataFiles, MissingOrBrokenFilesGiveEmptyTables) {
  std::string valid_game = R"({"skills": {"11020000": "Slash"}, "npcs": {"2900001": ["B", 2]}})";
  std::string gz = DataDir::gzip(valid_game);
  struct Case {
    const char* what;
    std::string game, buffs, maps, servers;
    std::vector<std::string> errors;  // entries of the wrong shape are skipped, not errors
  } cases[] = {
      {"no files", "", "", "", "", {}},
      {"plain json where gzip is expected",
       valid_game,
       "{}",
       "[",
       "nope",
       {"buffs.json.gz: gzip akışı bozuk", "maps.json: geçerli JSON değil",
        "oyun_verisi.json.gz: gzip akışı bozuk", "servers.json: geçerli JSON değil"}},
      // The first loses only its trailer: the JSON inside is whole, the stream is not.
      {"truncated gzip",
       gz.substr(0, gz.size() - 4),
       gz.substr(0, 5),
       "{\"heal_skills\": 3}",
       "{\"x\": \"y\"}",
       {"buffs.json.gz: gzip akışı bozuk", "oyun_verisi.json.gz: gzip akışı bozuk"}},
      {"wrong shapes",
       DataDir::gzip(R"({"skills": [1], "npcs": {"2900001": ["B"]}})"),
       DataDir::gzip(R"({"1000001": "Focus"})"),
       R"({"heal_skills": ["14050000"], "dungeons": {"600100": "Crypt"}})",
       R"({"1001": 5})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataDir d;
    // An empty string leaves the file out altogether, which differs from a broken file: the first
    // case expects no error entries.
    if (!c.game.empty()) d.write("oyun_verisi.json.gz", c.game);
    if (!c.buffs.empty()) d.write("buffs.json.gz", c.buffs);
    if (!c.maps.empty()) d.write("maps.json", c.maps);
    if (!c.servers.empty()) d.write("servers.json", c.servers);
    // Set only after the files are written, so the lookups find the complete folder of this case.
    set_data_dir(d.path());
    EXPECT_EQ(skill_name(11020000), std::nullopt);
    EXPECT_EQ(skill_label(11020000), "Skill 11020000");
    // With no names loaded there is no base to fold into, so the variant keeps its own code.
    EXPECT_EQ(skill_key(11020005), 11020005);
    EXPECT_EQ(npc_info(2900001), std::nullopt);
    EXPECT_EQ(server_name(1001), "1001");
    EXPECT_EQ(buff_info(1000001), (BuffInfo{"Buff 1000001", ""}));
    EXPECT_EQ(dungeon_name(600100), std::nullopt);
    EXPECT_TRUE(heal_skills().empty());
    // The class rule needs no table, so a Cleric skill heals even here, while 14050000 depends on
    // the heal set.
    EXPECT_TRUE(is_heal_skill(17010000));
    EXPECT_FALSE(is_heal_skill(14050000));
    // The comparison is ordered: messages are expected sorted by file name, not in the order the
    // files were written.
    EXPECT_EQ(data_file_errors(), c.errors);
  }
  // The folders of the loop are already deleted, so the setting must not keep pointing at the last
  // one.
  set_data_dir(std::nullopt);
}

TEST(GameDataFiles, FilesBeyondTheSizeLimitAreRefusedWithTheReason) {
  // Valid JSON padded with blanks: it would load, but unpacks to more than the limit.
  const std::string game = R"({"skills": {"11020000": "Slash"}})";
  DataDir d;
  // Blanks compress to a small file, so only a check on the unpacked size can refuse this one.
  // servers.json is stored plain and is refused for its file size, hence the two different
  // messages.
  d.write_gz("oyun_verisi.json.gz", game + std::string(MAX_DATA_TEXT, ' '));
  d.write("servers.json", R"({"1001": "Big"})" + std::string(MAX_DATA_TEXT, ' '));
  set_data_dir(d.path());
  EXPECT_EQ(skill_name(11020000), std::nullopt);
  EXPECT_EQ(server_name(1001), "1001");
  EXPECT_EQ(data_file_errors(),
            (std::vector<std::string>{"oyun_verisi.json.gz: açılmış hali 64 MiB sınırını aşıyor",
                                      "servers.json: dosya 64 MiB sınırından büyük"}));
  set_data_dir(std::nullopt);

  // The limit itself is allowed, one byte more is not.
  for (const char* file : {"oyun_verisi.json.gz", "servers.json"}) {
    SCOPED_TRACE(file);
    const std::string text = std::string(file) == "servers.json" ? R"({"1001": "A"})" : game;
    const std::string stored = std::string(file).ends_with(".gz") ? DataDir::gzip(text) : text;
    // Passing the limit in lets the boundary be tested on a few bytes. For the gzip file it is
    // compared with the unpacked text, not with the stored bytes.
    EXPECT_EQ(parse_data_file(file, stored, text.size()).entries, 1u);
    DataFileParse over = parse_data_file(file, stored, text.size() - 1);
    EXPECT_EQ(over.entries, 0u);
    EXPECT_FALSE(over.error.empty());
  }
}

TEST(GameDataFiles, BadEntriesAreSkippedAndGoodOnesKept) {
  DataDir d;
  // A key that is no number, a name that is no string and an NPC entry with three elements are
  // each dropped alone; their neighbours must still load.
  d.write_gz("oyun_verisi.json.gz", R"({
    "skills": {"11020000": "Slash", "abc": "Bad", "11030000": 7},
    "npcs": {"2900001": ["Boss", 2], "2900002": ["Boss", 2, 1], "x": ["Y", 1]}})");
  set_data_dir(d.path());
  EXPECT_EQ(skill_name(11020000), "Slash");
  EXPECT_EQ(skill_name(11030000), std::nullopt);
  EXPECT_EQ(npc_info(2900001), (NpcInfo{"Boss", true}));
  EXPECT_EQ(npc_info(2900002), std::nullopt);
  set_data_dir(std::nullopt);
}

TEST(GameDataFiles, EnvironmentNamesTheFolder) {
  DataDir d;
  d.write("servers.json", R"({"1001": "FromEnv"})");
  setenv("VANTREL_DATA", d.path().string().c_str(), 1);
  // nullopt makes the folder be chosen anew, so the variable has to be set before this call. The
  // same call is repeated after unsetenv to leave the test's folder.
  set_data_dir(std::nullopt);
  EXPECT_EQ(data_dir(), d.path());
  EXPECT_EQ(server_name(1001), "FromEnv");
  unsetenv("VANTREL_DATA");
  set_data_dir(std::nullopt);
  EXPECT_NE(data_dir(), d.path());
  // Without the variable the build tree's linked data folder is found from the executable.
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "maps.json")) << data_dir();
}

// The shipped sample set carries the codes the capture synthesizer's scenarios use.
TEST(GameDataFiles, SampleSetLoads) {
  set_data_dir(std::filesystem::path(VANTREL_FIXTURES) / ".." / ".." / "data");
  EXPECT_EQ(skill_name(11010000), "Cleave Strike");
  EXPECT_EQ(skill_key(11010001), 11010000);
  // 11010002 has a different name from 11010000, which is why it keeps its own key while 11010001
  // folds.
  EXPECT_EQ(skill_key(11010002), 11010002);
  EXPECT_NE(skill_name(11010002), skill_name(11010000));
  EXPECT_EQ(skill_name(15100001), skill_name(15010000));
  // Covers 64 base codes, from 11010000 (q = 11, k = 1) to 18080000 (q = 18, k = 8).
  for (int q = 11; q <= 18; ++q)
    for (int k = 1; k <= 8; ++k) EXPECT_TRUE(skill_name(q * 1000000 + k * 10000)) << q << k;
  for (int64_t n = 2200001; n <= 2200010; ++n) EXPECT_FALSE(npc_info(n).value().boss) << n;
  for (int64_t n = 2900001; n <= 2900005; ++n) EXPECT_TRUE(npc_info(n).value().boss) << n;
  EXPECT_EQ(heal_skills().size(), 4u);
  EXPECT_TRUE(dungeon_name(600100));
  EXPECT_NE(dungeon_name(600110)->find("(hard)"), std::string::npos);
  EXPECT_EQ(dungeon_name(100100), std::nullopt);
  // An unknown server yields its number as text, so a different result proves that the sample set
  // names it. The buff loop below uses the same idea.
  for (int64_t s : {1001, 1010, 2001, 2005}) EXPECT_NE(server_name(s), std::to_string(s));
  for (int64_t b = 1000001; b <= 1000020; ++b) {
    BuffInfo info = buff_info(b);
    EXPECT_NE(info.name, "Buff " + std::to_string(b));
    // rfind from position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(info.icon.rfind(ICON_PREFIX, 0), 0u) << info.icon;
  }
  set_data_dir(std::nullopt);
}

}  // namespace
}  // namespace vantrel
