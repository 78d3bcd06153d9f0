// The overlay window on the offscreen platform: start-up from the settings file, clicks on the
// drawn tags, saving after changes and drags, fading with a hand-driven clock, errors in its
// callbacks, the orderly close.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "online/service.hpp"
#include "platform/fake/capture_sources.hpp"
#include "platform/fake/clock.hpp"
#include "platform/fake/credentials.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "shell/text.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "ui/overlay.hpp"
#include "ui/panels/settings.hpp"
#include "ui/scripted_keys.hpp"

namespace vantrel {
namespace {

constexpr double T0 = 1'760'000'000;
constexpr int64_t ME = 100, ALLY = 101, MOB = 500;

Hit hit(int64_t actor, int64_t target, int64_t damage) {
  Hit h;
  h.actor = actor;
  h.target = target;
  h.skill = 11020000;
  h.damage = damage;
  return h;
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::make_temp_dir("overlay"); }
  void TearDown() override {
    set_lang("tr");
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path settings_path() const { return dir_ / "ayarlar.json"; }
  void write_settings(const Json& doc) { std::ofstream(settings_path()) << doc.dump(); }
  Json saved() const { return Json::parse(test::slurp(settings_path())); }

  Hub& hub() {
    if (!hub_) {
      hub_ = std::make_unique<Hub>(dir_, LogFn{}, live_, true, clock_);
    }
    return *hub_;
  }
  Overlay& overlay() {
    if (!ov_) {
      OverlayConfig cfg;
      cfg.status = [this] {
        if (!status_error_.empty()) throw std::runtime_error(status_error_);
        return std::string("st_listening");
      };
      cfg.log = [this](std::string_view line) { log_.emplace_back(line); };
      cfg.settings_path = settings_path();
      cfg.protector = std::make_shared<FakeCredentialProtector>();
      cfg.timers = false;
      cfg.updates = false;
      cfg.pointer_inside = [this] { return pointer_inside_; };
      cfg.processes = processes_;
      cfg.foreground_pid = [this] { return foreground_; };
      cfg.clock = clock_;
      // No frame-time source: the frame-rate reader says its source is missing.
      cfg.frame_source = [] { return std::unique_ptr<FrameSource>(); };
      cfg.key_grabber = [this] { return config_grabber_ ? config_grabber_() : keys_->opener()(); };
      cfg.foreground_window = [] { return std::optional<uint64_t>(4242); };
      cfg.activate_window = [this](uint64_t w) {
        activated_.push_back(w);
        return true;
      };
      ov_ = std::make_unique<Overlay>(hub(), cfg);
    }
    return *ov_;
  }

  // Two players hitting a monster for `seconds`, stamped from T0.
  void fight(double start, int seconds) {
    hub().on_event(PlayerInfo{ME, "Sena", true, 1001}, start);
    hub().on_event(PlayerInfo{ALLY, "Kaan", false, 1001}, start);
    for (int i = 0; i <= seconds; ++i) {
      hub().on_event(hit(ME, MOB, 1000), start + i);
      hub().on_event(hit(ALLY, MOB, 400), start + i);
    }
  }

  // The centre of the first drawn item with `tag`, in window coordinates.
  QPointF centre_of(const std::string& tag) {
    for (const Item& it : overlay().canvas().items()) {
      if (it.tag() != tag) continue;
      return QPointF((it.bbox[0] + it.bbox[2]) / 2, (it.bbox[1] + it.bbox[3]) / 2);
    }
    ADD_FAILURE() << "no item tagged " << tag;
    return {};
  }
  void send(QEvent::Type type, QPointF local, QPointF global, Qt::MouseButtons buttons) {
    QMouseEvent e(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&overlay(), &e);
  }
  // A press and release in place, as the user clicks a drawn item.
  void click_tag(const std::string& tag) {
    QPointF p = centre_of(tag);
    QPointF g = p + QPointF(overlay().pos());
    send(QEvent::MouseButtonPress, p, g, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, p, g, Qt::NoButton);
  }

  // The centre of the first item with `tag` in a window, in that window's coordinates.
  static QPointF centre_in(const Surface& w, const std::string& tag) {
    for (const Item& it : w.canvas().items())
      if (it.tag() == tag)
        return QPointF((it.bbox[0] + it.bbox[2]) / 2, (it.bbox[1] + it.bbox[3]) / 2);
    ADD_FAILURE() << "no item tagged " << tag;
    return {};
  }
  static void send_to(QWidget& w, QEvent::Type type, QPointF local, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
    QMouseEvent e(type, local, local + QPointF(w.pos()), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
  }
  static bool drawn_in(const Surface& w, const std::string& text) {
    for (const Item& it : w.canvas().items())
      if (it.text == text) return true;
    return false;
  }
  // An entry at the top of the menu.
  MenuEntry menu_entry(const std::string& label, const std::optional<std::string>& tag = {}) {
    for (const MenuEntry& e : overlay().context_menu_entries(tag, QPoint(0, 0)))
      if (e.label == label) return e;
    ADD_FAILURE() << "no entry " << label;
    return MenuEntry{};
  }
  // A row of the settings window's `section`, as it stands now.
  SettingsRow setting_row(const std::string& section, const std::string& id) {
    overlay().open_settings(section);
    auto* w = dynamic_cast<SettingsWindow*>(overlay().panel(SettingsWindow::KEY));
    if (!w) ADD_FAILURE() << "no settings window";
    std::optional<SettingsRow> r = w ? w->model().row(id) : std::nullopt;
    if (!r) ADD_FAILURE() << "no row " << id;
    return r.value_or(SettingsRow{});
  }
  // Changes a row of the settings window the way its control does.
  void set_setting(const std::string& section, const std::string& id, const Json& value) {
    overlay().open_settings(section);
    auto* w = dynamic_cast<SettingsWindow*>(overlay().panel(SettingsWindow::KEY));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->model().row(id)) << id;
    w->model().set(id, value);
  }
  // Chooses a check entry of the menu's windows sub-menu.
  void choose_window(size_t i) {
    for (const MenuEntry& e : overlay().context_menu_entries(std::nullopt, QPoint(0, 0)))
      if (e.label == t("m_windows")) return e.children.at(i).action();
    ADD_FAILURE() << "no windows sub-menu";
  }

  // Whether a drawn item shows exactly `text`.
  bool drawn(const std::string& text) {
    for (const Item& it : overlay().canvas().items())
      if (it.text == text) return true;
    return false;
  }

  std::filesystem::path dir_;
  bool live_ = true;
  std::string status_error_;  // the status function throws this when set
  std::vector<std::string> log_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(T0, 0.0);
  bool pointer_inside_ = false;
  std::shared_ptr<FakeProcesses> processes_ = std::make_shared<FakeProcesses>();
  std::optional<int> foreground_;
  std::unique_ptr<test::ScriptedKeyboard> keys_ = std::make_unique<test::ScriptedKeyboard>();
  std::vector<uint64_t> activated_;
  KeyGrabberOpener config_grabber_;  // instead of the scripted keyboard when set
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<Overlay> ov_;
};

TEST_F(OverlayTest, StartsFromTheSettingsFileAndDropsUnknownOptionsOnSave) {
  write_settings(Json{{"lang", "en"},
                      {"scale", 1.15},
                      {"locked", true},
                      {"metric", "speed"},
                      {"x", 300},
                      {"y", 120},
                      {"options", {{"voice", false}, {"nonsense", 1}}},
                      {"keep_me", "yes"}});
  Overlay& o = overlay();
  EXPECT_EQ(lang(), "en");
  EXPECT_EQ(o.scale_value(), 1.15);
  EXPECT_TRUE(o.locked());
  EXPECT_EQ(o.shown_metric(), Metric::DPS);
  EXPECT_EQ(o.pos(), QPoint(300, 120));
  EXPECT_FALSE(hub().switches().flag("voice"));
  // The window is drawn at the stored scale.
  EXPECT_EQ(o.width(), scaled(BASE_W, 1.15));

  click_tag("btn:metric");
  Json doc = saved();
  EXPECT_EQ(doc["metric"], "hps");
  EXPECT_EQ(doc["options"]["voice"], false);
  EXPECT_FALSE(doc["options"].contains("nonsense"));
  EXPECT_EQ(doc["main_xy"], Json::array({300, 120}));
  EXPECT_EQ(doc["keep_me"], "yes");
  EXPECT_EQ(doc["alpha"], 0.92);
  // The hub's bound sections are part of the same document; none is made for an owner that
  // does not exist.
  EXPECT_TRUE(doc.contains("watched_buffs"));
  EXPECT_TRUE(doc.contains("obs"));
  EXPECT_TRUE(doc.contains("discord"));
}

TEST_F(OverlayTest, EnglishLargerOnHealingFromTheSettingsFile) {
  write_settings(Json{{"lang", "en"}, {"scale", 1.3}, {"metric", "hps"}});
  Overlay& o = overlay();
  EXPECT_EQ(lang(), "en");
  EXPECT_EQ(o.shown_metric(), Metric::HPS);
  EXPECT_EQ(o.width(), 468);
}

TEST_F(OverlayTest, MissingOrBrokenSettingsFileStartsWithDefaults) {
  for (const char* text : {"", "{not json", "[1,2]"}) {
    SCOPED_TRACE(text);
    ov_.reset();
    hub_.reset();
    if (*text) {
      std::ofstream(settings_path()) << text;
    } else {
      std::filesystem::remove(settings_path());
    }
    Overlay& o = overlay();
    EXPECT_EQ(o.shown_metric(), Metric::DPS);
    EXPECT_EQ(o.scale_value(), 1.0);
    EXPECT_FALSE(o.locked());
    EXPECT_EQ(o.pos(), QPoint(60, 200));
    EXPECT_EQ(lang(), "tr");
  }
}

TEST_F(OverlayTest, MetricCyclesThroughTheThreeAndClearsTheDetail) {
  fight(T0, 5);
  overlay().tick();
  click_tag("row:" + std::to_string(ME));
  ASSERT_EQ(overlay().detail(), ME);
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    click_tag("btn:metric");
    seen.push_back(std::string(metric_text(overlay().shown_metric())));
    EXPECT_FALSE(overlay().detail());
    EXPECT_EQ(saved()["metric"], metric_text(overlay().shown_metric()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"hps", "dtps", "dps"}));
}

TEST_F(OverlayTest, TabsRowsAndBackSwitchTheView) {
  fight(T0, 5);
  Overlay& o = overlay();
  o.tick();
  click_tag("tab:area");
  EXPECT_EQ(o.view().kind, ViewKind::AREA);
  click_tag("row:" + std::to_string(ALLY));
  EXPECT_EQ(o.detail(), ALLY);
  click_tag("btn:back");
  EXPECT_FALSE(o.detail());
  click_tag("tab:live");
  EXPECT_EQ(o.view().kind, ViewKind::LIVE);
  // A detail actor that has no row in the shown snapshot is forgotten at the next draw.
  click_tag("row:" + std::to_string(ME));
  o.tick();
  EXPECT_EQ(o.detail(), ME);
  hub().meter().reset();
  hub().on_event(hit(ALLY, MOB, 700), T0 + 100);
  o.tick();
  EXPECT_FALSE(o.detail());
}

TEST_F(OverlayTest, HistoryEntriesShowPastFightsAndAreas) {
  fight(T0, 5);
  hub().on_event(ZoneChange{}, T0 + 30);
  fight(T0 + 40, 3);
  Overlay& o = overlay();
  auto menu = o.history_menu_entries();
  ASSERT_GE(menu.size(), 2u);
  // Newest first: the second fight, then the first.
  menu[1].action();
  ASSERT_EQ(o.view().kind, ViewKind::FIGHT);
  auto snap = o.current_snap();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->start, T0);
  const MenuEntry& areas = menu.back();
  ASSERT_TRUE(areas.submenu);
  ASSERT_EQ(areas.children.size(), 2u);
  areas.children[1].action();
  EXPECT_EQ(o.view().kind, ViewKind::OLD_AREA);
  ASSERT_TRUE(o.current_snap());
  EXPECT_EQ(o.current_snap()->start, T0);
}

