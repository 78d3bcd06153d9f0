/*
 * Checks the session summary card in two stages: the HTML page with its computed height, and the
 * PNG that a browser makes of it. session() supplies fixed figures, and the tests vary only the
 * number of runs and the list of kills, the two things that change the height. The last test needs
 * an installed browser and is skipped without one.
 */
#include "outputs/session_card.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "outputs/html.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "support/html_doc.hpp"

namespace vantrel {
namespace {

using test::HtmlDoc;

DungeonRun run(std::string name, double time, bool pb) {
  DungeonRun r;
  r.name = std::move(name);
  r.time = time;
  r.pb = pb;
  // One split that takes the whole time of the run.
  r.splits = {{"b", time}};
  return r;
}

SessionView session(size_t runs, std::vector<std::string> killed) {
  SessionView v;
  v.start = 1'767'000'000;
  v.elapsed = 3'725;
  v.active = 1'210;
  v.fights = 14;
  v.bosses = 4;
  // Taken from the list so that the kill count and the chips agree; the boss count above is fixed
  // and independent of it.
  v.kills = static_cast<int64_t>(killed.size());
  v.damage = 9'876'543;
  v.heal = 12'000;
  v.avg_dps = 8'162.4;
  v.deaths = 2;
  v.records = 1;
  v.best = SessionBest{"Kızıl Ejder", 15'234};
  v.killed = std::move(killed);
  for (size_t i = 0; i < runs; ++i)
    v.runs.push_back(run("Koşu " + std::to_string(i + 1), 300 + double(i), i % 3 == 0));
  // Run n takes 299 + n seconds, and every third run from the first on is a personal best: 1, 4,
  // 7.
  return v;
}

TEST(SessionCard, HeightRunsAndChips) {
  // There is no fixture here, so the test picks the language itself.
  set_lang("tr");
  // The height is 380, plus 60 and 40 per run shown if there are runs, plus 110 if anything was
  // killed. Eight runs show only six: 380 + 60 + 240 + 110 = 790.
  struct Case {
    SessionView v;
    int height;
    size_t run_rows;
  } cases[] = {
      {session(0, {}), 380, 0},
      {session(2, {}), 380 + 60 + 80, 2},
      {session(8, {"A"}), 380 + 60 + 240 + 110, 6},
      {session(0, {"A", "B"}), 380 + 110, 0},
  };
  for (const Case& c : cases) {
    cards::Page p = session_card::build_html(c.v, "Ben");
    EXPECT_EQ(p.height, c.height);
    HtmlDoc doc(p.html);
    EXPECT_EQ(doc.count("//div[@class='run']"), c.run_rows);
    // The page's own style must state the same height as the Page value, or the picture would be
    // cut or padded.
    EXPECT_NE(p.html.find("height:" + std::to_string(c.height) + "px"), std::string::npos);
  }
  // Eight runs: the last six in the order they were made, with their best marks.
  HtmlDoc doc(session_card::build_html(session(8, {}), "Ben").html);
  auto names = doc.texts("//div[@class='run']/span[1]");
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names.front(), "Koşu 3");
  EXPECT_EQ(names.back(), "Koşu 8");
  // Runs 3 to 8 are shown, so the best marks of runs 4 and 7 fall on the second and fifth rows.
  EXPECT_EQ(doc.texts("//div[@class='run']/span[3]"),
            (std::vector<std::string>{"", "PB", "", "", "PB", ""}));
  EXPECT_EQ(doc.text("//div[@class='run'][1]/span[2]"), fmt_time(302));

  // Most kills first, ties in order of first kill, a count only above one.
  HtmlDoc chips(session_card::build_html(
                    session(0, {"Golem", "Vraxis", "Kurt", "Vraxis", "Golem", "Vraxis"}), "Ben")
                    .html);
  // Golem was killed first but comes second, since the count decides before the order of kills.
  EXPECT_EQ(chips.texts("//span[@class='chip']"),
            (std::vector<std::string>{"Vraxis ×3", "Golem ×2", "Kurt"}));
  // Twenty different names with one kill each, of which twelve get a chip.
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back("Boss " + std::to_string(i));
  EXPECT_EQ(HtmlDoc(session_card::build_html(session(0, many), "Ben").html)
                .count("//span[@class='chip']"),
            12u);
}

TEST(SessionCard, FiguresAndEscaping) {
  set_lang("tr");
  HtmlDoc doc(session_card::build_html(session(1, {"X"}), "<b>Ayşe</b>").html);
  EXPECT_EQ(doc.text("//h1"), "<b>Ayşe</b>");
  EXPECT_EQ(doc.text("//span[@class='badge']"), t("ss_badge"));
  EXPECT_EQ(doc.text("//div[@class='meta']"),
            t("ss_meta", {{"d", local_time(1'767'000'000, "%d.%m.%Y")}, {"b", "4"}, {"r", "1"}}));
  EXPECT_EQ(
      doc.texts("//div[@class='tile']/div[@class='l']"),
      (std::vector<std::string>{t("ss_time"), t("ss_active"), t("ss_fights"), t("ss_kills"),
                                t("ss_damage"), t("ss_avg_dps"), t("ss_heal"), t("ss_deaths")}));
  // The kills tile shows 1, the length of the killed list, and not the 4 bosses named in the line
  // under the title.
  EXPECT_EQ(doc.texts("//div[@class='tile']/div[@class='v']"),
            (std::vector<std::string>{fmt_time(3'725), fmt_time(1'210), "14", "1",
                                      fmt_num(9'876'543), fmt_num(8'162.4), fmt_num(12'000), "2"}));
  EXPECT_EQ(doc.text("//div[@class='best']"),
            t("ss_best") + ": " + fmt_num(15'234) + " DPS · Kızıl Ejder");
  // Only the figure is bold; the target's name follows outside the element.
  EXPECT_EQ(doc.text("//div[@class='best']/b"), fmt_num(15'234) + " DPS");
  EXPECT_EQ(doc.text("//footer/span[1]"), "AION 2 · " + local_time(1'767'000'000, "%d.%m.%Y"));
  // No best fight: no line.
  SessionView v = session(0, {});
  v.best.reset();
  EXPECT_EQ(HtmlDoc(session_card::build_html(v, "Ben").html).count("//div[@class='best']"), 0u);
}

TEST(SessionCard, TheBrowserMakesThePngUnderTheTimeOfDay) {
  if (!find_browser()) GTEST_SKIP() << "no Chromium-family browser on PATH";
  const auto dir = test::make_temp_dir("session-card");
  const double now = 1'767'003'600;
  cards::Made m =
      session_card::render(session(3, {"Vraxis", "Vraxis"}), "Ben", dir / "kartlar", now, false);
  ASSERT_TRUE(m.ok()) << m.error;
  // The name comes from the time passed in, which is an hour after the session's start.
  EXPECT_EQ(m.path, dir / "kartlar" / (local_time(now, "%Y%m%d_%H%M%S") + "_oturum.png"));
  const std::string png = test::slurp(m.path);
  // The header fields read below end at byte 24, so a shorter file must stop the test here.
  ASSERT_GT(png.size(), 24u);
  // A PNG starts with an 8-byte signature, then the length and type of the IHDR chunk, so width is
  // at byte 16 and height at byte 20, both with the highest byte first.
  auto be32 = [&](size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(png.data()) + at;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
  };
  // Starts at the second byte, as the first byte of the signature is not a letter.
  EXPECT_EQ(png.compare(1, 3, "PNG"), 0);
  EXPECT_EQ(be32(16), 960u);
  // Three runs add 60 + 120, and the one chip for both kills adds 110, which makes 670. The
  // picture has one pixel for each CSS pixel.
  EXPECT_EQ(be32(20), uint32_t(380 + 60 + 120 + 110));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
