// The notification, mechanics and dailies windows and the alert banner: what each shows, what
// its clicks and entries store, and the background tests' messages.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "combat/gamedata.hpp"
#include "fakes/chat_service.hpp"
#include "fakes/ws_stand_in.hpp"
#include "online/http.hpp"
#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "ui/overlay_menu.hpp"
#include "ui/panels/alert_banner.hpp"
#include "ui/panels/dailies_window.hpp"
#include "ui/panels/mechanics_window.hpp"
#include "ui/panels/notify_window.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Monday 2026-12-21 11:55:00 UTC.
constexpr double MONDAY_1155 = 1'797'854'100.0;
constexpr int64_t BOSS = 2900001, OTHER = 2900002;

std::string text_of(QLabel* l) { return l ? l->text().toStdString() : std::string("<none>"); }

// Looked up in the body on show: a rebuilt one's predecessor waits for the loop to go.
template <class T = QLabel>
T* named(const Panel& w, const std::string& name) {
  // findChild searches below the body at all depths and returns null when nothing there has the
  // name.
  return w.body_layout()->parentWidget()->findChild<T*>(QString::fromStdString(name));
}
QLabel* label_named(const Panel& w, const std::string& name) { return named(w, name); }

void pump() { QApplication::processEvents(); }

// A press and release in the middle of `w`, delivered as the toolkit would.
void click(QWidget* w, Qt::MouseButton button) {
  // A failed ASSERT returns from this helper only; the calling test continues with its next
  // statement.
  ASSERT_TRUE(w);
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  // The released button is named as the cause but is no longer held, hence NoButton for the set of
  // pressed buttons.
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// sendEvent hands the event straight to `w` and returns once it is handled, so the widget needs no
// keyboard focus.
void key(QWidget* w, int k, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
}

void type(QWidget* w, const QString& text) {
  // Key code 0 names no key; the line edit inserts the event's text, so characters of any script
  // can be typed this way.
  for (QChar ch : text) key(w, 0, QString(ch));
}

class AlertWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    set_lang("en");
    dir_ = test::make_temp_dir("side-windows");
  }
  void TearDown() override {
    // The language is a global setting, so it is not left at English for the tests that run
    // afterwards.
    set_lang("tr");
    fs::remove_all(dir_);
  }
  // The callbacks capture this fixture and the host points to its workers, so a window opened with
  // it must not outlive the test.
  PanelHost host() {
    PanelHost h;
    h.settings = settings_.root();
    h.save = [this] { ++saves_; };
    h.closed = [this](const std::string&) { ++closed_; };
    h.workers = &workers_;
    return h;
  }
  template <class W, class... A>
  std::unique_ptr<W> open(A&&... args) {
    // Takes ownership of the window that Panel::open returns. Held as a local of the test body, it
    // is destroyed before TearDown and before the fixture's members.
    return std::unique_ptr<W>(Panel::open<W>(host(), std::forward<A>(args)...));
  }
  // Passes pump along with the condition, so Qt events can be handled while the test waits for a
  // background job.
  bool settle(const std::function<bool()>& cond) { return test::eventually(cond, pump); }

  fs::path dir_;
  Settings settings_;
  Workers workers_;
  int saves_ = 0, closed_ = 0;
};

TEST(FmtDur, CoarseDurationsInBothLanguages) {
  struct Case {
    double s;
    const char *en, *tr;
  };
  // Only the largest units are shown, and the rest is cut off, not rounded: 90060 s is 1d 1h
  // without its minute, and 59.9 s do not turn 12m into 13m. A negative duration reads as zero. In
  // the Turkish column "s" stands for hours.
  for (const Case& c : std::vector<Case>{{86400 + 3600 + 60, "1d 1h", "1g 1s"},
                                         {2 * 86400 + 5 * 3600 + 59, "2d 5h", "2g 5s"},
                                         {3 * 3600 + 12 * 60 + 59.9, "3h 12m", "3s 12dk"},
                                         {3599, "59 min", "59 dk"},
                                         {45 * 60, "45 min", "45 dk"},
                                         {-5, "0 min", "0 dk"}}) {
    set_lang("en");
    EXPECT_EQ(fmt_dur(c.s), c.en) << c.s;
    set_lang("tr");
    EXPECT_EQ(fmt_dur(c.s), c.tr) << c.s;
  }
  set_lang("tr");
}

