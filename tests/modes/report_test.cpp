// Report mode on synthesized captures: the figures agree with what the synthesizer put in, and
// the printed layout stays byte for byte what players and scripts read.

#include "modes/report.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "combat/gamedata.hpp"
#include "combat/meter.hpp"
#include "combat/views.hpp"
#include "modes/replay.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "synth/scenario.hpp"
#include "synth/script.hpp"
#include "synth/session.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The meter sits behind a pointer, so its address stays the same when the struct is returned.
struct Replayed {
  std::unique_ptr<Meter> meter = std::make_unique<Meter>();
  Json truth;
};

// Builds a scenario, writes it to a file and replays that file into a fresh meter. The truth is
// taken from the same capture and file format as the file, so both sides describe the same data.
Replayed replay_scenario(const std::string& name) {
  Replayed r;
  const auto cap = synth::build_scenario(name, 1);
  const synth::FileFormat form;
  r.truth = synth::truth_json(cap, form);
  const auto file = fs::temp_directory_path() /
                    ("report_test_" + std::to_string(::getpid()) + "_" + name + ".pcap");
  synth::write_capture(cap, file.string(), form);
  Meter* m = r.meter.get();
  replay(
      file.string(), [m](const Event& e, double ts) { m->on_event(e, ts); }, {}, false);
  fs::remove(file);
  return r;
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("tr");
  }
  void TearDown() override {
    set_data_dir(std::nullopt);
    // The golden test leaves the language at English, so it is set back here.
    set_lang("tr");
  }
};

// Crits and back hits are kept as doubles because the meter's rows give them as shares of the
// hits, not as counts.
struct Sums {
  int64_t dealt = 0, hits = 0, healed = 0;
  double crits = 0, backs = 0;
};

// Per-player figures summed over every fight of the meter, by name.
std::map<std::string, Sums> sums_by_name(const Meter& m) {
  std::map<std::string, Sums> out;
  for (const auto& entry : m.history()) {
    // Damage figures come from the DPS view and healing from the HPS view. A player found in only
    // one of them still gets an entry, with zeros for the rest.
    auto dps = m.snapshot(entry.fight.get(), Metric::DPS);
    auto hps = m.snapshot(entry.fight.get(), Metric::HPS);
    for (const auto& row : dps->rows) {
      Sums& s = out[row.name];
      s.dealt += row.dealt;
      s.hits += row.hits;
      // Turns the share back into a count: 0.25 of 40 hits is 10. Summing shares across fights
      // directly would give a short fight the same weight as a long one.
      s.crits += row.crit * static_cast<double>(row.hits);
      s.backs += row.back * static_cast<double>(row.hits);
    }
    for (const auto& row : hps->rows) out[row.name].healed += row.healed;
  }
  return out;
}

TEST_F(Report, FiguresMatchTheGroundTruth) {
  for (const char* scenario : {"clean", "bundles", "raid"}) {
    SCOPED_TRACE(scenario);
    const auto r = replay_scenario(scenario);
    const auto sums = sums_by_name(*r.meter);
    ASSERT_FALSE(r.truth["players"].empty());
    for (const auto& p : r.truth["players"]) {
      const std::string name = p["name"];
      SCOPED_TRACE(name);
      // Asserted so that the lookup with at() below cannot throw for a missing player.
      ASSERT_TRUE(sums.count(name));
      const Sums& s = sums.at(name);
      EXPECT_EQ(s.dealt, p["damage"].get<int64_t>());
      EXPECT_EQ(s.hits, p["hits"].get<int64_t>());
      // The counts were rebuilt from shares, so they may miss the whole number by a rounding
      // error.
      EXPECT_NEAR(s.crits, p["crits"].get<double>(), 1e-6);
      EXPECT_NEAR(s.backs, p["backs"].get<double>(), 1e-6);
      // Healing counts only while a fight is live, so the meter sees at most what was sent.
      EXPECT_LE(s.healed, p["heal"].get<int64_t>());
      if (p["heal"].get<int64_t>() > 0) {
        EXPECT_GT(s.healed, 0);
      }
    }
  }
}

TEST_F(Report, RaidListsFightsOldestFirstWithTheBossKill) {
  const auto r = replay_scenario("raid");
  const auto fights = r.meter->history();
  ASSERT_EQ(fights.size(), 2u);
  // The history runs newest first, so index 1 is the earlier fight, while the report prints the
  // oldest first.
  EXPECT_FALSE(fights[1].boss);  // the trash came first
  EXPECT_TRUE(fights[0].boss);
  EXPECT_TRUE(fights[0].killed);
  const std::string text = report_text(*r.meter);
  EXPECT_LT(text.find("=== " + fights[1].target), text.find("=== ★ " + fights[0].target));
}

// Golden texts pin the layout; regenerate with VANTREL_UPDATE_GOLDEN=1 after a deliberate change
// and review the diff.
void expect_golden(const std::string& text, const std::string& name) {
  // With the variable set, the text is written first and then read back, so an update run passes
  // by itself. Both streams are binary, which keeps line ends from being translated.
  const fs::path path = fs::path(VANTREL_FIXTURES) / "golden" / name;
  if (std::getenv("VANTREL_UPDATE_GOLDEN")) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(text, want.str()) << name;
}

