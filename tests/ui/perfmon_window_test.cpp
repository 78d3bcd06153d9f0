// The performance monitor window: its frame graph, its tiles and tweak rows, its one action at a
// time, and the monitor user it holds while open.

#include "ui/panels/perfmon_window.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "systools/fps.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Matches a whole text, not a part of one, so a label joined from several pieces has to be given
// complete.
bool shows(const Panel& w, const std::string& s) {
  for (const std::string& x : w.texts())
    if (x == s) return true;
  return false;
}

// The button of the current body whose text is `s`, or none.
ClickLabel* button(const Panel& w, const std::string& s) {
  // The search starts at the widget that holds the current layout, so buttons of a replaced body
  // are not found. The text is on an inner label, and the button is that label's parent.
  for (QLabel* l : w.body_layout()->parentWidget()->findChildren<QLabel*>())
    if (l->text().toStdString() == s)
      if (auto* b = dynamic_cast<ClickLabel*>(l->parentWidget())) return b;
  // A null result is a valid answer: tests use it to show that a button is absent, and click()
  // fails on it.
  return nullptr;
}

// A press and release in the middle of `w`, delivered as the toolkit would.
void click(QWidget* w) {
  // A failed ASSERT leaves only this helper, not the test that called it; the test is still marked
  // as failed.
  ASSERT_TRUE(w);
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(at);
  // The last button argument is the state after the event: left is down after the press, and
  // nothing is down after the release.
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// Each comparison adds 0 or 1, so the sum is the number of items of that kind drawn in exactly
// that colour.
size_t count(const Canvas& c, ItemKind kind, std::string_view color) {
  size_t n = 0;
  for (const Item& it : c.items()) n += it.kind == kind && it.fill == color;
  return n;
}

bool has_text(const Canvas& c, const std::string& s) {
  for (const Item& it : c.items())
    if (it.kind == ItemKind::Text && it.text == s) return true;
  return false;
}

// Checks the scale on its own first, then the items that are drawn with it. Values are frame times
// in milliseconds, so a higher point is a slower frame.
TEST(FrameGraph, ScaleReferenceLinesAndStutters) {
  auto g = graph_scale(std::vector<double>(100, 7.0));
  // Frames of 7 ms would need little height, but the top does not go below 34. That keeps the 30
  // fps line at 33.3 ms and the 60 fps line at 16.7 ms inside the graph.
  EXPECT_EQ(g.top, 34.0);
  EXPECT_TRUE(g.line60 && g.line30);
  std::vector<double> spike(100, 7.0);
  spike[50] = 60.0;
  g = graph_scale(spike);
  // The slowest frame gets 15% of room above it: 60 × 1.15 = 69.
  EXPECT_NEAR(g.top, 69.0, 1e-9);
  // The mean is (693 + 60) / 100 = 7.53 ms, so the spike lasts about eight times as long as the
  // average frame.
  EXPECT_TRUE(is_jank(60.0, (99 * 7.0 + 60.0) / 100));

  set_lang("en");
  Canvas even, spiked, empty;
  draw_frame_graph(even, 412, 90, std::vector<double>(100, 7.0), 1.0);
  draw_frame_graph(spiked, 412, 90, spike, 1.0);
  // A single frame gives no pair of points to join, so the notice is drawn in place of a curve.
  draw_frame_graph(empty, 412, 90, {7.0}, 1.0);
  for (const Canvas* c : {&even, &spiked}) {
    EXPECT_TRUE(has_text(*c, "60 fps") && has_text(*c, "30 fps"));
    EXPECT_EQ(count(*c, ItemKind::Line, ACCENT), 99u);  // one piece between each two frames
  }
  EXPECT_EQ(count(even, ItemKind::Line, BAD), 0u);
  // The spike's red line runs from the bottom up to its point.
  ASSERT_EQ(count(spiked, ItemKind::Line, BAD), 1u);
  for (const Item& it : spiked.items())
    if (it.kind == ItemKind::Line && it.fill == BAD) {
      // With a margin of 4 on each side, 82 of the 90 are left for the curve. The spike takes 82 ×
      // 60 / 69 = 71.3 of them, which puts its point at about 14.7, counted from the top.
      const double y = 90 - 4 - (90 - 8) * 60.0 / 69.0;
      EXPECT_NEAR(it.coords[1], 86, 1e-9);
      EXPECT_NEAR(it.coords[3], y, 1e-9);
      // The 100 frames are spread over 99 steps across a width of 404, so frame 50 lies at about
      // 208.
      EXPECT_NEAR(it.coords[0], 4 + 50 * (412 - 8) / 99.0, 1e-9);
    }
  EXPECT_TRUE(has_text(empty, t("pm_graph_empty")));
  EXPECT_EQ(count(empty, ItemKind::Line, ACCENT), 0u);
  // The language is shared by all tests, so it is set back.
  set_lang("tr");
}

// A power profile source that is present and accepts each change. It remembers the profile and
// counts the calls, so a test can tell one action from two.
class StubPower : public PowerProfiles {
 public:
  // Atomic, because the change may be made on a worker thread while the test reads the count on
  // its own.
  std::atomic<int> sets{0};
  std::string now = "performance";
  std::optional<std::string> unavailable() override { return std::nullopt; }
  std::optional<std::string> current() override { return now; }
  std::vector<std::string> list() override { return {"balanced", "performance"}; }
  Done set(const std::string& p) override {
    ++sets;
    now = p;
    return {true, ""};
  }
};

// A value store that cannot be used. Its reason reaches the window's tweak rows, where the test
// looks for the same words.
class NoStore : public ValueStore {
 public:
  std::optional<std::string> unavailable() override { return "Windows registry"; }
  StoredValue get(const std::string&, const std::string&) override { return {}; }
  Done set(const std::string&, const std::string&, const std::string&,
           const std::string&) override {
    return {false, "unavailable"};
  }
  void del(const std::string&, const std::string&) override {}
};

// Supplies the temporary folder, the settings and the workers. The host leaves scale and overlay
// place at their defaults, so widths are the unscaled ones.
class PerfMonTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::make_temp_dir("perfmon"); }
  void TearDown() override {
    // A job still running could use the folder, so the workers have to be idle before it is
    // deleted.
    workers_.wait_idle();
    fs::remove_all(dir_);
  }
  PanelHost host() {
    PanelHost h;
    h.settings = settings_.root();
    h.closed = [this](const std::string& key) { closed_.push_back(key); };
    h.workers = &workers_;
    return h;
  }
  bool settle(const std::function<bool()>& cond) {
    // Events are handled between the tries, since results from the workers reach the window
    // through the event loop.
    return test::eventually(cond, [] { QApplication::processEvents(); });
  }

  fs::path dir_;
  Settings settings_;
  Workers workers_;
  std::vector<std::string> closed_;
};

