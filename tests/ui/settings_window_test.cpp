// The settings window, the chat-client status window and the problem report window on the
// overlay: opened from the gear button and the menu one at a time, each change taking effect at
// once and surviving a restart, the hotkey capture from real key events, the windows' messages.
// Under a virtual X display, one picture of every section.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWindow>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fakes/maker_service.hpp"
#include "online/http.hpp"
#include "online/service.hpp"
#include "platform/fake/clock.hpp"
#include "platform/fake/credentials.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"
#include "ui/overlay.hpp"
#include "ui/panels/presence_windows.hpp"
#include "ui/panels/settings.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::eventually;

// Handles the events that are waiting and returns. Results from a background thread may come
// later, so those checks use eventually() with this as its step.
void pump() { QApplication::processEvents(); }

// The hub and the overlay are made on the first overlay() call, not in SetUp(), so a test can
// first set the site or write a log file that they should find.
class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("settings-window");
    // Only the language is given, so the other settings start from their defaults.
    std::ofstream(dir_ / "ayarlar.json") << R"({"lang": "tr"})";
  }
  void TearDown() override {
    // The overlay works on the hub and has to go before it; the folder is removed once both are
    // gone.
    ov_.reset();
    hub_.reset();
    set_lang("tr");
    fs::remove_all(dir_);
  }
  // Builds the hub and the overlay once and then answers the same overlay until restart() drops
  // it.
  Overlay& overlay() {
    if (!ov_) {
      hub_ = std::make_unique<Hub>(dir_, LogFn{}, true, false, clock_);
      OverlayConfig cfg;
      cfg.status = [] { return std::string("st_listening"); };
      cfg.settings_path = dir_ / "ayarlar.json";
      cfg.protector = std::make_shared<FakeCredentialProtector>();
      // Timers, pointer, clock and key grabs are all replaced, so neither passing time, the real
      // mouse nor the desktop's hotkeys can change an outcome.
      cfg.timers = false;
      cfg.pointer_inside = [] { return false; };
      cfg.clock = clock_;
      cfg.key_grabber = [] { return KeyGrabberOpen{}; };
      ov_ = std::make_unique<Overlay>(*hub_, cfg);
    }
    return *ov_;
  }
  // The program closed and started again on the same folder.
  void restart() {
    // Closed before it is destroyed, as when the program ends. Only the folder and the clock carry
    // over, so what the new overlay shows was read from the file. Pointers and references to the
    // old windows are dead after this.
    ov_->close_overlay();
    ov_.reset();
    hub_.reset();
    pump();
    overlay();
  }
  // Looked up anew at each call, and null when the window is closed. Tests ask again after a
  // change instead of relying on a pointer from before it.
  SettingsWindow* settings_window() {
    return dynamic_cast<SettingsWindow*>(overlay().panel(SettingsWindow::KEY));
  }
  // Takes the way of the gear button through the overlay's own click handling, then lets the
  // window appear.
  SettingsWindow& open() {
    overlay().click(std::string("btn:menu"), nullptr);
    pump();
    SettingsWindow* w = settings_window();
    if (!w) ADD_FAILURE() << "no settings window";
    return *w;
  }
  static void click(QWidget* w) {
    auto* c = dynamic_cast<ClickLabel*>(w);
    // Catches both a control that does not exist and one that is not a ClickLabel. It leaves only
    // this helper; the calling test goes on with the failure recorded.
    ASSERT_NE(c, nullptr);
    c->click();
    pump();
  }
  // sendEvent() hands the key to the widget directly, so the test needs neither keyboard focus nor
  // a window system. The pump then runs whatever the press has posted.
  static void press(QWidget& w, int key, Qt::KeyboardModifiers mods) {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(&w, &e);
    pump();
  }
  Json saved() const { return Json::parse(test::slurp(dir_ / "ayarlar.json")); }

  fs::path dir_;
  // Shared by the hub and the overlay and kept over a restart, so the second run does not start at
  // another time.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<Hub> hub_;
  // Declared after the hub so that it is destroyed before it.
  std::unique_ptr<Overlay> ov_;
};