// The menu holds the entries of what this program has, live and in a replay.
TEST_F(OverlayTest, TheMenuOffersWhatTheProgramHas) {
  write_settings({{"lang", "en"}});
  auto labels = [](const std::vector<MenuEntry>& m) {
    std::vector<std::string> out;
    for (const MenuEntry& e : m) out.push_back(e.separator ? "---" : e.label);
    return out;
  };
  // The web page entry is there with a service to open it on.
  ASSERT_TRUE(set_site("https://example.test"));
  for (bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "replay");
    ov_.reset();
    hub_.reset();
    live_ = live;
    auto m = overlay().context_menu_entries(std::nullopt, QPoint(0, 0));
    EXPECT_EQ(labels(m),
              (std::vector<std::string>{
                  "Live fight", "This area's total (dungeon)", "Past fights …",
                  "Reset (fresh start)", "---", "Create result card (copy to clipboard)",
                  "Open cards folder", "---", "Windows", "Settings…", "Analysis", "Tools",
                  "Copy OBS address", "---", "Vantrel web page", "Version 1.4.0", "Quit"}));
    // The settings are in their own window, one at a time.
    ASSERT_TRUE(m[9].action);
    m[9].action();
    Panel* settings = overlay().panel(SettingsWindow::KEY);
    ASSERT_NE(settings, nullptr);
    m[9].action();
    EXPECT_EQ(overlay().panel(SettingsWindow::KEY), settings);
    EXPECT_EQ(labels(m[10].children),
              (std::vector<std::string>{"Fight analysis (rotation, buffs)", "Death recap",
                                        "Progress chart", "HTML report (open in browser)", "---",
                                        "Dungeon runs", "Session summary",
                                        "Stat efficiency calculator", "Ping history"}));
    // The tool windows, each opened once: a second request raises the open one.
    const MenuEntry& tools = m[11];
    ASSERT_EQ(
        labels(tools.children),
        (std::vector<std::string>{"Boss mechanic alerts", "Dailies / weeklies",
                                  "Notifications & OBS clips", t("m_discord"), t("m_feedback"),
                                  "---", t("m_doctor"), t("m_perf"), t("m_perfmon")}));
    for (const MenuEntry& e : tools.children)
      if (e.action) e.action();
    Overlay& o = overlay();
    ASSERT_TRUE(o.doctor_window() && o.perf_window());
    for (const char* key : {"mechanics", "dailies", "notify", "discord", "feedback", "perfmon"})
      EXPECT_TRUE(o.panel(key)) << key;
    DoctorWindow* doctor = o.doctor_window();
    tools.children[6].action();
    EXPECT_EQ(o.doctor_window(), doctor);
    EXPECT_TRUE(doctor->isVisible());
    // The monitor window keeps the performance monitor running until it closes; a second
    // request raises the open one.
    Panel* monitor = o.panel("perfmon");
    tools.children[8].action();
    EXPECT_EQ(o.panel("perfmon"), monitor);
    // The overlay's tick refreshes it once a second (every fourth tick).
    while ((o.ticks() + 1) % (1000 / TICK_MS) != 0) {
      QVBoxLayout* before = monitor->body_layout();
      o.tick();
      EXPECT_EQ(monitor->body_layout(), before);
    }
    QVBoxLayout* before = monitor->body_layout();
    o.tick();
    EXPECT_NE(monitor->body_layout(), before);
    EXPECT_TRUE(o.perfmon().active());
    monitor->close_panel();
    EXPECT_FALSE(o.panel("perfmon"));
    EXPECT_FALSE(o.perfmon().active());
  }
  set_site("");
}