TEST(NotifyModel, PortsAndTestOutcomes) {
  // Text made of digits becomes a JSON number; other text, including an empty one, stays a string
  // exactly as typed.
  EXPECT_EQ(port_value("4455"), 4455);
  EXPECT_EQ(port_value("44a55"), "44a55");
  EXPECT_EQ(port_value(""), "");
  set_lang("en");
  const std::string long_info(100, 'x');
  EXPECT_EQ(test_outcome({{"Telegram", true, "ok"}, {"Discord", true, "ok"}}),
            "Sent: Telegram, Discord");
  // The failure text of 100 characters is cut to 80 in the message.
  EXPECT_EQ(test_outcome({{"Telegram", true, "ok"}, {"Discord", false, long_info}}),
            "Sent: Telegram Failed: Discord: " + std::string(80, 'x'));
  EXPECT_EQ(test_outcome({{"Telegram", false, "401 Unauthorized"}, {"Discord", false, "çöp"}}),
            "Failed: Telegram: 401 Unauthorized; Discord: çöp");
  set_lang("tr");
}

TEST_F(AlertWindows, NotifySaveStoresTrimmedFieldsAndThePortAsANumberOnlyWhenItIsOne) {
  Notifier notifier(settings_.bind("notify", Json::object()), {});
  ClipSaver clips(settings_.bind("obs", Json{{"port", 4455}}), {});
  // Declared after the notifier and the clip saver, so the window that was given references to
  // them is destroyed first.
  auto owned = open<NotifyWindow>(settings_, notifier, clips);
  NotifyWindow& w = *owned;
  EXPECT_EQ(w.entry("obs", "port")->text(), "4455");
  // The token and the password are masked on screen, while the chat id stays readable.
  EXPECT_EQ(w.entry("notify", "tg_token")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(w.entry("obs", "password")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(w.entry("notify", "tg_chat")->echoMode(), QLineEdit::Normal);

  // The blanks around both values must be gone from what save stores.
  w.entry("notify", "tg_chat")->setText("  42 ");
  w.entry("obs", "host")->setText(" 127.0.0.1");
  w.save();
  EXPECT_EQ(settings_.section("notify").get()["tg_chat"], "42");
  EXPECT_EQ(settings_.section("obs").get()["host"], "127.0.0.1");
  // Read from the text entry but stored as the number 4455, not as a string.
  EXPECT_EQ(settings_.section("obs").get()["port"], 4455);
  EXPECT_EQ(text_of(label_named(w, "msg")), "Saved");
  EXPECT_GE(saves_, 1);

  w.entry("obs", "port")->setText("44a55");
  w.save();
  EXPECT_EQ(settings_.section("obs").get()["port"], "44a55");
  // A stored port that is no number ends the connection test before any connection.
  w.test_obs();
  // "Saved" is still on show from the save above, so the wait ends at the first different message.
  // The label is looked up again on each try, because a rebuild replaces it.
  ASSERT_TRUE(
      settle([&] { return label_named(w, "msg") && text_of(label_named(w, "msg")) != "Saved"; }));
  EXPECT_NE(text_of(label_named(w, "msg")).find("44a55"), std::string::npos)
      << text_of(label_named(w, "msg"));
}

TEST_F(AlertWindows, NotifyTogglesFlipTheStoredValueFromItsDefault) {
  Notifier notifier(settings_.bind("notify", Json::object()), {});
  ClipSaver clips(settings_.bind("obs", Json::object()), {});
  auto owned = open<NotifyWindow>(settings_, notifier, clips);
  NotifyWindow& w = *owned;
  // Nothing is stored for either event yet, so the boxes show the defaults: off for death, on for
  // a boss kill.
  EXPECT_EQ(text_of(label_named(w, "toggle:notify.death")), "☐ When you die");
  EXPECT_EQ(text_of(label_named(w, "toggle:notify.boss_kill")), "☑ Boss killed");
  // Typed but not saved: the rebuild after a toggle refills the field from the settings.
  w.entry("notify", "tg_chat")->setText("typed");
  // The last argument is the default that applies while nothing is stored: death starts from
  // false, so the first toggle stores true.
  w.toggle("notify", "death", false);
  // Only the toggled event is written. Notification switches sit in a nested "events" object,
  // whereas the obs ones below lie directly in their section.
  EXPECT_EQ(settings_.section("notify").get()["events"], (Json{{"death", true}}));
  EXPECT_EQ(text_of(label_named(w, "toggle:notify.death")), "☑ When you die");
  EXPECT_EQ(w.entry("notify", "tg_chat")->text(), "");
  w.toggle("obs", "on_kill", true);
  w.toggle("obs", "enabled", false);
  EXPECT_EQ(settings_.section("obs").get(), (Json{{"on_kill", false}, {"enabled", true}}));
  EXPECT_EQ(text_of(label_named(w, "toggle:obs.on_kill")), "☐ On boss kill");
}

TEST_F(AlertWindows, NotifyTestSendsThroughTheConfiguredChannelsOnly) {
  fakes::FakeChatService chat;
  // Points the HTTP client at the fake service's CA file, without which its certificate would not
  // be accepted. The setting outlasts this test, so the last line resets it.
  set_ca_bundle(chat.ca_file().string());
  Notifier notifier(settings_.bind("notify", Json::object()), {});
  ClipSaver clips(settings_.bind("obs", Json::object()), {});
  auto owned = open<NotifyWindow>(settings_, notifier, clips);
  NotifyWindow& w = *owned;

  w.test();  // nothing set: no job at all
  // With no channel configured the window answers at once and starts no worker.
  EXPECT_EQ(workers_.running(), 0u);
  EXPECT_EQ(text_of(label_named(w, "msg")),
            "Enter a Telegram token and chat id, or a Discord webhook, first");

  w.entry("notify", "dc_webhook")->setText(QString::fromStdString(chat.webhook_url()));
  // save was not called: test has to pick up the webhook typed into the field by itself.
  w.test();
  // rfind with position 0 tests for a prefix, so the wait ends once the message starts with
  // "Sent".
  ASSERT_TRUE(settle([&] { return text_of(label_named(w, "msg")).rfind("Sent", 0) == 0; }));
  EXPECT_EQ(text_of(label_named(w, "msg")), "Sent: Discord");
  // Only the webhook was entered, so one call arrives and none goes to Telegram.
  ASSERT_EQ(chat.calls().size(), 1u);
  EXPECT_EQ(chat.calls()[0].service, "Discord");
  EXPECT_EQ(chat.calls()[0].text, "✅ Vantrel notification test");
  // The footer never shows the webhook's secret.
  EXPECT_EQ(text_of(label_named(w, "msg")).find(chat.hook_token()), std::string::npos);
  set_ca_bundle("");
}

TEST_F(AlertWindows, NotifyConnectionTestReportsOkOrTheFailure) {
  // Two local servers: this one asks for no password, the other accepts only the one set in its
  // script.
  fakes::WsStandIn good({});
  fakes::WsStandIn::Script locked;
  locked.password = "s3cret-pass";
  fakes::WsStandIn guarded(locked);
  Notifier notifier(settings_.bind("notify", Json::object()), {});
  ClipSaver clips(settings_.bind("obs", Json::object()), {});
  auto owned = open<NotifyWindow>(settings_, notifier, clips);
  NotifyWindow& w = *owned;
  settings_.section("obs").set("host", "127.0.0.1");
  auto run = [&](int port, const std::string& password) {
    // The rebuild refills the fields: the message goes first, the typing after.
    w.set_msg("");
    w.rebuild();
    w.entry("obs", "port")->setText(QString::number(port));
    w.entry("obs", "password")->setText(QString::fromStdString(password));
    w.test_obs();
    // The message was cleared above, which removes its label, so a label that appears now carries
    // the outcome of this attempt and not of the one before.
    EXPECT_TRUE(settle([&] { return label_named(w, "msg") != nullptr; }));
    return text_of(label_named(w, "msg"));
  };
  EXPECT_EQ(run(good.port(), ""), "OBS connection OK (ok)");
  // The failure text comes out in Turkish although the fixture has set English.
  EXPECT_EQ(run(guarded.port(), ""), "OBS parola istiyor");
  const std::string wrong = run(guarded.port(), "wrong-pass");
  EXPECT_EQ(wrong, "OBS kimlik doğrulaması başarısız (parola?)");
  // The password that was typed must not turn up in the message on screen.
  EXPECT_EQ(wrong.find("wrong-pass"), std::string::npos);
}

class MechanicsWin : public AlertWindows {
 protected:
  void SetUp() override {
    AlertWindows::SetUp();
    set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
    // Has to follow the base SetUp, which creates `dir_`; that is why the tracker is an optional
    // and not a plain member.
    mech_.emplace(dir_ / MECHANICS_FILE, clock_);
  }
  void TearDown() override {
    // The tracker goes before the base TearDown deletes the directory that holds its file.
    mech_.reset();
    set_data_dir(std::nullopt);
    AlertWindows::TearDown();
  }
  // Collects the rule labels of the selected boss in the order the tracker lists the skills, not
  // in the order they are laid out. A boss must be selected, because selected() is dereferenced.
  std::vector<std::string> rule_texts(MechanicsWindow& w) {
    std::vector<std::string> out;
    for (const MechSkill& s : mech_->skills(*w.selected()))
      out.push_back(text_of(label_named(w, "rule:" + std::to_string(s.skill))));
    return out;
  }
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(MONDAY_1155);
  std::optional<Mechanics> mech_;
  std::vector<std::string> spoken_;
};

TEST_F(MechanicsWin, RulesFromPresetsAndTypedTextsAreStoredSpokenAndShown) {
  {
    auto empty = open<MechanicsWindow>(*mech_, std::function<void(std::string)>());
    EXPECT_FALSE(empty->selected());
    const auto texts = empty->texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "No boss skills seen yet — fight a boss"),
              texts.end());
  }
  // Five casts at 100, 103, 106, 109 and 112, against a single one for 222, make 111 the more
  // frequent skill.
  for (int i = 0; i < 5; ++i) mech_->on_boss_cast(BOSS, 111, 100 + 3 * i);
  mech_->on_boss_cast(BOSS, 222, 120);
  // Reported last but with the earliest time. The window must still open on BOSS, last seen at
  // 120, so the time decides and not the order of the calls.
  mech_->on_boss_cast(OTHER, 333, 50);
  auto owned =
      open<MechanicsWindow>(*mech_, [this](std::string s) { spoken_.push_back(std::move(s)); });
  MechanicsWindow& w = *owned;
  ASSERT_EQ(w.selected(), BOSS);  // seen last
  EXPECT_EQ(rule_texts(w), (std::vector<std::string>{"Set alert", "Set alert"}));

  auto labels = [](const std::vector<MenuEntry>& m) {
    std::vector<std::string> out;
    for (const MenuEntry& e : m) out.push_back(e.separator ? "---" : e.label);
    return out;
  };
  // The second argument says whether the skill has a rule already. With false the menu ends at
  // "Custom…"; with true, further down, "Remove alert" closes it.
  std::vector<MenuEntry> menu = w.rule_menu(222, false);
  EXPECT_EQ(labels(menu),
            (std::vector<std::string>{"Dodge!", "Get behind!", "Stack!", "Spread!", "Interrupt!",
                                      "Shield up!", "Jump!", "Custom…"}));
  menu[1].action();  // "Get behind!" on the rarely used skill
  EXPECT_EQ(mech_->skills(BOSS)[0].rule, "Get behind!");
  // Choosing a rule also speaks it at once, as a preview of the alert.
  EXPECT_EQ(spoken_, std::vector<std::string>{"Get behind!"});
  // The ruled skill leads now, drawn with its rule.
  EXPECT_EQ(rule_texts(w), (std::vector<std::string>{"Get behind!", "Set alert"}));
  EXPECT_EQ(labels(w.rule_menu(222, true)).back(), "Remove alert");

  // A typed rule, trimmed.
  CustomRule* c = w.open_custom(111);
  type(c->entry(), "  Run away  ");
  key(c->entry(), Qt::Key_Return);
  pump();
  // Both ruled: the more frequent first.
  EXPECT_EQ(rule_texts(w), (std::vector<std::string>{"Run away", "Get behind!"}));
  // Escape leaves it; an empty text removes it.
  c = w.open_custom(111);
  type(c->entry(), "Other");
  // A QPointer turns null when its widget is deleted, so the check below holds whether Escape
  // destroyed the entry or merely hid it.
  QPointer<CustomRule> escaped = c;
  key(c->entry(), Qt::Key_Escape);
  pump();
  EXPECT_TRUE(!escaped || !escaped->isVisible());
  EXPECT_EQ(mech_->skills(BOSS)[0].rule, "Run away");
  c = w.open_custom(111);
  // Return without any typing counts as an empty text, so the entry does not open filled with the
  // existing "Run away".
  key(c->entry(), Qt::Key_Return);
  pump();
  // Without its rule, 111 falls behind 222 in spite of its five casts: skills with a rule come
  // first, and frequency only orders them within each group.
  EXPECT_EQ(mech_->skills(BOSS)[1].skill, 111);
  EXPECT_FALSE(mech_->skills(BOSS)[1].rule);
  // Neither the cancelled text nor the removal was spoken.
  EXPECT_EQ(spoken_, (std::vector<std::string>{"Get behind!", "Run away"}));

  w.select(OTHER);
  EXPECT_EQ(w.selected(), OTHER);
  EXPECT_EQ(text_of(label_named(w, "boss:" + std::to_string(OTHER))).empty(), false);
  w.rebuild();  // the selection stays across rebuilds
  EXPECT_EQ(w.selected(), OTHER);
}

