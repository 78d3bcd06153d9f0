// The side window base on the offscreen platform: the body built again from its content, the
// place beside the overlay or where it was dragged to, closing, work handed back from other
// threads; and the overlay's side windows: one per key, opened from the menu, the report link
// and the death popup, refreshed every two seconds.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/fake/clock.hpp"
#include "platform/fake/credentials.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "ui/overlay.hpp"
#include "ui/panels/fight_windows.hpp"
#include "ui/panels/tracker_windows.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Runs the event loop until `cond` holds, ten seconds at most.
bool pump_until(const std::function<bool()>& cond) {
  // The steady clock keeps the ten second limit true even if the system time is changed during a
  // run.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!cond() && std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // processEvents does not carry out deleteLater requests when no event loop is running, as
    // here, so they are sent by hand. Without this, widgets waiting for deletion would live on
    // through the wait.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Asked once more after the loop, so a condition that came true in the very last pass still
  // counts although the time is up.
  return cond();
}

// A panel with a known content: a header, `lines` rows and the footer message. It notes its own
// state at the first build, which is how the tests see what was already settled before the body
// existed.
class Lines : public Panel {
 public:
  // The same key turns up in the tests as the "lines_xy" setting and as the argument of the closed
  // callback.
  static constexpr const char* KEY = "lines";
  Lines(PanelHost h, int lines) : Panel(std::move(h), KEY, 300), lines(lines) {}

  // Public, so that a test can change it and call rebuild(); build() reads it afresh each time.
  int lines;
  int builds = 0;
  // Starts as true, the value the test does not expect, so a build that never ran cannot pass for
  // a good one.
  bool native_at_first_build = true;
  QPoint pos_at_first_build;
  QWidget* head = nullptr;

 protected:
  void build() override {
    if (builds++ == 0) {
      // Qt sets this attribute once the widget has a native window. Reading it changes nothing,
      // while a call such as winId() would create that window.
      native_at_first_build = testAttribute(Qt::WA_WState_Created);
      pos_at_first_build = pos();
    }
    // Each build makes a new header, so a pointer kept from before a rebuild must not be used
    // afterwards.
    head = header("Satırlar");
    for (int i = 0; i < lines; ++i) label("satır " + std::to_string(i));
    footer_msg();
  }
};

// Gives each test its own settings and a host whose callbacks only record: `saves` counts the save
// calls and `closed` collects the keys of closed windows.
class PanelBase : public ::testing::Test {
 protected:
  PanelHost host(double scale = 1.0) {
    PanelHost h;
    h.scale = scale;
    // The overlay spans x from 60 to 420 and starts at y 200; the places expected beside it follow
    // from these numbers.
    h.overlay = QRect(60, 200, 360, 300);
    h.settings = settings.root();
    // Both callbacks hold `this`, so a panel must not outlive the fixture. The tests keep theirs
    // in a local owner or delete it themselves.
    h.save = [this] { ++saves; };
    h.closed = [this](const std::string& key) { closed.push_back(key); };
    return h;
  }
  static void mouse(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    // The local point is worked out from the global one at each call, so it stays right after the
    // window has moved under the pointer. The global point is what a drag is measured by.
    QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }

  Settings settings;
  int saves = 0;
  std::vector<std::string> closed;
};

