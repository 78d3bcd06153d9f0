// The streaming pages as a browser shows them: the demo raid replayed into a hub, the server
// answering from it, and headless Chromium loading each page and handing back the DOM its
// scripts built.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "combat/gamedata.hpp"
#include "hub/app.hpp"
#include "modes/replay.hpp"
#include "outputs/obs_server.hpp"
#include "platform/fake/clock.hpp"
#include "platform/platform.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "support/html_doc.hpp"

namespace vantrel {
namespace {

using test::HtmlDoc;

// Loads the meter's web pages in a real headless browser and compares the DOM they build with the
// state of the hub that feeds them. SetUp replays a recorded raid into the hub and then starts a
// server whose callback turns the current hub state into JSON; dom() runs the browser against that
// server and returns the finished page. Tests read expected values straight from the same hub, so
// events added or a language switched between two loads show up in the next one. The server's
// callback reads the hub, so the hub must be filled before the server starts and must outlive it.
class ObsPages : public ::testing::Test {
 protected:
  void SetUp() override {
    browser = find_browser();
    if (!browser) GTEST_SKIP() << "no Chromium-family browser on PATH";
    set_data_dir(std::filesystem::path(VANTREL_SOURCE_DIR) / "data");
    set_lang("tr");
    dir = test::make_temp_dir("obs-pages");
    hub.emplace(dir, LogFn{}, false, false, std::make_shared<FakeClock>(2e9, 0.0));
    replay(
        std::string(VANTREL_SOURCE_DIR) + "/samples/raid.pcap",
        [this](const Event& e, double ts) { hub->on_event(e, ts); },
        [this](const FlowKey& k, double ts, bool d, bool l) { hub->on_segment(k, ts, d, l); },
        false);
    server = obs_server::start(
        [this](ViewKind view) {
          return hub->state(view == ViewKind::AREA ? View::area_total() : View::live()).to_json();
        },
        0);
    ASSERT_TRUE(server);
  }
  void TearDown() override {
    // The server goes first because its callback dereferences hub.
    server.reset();
    hub.reset();
    // After a skip in SetUp, TearDown still runs, with dir empty and no server or hub created.
    if (!dir.empty()) std::filesystem::remove_all(dir);
    set_lang("tr");
    set_data_dir(std::nullopt);
  }

  // The DOM of a page after three seconds of its timers (virtual time, so it takes well under
  // one), and whether any script failed.
  std::string dom(const std::string& path, bool* script_error = nullptr) {
    // --dump-dom prints the built page to stdout, while --enable-logging=stderr sends console
    // messages to stderr, where the script check looks for them. The profile lives inside dir, so
    // it is shared by the loads of one test and removed with the folder.
    std::vector<std::string> argv = {browser->string(),
                                     "--headless=new",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--enable-logging=stderr",
                                     "--user-data-dir=" + (dir / "profil").string(),
                                     "--virtual-time-budget=3000",
                                     "--dump-dom"};
    // A test's own browser as root: the sandbox cannot run then.
    if (::geteuid() == 0) argv.push_back("--no-sandbox");
    argv.push_back("http://127.0.0.1:" + std::to_string(server->port()) + path);
    ChildResult r = run_child(argv, 60);
    EXPECT_TRUE(r.started && !r.timed_out) << r.error;
    // Any console message in the log counts as a failure, not just an uncaught exception. Callers
    // that pass no pointer skip this check.
    if (script_error)
      *script_error =
          r.err.find("Uncaught") != std::string::npos || r.err.find("CONSOLE") != std::string::npos;
    return r.out;
  }

