/*
 * Drives BossTimers with map readings, spawns, deaths and shared records, and checks what it
 * stores, lists and announces. State is read back through entries(), through the raw text of the
 * store file, or by opening a second tracker on the same path, which stands for a restart. The
 * current time is an argument in seconds, while stored times are in milliseconds, so no test waits
 * on a real clock. Trackers on one path share their state through the file, which is why loops
 * over cases remove it before building the next one.
 */
#include "trackers/bosses.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "combat/data_fixture.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

constexpr double NOW = 1'768'075'200.0;
// The same instant as NOW in milliseconds; the two must change together, since expected entries
// are built from one and calls are made with the other.
constexpr int64_t NOW_MS = 1'768'075'200'000;
// Three table rows: world id and NPC code.
constexpr int64_t NEIKEL = 101001, NEIKEL_NPC = 2100003;
constexpr int64_t KUTAR = 101002, KUTAR_NPC = 2100040;
constexpr int64_t DANAR = 111001;

// Gives each test its own store folder, a small game data file and English texts.
class Bosses : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("bosses");
    // Names only Kutar, so the other bosses fall back to the built-in names that the tests expect,
    // such as "Neikel of the East".
    data_.write_gz("oyun_verisi.json.gz", R"({"npcs": {"2100040": ["Çürük Kutar", 2]}})");
    set_data_dir(data_.path());
    set_lang("en");
  }
  void TearDown() override {
    // The language and the data folder are set outside the fixture object, so they must be put
    // back or they would carry over into later tests of the same program.
    set_lang("tr");
    set_data_dir(std::nullopt);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path file() const { return dir_ / "zamanlayicilar.json"; }
  // A tracker holding one dead boss that returns `left` seconds after NOW.
  std::unique_ptr<BossTimers> returning(double left) {
    // The return time is written as an absolute time: left = 150 gives NOW_MS + 150000, and a
    // negative value gives a return that has already passed. The reading itself is dated a minute
    // before NOW.
    auto b = std::make_unique<BossTimers>(file());
    b->on_map({1010, 0, {{NEIKEL, false, NOW_MS + static_cast<int64_t>(left * 1000)}}}, NOW - 60);
    return b;
  }

  std::filesystem::path dir_;
  test::DataDir data_;
};

TEST_F(Bosses, MapMessageWritesTheStoreInItsLayout) {
  BossTimers b(file());
  b.set_server(2001);
  // World id 999999 is not in the boss table and must be dropped. The odd 1.9 ms on the time shows
  // that seen_ms is cut to whole milliseconds: it is stored as 1768075200001, not ...002.
  b.on_map({1010,
            0,
            {{NEIKEL, true, NOW_MS - 5000}, {999999, false, NOW_MS}, {KUTAR, false, NOW_MS + 1}}},
           NOW + 0.0019);
  // Compared as text, so the key order, the one-space indent and the missing final newline are all
  // part of the format. A record of our own carries no shared or confirms member.
  EXPECT_EQ(test::slurp(file()),
            "{\n"
            " \"101001\": {\n  \"up\": true,\n  \"time_ms\": 1768075195000,\n"
            "  \"seen_ms\": 1768075200001,\n  \"map\": 1010,\n  \"server\": 2001\n },\n"
            " \"101002\": {\n  \"up\": false,\n  \"time_ms\": 1768075200001,\n"
            "  \"seen_ms\": 1768075200001,\n  \"map\": 1010,\n  \"server\": 2001\n }\n"
            "}");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "zamanlayicilar.json.tmp"));

  // Another header changes nothing; a later map keeps the bosses it does not list, in place.
  b.on_map({20, 1, {{KUTAR, true, NOW_MS}}}, NOW + 1);
  // Neikel is listed second here but keeps its first place in the store; Danar is new and goes to
  // the end.
  b.on_map({20, 0, {{DANAR, true, 0}, {NEIKEL, false, NOW_MS + 60000}}}, NOW + 2);
  const auto e = b.entries();
  ASSERT_EQ(e.size(), 3u);
  // Fields are up, return time, time seen, map and server. Map and times come from the latest
  // reading, while 2001 is still the server set at the start.
  EXPECT_EQ(e[0], (std::pair<int64_t, BossTimerEntry>{
                      NEIKEL, {false, NOW_MS + 60000, NOW_MS + 2000, 20, 2001}}));
  EXPECT_EQ(e[1].first, KUTAR);
  // Still dead, which proves that the message with header 1, where Kutar was up, was ignored.
  EXPECT_FALSE(e[1].second.up);
  EXPECT_EQ(e[2].first, DANAR);

  // A restart reads the same state back.
  EXPECT_EQ(BossTimers(file()).entries(), e);
}