TEST_F(PerfMonTest, MissingSourceUnavailableRowsAndOneActionAtATime) {
  auto clock = std::make_shared<FakeClock>();
  PerfMonitor mon({}, clock,
                  [clock] { return std::make_unique<FpsReader>(nullptr, clock, LogFn{}); });
  auto power = std::make_shared<StubPower>();
  TweakHost th;
  th.store = [](const std::string&) { return std::make_shared<NoStore>(); };
  th.pointer_targets = [](std::string* why) {
    // The caller may pass null when it does not want the reason.
    if (why) *why = "no pointer setting";
    return std::vector<PointerTarget>{};
  };
  th.power = power;
  th.clock = clock;
  auto tweaks = std::make_shared<Tweaks>(dir_ / "sistem_yedek.json", GamesFn{}, th);
  bool perf_opened = false;
  std::unique_ptr<PerfMonWindow> w(Panel::open<PerfMonWindow>(
      host(), mon, tweaks, [] { return std::nullopt; }, [&] { perf_opened = true; },
      "/home/p/mangologs"));
  EXPECT_EQ(w->key(), "perfmon");
  EXPECT_EQ(w->panel_width(), 440);
  // Nothing else has asked for the monitor, so the open window alone keeps it active.
  EXPECT_TRUE(mon.active());
  // Two results arrive independently: the state of the tweaks and the first sample. Both are
  // needed before the texts are checked.
  ASSERT_TRUE(settle([&] { return !w->tweak_states().empty() && mon.snapshot().sampled; }));
  w->tick();

  EXPECT_TRUE(shows(*w, t("pm_no_mh", {{"dir", "/home/p/mangologs"}})));
  int dashes = 0;
  for (const auto& s : w->texts()) dashes += s == "—";
  // At least five and not exactly five, because other tiles may also be without a value this
  // early.
  EXPECT_GE(dashes, 5);  // FPS, 1% LOW, frame time, ping, GPU: nothing measured
  EXPECT_TRUE(shows(*w, t("pm_gpu_na")));
  auto* graph = w->findChild<CanvasView*>("graph");
  ASSERT_TRUE(graph);
  EXPECT_TRUE(has_text(graph->canvas(), t("pm_graph_empty")));
  // The power profile is on without a backup: a check mark, no button. The registry rows say
  // why they cannot be changed here and offer nothing.
  EXPECT_TRUE(shows(*w, "✓"));
  const std::string hags = t("pm_tw_hags") + "  ·  " + t("pm_restart_pc") + "\n" +
                           t("pm_unavailable", {{"why", "Windows registry"}});
  EXPECT_TRUE(shows(*w, hags)) << ::testing::PrintToString(w->texts());
  // No row offers a change: the power profile is already on, and the others are unavailable.
  EXPECT_FALSE(button(*w, t("pf_fix")));

  // Changed behind the window's back, so load() has to read the state again before the button can
  // appear.
  power->now = "balanced";
  w->load();
  ASSERT_TRUE(settle([&] { return button(*w, t("pf_fix")) != nullptr; }));
  click(button(*w, t("pf_fix")));
  // Busy is set during the click itself, before any event is handled, and that leaves no gap for a
  // second action.
  EXPECT_TRUE(w->busy());
  EXPECT_EQ(w->msg(), t("st_checking"));
  w->act("apply", "power");  // a second click while the first runs is ignored
  QVBoxLayout* during = w->body_layout();
  w->tick();  // nor does the tick rebuild meanwhile
  // A rebuild would put a new layout in place, so the same pointer means the body was left alone.
  EXPECT_EQ(w->body_layout(), during);
  ASSERT_TRUE(settle([&] { return !w->busy(); }));
  // One change only, so the second request was dropped and not queued for later.
  EXPECT_EQ(power->sets.load(), 1);
  EXPECT_EQ(w->msg(), t("pm_on"));
  EXPECT_TRUE(shows(*w, t("pm_on")));
  // The undo button shows because the profile was now changed from here, with a backup; at the
  // start it was on without one and had only a check mark.
  ASSERT_TRUE(button(*w, t("pf_undo")));
  click(button(*w, t("pf_undo")));
  ASSERT_TRUE(settle([&] { return !w->busy(); }));
  // Undo returns to the profile that was active before the change.
  EXPECT_EQ(power->now, "balanced");
  EXPECT_EQ(w->msg(), t("pm_off"));

  click(button(*w, t("m_perf")));
  EXPECT_TRUE(perf_opened);
  // Escape closes it: the overlay hears of it and the monitor loses this user at once.
  w->show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &esc);
  EXPECT_EQ(closed_, std::vector<std::string>{"perfmon"});
  EXPECT_FALSE(w->isVisible());
  // The window object still exists here, so it is closing that ends the use and not destruction.
  EXPECT_FALSE(mon.active());
  w.reset();
  // Destroying the window after it was closed leaves the monitor inactive.
  EXPECT_FALSE(mon.active());
  // The applied and undone tweak leaves an empty backup behind.
  EXPECT_EQ(Json::parse(test::slurp(dir_ / "sistem_yedek.json")), Json::object());
}