TEST_F(OverlayTest, ContextMenuEntriesActOnTheOverlayAndAreSaved) {
  fight(T0, 5);
  Overlay& o = overlay();
  auto choose = [&](const std::optional<std::string>& tag, const std::string& label,
                    std::optional<size_t> child = std::nullopt) {
    MenuEntry e = menu_entry(label, tag);
    if (child) {
      ASSERT_LT(*child, e.children.size());
      e.children[*child].action();
    } else {
      ASSERT_TRUE(e.action);
      e.action();
    }
  };
  choose("row:" + std::to_string(ALLY), t("m_its_me"));
  EXPECT_EQ(hub().meter().me(), ALLY);

  set_setting("general", "scale", 1.3);
  EXPECT_EQ(o.scale_value(), 1.3);
  EXPECT_EQ(o.width(), scaled(BASE_W, 1.3));
  EXPECT_EQ(o.mini("timers")->width(), scaled(TIMERS_W, 1.3));  // redrawn at once as well
  EXPECT_EQ(saved()["scale"], 1.3);

  set_setting("general", "alpha", 0.5);
  EXPECT_EQ(saved()["alpha"], 0.5);
  EXPECT_EQ(o.live_alpha(), 0.5);

  set_setting("general", "lang", "en");
  EXPECT_EQ(lang(), "en");
  EXPECT_EQ(saved()["lang"], "en");

  choose(std::nullopt, t("m_area"));
  EXPECT_EQ(o.view().kind, ViewKind::AREA);
  choose(std::nullopt, t("m_reset"));
  EXPECT_EQ(o.view().kind, ViewKind::LIVE);
  EXPECT_FALSE(o.current_snap());
}