TEST_F(Bosses, BrokenStoresLoadEmpty) {
  // From text that is not JSON, through JSON of the wrong shape, to records with a bad value or
  // key. A key with a leading zero is refused although its number is a known boss, and so is an id
  // outside the table.
  const char* texts[] = {"",
                         "{",
                         "[1,2]",
                         "null",
                         "{\"101001\": 5}",
                         "{\"101001\": {\"up\": \"yes\"}}",
                         "{\"0101001\": {\"up\": true}}",
                         "{\"999999\": {\"up\": true}}"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::ofstream(file(), std::ios::trunc) << text;
    EXPECT_TRUE(BossTimers(file()).entries().empty());
  }
  std::filesystem::remove(file());
  EXPECT_TRUE(BossTimers(file()).entries().empty());
  std::filesystem::create_directory(file());  // not a file at all
  EXPECT_TRUE(BossTimers(file()).entries().empty());
}

// Spawns and deaths come with NPC codes, map readings with world ids; both must end up in the same
// record for one boss.
TEST_F(Bosses, SpawnsAndDeaths) {
  BossTimers b(file());
  b.on_spawn(NEIKEL_NPC, NOW);
  b.on_map({1010, 0, {{KUTAR, false, NOW_MS + 30000}}}, NOW);
  b.on_spawn(NEIKEL_NPC, NOW + 50);  // already up: the first time stays
  b.on_spawn(12345, NOW + 50);       // not a field boss
  b.on_death(12345, NOW + 50);
  auto e = b.entries();
  ASSERT_EQ(e.size(), 2u);
  // The repeated spawn 50 s later moved neither the up time nor the time seen. Map and server are
  // 0 because no map reading listed this boss and no server was set.
  EXPECT_EQ(e[0].second, (BossTimerEntry{true, NOW_MS, NOW_MS, 0, 0}));

  b.on_death(KUTAR_NPC, NOW + 60);
  b.on_death(KUTAR_NPC, NOW + 61);  // already dead: observed again
  // A death clears the return time to 0, meaning unknown, and keeps the map from the earlier
  // reading. The second death changes only the time seen, from NOW + 60 s to NOW + 61 s.
  EXPECT_EQ(b.entries()[1].second, (BossTimerEntry{false, 0, NOW_MS + 61000, 1010, 0}));
  // Dead with an unknown return: no row until the next map reading.
  const auto rows = b.upcoming(NOW + 70);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, NEIKEL);
  EXPECT_EQ(BossTimers(file()).entries(), b.entries());
}