  std::optional<std::filesystem::path> browser;
  std::filesystem::path dir;
  std::optional<Hub> hub;
  std::unique_ptr<obs_server::Server> server;
};

TEST_F(ObsPages, MeterShowsTheRaidsFightAndHonoursSatir) {
  std::optional<FightSnapshot> live = hub->state(View::live()).fight;
  // More than three rows are needed so that satir=3 below really cuts the list.
  ASSERT_TRUE(live && live->rows.size() > 3);
  bool failed = true;
  HtmlDoc doc(dom("/meter", &failed));
  EXPECT_FALSE(failed);
  // A killed target gets the tick even when it is a boss; the star is for a boss not yet killed.
  const std::string mark = live->killed ? "✓ " : live->boss ? "★ " : "";
  EXPECT_EQ(doc.text("//div[@class='title']/span[@class='l']"), mark + live->target);
  // Without satir the page is expected to stop at eight rows: 12 fighters give 8 bars, 5 give 5.
  const size_t shown = std::min<size_t>(live->rows.size(), 8);
  auto names = doc.texts("//div[starts-with(@class,'bar')]/span[@class='name']");
  // The count must be asserted first, since the loop indexes names up to shown.
  ASSERT_EQ(names.size(), shown);
  for (size_t i = 0; i < shown; ++i)
    EXPECT_EQ(names[i], std::to_string(i + 1) + ". " + live->rows[i].name);
  // The own row is outlined.
  size_t own = 0;
  // Adds 1 for each own row among those shown, so an own row ranked ninth makes the expected count
  // 0.
  for (size_t i = 0; i < shown; ++i) own += live->rows[i].me;
  EXPECT_EQ(doc.count("//div[@class='bar me']"), own);
  EXPECT_EQ(doc.text("(//div[starts-with(@class,'bar')])[1]/span[@class='cls']"),
            class_name(live->rows[0].cls));

  HtmlDoc three(dom("/meter?satir=3"));
  EXPECT_EQ(three.count("//div[starts-with(@class,'bar')]"), 3u);
  // gorunum=bolge must match the hub's area total, not its live view, hence the separate snapshot
  // below.
  HtmlDoc area(dom("/?gorunum=bolge&satir=2"));
  std::optional<FightSnapshot> total = hub->state(View::area_total()).fight;
  ASSERT_TRUE(total);
  EXPECT_EQ(area.text("//div[@class='title']/span[@class='l']"), (total->killed ? "✓ "
                                                                  : total->boss ? "★ "
                                                                                : "") +
                                                                     total->target);
  EXPECT_EQ(area.count("//div[starts-with(@class,'bar')]"), 2u);
}

TEST_F(ObsPages, AMarkupNameIsShownAsTextAndEnglishTextsFollowTheLanguage) {
  // The events are stamped after the hub's current time, and this player is expected to rank first
  // on the live page. In this test t is a time and hides the text lookup of the same name.
  const double t = hub->now() + 30;
  hub->on_event(PlayerInfo{777001, "<img src=x onerror=alert(1)><b>Kötü</b>", false, 1001}, t);
  Hit h;
  // The same id as in the PlayerInfo above ties this hit to the markup name.
  h.actor = 777001;
  h.target = 888001;
  h.skill = 11020000;
  h.damage = 5000;
  hub->on_event(h, t + 0.5);
  bool failed = true;
  HtmlDoc doc(dom("/meter", &failed));
  EXPECT_FALSE(failed);
  // If the name were inserted as HTML, its tags would become elements and the text would read only
  // "1. Kötü"; the counts below check that no such elements exist.
  EXPECT_EQ(doc.text("//span[@class='name']"), "1. <img src=x onerror=alert(1)><b>Kötü</b>");
  EXPECT_EQ(doc.count("//img") + doc.count("//div[@id='root']//b[text()='Kötü']"), 0u);

  // The server runs in this process, so the switch reaches the pages loaded from here on.
  set_lang("en");
  HtmlDoc timers(dom("/zamanlayici", &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(timers.text("//div[@class='box dim']"), "Open the world map (M) in game once");
  HtmlDoc meter(dom("/meter"));
  std::optional<FightSnapshot> live = hub->state(View::live()).fight;
  ASSERT_TRUE(live);
  EXPECT_EQ(meter.text("//div[starts-with(@class,'bar')][1]/span[@class='cls']"),
            class_name(live->rows[0].cls));
  // The comparison above would also pass if both sides stayed in the old language; the literal
  // pins the English name.
  EXPECT_EQ(meter.text("//div[starts-with(@class,'bar')][1]/span[@class='cls']"), "Gladiator");
}

TEST_F(ObsPages, PingAndBuffPagesRenderWithoutScriptErrors) {
  bool failed = true;
  HtmlDoc ping(dom("/ping", &failed));
  EXPECT_FALSE(failed);
  const std::string line = ping.text("//div[@class='box ping']/b");
  EXPECT_EQ(line.rfind("● ", 0), 0u) << line;
  HubState s = hub->state(View::live());
  // The ping is rounded to whole milliseconds, so 41.6 is shown as "● 42 ms"; with no measurement
  // the page shows dashes.
  if (s.lag.ping)
    EXPECT_EQ(line, "● " + std::to_string(int(std::lround(*s.lag.ping))) + " ms");
  else
    EXPECT_EQ(line, "● --");
  HtmlDoc buff(dom("/buff", &failed));
  EXPECT_FALSE(failed);
  EXPECT_EQ(buff.count("//div[@id='root']"), 1u);
  // One chip is expected per buff and per cooldown, so 2 buffs and 3 cooldowns make 5. The sum may
  // be 0, so the root check above is what shows that the page loaded at all.
  const size_t chips = s.buffs.buffs.size() + s.buffs.cooldowns.size();
  EXPECT_EQ(buff.count("//div[@class='chip']"), chips);
}

}  // namespace
}  // namespace vantrel