TEST_F(OverlayTest, DragMovesTheWindowAndSavesItsPosition) {
  Overlay& o = overlay();
  QPointF local(20, 10);
  QPointF g = local + QPointF(o.pos());
  send(QEvent::MouseButtonPress, local, g, Qt::LeftButton);
  send(QEvent::MouseMove, local + QPointF(40, 30), g + QPointF(40, 30), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, local + QPointF(40, 30), g + QPointF(40, 30), Qt::NoButton);
  EXPECT_EQ(o.pos(), QPoint(100, 230));
  EXPECT_EQ(saved()["main_xy"], Json::array({100, 230}));

  // Locked, the same gesture moves nothing.
  click_tag("btn:lock");
  ASSERT_TRUE(o.locked());
  EXPECT_EQ(saved()["locked"], true);
  g = local + QPointF(o.pos());
  send(QEvent::MouseButtonPress, local, g, Qt::LeftButton);
  send(QEvent::MouseMove, local + QPointF(40, 30), g + QPointF(40, 30), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, local + QPointF(40, 30), g + QPointF(40, 30), Qt::NoButton);
  EXPECT_EQ(o.pos(), QPoint(100, 230));
}

// Click-through needs a way back: the lock hotkey, registered.
TEST_F(OverlayTest, LockedWindowsLetClicksThroughOnlyWithALockHotkey) {
  struct Case {
    const char* name;
    Json settings;
    bool live = true;
    bool lock_key_taken = false;
    bool through = false;
    std::optional<std::string> note;
  };
  const std::string nokey = t("n_locked_ct_nokey");
  const Case cases[] = {
      {"registered", Json::object(), true, false, true,
       "Kilitli: tıklamalar oyuna geçer · açmak için Ctrl+Alt+L"},
      {"bound elsewhere",
       {{"hotkeys", {{"lock", "Ctrl+Shift+F5"}}}},
       true,
       false,
       true,
       "Kilitli: tıklamalar oyuna geçer · açmak için Ctrl+Shift+F5"},
      {"held by another program", Json::object(), true, true, false, nokey},
      {"hotkeys switched off", {{"hotkeys_enabled", false}}, true, false, false, nokey},
      {"replay: no hotkeys", Json::object(), false, false, false, nokey},
      {"click-through switched off", {{"clickthrough", false}}, true, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ov_.reset();
    hub_.reset();
    keys_ = std::make_unique<test::ScriptedKeyboard>();
    if (c.lock_key_taken) keys_->take({MOD_CONTROL | MOD_ALT, 'L'});
    write_settings(c.settings);
    live_ = c.live;
    Overlay& o = overlay();
    Mini& timers = *o.mini("timers");
    auto through = [&](const QWidget& w) {
      return w.windowFlags().testFlag(Qt::WindowTransparentForInput);
    };
    click_tag("btn:lock");
    ASSERT_TRUE(o.locked());
    EXPECT_EQ(o.clickthrough_active(), c.through);
    EXPECT_EQ(through(o), c.through);
    EXPECT_EQ(through(timers), c.through);
    auto note = hub().last_note();
    EXPECT_EQ(note ? std::optional(note->text) : std::nullopt, c.note);
    // A small window opened while locked follows.
    choose_window(1);
    EXPECT_EQ(through(*o.mini("buffs")), c.through);
    if (!c.through) continue;

    // The hotkey unlocks: the windows take clicks again.
    keys_->press(*parse(c.settings.contains("hotkeys") ? "Ctrl+Shift+F5" : "Ctrl+Alt+L"));
    ASSERT_TRUE(test::eventually([&] {
      o.tick();
      return !o.locked();
    }));
    EXPECT_FALSE(through(o));
    EXPECT_FALSE(through(timers));
    EXPECT_EQ(saved()["locked"], false);
  }
}

TEST_F(OverlayTest, HotkeysHideShowAndResetAndOnlyTheirKeysAreTaken) {
  write_settings({{"hotkeys", {{"reset", "Ctrl+Shift+9"}, {"later", "Ctrl+Alt+J"}}}});
  fight(T0, 3);
  Overlay& o = overlay();
  ASSERT_TRUE(o.hotkeys());
  // No key for an action this program has nothing behind.
  EXPECT_EQ(o.hotkeys()->ok(), (Bindings{{"lock", "Ctrl+Alt+L"},
                                         {"hide", "Ctrl+Alt+H"},
                                         {"reset", "Ctrl+Shift+9"},
                                         {"card", "Ctrl+Alt+K"}}));
  EXPECT_EQ(keys_->grabbed().size(), 4u);
  o.show();
  o.tick();
  auto until = [&](const std::function<bool()>& cond) {
    return test::eventually([&] {
      o.tick();
      return cond();
    });
  };

  keys_->press({MOD_CONTROL | MOD_ALT, 'H'});
  ASSERT_TRUE(until([&] { return o.hidden(); }));
  EXPECT_FALSE(o.isVisible());
  EXPECT_FALSE(o.mini("timers")->isVisible());
  // Hidden, nothing is drawn anew.
  const auto items = o.canvas().items();
  fight(T0 + 4, 3);
  o.tick();
  EXPECT_EQ(o.canvas().items(), items);
  keys_->press({MOD_CONTROL | MOD_ALT, 'H'});
  ASSERT_TRUE(until([&] { return !o.hidden(); }));
  EXPECT_TRUE(o.isVisible());
  EXPECT_TRUE(o.mini("timers")->isVisible());
  EXPECT_NE(o.canvas().items(), items);

  click_tag("tab:area");
  ASSERT_EQ(o.view().kind, ViewKind::AREA);
  keys_->press({MOD_CONTROL | MOD_SHIFT, '9'});
  ASSERT_TRUE(until([&] { return o.view().kind == ViewKind::LIVE; }));
  EXPECT_FALSE(o.current_snap());
  EXPECT_EQ(hub().last_note()->text, t("n_reset"));
  // The card key makes a card as the menu does; with the meter just reset there is none to make.
  keys_->press({MOD_CONTROL | MOD_ALT, 'K'});
  ASSERT_TRUE(until([&] { return hub().last_note()->text == t("n_card_none"); }));
}

TEST_F(OverlayTest, TheMenuSwitchesTheHotkeysAndSaysWhenTheDesktopHasNone) {
  Overlay& o = overlay();
  EXPECT_EQ(setting_row("keys", "hotkeys_enabled").value, true);
  set_setting("keys", "hotkeys_enabled", false);
  EXPECT_FALSE(o.hotkeys());
  EXPECT_TRUE(keys_->grabbed().empty());
  EXPECT_EQ(saved()["hotkeys_enabled"], false);
  EXPECT_EQ(setting_row("keys", "hotkeys_enabled").value, false);
  set_setting("keys", "hotkeys_enabled", true);
  ASSERT_TRUE(o.hotkeys());
  EXPECT_TRUE(o.hotkeys()->ready());  // waited for before click-through is applied
  EXPECT_EQ(keys_->grabbed().size(), 4u);

  EXPECT_EQ(setting_row("general", "clickthrough").value, true);
  set_setting("general", "clickthrough", false);
  EXPECT_EQ(saved()["clickthrough"], false);

  // A desktop without global keys: the settings say why under the switch.
  ov_.reset();
  keys_.reset();
  config_grabber_ = [] {
    KeyGrabberOpen none;
    none.why = NoDesktop::wayland_only;
    return none;
  };
  Overlay& again = overlay();
  ASSERT_TRUE(again.hotkeys());
  EXPECT_EQ(again.hotkeys()->unavailable(), NoDesktop::wayland_only);
  const std::string why = t("hk_unavailable", {{"why", t("hk_why_wayland")}});
  EXPECT_EQ(setting_row("keys", "hotkeys_enabled").desc, why);
  EXPECT_EQ(log_, std::vector<std::string>{
                      "Kısayollar kullanılamıyor: Wayland oturumunda X11 (XWayland) yok"});
}

TEST_F(OverlayTest, MarksAreAskedOneAtATimeAndWrittenWithTheAnswers) {
  Overlay& o = overlay();
  const std::filesystem::path file = dir_ / "kayit.isaret.txt";
  MarkerHotkey marker(file.string(), MarkerHotkey::MarkFn{}, LogFn{}, MarkerHotkey::ReadyFn{},
                      {nullptr, [] { return KeyGrabberOpen{}; }, [] {}});
  EXPECT_TRUE(o.request_mark(1, T0));
  o.tick();
  EXPECT_FALSE(o.marker_dialog());  // nothing attached to write with yet
  o.attach_marker(&marker);
  EXPECT_TRUE(o.request_mark(2, T0 + 5));
  o.tick();
  MarkerDialog* first = o.marker_dialog();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pos(), QPoint(60 + BASE_W + 12, 200));
  o.tick();
  EXPECT_EQ(o.marker_dialog(), first);  // the next one waits
  first->item_entry()->setText("Demir");
  first->save();
  EXPECT_FALSE(o.marker_dialog());
  EXPECT_EQ(activated_.back(), 4242u);  // the keyboard goes back to the window that had it
  EXPECT_EQ(hub().last_note()->text, "İşaret #1 kaydedildi: Toplama · Demir ×1");
  EXPECT_EQ(saved()["marker_recent"]["gather"], Json::array({"Demir"}));
  o.tick();
  ASSERT_TRUE(o.marker_dialog());
  o.marker_dialog()->skip();
  EXPECT_EQ(test::slurp(file),
            marker_line(T0, 1, {"gather", "Demir", 1, ""}) + marker_line(T0 + 5, 2));
}