TEST_F(Bosses, CountDownRows) {
  BossTimers b(file());
  // Two of these give no row: Danar, whose return passed 901 s ago, and 101005, which is dead with
  // no known return. The boss up for 3600 s stays listed, so being long past its time drops only a
  // dead one.
  b.on_map({1010,
            0,
            {{KUTAR, false, NOW_MS + 120000},
             {NEIKEL, false, NOW_MS - 30000},
             {DANAR, false, NOW_MS - 901000},
             {101003, false, NOW_MS + 60000},
             {101004, true, 0},
             {101005, false, 0},
             {101006, true, NOW_MS - 3600000}}},
           NOW);
  b.on_map({22, 0, {{111002, false, NOW_MS + 600000}}}, NOW);
  struct Want {
    int64_t id;
    bool up;
    double in;
    std::optional<double> since;
    const char* map;
  };
  // Bosses that are up come first, then the dead ones by seconds left: 60, 120, 600. A dead boss
  // whose return has just passed is shown as up, and since counts from that return; an up boss
  // with time 0 has no since.
  const Want want[] = {
      {NEIKEL, true, 0, 30, "Verteron"},  // its return passed 30 s ago
      {101004, true, 0, std::nullopt, "Verteron"},
      {101006, true, 0, 3600, "Verteron"},
      {101003, false, 60, std::nullopt, "Verteron"},
      {KUTAR, false, 120, std::nullopt, "Verteron"},
      {111002, false, 600, std::nullopt, "Abyss 2"},
  };
  const auto rows = b.upcoming(NOW);
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(rows[i].id, want[i].id);
    EXPECT_EQ(rows[i].up, want[i].up);
    EXPECT_DOUBLE_EQ(rows[i].in, want[i].in);
    EXPECT_EQ(rows[i].since, want[i].since);
    EXPECT_EQ(rows[i].map, want[i].map);
  }
  EXPECT_EQ(rows[4].name, "Çürük Kutar");  // the game data's name wins
  EXPECT_EQ(rows[0].name, "Neikel of the East");
  // The second argument caps the number of rows.
  EXPECT_EQ(b.upcoming(NOW, 2).size(), 2u);
  // The whole text is compared, so the member order and the decimal form of the numbers are fixed
  // too.
  EXPECT_EQ(rows[0].to_json().dump(),
            R"({"id":101001,"name":"Neikel of the East","up":true,"in":0.0,"since":30.0,)"
            R"("map":"Verteron"})");
  EXPECT_TRUE(rows[1].to_json()["since"].is_null());
  // The list leaves the state alone: the passed boss is still dead in the file.
  EXPECT_FALSE(BossTimers(file()).entries()[1].second.up);
}

// A row is hidden only when both servers are known and differ; 0 on either side means unknown and
// matches any server.
TEST_F(Bosses, ServerFilter) {
  struct Case {
    int64_t stored, current;
    bool shown;
  };
  const Case cases[] = {
      {1001, 1002, false}, {1001, 0, true}, {1001, 1001, true}, {0, 1002, true}, {0, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::make_pair(c.stored, c.current)));
    std::filesystem::remove(file());
    BossTimers b(file());
    // The server set before the reading is stamped on the record. The second set_server changes
    // only which server is current, not the stored value.
    b.set_server(c.stored);
    b.on_map({1010, 0, {{NEIKEL, false, NOW_MS + 100000}}}, NOW);
    b.set_server(c.current);
    EXPECT_EQ(b.upcoming(NOW).size(), c.shown ? 1u : 0u);
    // With 100 s left the boss is inside the five-minute alert window, so the server alone decides
    // whether an alert comes.
    EXPECT_EQ(b.alerts(NOW).size(), c.shown ? 1u : 0u);
  }
}