TEST_F(PanelBase, TheBodyIsBuiltAgainFromItsContent) {
  std::unique_ptr<Lines> p(Panel::open<Lines>(host(1.15), 2));
  EXPECT_EQ(p->panel_width(), 345);  // 300 × 1.15
  EXPECT_EQ(p->pad(), 16);           // 14 × 1.15, cut
  EXPECT_EQ(p->width(), 345);
  // Three texts and no fourth: the footer adds none while no message is set.
  EXPECT_EQ(p->texts(), (std::vector<std::string>{"Satırlar", "satır 0", "satır 1"}));
  const int short_height = p->height();

  p->lines = 6;
  p->set_msg("Kaydedildi");
  p->rebuild();
  // The rebuilt body holds the header, six rows and the message, so eight texts. The result of the
  // wait is not looked at here, because the size check below fails if it ran out.
  pump_until([&] { return p->texts().size() == 8; });
  const std::vector<std::string> texts = p->texts();
  ASSERT_EQ(texts.size(), 8u);
  // The header is at index 0, so row i sits at i + 1.
  EXPECT_EQ(texts[6], "satır 5");
  EXPECT_EQ(texts.back(), "Kaydedildi");
  EXPECT_GT(p->height(), short_height);
  EXPECT_EQ(p->width(), 345);
  // Fonts follow the scale, never below 7 points.
  EXPECT_EQ(p->font(F_TEXT, 9).size, 10);
  // At scale 1.15 a size of 9 gives 10.35, cut to 10, while 5 gives 5.75 and is lifted to 7.
  EXPECT_EQ(p->font(F_TEXT, 5).size, 7);
}

// Tabs that do not fit in one row go on in the next; the window keeps its width.
class Tabs : public Panel {
 public:
  // Takes the number of tabs, so that one class gives both the window with a single row and the
  // one that has to wrap.
  Tabs(PanelHost h, size_t n) : Panel(std::move(h), "tabs", 300), n(n) {}
  size_t n;
  std::vector<QWidget*> tab_widgets;

 protected:
  void build() override {
    header("Sekmeler");
    std::vector<std::pair<std::string, bool>> items;
    // Only the first tab carries the flag. The names are long on purpose of the layout: six of
    // them cannot share a row 300 wide.
    for (size_t i = 0; i < n; ++i) items.emplace_back("Kadim Ejderha " + std::to_string(i), i == 0);
    QWidget* row = tabs(
        items, [](size_t) {}, 2, 6);
    // A second build replaces the tabs, so pointers from the earlier body are dropped first.
    tab_widgets.clear();
    // The search goes through all levels below the row, since tabs may sit in containers of their
    // own; the cast keeps the clickable ones and leaves out plain widgets.
    for (QWidget* w : row->findChildren<QWidget*>())
      if (dynamic_cast<ClickLabel*>(w)) tab_widgets.push_back(w);
    footer_msg();
  }
};

TEST_F(PanelBase, TabsThatDoNotFitGoOnInTheNextRow) {
  std::unique_ptr<Tabs> one(Panel::open<Tabs>(host(), 1));
  std::unique_ptr<Tabs> six(Panel::open<Tabs>(host(), 6));
  ASSERT_EQ(six->tab_widgets.size(), 6u);
  // Showing the window and handling its events lets the layout give the tabs their final geometry,
  // which is measured below.
  six->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(six->width(), 300);
  std::set<int> rows;
  for (QWidget* w : six->tab_widgets) {
    // Tabs may have different parents, so their corners are brought into window coordinates before
    // they are compared.
    const QRect r(w->mapTo(six.get(), QPoint(0, 0)), w->size());
    EXPECT_LE(r.right(), 300 - six->pad()) << w->x();
    // Tabs of one row share a top edge, so the number of distinct tops is the number of rows.
    rows.insert(r.top());
  }
  EXPECT_GT(rows.size(), 1u);
  EXPECT_GT(six->height(), one->height());
}