TEST_F(OverlayTest, FadesOutsideFightsAndComesBackUnderThePointer) {
  write_settings(Json{{"auto_fade", true}});
  Overlay& o = overlay();
  fight(T0, 2);
  // A fight that ended less than 8 s ago keeps the overlay at its normal opacity.
  clock_->set_wall(T0 + 9);
  o.tick();
  EXPECT_EQ(o.live_alpha(), std::nullopt);

  clock_->set_wall(T0 + 30);
  // Any later event moves the meter's clock past the fight's idle limit.
  hub().on_event(Death{MOB}, T0 + 30);
  std::vector<double> down;
  for (int i = 0; i < 12; ++i) {
    o.tick();
    down.push_back(o.live_alpha().value_or(-1));
  }
  EXPECT_NEAR(down[0], 0.86, 1e-9);
  EXPECT_NEAR(down[9], 0.32, 1e-9);
  EXPECT_EQ(down[10], FADE_ALPHA);  // the 11th step lands exactly
  EXPECT_EQ(down[11], FADE_ALPHA);
  EXPECT_NEAR(o.windowOpacity(), FADE_ALPHA, 0.01);                  // stored in 1/255 steps
  EXPECT_NEAR(o.mini("timers")->windowOpacity(), FADE_ALPHA, 0.01);  // small windows fade too

  pointer_inside_ = true;
  std::vector<double> up;
  for (int i = 0; i < 3; ++i) {
    o.tick();
    up.push_back(o.live_alpha().value_or(-1));
  }
  EXPECT_NEAR(up[0], 0.55, 1e-9);
  EXPECT_NEAR(up[1], 0.80, 1e-9);
  EXPECT_EQ(up[2], 0.92);

  // Any view but the live one counts as busy too.
  pointer_inside_ = false;
  click_tag("tab:area");
  o.tick();
  EXPECT_EQ(o.live_alpha(), 0.92);
}