TEST_F(Report, GoldenTextsInBothLanguages) {
  for (const char* scenario : {"clean", "bundles", "raid"}) {
    // One replay serves both languages. From the second scenario on it runs with English still
    // set, so the Turkish text matches only if the language takes effect when the report is
    // written, not while the meter is fed.
    const auto r = replay_scenario(scenario);
    for (const char* lang : {"tr", "en"}) {
      set_lang(lang);
      expect_golden(report_text(*r.meter), std::string(scenario) + "." + lang + ".txt");
    }
  }
}

TEST_F(Report, WithoutGameDataSkillsAndTargetsAreNamedByNumber) {
  const fs::path empty =
      fs::temp_directory_path() / ("report_nodata_" + std::to_string(::getpid()));
  fs::create_directories(empty);
  // Replaces the data directory set by the fixture, and does so before the replay, so that the
  // meter runs without game data as well as the report.
  set_data_dir(empty);
  const auto r = replay_scenario("clean");
  const std::string text = report_text(*r.meter);
  EXPECT_NE(text.find("=== Hedef #"), std::string::npos) << text;
  EXPECT_NE(text.find("        Skill 1"), std::string::npos) << text;
  EXPECT_EQ(text.find("★"), std::string::npos);
  fs::remove_all(empty);
}

// A capture of `kills` short boss fights in a row on one connection; `bosses` gets the NPC code
// of each fight in order.
void write_boss_kills(const fs::path& file, int kills, std::vector<int64_t>& bosses) {
  using namespace synth;
  // A fixed seed, so each run writes the same capture.
  Rng r(7);
  const auto players = make_players(r, {11, 17});
  const int64_t t0 = 1768075200LL * SEC;
  Script s(r, t0);
  s.enter(t0 + 100 * MS, 600110, players);
  int64_t t = t0 + SEC;
  for (int i = 0; i < kills; ++i) {
    // Each boss has its own id, while the codes repeat after five: fight 0 has 2900001, fight 4
    // has 2900005 and fight 5 has 2900001 again. Equal codes must still be told apart as separate
    // fights.
    const Npc boss{900000 + i, 2900001 + i % 5, 20000, true};
    bosses.push_back(boss.code);
    // The time returned by one fight is the base for the next, which starts 2 s later, so the
    // fights never overlap.
    t = s.fight(t + 2 * SEC, boss, players, {20 * SEC});
  }
  Conn c;
  c.server = {{203, 0, 113, 7}, 7777};
  c.client = {{192, 168, 1, 20}, 50001};
  c.wire = make_wire(pack(s.take(), r, {}));
  c.segs = cut_segments(c.wire, r, {});
  c.start_ns = t0;
  c.end_ns = t + SEC;
  Capture cap;
  cap.conns.push_back(std::move(c));
  // Reads the connection from its place in the capture, because c has been moved from.
  cap.packets = packets_of(cap.conns[0], 0);
  write_capture(cap, file.string(), {});
}

// Takes the lines that start with "=== " and cuts each before its duration, so "=== ★ Name  süre
// ..." becomes "=== ★ Name". The order of the report is kept.
std::vector<std::string> fight_headers(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("=== ", 0) == 0) out.push_back(line.substr(0, line.find("  süre ")));
  return out;
}

TEST_F(Report, EveryFightOfALongCaptureIsSummarised) {
  const fs::path file =
      fs::temp_directory_path() / ("report_kills_" + std::to_string(::getpid()) + ".pcap");
  std::vector<int64_t> bosses;
  write_boss_kills(file, 230, bosses);

  Meter meter;
  std::string text;
  {
    // The collector must exist during the replay: it picks up fights that the meter drops later. A
    // report made from the meter at the end could show no more than MAX_FIGHTS of the 230.
    ReportCollector report(meter);
    replay(
        file.string(), [&](const Event& e, double ts) { meter.on_event(e, ts); }, {}, false);
    text = report.text();
    // Only the newest fights stay in the meter, also in their area.
    auto guard = meter.lock();
    // Fights and areas are read under the meter's lock, taken just above and held to the end of
    // the block.
    EXPECT_EQ(meter.fights().size(), MAX_FIGHTS);
    size_t in_areas = 0;
    for (const auto& a : meter.areas()) in_areas += a->fights.size();
    EXPECT_EQ(in_areas, MAX_FIGHTS);
  }

  const auto headers = fight_headers(text);
  ASSERT_EQ(headers.size(), bosses.size());
  for (size_t i = 0; i < bosses.size(); ++i)
    EXPECT_EQ(headers[i], "=== ★ " + npc_info(bosses[i])->name) << "fight " << i;
  EXPECT_EQ(text.find("Hiç dövüş"), std::string::npos);
  // First and last match are the same position, so the line is not repeated for each fight.
  EXPECT_EQ(text.rfind("\nolay: "), text.find("\nolay: "));

  // The program's report mode prints the same, then the counters.
  int status = -1;
  std::string out;
  const std::string cmd = std::string(VANTREL_BIN_DIR) + "/vantrel --rapor " + file.string();
  // The program runs as a process of its own on the same file, with its error output dropped so
  // that only the report is compared. If it cannot be started, status stays -1 and the check below
  // fails.
  if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    status = ::pclose(p);
  }
  // Removed only after pclose, which waits for the program to finish reading.
  fs::remove(file);
  EXPECT_EQ(status, 0);
  // Asserted because substr in the next line throws if the output is shorter than the expected
  // text.
  ASSERT_EQ(out.rfind(text, 0), 0u) << out.substr(0, 400);
  EXPECT_EQ(out.substr(text.size()).rfind("çerçeve: {'frames': ", 0), 0u);
}

}  // namespace
}  // namespace vantrel