TEST_F(PerfMonTest, TheCloseGlyphLetsTheMonitorGoWhileAnotherUserKeepsIt) {
  auto clock = std::make_shared<FakeClock>();
  PerfMonitor mon({}, clock,
                  [clock] { return std::make_unique<FpsReader>(nullptr, clock, LogFn{}); });
  auto tweaks = std::make_shared<Tweaks>(dir_ / "sistem_yedek.json");
  // Users are told apart by name, so this one stays when the window gives up its own.
  mon.want("fps", true);  // the FPS strip
  std::unique_ptr<PerfMonWindow> w(Panel::open<PerfMonWindow>(
      host(), mon, tweaks, [] { return std::nullopt; }, std::function<void()>{}, "/tmp"));
  w->show();
  // The glyph is found by its object name, so the test does not depend on the character it shows.
  click(w->body_layout()->parentWidget()->findChild<QWidget*>("close"));
  EXPECT_EQ(closed_, std::vector<std::string>{"perfmon"});
  EXPECT_TRUE(mon.active());
  // The last user leaves, and only now does the monitor stop.
  mon.want("fps", false);
  EXPECT_FALSE(mon.active());
}

TEST_F(PerfMonTest, ShowsThisMachinesProcessorAndMemoryLoad) {
  // The real clock is used here, as the figures come from the machine the test runs on.
  PerfMonitor mon({}, real_clock(),
                  [] { return std::make_unique<FpsReader>(nullptr, real_clock(), LogFn{}); });
  auto tweaks = std::make_shared<Tweaks>(dir_ / "sistem_yedek.json");
  std::unique_ptr<PerfMonWindow> w(Panel::open<PerfMonWindow>(
      host(), mon, tweaks, [] { return std::nullopt; }, std::function<void()>{}, "/tmp"));
  ASSERT_TRUE(settle([&] { return mon.snapshot().cpu.has_value(); }));  // the second sample
  w->tick();
  auto tile = [&](const char* caption) {
    auto* l = w->body_layout()->parentWidget()->findChild<QLabel*>(QString("tile:") + caption);
    // A missing tile gives a text that does not end in "%", so the check below fails and prints
    // it, where a null pointer would crash.
    return l ? l->text().toStdString() : std::string("<none>");
  };
  for (const char* c : {"CPU", "RAM"}) {
    const std::string v = tile(c);
    EXPECT_NE(v, "—") << c;
    EXPECT_TRUE(v.ends_with("%")) << c << ": " << v;
  }
}

}  // namespace
}  // namespace vantrel