// A replay's hub runs on the recording's time: frozen, nothing ever fades or expires; once the
// time goes on after the last packet, the note goes and the overlay fades.
TEST_F(OverlayTest, AnEndedReplayFadesOnceItsTimeGoesOn) {
  live_ = false;
  write_settings(Json{{"auto_fade", true}});
  fight(T0, 2);
  hub().note("kilitlendi");
  Overlay& o = overlay();
  clock_->set_wall(T0 + 600);  // the wall clock is not the replay's clock
  for (int i = 0; i < 20; ++i) o.tick();
  EXPECT_EQ(o.live_alpha(), std::nullopt);
  EXPECT_TRUE(drawn("kilitlendi"));

  hub().meter().advance(T0 + 2 + 8);
  o.tick();
  EXPECT_FALSE(drawn("kilitlendi"));
  EXPECT_EQ(o.live_alpha(), std::nullopt);  // the fight is still recent

  hub().meter().advance(T0 + 30);
  for (int i = 0; i < 11; ++i) o.tick();
  EXPECT_EQ(o.live_alpha(), FADE_ALPHA);
}

// Clicks, motion, keys, menus and ticks all run through one guard: the error is logged with its
// place, type and message (the last 800 characters of it) and the window carries on.
TEST_F(OverlayTest, AnErrorInAnyCallbackIsLoggedAndTheWindowGoesOn) {
  fight(T0, 3);
  Overlay& o = overlay();
  o.tick();
  auto key = [&] {
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&o, &e);
  };
  auto menu_action = [&](const std::string& label) { return menu_entry(label).action; };
  const std::string area = t("m_area");
  struct Case {
    std::string where;
    std::function<void()> trigger;
  };
  const Case cases[] = {
      {"click", [&] { click_tag("btn:metric"); }},
      {"motion",
       [&] {
         send(QEvent::MouseMove, centre_of("tab:area"), centre_of("tab:area") + QPointF(o.pos()),
              Qt::NoButton);
       }},
      {"key", key},
      {"menu " + area, [&] { menu_action(area)(); }},
      {"tick", [&] { o.tick(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    status_error_ = "durum okunamadı";
    log_.clear();
    c.trigger();
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "Arayüz hatası: " + c.where + ": std::runtime_error: durum okunamadı");
    // The next draw is whole again.
    status_error_.clear();
    o.tick();
    EXPECT_TRUE(drawn(t("st_listening")));
    EXPECT_EQ(log_.size(), 1u);
  }

  // A long report keeps its last 800 characters (not bytes).
  status_error_ = std::string(1000, 'x') + "ğ son";
  log_.clear();
  o.tick();
  ASSERT_EQ(log_.size(), 1u);
  const std::string prefix = "Arayüz hatası: ";
  ASSERT_EQ(log_[0].rfind(prefix, 0), 0u);
  const std::string tail = log_[0].substr(prefix.size());
  EXPECT_EQ(char_count(tail), 800u);
  EXPECT_EQ(tail, std::string(795, 'x') + "ğ son");

  status_error_.clear();
  const int ticks = o.ticks();
  o.tick();
  EXPECT_EQ(o.ticks(), ticks + 1);
  click_tag("btn:metric");
  EXPECT_EQ(saved()["metric"], metric_text(o.shown_metric()));
}

TEST_F(OverlayTest, WithoutAutoFadeTheOpacityStays) {
  Overlay& o = overlay();
  clock_->set_wall(T0 + 100);
  for (int i = 0; i < 5; ++i) o.tick();
  EXPECT_EQ(o.live_alpha(), std::nullopt);
  EXPECT_EQ(o.ticks(), 5);
}

TEST_F(OverlayTest, GameForegroundCheckHandedToTheLiveHub) {
  overlay();
  struct Case {
    std::vector<ProcessEntry> processes;
    std::optional<int> foreground;
    double wall;
    bool expect;
  };
  const std::vector<ProcessEntry> game = {{7, {"aion2.exe"}}, {9, {"bash"}}};
  const Case cases[] = {
      {{}, 9, T0, true},                    // no game running: never "in the background"
      {game, 9, T0 + 1, true},              // the empty list is kept for 15 s
      {game, 9, T0 + 16, false},            // looked up again: another window is in front
      {game, 7, T0 + 17, true},             // the game's window is in front
      {game, std::nullopt, T0 + 18, true},  // the desktop does not say
      {{}, 9, T0 + 20, false},              // the game list is still fresh
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wall - T0);
    processes_->set(c.processes);
    foreground_ = c.foreground;
    clock_->set_wall(c.wall);
    EXPECT_EQ(hub().game_foreground(), c.expect);
  }
  // Once the overlay is gone the hub no longer asks it.
  ov_.reset();
  EXPECT_TRUE(hub().game_foreground());
}

