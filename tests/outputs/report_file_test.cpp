/*
 * Checks how a report gets its file name, how the page is written to disk and how its data is
 * collected from a live meter. The export test compares the file on disk with what build() returns
 * for the same data, so any difference between the two paths shows. The gather test feeds one
 * event stream to both the meter and the analysis, then reads the result back from them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "combat/analysis.hpp"
#include "combat/meter.hpp"
#include "outputs/html.hpp"
#include "outputs/report_data.hpp"
#include "outputs/report_page.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

using report_page::ReportData;
using test::fight_data;
using test::ReportPage;

TEST(ReportFileName, SafeTargetNames) {
  // Each unwanted character becomes one underscore without merging, so a comma and a space give
  // two. The cut at 40 comes before the trimming of the ends: 39 letters and " x" are cut to 39
  // letters and an underscore, which is then dropped. A name with nothing left falls back to
  // "dovus".
  struct Case {
    std::string target, part;
  } cases[] = {
      {"Kızıl Ejder Vraxis", "Kızıl_Ejder_Vraxis"},
      {"Taş, Golem", "Taş__Golem"},
      {"!!! ??? ...", "dovus"},
      {"", "dovus"},
      {"  Golem  ", "Golem"},
      {std::string(60, 'a'), std::string(40, 'a')},
      {std::string(39, 'b') + " x", std::string(39, 'b')},
      {"골렘 왕", "골렘_왕"},
      {"a/b\\c:d", "a_b_c_d"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_file_part(c.target), c.part) << c.target;
  const double start = 1'767'000'000;
  EXPECT_EQ(output_file_name(start, "Taş Golem", ".html"),
            local_time(start, "%Y%m%d_%H%M%S_") + "Taş_Golem.html");
  EXPECT_TRUE(
      std::regex_match(output_file_name(start, "x", ".png"), std::regex(R"(\d{8}_\d{6}_x\.png)")));
}

TEST_F(ReportPage, ExportWritesTheNamedFileAndOverwritesIt) {
  const auto dir = test::make_temp_dir("report");
  ReportData d = fight_data();
  // A relative folder is taken from the working folder; the temporary folder is made that, as
  // on Windows it may be on another drive than the working folder, with no relative path to it.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  report_page::Written w =
      report_page::export_page(d, std::filesystem::path("raporlar") / "alt", false);
  // Put back before the first ASSERT, which would leave the test early and keep later tests in the
  // temporary folder.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(w.ok()) << w.error;
  EXPECT_TRUE(w.path.is_absolute());
  EXPECT_EQ(w.path, dir / "raporlar" / "alt" / output_file_name(d.start, d.target, ".html"));
  EXPECT_EQ(test::slurp(w.path), report_page::build(d));

  // One row fewer changes the page but neither start nor target, so the name stays the same and
  // the second export has to replace the content.
  d.dps->rows.pop_back();
  report_page::Written again = report_page::export_page(d, dir / "raporlar" / "alt", false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.path, w.path);
  EXPECT_EQ(test::slurp(w.path), report_page::build(d));

  // A folder that cannot be made: the system's error, no path.
  std::ofstream(dir / "dosya") << "x";
  // "dosya" is a plain file here, so no folder can be created beneath it.
  report_page::Written bad = report_page::export_page(d, dir / "dosya" / "alt", false);
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(bad.path.empty());
  std::filesystem::remove_all(dir);
}

TEST_F(ReportPage, GatherTakesTheFightsDeathsAndTheOwnAnalysis) {
  Meter meter;
  Analysis analysis(meter);
  auto monster_hit = [](int64_t target, int64_t amount) {
    Hit h;
    h.actor = 500;
    h.target = target;
    h.skill = 3000100;
    h.damage = amount;
    return h;
  };
  auto feed = [&](const Event& e, double ts) {
    // The meter goes first, so the analysis is given the own player as known after this same
    // event.
    meter.on_event(e, ts);
    analysis.on_event(e, ts, meter.me());
  };
  const double t0 = 1'767'000'000;
  feed(PlayerInfo{10, "Aras", true, 1001}, t0);
  feed(PlayerInfo{11, "Bora", false, 1001}, t0);
  feed(Spawn{500, 2900001, 100'000, 100'000}, t0);
  // An earlier death of Bora, outside the fight.
  feed(monster_hit(11, 999), t0 - 100);
  feed(Death{11}, t0 - 99);
  // Ten seconds of fighting: Aras hits on the full second and the monster hits Bora half a second
  // later, so Bora takes damage but deals none.
  for (int i = 0; i < 10; ++i) {
    Hit h;
    h.actor = 10;
    h.target = 500;
    h.skill = 11020000;
    h.damage = 1000;
    feed(h, t0 + i);
    feed(monster_hit(11, 400), t0 + i + 0.5);
  }
  feed(Death{11}, t0 + 10.6);

  std::shared_ptr<Fight> fight = meter.live_fight();
  ASSERT_TRUE(fight);
  ReportData d = report_page::gather(meter, analysis, *fight, t0 + 12);
  ASSERT_TRUE(d.dps && d.hps && d.dtps);
  EXPECT_EQ(d.start, fight->start);
  EXPECT_EQ(d.target, meter.target_name(fight->main_target()).first);
  // Only Aras dealt damage; neither Bora nor the monster gets a row.
  EXPECT_EQ(d.dps->rows.size(), 1u);
  EXPECT_TRUE(d.hps->rows.empty());
  // Two deaths of Bora were fed, and the one 99 s before the fight must not be counted.
  ASSERT_EQ(d.deaths.size(), 1u);
  EXPECT_EQ(d.deaths[0].name, "Bora");
  EXPECT_TRUE(d.mine.has_value());
  ASSERT_EQ(d.timeline.count(10), 1u);
  // The first second of the timeline holds the one hit of 1000 made at t0.
  EXPECT_EQ(d.timeline[10][0], 1000);
}

}  // namespace
}  // namespace vantrel
