/*
 * Checks the card from its HTML to the finished PNG. The layout tests parse the built page and
 * compare heights, texts and escaping with values worked out from fight(). The browser tests take
 * real screenshots inside a private temporary folder, read the size back from the image and check
 * that nothing is left over. The language is shared between tests, so each layout test sets the
 * one its expected texts need.
 */
#include "outputs/cards.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "outputs/card_fight.hpp"
#include "outputs/html.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "support/html_doc.hpp"

namespace vantrel {
namespace {

using cards::CardRecord;
using test::fight;
using test::HtmlDoc;

TEST(CardLayout, HeightRowsAndTheFeaturedRow) {
  set_lang("tr");
  struct Case {
    FightSnapshot snap;
    // The sums show the parts: 240 and 40 are in every card, each shown row adds 50 up to eight
    // rows, and the skills box adds 180. Twelve players with skills give 240 + 8 * 50 + 180 + 40 =
    // 860.
    int height;
    size_t rows;
    std::string featured;
    bool skills;
  } cases[] = {
      // Twelve players: eight rows and the skills box.
      {fight(12, 6), 240 + 400 + 180 + 40, 8, "Oyuncu1", true},
      // The player took part: their row is featured (and has skills).
      {fight(3, 0, 1), 240 + 150 + 180 + 40, 3, "Oyuncu2", true},
      // Not in the fight: the first row, here without skills, so no box.
      {fight(3, 0), 240 + 150 + 40, 3, "Oyuncu1", false},
      {fight(1, 9), 240 + 50 + 180 + 40, 1, "Oyuncu1", true},
  };
  for (const Case& c : cases) {
    cards::Page p = cards::build_html(c.snap, std::nullopt);
    EXPECT_EQ(p.height, c.height);
    // Page::height, card_height() and the height written into the page's style must stay equal, so
    // a layout change has to reach all three.
    EXPECT_EQ(cards::card_height(c.snap), c.height);
    HtmlDoc doc(p.html);
    EXPECT_EQ(doc.count("//div[contains(@class,'row')]"), c.rows);
    EXPECT_EQ(doc.text("//div[@class='who']"), c.featured + " · DPS");
    EXPECT_EQ(doc.count("//div[@class='skills']"), c.skills ? 1u : 0u);
    EXPECT_NE(p.html.find("height:" + std::to_string(c.height) + "px"), std::string::npos);
  }
  // The skills box shows the first six of the featured row.
  HtmlDoc doc(cards::build_html(fight(12, 9), std::nullopt).html);
  EXPECT_EQ(doc.count("//div[@class='skill']"), 6u);
  // The first skill has a share of 0.1, 10 hits and a crit rate of 0.5, which become %10, x10 and
  // %50.
  EXPECT_EQ(doc.text("//div[@class='skill'][1]/div[@class='samt']"),
            fmt_num(100'000) + "%10 · x10 · krit %50");
  EXPECT_EQ(doc.text("//div[@class='skills']/div[@class='label']"),
            t("c_top_skills", {{"name", "Oyuncu1"}}));
  // XPath counts from one, so this is the second player. The last cell is the crit rate of 0.3,
  // not the damage share, which would be about 11% here.
  auto cells = doc.texts("//div[contains(@class,'row')][2]/span");
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[0], "2");
  EXPECT_EQ(cells[1], "Oyuncu2" + class_name(CharClass::TEMPLAR));
  EXPECT_EQ(cells[3], fmt_num(950'000));
  EXPECT_EQ(cells[5], "%30");
  // The time is shown in the machine's own zone, so the expected text goes through local_time()
  // too instead of being a literal.
  EXPECT_EQ(doc.text("//footer/span[1]"),
            "AION 2 · " + local_time(1'767'000'000, "%d.%m.%Y %H:%M"));
  EXPECT_EQ(doc.text("//span[@class='badge']"), t("c_badge_killed"));
}

TEST(CardLayout, RecordLineAndEscaping) {
  set_lang("en");
  struct Case {
    std::optional<CardRecord> record;
    std::string line, cls;
  } cases[] = {
      {CardRecord{true, 10'000, 0}, "▲ New record (was 10.0K)", "rec"},
      // A first-ever record: no parenthesis.
      {CardRecord{true, std::nullopt, 0}, "▲ New record", "rec"},
      {CardRecord{false, std::nullopt, 12'345}, "Best 12.3K", "rec standing"},
      {std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    HtmlDoc doc(cards::build_html(fight(2, 1), c.record).html);
    // The prefix match finds both "rec" and "rec standing". Without a record no such element
    // exists, and the text and the class both read as empty.
    EXPECT_EQ(doc.text("//div[starts-with(@class,'rec')]"), c.line);
    EXPECT_EQ(doc.text("//div[starts-with(@class,'rec')]/@class"), c.cls);
  }
  FightSnapshot s = fight(2, 1);
  // Markup goes into the three names that come from the fight: target, player and skill. Escaped
  // properly, it creates no elements and reads back as the same literal text.
  s.target = "<b>Boss</b>";
  s.rows[0].name = "<script>x</script>";
  s.rows[0].skills[0].name = "<i>Kes</i>";
  HtmlDoc doc(cards::build_html(s, std::nullopt).html);
  EXPECT_EQ(doc.count("//script") + doc.count("//b") + doc.count("//i"), 0u);
  EXPECT_EQ(doc.text("//h1"), "<b>Boss</b>");
  EXPECT_EQ(doc.text("//div[@class='sname']"), "<i>Kes</i>");
  // Back to Turkish, so that the English texts do not leak into tests that run later in this
  // process.
  set_lang("tr");
}

// Width and height from a PNG's header.
std::pair<uint32_t, uint32_t> png_size(const std::filesystem::path& p) {
  const std::string bytes = test::slurp(p);
  // A PNG has an 8-byte signature, then 4 bytes of chunk length and 4 of chunk type, so the width
  // starts at byte 16 and the height ends at byte 24. A shorter or different file gives 0 by 0,
  // which no test expects.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  auto be32 = [](const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  };
  return {be32(b + 16), be32(b + 20)};
}

// Gives each test its own folder, points TMPDIR into it and collects what the browser code logs.
// Without a browser the test is skipped.
class RealBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_browser()) GTEST_SKIP() << "no Chromium-family browser on PATH";
    dir = test::make_temp_dir("card");
    // The card's own temporary folder goes here, so the test sees that it is removed.
    tmp = dir / "tmp";
    std::filesystem::create_directories(tmp);
    const char* old = std::getenv("TMPDIR");
    // Copied into a string, because the setenv below may invalidate the pointer that getenv
    // returned.
    old_tmp = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("TMPDIR", tmp.c_str(), 1);
    env.log = [this](std::string_view s) { lines.emplace_back(s); };
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp. The folder is then still empty and TMPDIR
    // untouched, so restoring it would wrongly unset the caller's value.
    if (dir.empty()) return;
    if (old_tmp)
      setenv("TMPDIR", old_tmp->c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir, tmp;
  std::optional<std::string> old_tmp;
  cards::BrowserEnv env;
  std::vector<std::string> lines;
};

TEST_F(RealBrowser, CardHasTheComputedSizeAndTheFightsFileName) {
  FightSnapshot s = fight(12, 6);
  cards::Made m = cards::render(s, dir / "kartlar", CardRecord{true, 9'000, 0}, false, env);
  ASSERT_TRUE(m.ok()) << m.error;
  // The name is the start time followed by the target, in which the comma and the space each
  // become an underscore while the "ş" stays.
  EXPECT_EQ(m.path, dir / "kartlar" / (local_time(s.start, "%Y%m%d_%H%M%S_") + "Taş__Golem.png"));
  EXPECT_EQ(png_size(m.path), (std::pair<uint32_t, uint32_t>{960, 860}));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  if (::geteuid() == 0) {
    // Root with nobody to run it for: only then without the sandbox, and said so.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("korumalı alan olmadan"), std::string::npos);
  } else {
    EXPECT_TRUE(lines.empty());
  }

  // Made again over the same file.
  std::filesystem::resize_file(m.path, 10);
  cards::Made again = cards::render(fight(3, 0), dir / "kartlar", std::nullopt, false, env);
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.path, m.path);
  EXPECT_EQ(png_size(again.path), (std::pair<uint32_t, uint32_t>{960, 430}));
}

TEST_F(RealBrowser, AsRootTheBrowserRunsAsTheDesktopUserWithItsSandbox) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  passwd* pw = getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "no user nobody";
  const auto home = dir / "home";
  std::filesystem::create_directories(home);
  // The browser will run as this user, who must own the home folder to be able to write there.
  ASSERT_EQ(::chown(home.c_str(), pw->pw_uid, pw->pw_gid), 0);
  // The folders above must let that user through.
  std::filesystem::permissions(dir, std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::permissions(tmp, std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add);
  DesktopUser user{pw->pw_uid, pw->pw_gid, pw->pw_name, home};
  env.desktop_user = [user] { return std::optional<DesktopUser>(user); };
  // The cards folder stays root's: the file is moved there by the program.
  cards::Made m = cards::screenshot(cards::build_html(fight(2, 1), std::nullopt).html, 400,
                                    dir / "kart.png", false, 960, env);
  ASSERT_TRUE(m.ok()) << m.error;
  EXPECT_EQ(png_size(dir / "kart.png"), (std::pair<uint32_t, uint32_t>{960, 400}));
  // The message is evaluated only when the check fails, and then there is a first line to show.
  EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

}  // namespace
}  // namespace vantrel