// --- small windows -----------------------------------------------------------------------------

// Waits for a condition the interface does not drive, with a generous limit.
template <class P>
bool wait_until(P pred, double limit_s = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(OverlayTest, SmallWindowsOpenFromTheirSettingsBesideTheOverlay) {
  {
    Overlay& o = overlay();  // no settings: the timers only, right of the default position
    ASSERT_TRUE(o.mini("timers"));
    EXPECT_FALSE(o.mini("buffs") || o.mini("fps"));
    EXPECT_EQ(o.mini("timers")->pos(), QPoint(60 + 360 + 12, 200));
    EXPECT_EQ(o.mini("timers")->width(), TIMERS_W);
    EXPECT_NEAR(o.mini("timers")->windowOpacity(), DEFAULT_ALPHA, 0.01);
  }
  ov_.reset();
  write_settings(Json{{"main_xy", {300, 20}},
                      {"scale", 1.3},
                      {"alpha", 0.6},
                      {"show_timers", false},
                      {"show_buffs", true},
                      {"show_fps", true},
                      {"buffs_xy", {5, 6}}});
  Overlay& o = overlay();
  EXPECT_FALSE(o.mini("timers"));
  ASSERT_TRUE(o.mini("buffs") && o.mini("fps"));
  EXPECT_EQ(o.mini("buffs")->pos(), QPoint(5, 6));  // its own saved position wins
  EXPECT_EQ(o.mini("fps")->pos(), QPoint(300, 0));  // 20 - s(40) stays on the screen
  EXPECT_EQ(o.mini("buffs")->width(), scaled(BUFFS_W, 1.3));
  EXPECT_EQ(o.mini("fps")->width(), scaled(FPS_W, 1.3));
  EXPECT_EQ(o.mini("fps")->height(), scaled(26, 1.3));
  EXPECT_NEAR(o.mini("fps")->windowOpacity(), 0.6, 0.01);
  // The strip registered with the performance monitor, which started measuring; before the
  // first sample it waits, then, without a frame-time source, it says how to switch one on.
  EXPECT_TRUE(o.perfmon().active());
  EXPECT_TRUE(wait_until([&] { return o.perfmon().snapshot().sampled; }));
  o.mini("fps")->redraw();
  EXPECT_TRUE(drawn_in(*o.mini("fps"), t("fps_no_mh")));
  EXPECT_FALSE(drawn_in(*o.mini("fps"), "FPS"));
  // The buffs window sits below the overlay when it has no position of its own.
  choose_window(0);
  ASSERT_TRUE(o.mini("timers"));
  EXPECT_EQ(o.mini("timers")->pos(), QPoint(300 + scaled(BASE_W, 1.3) + 12, 20));
}

TEST_F(OverlayTest, SmallWindowsToggleFromTheMenuAndTheirCloseGlyph) {
  Overlay& o = overlay();
  choose_window(1);
  ASSERT_TRUE(o.mini("buffs"));
  EXPECT_EQ(saved()["show_buffs"], true);
  EXPECT_EQ(o.mini("buffs")->pos(), QPoint(60, 200 + 330));
  for (const MenuEntry& e : o.context_menu_entries(std::nullopt, QPoint(0, 0))) {
    if (e.label != t("m_windows")) continue;
    EXPECT_TRUE(e.children[0].checked);
    EXPECT_TRUE(e.children[1].checked);
    EXPECT_FALSE(e.children[2].checked);
  }

  Mini& timers = *o.mini("timers");
  const QPointF p = centre_in(timers, "btn:close");
  send_to(timers, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
  send_to(timers, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(o.mini("timers"));
  EXPECT_EQ(saved()["show_timers"], false);
  choose_window(1);
  EXPECT_FALSE(o.mini("buffs"));
  EXPECT_EQ(saved()["show_buffs"], false);
  o.tick();  // nothing left to redraw but the overlay
}

TEST_F(OverlayTest, SmallWindowsDragUnlessLockedAndFollowTheOpacity) {
  Overlay& o = overlay();
  Mini& m = *o.mini("timers");
  const QPointF local(30, 40);
  auto drag = [&] {
    send_to(m, QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::LeftButton);
    send_to(m, QEvent::MouseMove, local + QPointF(25, -15), Qt::NoButton, Qt::LeftButton);
    send_to(m, QEvent::MouseButtonRelease, local + QPointF(25, -15), Qt::LeftButton, Qt::NoButton);
  };
  drag();
  EXPECT_EQ(m.pos(), QPoint(432 + 25, 200 - 15));
  EXPECT_EQ(saved()["timers_xy"], Json::array({457, 185}));
  EXPECT_EQ(saved()["main_xy"], Json::array({60, 200}));
  click_tag("btn:lock");
  drag();
  EXPECT_EQ(m.pos(), QPoint(457, 185));

  set_setting("general", "alpha", 0.5);
  EXPECT_NEAR(m.windowOpacity(), 0.5, 0.01);
  // A window opened now starts at the stored opacity too.
  choose_window(2);
  EXPECT_NEAR(o.mini("fps")->windowOpacity(), 0.5, 0.01);
}

TEST_F(OverlayTest, TheTimerWindowShowsTheHubsCountDowns) {
  Overlay& o = overlay();
  Mini& m = *o.mini("timers");
  EXPECT_TRUE(drawn_in(m, t("timers_hint")));
  const int h0 = m.height();
  const int64_t t0_ms = static_cast<int64_t>(T0 * 1000);
  hub().on_event(BossMap{1010,
                         0,
                         {{101001, true, t0_ms - 60'000},
                          {101002, false, t0_ms + 299'000},
                          {101003, false, t0_ms + 300'000}}},
                 T0);
  o.tick();
  EXPECT_FALSE(drawn_in(m, t("timers_hint")));
  EXPECT_TRUE(drawn_in(m, t("boss_up")));
  EXPECT_TRUE(drawn_in(m, "Rotten Kutar"));
  EXPECT_TRUE(drawn_in(m, "4:59"));
  EXPECT_TRUE(drawn_in(m, "5:00"));
  EXPECT_EQ(m.height(), 28 + 6 + 3 * 22 + 6);
  EXPECT_NE(m.height(), h0);
}

TEST_F(OverlayTest, RightClickOnABuffTileTogglesItsWatchMarkAndSaves) {
  write_settings(Json{{"show_buffs", true}, {"watched_buffs", {7}}});
  Overlay& o = overlay();
  hub().on_event(PlayerInfo{ME, "Sena", true, 1001}, T0);
  hub().on_event(BuffApplied{ME, 1, 1000001, 30000, 1, ME, std::nullopt, false}, T0);
  hub().on_event(Cast{ME, 11020000, 9000}, T0);
  o.tick();
  Mini& m = *o.mini("buffs");
  auto outlined = [&] {
    for (const Item& it : m.canvas().items())
      if (it.outline == std::string(ACCENT)) return true;
    return false;
  };
  EXPECT_FALSE(outlined());
  // On the tile's time, which carries no tag of its own: the tile's tag is found below it.
  QPointF p;
  for (const Item& it : m.canvas().items())
    if (it.text == "30") p = QPointF((it.bbox[0] + it.bbox[2]) / 2, (it.bbox[1] + it.bbox[3]) / 2);
  ASSERT_EQ(m.tag_at(p.x(), p.y()), "buff:1000001");
  send_to(m, QEvent::MouseButtonPress, p, Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(hub().watched_buffs(), (std::vector<int64_t>{7, 1000001}));
  EXPECT_EQ(saved()["watched_buffs"], Json::array({7, 1000001}));
  EXPECT_TRUE(outlined());
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);  // no menu
  send_to(m, QEvent::MouseButtonPress, p, Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(saved()["watched_buffs"], Json::array({7}));
  EXPECT_FALSE(outlined());

  // A cooldown tile has no tag: the right click opens the menu and marks nothing.
  QPointF cd;
  for (const Item& it : m.canvas().items())
    if (it.text == "9") cd = QPointF((it.bbox[0] + it.bbox[2]) / 2, (it.bbox[1] + it.bbox[3]) / 2);
  ASSERT_FALSE(cd.isNull());
  send_to(m, QEvent::MouseButtonPress, cd, Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(saved()["watched_buffs"], Json::array({7}));
  QWidget* menu = QApplication::activePopupWidget();
  ASSERT_NE(menu, nullptr);
  menu->close();
}

TEST_F(OverlayTest, CloseButtonSavesAndEndsTheEventLoop) {
  Overlay& o = overlay();
  o.move(400, 50);
  o.show();
  QTimer::singleShot(0, [this] { click_tag("btn:close"); });
  // Should the close not end the loop, the guard does and the test fails.
  // Its own timer, so it cannot fire into a later test once this one has ended.
  bool guard_fired = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    guard_fired = true;
    QCoreApplication::quit();
  });
  guard.start(5000);
  QApplication::exec();
  EXPECT_FALSE(guard_fired);
  EXPECT_TRUE(o.closed());
  EXPECT_FALSE(o.isVisible());
  EXPECT_EQ(saved()["main_xy"], Json::array({400, 50}));
}

TEST_F(OverlayTest, SideWindowsOpenOnceFromTheToolsMenuAndAlertsReachTheBanner) {
  write_settings({{"lang", "en"}});
  Overlay& o = overlay();
  auto tools = [&] {
    for (const MenuEntry& e : o.context_menu_entries(std::nullopt, QPoint(0, 0)))
      if (e.label == t("m_tools")) return e.children;
    return std::vector<MenuEntry>{};
  };
  for (const MenuEntry& e : tools())
    if (e.action) e.action();
  for (const char* key : {"mechanics", "dailies", "notify"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(o.panel(key));
    EXPECT_TRUE(o.panel(key)->isVisible());
  }
  // A second request raises the open window rather than building another.
  Panel* dailies = o.panel("dailies");
  o.panel_openers().at("dailies")();
  EXPECT_EQ(o.panel("dailies"), dailies);
  // The checklist's countdowns are drawn again once in every 40 ticks, the notification form
  // is left as typed.
  const QVBoxLayout* drawn = dailies->body_layout();
  const QVBoxLayout* form = o.panel("notify")->body_layout();
  for (int i = 0; i < 40; ++i) o.tick();
  EXPECT_NE(dailies->body_layout(), drawn);
  EXPECT_EQ(o.panel("notify")->body_layout(), form);
  dailies->close_panel();
  EXPECT_FALSE(o.panel("dailies"));

  // Every new alert shows, one with the same text as the last included; the banner's own time
  // hides it.
  ASSERT_TRUE(o.banner());
  EXPECT_FALSE(o.banner()->isVisible());
  hub().alert("Dodge!");
  o.tick();
  EXPECT_TRUE(o.banner()->isVisible());
  EXPECT_EQ(o.banner()->canvas().items().back().text, "DODGE!");
  const double first = o.banner()->shown_at();
  clock_->advance(1);
  hub().alert("Dodge!");
  o.tick();
  EXPECT_GT(o.banner()->shown_at(), first);
  clock_->advance(2.6);
  o.tick();
  EXPECT_FALSE(o.banner()->isVisible());
}

}  // namespace
}  // namespace vantrel