TEST_F(Bosses, AlertStagesOncePerReturnTime) {
  struct Case {
    double first_left;  // seconds left at the first call
    std::vector<std::string> texts;
  };
  // The early alert starts at exactly 300 s left and the spawn alert runs from 0 until just under
  // 60 s past the return. Minutes are rounded with halves to even, so 90 s (1.5) and 150 s (2.5)
  // both give 2, but never below 1: 30 s (0.5) gives 1 and not 0.
  const Case cases[] = {
      {301, {}},
      {300, {"Neikel of the East spawns in 5 minutes."}},
      {150, {"Neikel of the East spawns in 2 minutes."}},  // 2.5 halves to even
      {90, {"Neikel of the East spawns in 2 minutes."}},
      {30, {"Neikel of the East spawns in 1 minute."}},
      {0, {"Neikel of the East has spawned."}},
      {-59.5, {"Neikel of the East has spawned."}},
      {-60, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_left);
    std::filesystem::remove(file());
    auto b = returning(c.first_left);
    EXPECT_EQ(b->alerts(NOW), c.texts);
    EXPECT_TRUE(b->alerts(NOW).empty());  // once per stage
  }

  // Across calls: the early alert, then the spawn alert, each once.
  std::filesystem::remove(file());
  // Returns at NOW + 200: the first call raises the early alert, the one at 100 s left finds that
  // stage used, and the one at NOW + 201 is 1 s past the return.
  auto owned = returning(200);
  BossTimers& b = *owned;
  EXPECT_EQ(b.alerts(NOW).size(), 1u);
  EXPECT_TRUE(b.alerts(NOW + 100).empty());
  EXPECT_EQ(b.alerts(NOW + 201), std::vector<std::string>{"Neikel of the East has spawned."});
  EXPECT_TRUE(b.alerts(NOW + 210).empty());
  // A restart forgets what was raised: a return time still in its window alerts again.
  BossTimers restarted(file());
  EXPECT_EQ(restarted.alerts(NOW + 210),
            std::vector<std::string>{"Neikel of the East has spawned."});
  // A new return time from a later reading starts fresh.
  b.on_map({1010, 0, {{NEIKEL, false, NOW_MS + 400000}}}, NOW + 220);
  // The new return is at NOW + 400, so 180 s are left and the text says 3 minutes.
  EXPECT_EQ(b.alerts(NOW + 220),
            std::vector<std::string>{"Neikel of the East spawns in 3 minutes."});
  // Up bosses never alert.
  b.on_spawn(NEIKEL_NPC, NOW + 230);
  // This is the very return time read above, so a record still marked dead would raise the spawn
  // alert here.
  EXPECT_TRUE(b.alerts(NOW + 400).empty());

  set_lang("tr");
  std::filesystem::remove(file());
  EXPECT_EQ(returning(60)->alerts(NOW),
            std::vector<std::string>{"Neikel of the East, 1 dakika sonra çıkıyor."});
}