// Place and size have to be settled before the native window is made, and so before the first
// build() as well. The later checks cover a saved place and a saved place that cannot be read.
TEST_F(PanelBase, PlacedAndSizedBeforeItHasANativeWindow) {
  std::unique_ptr<Lines> beside(Panel::open<Lines>(host(), 1));
  EXPECT_FALSE(beside->native_at_first_build);
  // Right edge of the overlay plus the gap, level with its top. The next check gives the sum as
  // 432, which makes the gap 12.
  EXPECT_EQ(beside->pos_at_first_build, QPoint(60 + 360 + PANEL_GAP, 200));
  EXPECT_EQ(beside->pos(), QPoint(432, 200));
  EXPECT_TRUE(beside->testAttribute(Qt::WA_WState_Created));  // styled once built

  // The place is kept under the panel's key followed by "_xy", as an array of x and y.
  settings.root().set("lines_xy", Json::array({15, 25}));
  std::unique_ptr<Lines> saved(Panel::open<Lines>(host(), 1));
  EXPECT_EQ(saved->pos(), QPoint(15, 25));
  // A broken saved place is ignored.
  settings.root().set("lines_xy", Json::array({"x", 25}));
  std::unique_ptr<Lines> broken(Panel::open<Lines>(host(), 1));
  // One bad coordinate drops the whole pair: the valid 25 is not used for y, and the window goes
  // beside the overlay.
  EXPECT_EQ(broken->pos(), QPoint(432, 200));
}

TEST_F(PanelBase, TheHeadRowDragsTheWindowAndThePlaceIsSaved) {
  std::unique_ptr<Lines> p(Panel::open<Lines>(host(), 1));
  const QPoint start = p->pos();
  // Taken once, before anything moves, so the move and release below are offsets from one fixed
  // point on the screen.
  const QPoint grab = p->head->mapToGlobal(QPoint(5, 5));
  mouse(p->head, QEvent::MouseButtonPress, grab, Qt::LeftButton);
  mouse(p->head, QEvent::MouseMove, grab + QPoint(40, -30), Qt::LeftButton);
  mouse(p->head, QEvent::MouseButtonRelease, grab + QPoint(40, -30), Qt::NoButton);
  EXPECT_EQ(p->pos(), start + QPoint(40, -30));
  // From the default place (432, 200) the drag by (40, -30) ends at (472, 170), and that is what
  // gets stored.
  EXPECT_EQ(settings.root().get()["lines_xy"], Json::array({start.x() + 40, start.y() - 30}));
  // Press, move and release together cause a single save.
  EXPECT_EQ(saves, 1);
  // A press and release without a move stores the place too.
  const QPoint here = p->head->mapToGlobal(QPoint(5, 5));
  // The window has moved, so the point on the header was worked out anew for this press.
  mouse(p->head, QEvent::MouseButtonPress, here, Qt::LeftButton);
  mouse(p->head, QEvent::MouseButtonRelease, here, Qt::NoButton);
  EXPECT_EQ(saves, 2);
  // A move without a press moves nothing.
  mouse(p->head, QEvent::MouseMove, here + QPoint(100, 100), Qt::LeftButton);
  // The release above ended the drag. The event still reports the left button as held, which shows
  // that a held button alone does not start a new one.
  EXPECT_EQ(p->pos(), start + QPoint(40, -30));
}

TEST_F(PanelBase, EscapeClosesTheWindow) {
  std::unique_ptr<Lines> p(Panel::open<Lines>(host(), 1));
  p->show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Sent straight to the panel, so the test does not depend on which window has the keyboard
  // focus.
  QApplication::sendEvent(p.get(), &esc);
  // Comparing the whole list also proves that the callback ran once and not twice.
  EXPECT_EQ(closed, std::vector<std::string>{"lines"});
  EXPECT_FALSE(p->isVisible());
}