TEST_F(SettingsWindowTest, TheGearOpensOneWindowWhoseSectionsAllOpen) {
  SettingsWindow& w = open();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.width(), NAV_W + BODY_W);
  EXPECT_GE(w.height(), SETTINGS_MIN_H);
  // Again from the gear and from the menu: the same window.
  overlay().click(std::string("btn:menu"), nullptr);
  pump();
  // Compares the address: a second window with the same content would fail here.
  EXPECT_EQ(settings_window(), &w);
  bool in_menu = false;
  for (const MenuEntry& e : overlay().context_menu_entries(std::nullopt, QPoint()))
    if (e.label == t("m_settings") + "…" && e.action) {
      in_menu = true;
      e.action();
    }
  EXPECT_TRUE(in_menu);
  pump();
  EXPECT_EQ(settings_window(), &w);

  for (const std::string& id : w.model().sections()) {
    SCOPED_TRACE(id);
    click(w.control("nav." + id));
    pump();
    EXPECT_EQ(w.model().section(), id);
    // The subtitle's text key is built from the section's id, so finding it shows that the body
    // changed and not only the model.
    EXPECT_NE(std::find(w.texts().begin(), w.texts().end(), t("st_" + id + "_sub")),
              w.texts().end());
  }
  // Its buttons open the other windows.
  w.go("notify");
  pump();
  // The window is fetched again after go() and pump(), before its control is looked up.
  click(settings_window()->control("open_mechanics"));
  EXPECT_NE(overlay().panel("mechanics"), nullptr);
  settings_window()->go("privacy");
  pump();
  click(settings_window()->control("open_feedback"));
  EXPECT_NE(overlay().panel("feedback"), nullptr);
  // Escape closes it; the overlay forgets it.
  press(*settings_window(), Qt::Key_Escape, Qt::NoModifier);
  // The overlay must drop its entry too, or the lookup by key would still answer the closed
  // window.
  EXPECT_EQ(overlay().panel(SettingsWindow::KEY), nullptr);
}