TEST_F(Bosses, SharedMergePrecedence) {
  struct Case {
    const char* name;
    Json item;
    bool taken;
    BossTimerEntry want;  // when taken
  };
  // Shared items carry seconds, so SEEN / 1000 is exactly as old as our record. The value
  // 1768075400 used below is 100 s newer than it.
  const int64_t SEEN = NOW_MS + 100'000;  // our record of Neikel was observed then
  // On the same server an item must be strictly newer than our record; from another server it is
  // taken however old it is. The up member is read by truthiness: 1 and "x" count as up, an empty
  // array as down. A time of 1768079000.9 loses its fraction, and a map or confirms of 0 counts as
  // absent, leaving map 1010 and one confirmation. A missing or unusable required value refuses
  // the whole item.
  const Case cases[] = {
      {"as old as ours",
       {{"id", NEIKEL}, {"up", true}, {"t", 1768075000}, {"observed", SEEN / 1000}},
       false,
       {}},
      {"one second newer",
       {{"id", NEIKEL}, {"up", false}, {"t", 1768079000}, {"observed", SEEN / 1000 + 1}},
       true,
       {false, 1768079000000, SEEN + 1000, 1010, 1001, true, 1}},
      {"older, from another server",
       {{"id", NEIKEL}, {"up", 1}, {"observed", 1000}},
       true,
       {true, 0, 1000000, 1010, 1002, true, 1}},
      {"numbers as strings and fractions",
       {{"id", "101001"},
        {"up", "x"},
        {"t", 1768079000.9},
        {"observed", "1768075400"},
        {"map", 20},
        {"confirms", 3}},
       true,
       {true, 1768079000000, 1768075400000, 20, 1001, true, 3}},
      {"zero map and confirms",
       {{"id", NEIKEL},
        {"up", Json::array()},
        {"t", nullptr},
        {"observed", 1768075400},
        {"map", 0},
        {"confirms", 0}},
       true,
       {false, 0, 1768075400000, 1010, 1001, true, 1}},
      {"no observed", {{"id", NEIKEL}, {"up", true}, {"t", 5}}, false, {}},
      {"no up", {{"id", NEIKEL}, {"observed", 1768075400}}, false, {}},
      {"id not a number", {{"id", "10x"}, {"up", true}, {"observed", 1768075400}}, false, {}},
      {"negative as a string", {{"id", NEIKEL}, {"up", true}, {"observed", "-5"}}, false, {}},
      {"time that overflows",
       {{"id", NEIKEL}, {"up", true}, {"t", 1e300}, {"observed", 1768075400}},
       false,
       {}},
      {"not in the table", {{"id", 999999}, {"up", true}, {"observed", 1768075400}}, false, {}},
      {"not an object", Json::array({NEIKEL, true}), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    BossTimers b(file());
    b.set_server(1001);
    // Gives our record a seen time of exactly SEEN, which the age cases rely on.
    b.on_map({1010, 0, {{NEIKEL, false, NOW_MS}}}, SEEN / 1000.0);
    const auto before = test::slurp(file());
    // The case name selects the sending server: the word "another" means 1002. Renaming that case
    // would change what it tests.
    const int64_t server = std::string(c.name).find("another") != std::string::npos ? 1002 : 1001;
    // Some taken items were observed up to 200 s after the NOW passed here, so a time ahead of it
    // is no ground for refusal.
    EXPECT_EQ(b.merge_shared(server, Json::array({c.item}), NOW), c.taken ? 1 : 0);
    const BossTimerEntry now = b.entries().at(0).second;
    if (c.taken) {
      EXPECT_EQ(now, c.want);
      EXPECT_EQ(BossTimers(file()).entries().at(0).second, c.want);
      // Reads the raw JSON because a shared record must carry both members on disk, unlike our own
      // records.
      const Json stored = Json::parse(test::slurp(file()))["101001"];
      EXPECT_EQ(stored["shared"], true);
      EXPECT_EQ(stored["confirms"], c.want.confirms);
    } else {
      EXPECT_EQ(now, (BossTimerEntry{false, NOW_MS, SEEN, 1010, 1001}));
      EXPECT_EQ(test::slurp(file()), before);  // nothing taken: not saved
    }
  }

  // A boss we have no record of is taken; the count is of the items taken, in order.
  std::filesystem::remove(file());
  BossTimers b(file());
  // The middle item has an unknown id and is skipped without stopping the ones after it, so 2 of 3
  // are counted.
  const Json items = Json::array({Json{{"id", KUTAR}, {"up", true}, {"observed", 10}},
                                  Json{{"id", 1}, {"up", true}, {"observed", 10}},
                                  Json{{"id", NEIKEL}, {"up", false}, {"observed", 10}}});
  EXPECT_EQ(b.merge_shared(1001, items, NOW), 2);
  ASSERT_EQ(b.entries().size(), 2u);
  EXPECT_EQ(b.entries()[0].first, KUTAR);
  // Anything but an array merges nothing and returns 0.
  EXPECT_EQ(b.merge_shared(1001, Json::object(), NOW), 0);
}

// An id without a name yields a numbered fallback, a map without a label yields an empty text, and
// two different world ids may share one boss name.
TEST(BossNames, UnknownWorldIdAndTables) {
  EXPECT_EQ(boss_name(42), "Boss 42");
  EXPECT_EQ(field_boss_by_npc(2600068)->world_id, 2001);
  EXPECT_EQ(field_boss_by_world(111024)->npc, 2400855);
  EXPECT_EQ(field_boss_by_world(111024)->name, field_boss_by_world(101022)->name);
  EXPECT_EQ(map_label(21), "");
}

}  // namespace
}  // namespace vantrel