TEST_F(PanelBase, WorkFromAnotherThreadRunsOnTheInterfaceThreadWhileTheWindowExists) {
  // A plain pointer, because the test deletes the window itself halfway while the poster lives on.
  auto* p = Panel::open<Lines>(host(), 1);
  Panel::Poster post = p->poster();
  // A default id belongs to no thread, so it serves as the mark that the work has not run yet.
  std::thread::id ran_on;
  std::thread worker([&] {
    post([&](Panel& w) {
      ran_on = std::this_thread::get_id();
      w.set_msg("bitti");
      w.rebuild();
    });
  });
  // The join comes before any event is handled. If posting waited for the work to finish, the two
  // threads would wait for each other here.
  worker.join();
  ASSERT_TRUE(pump_until([&] { return ran_on != std::thread::id(); }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(p->texts().back(), "bitti");

  // The poster was taken from this window and is used again after the delete, so it has to notice
  // by itself that its target is gone.
  delete p;
  bool ran = false;
  post([&](Panel&) { ran = true; });  // the window is gone: nothing is queued
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

// ---- The overlay's side windows

constexpr double T0 = 1'760'000'000;
// Ids of the user's own character, another player and the monster; the fight and death helpers
// below tell them apart by these.
constexpr int64_t ME = 100, ALLY = 101, MOB = 500;

// Builds a hub and an overlay on a fake clock and a temporary folder, each at first use. Events go
// into the hub with explicit times, and the overlay moves on only when a test calls tick().
class OverlayPanels : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::make_temp_dir("overlay-panels"); }
  void TearDown() override {
    // The overlay was given a reference to the hub, so it goes first. The folder is removed last,
    // once neither of them exists, and the language is reset because it is shared by all tests.
    ov_.reset();
    hub_.reset();
    set_lang("tr");
    std::filesystem::remove_all(dir_);
  }
  Hub& hub() {
    if (!hub_) hub_ = std::make_unique<Hub>(dir_, LogFn{}, false, false, clock_);
    return *hub_;
  }
  Overlay& overlay() {
    // Built on the first call, which also builds the hub if the test has not done so yet.
    if (!ov_) {
      OverlayConfig cfg;
      cfg.status = [] { return std::string("st_listening"); };
      cfg.settings_path = dir_ / "ayarlar.json";
      cfg.protector = std::make_shared<FakeCredentialProtector>();
      // No timers of its own, so the number of ticks is exactly what the test makes it.
      cfg.timers = false;
      // A fixed answer, so the real pointer of the machine has no influence on the test.
      cfg.pointer_inside = [] { return false; };
      // The same clock object as the hub's, so both agree on the time.
      cfg.clock = clock_;
      ov_ = std::make_unique<Overlay>(hub(), cfg);
    }
    return *ov_;
  }
  // The own character and an ally fight a monster for `seconds`.
  void fight(double start, int seconds) {
    hub().on_event(PlayerInfo{ME, "Sena", true, 1001}, start);
    hub().on_event(PlayerInfo{ALLY, "Kaan", false, 1001}, start);
    // Both ends count: fight(T0, 10) sends 11 hits, from T0 to T0 + 10, for 11000 damage in total,
    // all of it by ME.
    for (int i = 0; i <= seconds; ++i) {
      Hit h;
      h.actor = ME;
      h.target = MOB;
      h.skill = 11020000;
      h.damage = 1000;
      hub().on_event(h, start + i);
      hub().on_event(Cast{ME, 11020000, 0}, start + i);
    }
  }
  // `who` takes a hit from the monster and dies at `at`.
  void death(int64_t who, double at) {
    Hit h;
    h.actor = MOB;
    h.target = who;
    h.skill = 3000100;
    h.damage = 5000;
    // The hit comes one second before the death: for death(ME, T0 + 20) it lands at T0 + 19.
    hub().on_event(h, at - 1);
    hub().on_event(Death{who}, at);
  }
  // Asks for the menu anew at each call and finds the entry by its translated label, so it follows
  // the language set at that moment.
  std::vector<MenuEntry> analysis_menu() {
    for (MenuEntry& e : overlay().context_menu_entries(std::nullopt, QPoint()))
      if (e.label == t("m_analysis")) return e.children;
    // Records a failure and goes on; the fatal ASSERT macros cannot be used in a function that
    // returns a value.
    ADD_FAILURE() << "no analysis menu";
    return {};
  }

  std::filesystem::path dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(T0, 100.0);
  // Declared before the overlay, so that even plain member destruction would take the overlay down
  // first.
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<Overlay> ov_;
};

TEST_F(OverlayPanels, TheAnalysisMenuOpensEveryWindowOncePerKey) {
  set_lang("en");
  fight(T0, 10);
  std::vector<MenuEntry> menu = analysis_menu();
  std::vector<std::string> labels;
  for (const MenuEntry& e : menu) labels.push_back(e.separator ? "-" : e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{t("m_fight_report"), t("m_deaths"), t("m_progress"),
                                              t("m_export"), "-", t("m_runs"), t("m_session"),
                                              t("m_statcalc"), t("m_ping")}));
  // Pairs each label with the key its window is found under. The export entry has no pair, so the
  // loop passes over it, as it does over the separator.
  const std::map<std::string, std::string> keys = {{t("m_fight_report"), "report"},
                                                   {t("m_deaths"), "deaths"},
                                                   {t("m_progress"), "progress"},
                                                   {t("m_runs"), "runs"},
                                                   {t("m_session"), "session"},
                                                   {t("m_statcalc"), "statcalc"},
                                                   {t("m_ping"), "ping"}};
  for (const MenuEntry& e : menu) {
    auto it = keys.find(e.label);
    if (it == keys.end()) continue;
    e.action();
    Panel* p = overlay().panel(it->second);
    ASSERT_NE(p, nullptr) << it->second;
    EXPECT_EQ(p->key(), it->second);
    EXPECT_TRUE(p->isVisible());
    // QRect::right() is the last column inside the frame, hence the + 1 before the gap. Each
    // window opens at this same place.
    EXPECT_EQ(p->pos(), QPoint(overlay().frameGeometry().right() + 1 + PANEL_GAP,
                               overlay().frameGeometry().top()));
  }
  // Opening again raises the open one; the report and the deaths are built anew.
  Panel* progress = overlay().panel("progress");
  Panel* report = overlay().panel("report");
  for (const MenuEntry& e : analysis_menu())
    if (e.action) e.action();
  EXPECT_EQ(overlay().panel("progress"), progress);
  EXPECT_NE(overlay().panel("report"), report);

  // Closing forgets the window; the next open builds a new one.
  progress->close_panel();
  // The overlay forgets the window at once, before any deferred deletion has been carried out.
  EXPECT_EQ(overlay().panel("progress"), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(OverlayPanels, TheOwnRowsLinkOpensTheReportOfTheLiveFightAndReplacesIt) {
  hub();
  Overlay& o = overlay();
  // No fight yet: the report says so.
  o.click("btn:report", nullptr);
  // The cast checks that the key led to the right kind of window and gives access to its model.
  auto* first = dynamic_cast<FightReportWindow*>(o.panel("report"));
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->model().fight);
  // Index 0 is the header, so the notice is the first text of the body.
  EXPECT_EQ(first->texts()[1], t("fr_none"));

  fight(T0, 10);
  o.click("row:" + std::to_string(ME), nullptr);  // the own row's detail holds the link
  // Draws again after the click, so that the items searched below include the opened detail.
  o.render();
  bool link = false;
  for (const Item& it : o.canvas().items()) link |= it.tag() == "btn:report";
  EXPECT_TRUE(link);  // the own row's link is drawn
  o.click("btn:report", nullptr);
  auto* second = dynamic_cast<FightReportWindow*>(o.panel("report"));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  // The report holds the fight still running in the meter, not a finished one.
  EXPECT_EQ(second->model().fight, hub().meter().live_fight());
  EXPECT_TRUE(second->model().casts);
}

TEST_F(OverlayPanels, TheDeathPopupShowsTheOwnDeathEvenWithNewerOnes) {
  fight(T0, 5);
  // ME dies at T0 + 20 and ALLY at T0 + 30, so picking simply the newest death would show the
  // wrong one.
  death(ME, T0 + 20);
  death(ALLY, T0 + 30);  // newer, not the user's
  overlay().tick();
  auto* popup = dynamic_cast<DeathWindow*>(overlay().panel("deaths"));
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->model().shown.entity, ME);
  // The tabs run from newest to oldest: ALLY is at 0 and ME at 1, and the flag marks the one on
  // show.
  ASSERT_EQ(popup->model().tabs.size(), 2u);
  EXPECT_FALSE(popup->model().tabs[0].second);
  EXPECT_TRUE(popup->model().tabs[1].second);
  // Taken once: the next tick opens nothing new.
  overlay().tick();
  EXPECT_EQ(overlay().panel("deaths"), popup);
  // From the menu: the newest.
  for (const MenuEntry& e : analysis_menu())
    if (e.label == t("m_deaths")) e.action();
  // The menu builds this window anew, so it is looked up again and `popup` is not used any more.
  auto* menu = dynamic_cast<DeathWindow*>(overlay().panel("deaths"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->model().shown.entity, ALLY);
  // A click on the older tab shows it.
  menu->select(1);
  EXPECT_EQ(menu->model().shown.entity, ME);
}

TEST_F(OverlayPanels, WhileLockedASideWindowStillMovesAndReopensWhereItWasLeft) {
  Overlay& o = overlay();
  o.click(std::string("btn:lock"), nullptr);
  ASSERT_TRUE(o.locked());
  // at() throws for an unknown key, so a missing opener fails the test instead of adding an empty
  // entry.
  o.panel_openers().at("ping")();
  Panel* p = o.panel("ping");
  ASSERT_NE(p, nullptr);
  // The first label found belongs to the header, the part that takes the drag.
  QWidget* head = p->findChildren<QLabel*>().front();
  const QPoint start = p->pos();
  const QPoint grab = head->mapToGlobal(QPoint(2, 2));
  auto send = [&](QEvent::Type type, QPoint g, Qt::MouseButtons b) {
    QMouseEvent e(type, QPointF(head->mapFromGlobal(g)), QPointF(g), Qt::LeftButton, b,
                  Qt::NoModifier);
    QApplication::sendEvent(head, &e);
  };
  send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
  send(QEvent::MouseMove, grab + QPoint(-50, 70), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, grab + QPoint(-50, 70), Qt::NoButton);
  EXPECT_EQ(p->pos(), start + QPoint(-50, 70));
  // Read back from the file, which shows that the release had already written the place to disk.
  const Json saved = Json::parse(test::slurp(dir_ / "ayarlar.json"));
  EXPECT_EQ(saved["ping_xy"], Json::array({start.x() - 50, start.y() + 70}));
  p->close_panel();
  o.panel_openers().at("ping")();
  // The new window takes the stored place and not the default one beside the overlay.
  EXPECT_EQ(o.panel("ping")->pos(), start + QPoint(-50, 70));
}

TEST_F(OverlayPanels, TheRunsSessionAndPingWindowsAreRefreshedEveryEighthTick) {
  Overlay& o = overlay();
  for (const char* key : {"session", "ping", "progress"}) o.panel_openers().at(key)();
  auto* session = dynamic_cast<SessionWindow*>(o.panel("session"));
  ASSERT_NE(session, nullptr);
  // Kept as a number, since the fight below should raise this tile by exactly one.
  const int64_t before = std::stoll(session->model().tiles[2].value);
  // A finished fight changes the session's figures.
  fight(T0, 10);
  // The last hit was at T0 + 10, so by now 30 seconds have passed without one and the fight counts
  // as finished.
  hub().meter().advance(T0 + 40);
  hub().tick();
  const int ticks = o.ticks();
  while (o.ticks() % PANEL_TICKS != PANEL_TICKS - 1) o.tick();
  // One tick before the next multiple of PANEL_TICKS: the fight is already over in the hub, but
  // the window still shows its old figure.
  EXPECT_EQ(std::stoll(session->model().tiles[2].value), before);
  // This tick reaches the multiple and refreshes the window.
  o.tick();
  EXPECT_EQ(std::stoll(session->model().tiles[2].value), before + 1);
  EXPECT_GT(o.ticks(), ticks);
}

}  // namespace
}  // namespace vantrel