class DailiesWin : public AlertWindows {
 protected:
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(MONDAY_1155);
};

TEST_F(DailiesWin, CountsCountdownsAndEventsFollowTheClock) {
  Dailies dailies(dir_ / DAILIES_FILE, clock_);
  // The window and the dailies share one fake clock, so advancing it moves the countdowns and the
  // resets together.
  auto owned = open<DailiesWindow>(dailies, clock_);
  DailiesWindow& w = *owned;
  const auto texts = w.texts();
  // Monday 11:55 UTC: the daily reset is 19 h 5 min away, the weekly one on Wednesday 07:00.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "DAILY · RESETS IN 19H 5M"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "WEEKLY · RESETS IN 1D 19H"), texts.end());
  auto count = [&](const std::string& id) {
    QWidget* row = named<QWidget>(w, "item:" + id);
    if (!row) return std::string("<none>");
    std::string last;
    // The count is taken from the last label found in the row, so a label added after it would
    // break this helper.
    for (QLabel* l : row->findChildren<QLabel*>()) last = text_of(l);
    return last;
  };
  EXPECT_EQ(count("duty"), "0/5");

  // Left click counts up, right click down.
  QWidget* row = named<QWidget>(w, "item:duty");
  click(row, Qt::LeftButton);
  pump();
  // The row is looked up again for each click, because the click before may have rebuilt the body
  // and left the old pointer dangling.
  click(named<QWidget>(w, "item:duty"), Qt::LeftButton);
  pump();
  click(named<QWidget>(w, "item:duty"), Qt::RightButton);
  pump();
  EXPECT_EQ(count("duty"), "1/5");
  w.step("attendance", 1);
  EXPECT_EQ(count("attendance"), "1/1");

  // The siege starts in 5 minutes: accent; past the daily reset the count reads 0.
  QLabel* siege = label_named(w, "event:siege");
  ASSERT_TRUE(siege);
  EXPECT_EQ(siege->palette().color(QPalette::WindowText),
            QColor(QString::fromUtf8(ACCENT.data(), qsizetype(ACCENT.size()))));
  // Lands exactly on the reset, 11:55 + 19:05 = 07:00, so that instant already belongs to the new
  // day.
  clock_->advance(19 * 3600 + 5 * 60);
  // The shown counts are refreshed by tick; moving the clock alone does not redraw the window.
  w.tick();
  EXPECT_EQ(count("duty"), "0/5");
  EXPECT_EQ(count("attendance"), "0/1");
}