TEST_F(SettingsWindowTest, ChangesTakeEffectAtOnceAndSurviveARestart) {
  SettingsWindow* w = &open();
  // The number after the row's id is the index of the choice, counted from zero; scale.3 below is
  // the fourth scale, 1.3.
  click(w->control("lang.1"));  // English
  EXPECT_EQ(lang(), "en");
  // A change of language or scale can lead to new widgets, so the window and its controls are
  // looked up again after each one.
  w = settings_window();
  click(w->control("scale.3"));
  EXPECT_EQ(overlay().scale_value(), 1.3);
  w = settings_window();
  auto* slider = w->control("alpha");
  ASSERT_NE(slider, nullptr);
  // Released at 63 % of the range: the nearest step, on every overlay window at once.
  const double x0 = 8, x1 = slider->width() - 8 - 48;
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(x0 + 0.26 * (x1 - x0), 5), QPointF(),
                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // The release carries no held buttons, since Qt reports the state after the event.
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(x0 + 0.26 * (x1 - x0), 5), QPointF(),
                 Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(slider, &down);
  QApplication::sendEvent(slider, &up);
  pump();
  // The window's opacity may come back slightly off, so a tolerance is allowed here; the file
  // below has to hold exactly 0.65.
  EXPECT_NEAR(overlay().windowOpacity(), 0.65, 0.01);
  w = settings_window();
  // A switch is no ClickLabel, so click() cannot be used and it gets real mouse events.
  QMouseEvent sw_down(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
  QMouseEvent sw_up(QEvent::MouseButtonRelease, QPointF(3, 3), QPointF(), Qt::LeftButton,
                    Qt::NoButton, Qt::NoModifier);
  // Both events go out before the pump, so no posted rebuild can come between press and release.
  QApplication::sendEvent(w->control("auto_fade"), &sw_down);
  QApplication::sendEvent(w->control("auto_fade"), &sw_up);
  pump();

  w->go("keys");
  pump();
  w = settings_window();
  click(w->control("hotkey.lock"));
  // Ctrl going down is the start of a combination and must not end the capture.
  press(*w, Qt::Key_Control, Qt::ControlModifier);
  press(*w, Qt::Key_5, Qt::NoModifier);  // no modifier: refused, capture goes on
  EXPECT_EQ(w->model().msg(), t("st_press_bad"));
  press(*w, Qt::Key_5, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(w->model().msg(), t("st_key_saved", {{"k", "Ctrl+Alt+5"}}));

  // Read before the restart, which shows that each change was saved when it was made and not on
  // closing.
  const Json file = saved();
  EXPECT_EQ(file["lang"], "en");
  EXPECT_EQ(file["scale"], 1.3);
  EXPECT_EQ(file["alpha"], 0.65);
  EXPECT_EQ(file["auto_fade"], true);
  EXPECT_EQ(file["hotkeys"]["lock"], "Ctrl+Alt+5");

  restart();
  EXPECT_EQ(lang(), "en");
  EXPECT_EQ(overlay().scale_value(), 1.3);
  SettingsWindow& again = open();
  // The model is new as well, so these values can only come from the file.
  EXPECT_EQ(again.model().row("alpha")->value, 0.65);
  EXPECT_EQ(again.model().row("auto_fade")->value, true);
  again.go("keys");
  EXPECT_EQ(again.model().row("hotkey.lock")->value_text, "Ctrl+Alt+5");
}

TEST_F(SettingsWindowTest, DiscordWindowTogglesSavesAndShowsTheTestsError) {
  overlay();
  // The same opener the overlay keeps for this window; at() throws if none is registered under the
  // key.
  overlay().panel_openers().at(DiscordWindow::KEY)();
  pump();
  auto* w = dynamic_cast<DiscordWindow*>(overlay().panel(DiscordWindow::KEY));
  ASSERT_NE(w, nullptr);
  w->toggle();
  pump();
  EXPECT_EQ(saved()["discord"]["enabled"], true);
  // The blanks have to be trimmed before saving, and the letter makes the id invalid, which leads
  // to the translated error.
  w->entry()->setText(" 12a4 ");
  w->test();
  // The outcome arrives through the event loop, so the message is polled while events are pumped.
  ASSERT_TRUE(eventually([&] { return w->msg() == t("dc_err_client_id"); }, pump));
  EXPECT_EQ(saved()["discord"]["client_id"], "12a4");
  EXPECT_EQ(saved()["discord"]["enabled"], true);  // the test leaves the switch as it was
}

TEST_F(SettingsWindowTest, FeedbackNeedsThreeCharactersAndSendsTheNoteWithTheLog) {
  overlay();
  // Guards the list of sent notes, since the sender may be called from another thread than the
  // test's.
  std::mutex mu;
  std::vector<std::pair<std::string, std::optional<fs::path>>> sent;
  // Changed only between two sends, after the first outcome has been seen.
  bool fail = false;
  PanelHost host;
  host.owner = &overlay();
  host.settings = overlay().settings().root();
  // Opened directly instead of through the overlay's opener, so that the test can supply its own
  // sender and log path.
  auto* w = Panel::open<FeedbackWindow>(
      host,
      [&](const std::string& note, const std::optional<fs::path>& log) {
        std::lock_guard lock(mu);
        sent.emplace_back(note, log);
        return fail ? FeedbackSent{false, "503"} : FeedbackSent{true, "T-17"};
      },
      dir_ / "vantrel.log");
  // Three characters as typed but two once trimmed, so it is refused.
  w->note()->setPlainText("ok ");
  w->send();
  pump();
  EXPECT_EQ(w->msg(), t("fb_empty"));
  w->note()->setPlainText("  Crash on start \n");
  w->send();
  ASSERT_TRUE(eventually([&] { return w->msg() == t("fb_ok", {{"id", "T-17"}}); }, pump));
  {
    std::lock_guard lock(mu);
    // Exactly one: the note refused above never reached the sender.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "Crash on start");
    EXPECT_EQ(sent[0].second, dir_ / "vantrel.log");
  }
  // The field is emptied only after success; the failed send below has to leave its text in place.
  EXPECT_EQ(w->note()->toPlainText(), "");
  // Without the log, and a failure keeps what was written.
  fail = true;
  w->attach()->setChecked(false);
  w->note()->setPlainText("Second note");
  w->send();
  ASSERT_TRUE(eventually([&] { return w->msg() == t("fb_fail", {{"e", "503"}}); }, pump));
  EXPECT_EQ(w->note()->toPlainText(), "Second note");
  std::lock_guard lock(mu);
  EXPECT_EQ(sent.back().second, std::nullopt);
  // The sender refers to this function's locals, so the window has to go before they do.
  delete w;
}

// The window the menu opens, through the hub's error reporter, to the stand-in of the maker's
// service: the note and the last 200 lines of the live log, both scrubbed of the user's folder.
TEST_F(SettingsWindowTest, ProblemReportReachesTheServiceWithTheLogTailScrubbed) {
  fakes::FakeMakerService service;
  set_ca_bundle(service.server().ca_file().string());
  ASSERT_TRUE(set_site(service.origin()));
  // Puts the global site and certificate bundle back, also when an ASSERT ends the test early.
  struct Undo {
    ~Undo() {
      set_site("");
      set_ca_bundle("");
    }
  } undo;
  {
    // Written before the first overlay() call, in the folder the hub is given.
    std::ofstream log(dir_ / LOG_FILE);
    for (int i = 1; i <= 300; ++i) log << "line " << i << " /home/ayse/oyun/x.dat\n";
  }
  overlay().panel_openers().at(FeedbackWindow::KEY)();
  pump();
  auto* w = dynamic_cast<FeedbackWindow*>(overlay().panel(FeedbackWindow::KEY));
  ASSERT_NE(w, nullptr);
  w->note()->setPlainText(" meter froze in /home/ayse/oyun ");
  w->send();
  ASSERT_TRUE(eventually([&] { return w->msg() == t("fb_ok", {{"id", "R-1"}}); }, pump));
  ASSERT_EQ(service.crashes().size(), 1u);
  const auto fb = service.crashes()[0];
  EXPECT_EQ(fb["where"], "feedback");
  // Trimmed at both ends, with the user's name in the path replaced by a tilde.
  EXPECT_EQ(fb["message"], "meter froze in /home/~/oyun");
  const std::string trace = fb["trace"];
  EXPECT_EQ(trace.rfind("line 101 /home/~/oyun/x.dat\n", 0), 0u) << trace.substr(0, 60);
  EXPECT_NE(trace.find("line 300 /home/~/"), std::string::npos);
  EXPECT_EQ(trace.find("ayse"), std::string::npos);
  EXPECT_EQ(trace.find("line 100 "), std::string::npos);
}

// The account form: Enter in the password field signs in, against the stand-in service.
TEST_F(SettingsWindowTest, EnterInThePasswordFieldSignsIn) {
  fakes::FakeMakerService service;
  service.add_account("ayse@example.test", "s3cret-pw", "Ayse");
  set_ca_bundle(service.server().ca_file().string());
  ASSERT_TRUE(set_site(service.origin()));
  struct Undo {
    ~Undo() {
      set_site("");
      set_ca_bundle("");
    }
  } undo;
  // The overlay and its hub are first made here, after set_site(), because the account talks to
  // the origin in use when it is made.
  open().go("account");
  pump();
  auto* email = dynamic_cast<QLineEdit*>(settings_window()->control("account.email"));
  ASSERT_NE(email, nullptr);
  email->setText("ayse@example.test");
  // setText() does not emit this signal, so it is raised by hand to pass the address on as leaving
  // the field would.
  email->editingFinished();
  pump();
  auto* pw = dynamic_cast<QLineEdit*>(settings_window()->control("account.password"));
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(pw->echoMode(), QLineEdit::Password);
  pw->setText("s3cret-pw");
  // No signal is raised for the password: Enter alone has to hand it over and start the sign-in.
  press(*pw, Qt::Key_Return, Qt::NoModifier);
  ASSERT_TRUE(eventually(
      [&] {
        return settings_window()->model().msg() == t("st_acc_ok", {{"n", "Ayse"}});
      },
      pump));
  EXPECT_TRUE(hub_->account().logged_in());
  EXPECT_TRUE(settings_window()->model().row("account.who"));
}

// --- on a virtual display -------------------------------------------------------------------

TEST(SettingsWindowX, InnerTestsUnderXvfb) {
  if (!test::on_path("xvfb-run Xvfb")) GTEST_SKIP() << "xvfb-run or Xvfb is missing";
  // Runs the disabled picture test below in a process of its own, on a virtual display with Qt's
  // xcb platform.
  const test::InnerRun r = test::run_inner_under_xvfb("SettingsWindowTest", "xcb");
  EXPECT_EQ(r.status, 0) << r.out;
  // A filter that matches nothing also ends with status 0, so the output has to show that one test
  // really ran.
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// One picture of every section, kept in the build tree for a look.
TEST_F(SettingsWindowTest, DISABLED_InnerOnePicturePerSection) {
  set_lang("en");
  SettingsWindow& w = open();
  ASSERT_TRUE(eventually(
      [&] { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); }, pump));
  const fs::path out = fs::path(VANTREL_BIN_DIR) / "screenshots";
  fs::create_directories(out);
  // The window is fetched again after each go(), because its content is rebuilt for the section.
  for (const std::string& id : w.model().sections()) {
    SCOPED_TRACE(id);
    SettingsWindow* cur = settings_window();
    cur->go(id);
    // Handling one event can post another, so a single pass may not finish the layout.
    for (int i = 0; i < 5; ++i) pump();
    cur = settings_window();
    QImage img = cur->grab().toImage();
    ASSERT_FALSE(img.isNull());
    // At least this wide, not exactly: a screen scale above 1 gives the picture more pixels.
    EXPECT_GE(img.width(), NAV_W + BODY_W);
    EXPECT_GE(img.height(), SETTINGS_MIN_H);
    // The navigation column is BG, the body SURFACE, and the current section has its ACCENT bar.
    EXPECT_EQ(QColor(img.pixel(NAV_W / 2, img.height() - 4)).name().toStdString(), BG);
    // Sampled 4 px in from the body's right and bottom edges, to hit plain background and not a
    // row.
    EXPECT_EQ(QColor(img.pixel(NAV_W + BODY_W - 4, img.height() - 4)).name().toStdString(),
              SURFACE);
    ASSERT_TRUE(img.save(QString::fromStdString((out / ("settings-" + id + ".png")).string())));
  }
}

}  // namespace
}  // namespace vantrel