TEST(EventRows, ColourAndTimeText) {
  set_lang("en");
  // 59 and 61 minutes lie on either side of the point where the colour changes from accent to dim.
  EventRow soon{"siege", "Artifact Siege", 59 * 60, MONDAY_1155 + 59 * 60};
  EventRow later{"siege", "Artifact Siege", 61 * 60, MONDAY_1155 + 61 * 60};
  EXPECT_EQ(event_colour(soon), ACCENT);
  EXPECT_EQ(event_colour(later), DIM);
  const std::string when = event_when(later);
  // Only the remaining time, 61 min as 1h 1m, is compared; the part before the dot is left
  // unchecked.
  EXPECT_NE(when.find("  ·  1h 1m"), std::string::npos) << when;
  set_lang("tr");
}

TEST(Banner, ShowsOneAlertInRedCapitalsAndHidesAfterItsTime) {
  auto clock = std::make_shared<FakeClock>(MONDAY_1155);
  AlertBanner b(nullptr, clock);
  // With this flag mouse input passes through the banner to whatever lies beneath it.
  EXPECT_TRUE(b.windowFlags() & Qt::WindowTransparentForInput);
  EXPECT_EQ(b.size(), QSize(BANNER_W, BANNER_H));
  EXPECT_FALSE(b.isVisible());
  b.show_alert("Dodge!");
  clock->advance(1);
  b.show_alert("get behind!");
  EXPECT_TRUE(b.isVisible());
  const Canvas& c = b.canvas();
  // The second alert replaces the first; if both were drawn there would be 18 items.
  ASSERT_EQ(c.size(), 9u);  // eight outline copies and the text
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(c.item(i).fill, "#000000");
  EXPECT_EQ(c.item(8).text, "GET BEHIND!");
  EXPECT_EQ(c.item(8).fill, std::string(BAD));
  EXPECT_EQ(c.item(8).coords, (std::vector<double>{450, 55}));
  EXPECT_EQ(c.item(8).font.size, 44);
  // 2.4 s after the second alert but 3.4 s after the first, so a new alert restarts the time. The
  // next step reaches 2.6 s, by which the banner must be gone.
  clock->advance(2.4);
  b.tick();
  EXPECT_TRUE(b.isVisible());
  clock->advance(0.2);
  b.tick();
  EXPECT_FALSE(b.isVisible());
  EXPECT_EQ(b.shown_at(), 0);
}

TEST_F(AlertWindows, EscapeAndTheCloseGlyphCloseTheWindow) {
  Dailies dailies(dir_ / DAILIES_FILE);
  auto w = open<DailiesWindow>(dailies);
  w->show();
  key(w.get(), Qt::Key_Escape);
  // Counted by the host's closed callback, so the window has to report its closing and not just
  // disappear.
  EXPECT_EQ(closed_, 1);
  EXPECT_FALSE(w->isVisible());
  // A second window is needed because the first is already closed; the count of 2 then shows that
  // each of them reported once.
  auto w2 = open<DailiesWindow>(dailies);
  w2->show();
  click(named<QWidget>(*w2, "close"), Qt::LeftButton);
  EXPECT_EQ(closed_, 2);
  EXPECT_FALSE(w2->isVisible());
}

}  // namespace
}  // namespace vantrel
