// The settings window's rows apart from the widgets: what each row reads, where a change goes,
// that it is saved at once, the hotkey capture and which sections a build without a feature
// leaves out.

#include "ui/settings_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "fakes/maker_service.hpp"
#include "online/http.hpp"
#include "online/service.hpp"
#include "platform/fake/clock.hpp"
#include "platform/fake/credentials.hpp"
#include "shell/i18n.hpp"
#include "shell/version.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

// Stands in for the overlay: it keeps the members the overlay owns and saves the way it does.
struct TestHost : SettingsHost {
  // Only references are kept, so the hub and the settings have to outlive the host, and a test
  // that replaces the hub has to make a new host too.
  TestHost(Hub& hub, Settings& settings) : hub(hub), settings(settings) {}
  // Counts the call, then writes language, scale, lock and the hub's switches in one change and
  // puts the file on disk. Opacity and the mini windows' flags are not part of this record: their
  // setters place them in the root themselves before they call save().
  void save() override {
    ++saves;
    OverlaySettings s;
    s.lang = lang();
    s.scale = scale_;
    s.locked = locked_;
    Json options = hub.switches().get();
    settings.change([&](Json& doc) { write_overlay_settings(doc, s, options); });
    settings.save();
  }
  void set_language(const std::string& code) override {
    set_lang(code);
    save();
  }
  double scale() const override { return scale_; }
  void set_scale(double v) override {
    scale_ = v;
    save();
  }
  // The root is written first because save() does not pass the opacity along; with the two lines
  // swapped the file would lag one change behind.
  void set_alpha(double a) override {
    alpha = a;
    settings.root().set("alpha", a);
    save();
  }
  // Reads back what set_alpha() stored, or 0.92 when nothing was; it changes the opacity only and
  // saves nothing.
  void restore_alpha() override { alpha = settings.root().value<double>("alpha", 0.92); }
  bool mini_open(const std::string& key) const override { return minis.count(key) > 0; }
  void toggle_mini(const std::string& key) override {
    // erase() answers how many keys it removed. With "buffs" closed it answers 0, so the key is
    // inserted and show_buffs becomes true; the next call removes it and stores false.
    if (!minis.erase(key)) minis.insert(key);
    settings.root().set("show_" + key, minis.count(key) > 0);
    save();
  }
  bool locked() const override { return locked_; }
  void toggle_lock() override {
    locked_ = !locked_;
    save();
  }
  void apply_clickthrough() override { ++clickthrough_applied; }
  void restart_hotkeys() override { ++hotkey_restarts; }
  std::vector<std::string> failed_hotkeys() const override { return failed; }
  void copy_obs() override { ++obs_copies; }
  void open_url(const std::string& url) override { urls.push_back(url); }
  void open_panel(const std::string& key) override { panels.push_back(key); }
  // Nothing runs here: the function waits with its delay until the test calls drain(). The lock
  // allows a post from a thread other than the test's.
  void later(std::function<void()> fn, int delay_ms) override {
    std::lock_guard lock(mu);
    posted.emplace_back(std::move(fn), delay_ms);
  }
  void rebuild() override { ++rebuilds; }
  Updater* updater() override { return update; }
  void install_update() override { ++installs; }
  // Runs what was posted, as the interface thread would; answers the delays.
  std::vector<int> drain() {
    // The queue is swapped out under the lock and run after it is let go. A posted function may
    // call later() itself, which would lock the same non-recursive mutex again; what it posts then
    // waits for the next drain().
    std::vector<std::pair<std::function<void()>, int>> now;
    {
      std::lock_guard lock(mu);
      now.swap(posted);
    }
    std::vector<int> delays;
    for (auto& [fn, ms] : now) {
      delays.push_back(ms);
      fn();
    }
    return delays;
  }

  Hub& hub;
  Settings& settings;
  double scale_ = 1.0;
  bool locked_ = false;
  // Empty until set_alpha() or restore_alpha() runs, so a test can tell an untouched opacity from
  // one that was put back.
  std::optional<double> alpha;
  // Keys of the open mini windows, without the "show_" that the settings file puts before them.
  std::set<std::string> minis;
  // The test fills failed to play combinations that could not be registered; urls and panels
  // record the calls in order.
  std::vector<std::string> failed, urls, panels;
  int saves = 0, rebuilds = 0, clickthrough_applied = 0, hotkey_restarts = 0, obs_copies = 0;
  int installs = 0;
  // Not owned. Null stands for a program without a release checker.
  Updater* update = nullptr;
  std::mutex mu;
  std::vector<std::pair<std::function<void()>, int>> posted;
};

class SettingsModelTest : public ::testing::Test {
 protected:
  // The language is global and the tests compare texts, so it is fixed before anything else. The
  // hub is bound to the settings before the host is made, since the host's save() reads the hub's
  // switches.
  void SetUp() override {
    set_lang("en");
    dir_ = test::make_temp_dir("settings-model");
    hub_ = std::make_unique<Hub>(dir_, LogFn{}, true, true, std::make_shared<FakeClock>());
    settings_ = std::make_unique<Settings>(dir_ / "ayarlar.json",
                                           std::make_shared<FakeCredentialProtector>());
    hub_->bind_settings(*settings_);
    host_ = std::make_unique<TestHost>(*hub_, *settings_);
    features_.voice = true;
  }
  // The model goes first because it works on the hub, the settings and the host. The language is
  // put back for the tests that run after this one in the same process.
  void TearDown() override {
    model_.reset();
    set_lang("tr");
    std::filesystem::remove_all(dir_);
  }
  // Builds a new model on the same hub, settings and host, so stored values carry over while the
  // section and a running capture start afresh. The previous model is destroyed by the assignment:
  // a reference from an earlier call must not be used after the next one. Changes to features_ are
  // meant to be made before the call.
  SettingsModel& model(const std::string& section = "general") {
    model_ = std::make_unique<SettingsModel>(*hub_, *settings_, *host_, features_, section);
    return *model_;
  }
  // Parses the file on disk at each call, so a check against it proves that a value was saved and
  // not merely set in memory.
  Json file() const { return Json::parse(test::slurp(dir_ / "ayarlar.json")); }

  // The members are destroyed in reverse order: the model before the host, and the host before the
  // settings and the hub it refers to.
  std::filesystem::path dir_;
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<Settings> settings_;
  std::unique_ptr<TestHost> host_;
  SettingsFeatures features_;
  std::unique_ptr<SettingsModel> model_;
};

// A JSON pointer into the saved file for every switch, with its default.
TEST_F(SettingsModelTest, EverySwitchReadsAndWritesItsKeyAndIsSavedAtOnce) {
  struct Case {
    const char* section;
    const char* row;
    const char* pointer;
    bool fallback;
  };
  const Case cases[] = {
      {"general", "auto_fade", "/auto_fade", false},
      {"general", "clickthrough", "/clickthrough", true},
      {"general", "auto_card", "/options/auto_card", true},
      {"general", "locked", "/locked", false},
      {"general", "show_buffs", "/show_buffs", false},
      {"sound", "voice", "/options/voice", true},
      {"sound", "boss_alerts", "/options/boss_alerts", true},
      {"sound", "record_voice", "/options/record_voice", true},
      {"sound", "under_attack", "/options/under_attack", true},
      {"sound", "low_hp", "/options/low_hp", true},
      {"keys", "hotkeys_enabled", "/hotkeys_enabled", true},
      {"notify", "notify.events.boss_soon", "/notify/events/boss_soon", true},
      {"notify", "notify.events.death", "/notify/events/death", false},
      {"notify", "discord.enabled", "/discord/enabled", false},
  };
  // All cases share one settings file, which works because each case changes a key of its own and
  // so still finds its default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    SettingsModel& m = model(c.section);
    std::optional<SettingsRow> r = m.row(c.row);
    // An empty optional must not be dereferenced, so a missing row ends the test here.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, RowKind::SWITCH);
    EXPECT_EQ(r->value, c.fallback);
    const int saves = host_->saves;
    m.set(c.row, !c.fallback);
    // Greater, not exactly one more: a row may save more than once on its way through the host.
    EXPECT_GT(host_->saves, saves);
    EXPECT_EQ(file().at(Json::json_pointer(c.pointer)), !c.fallback);
    EXPECT_EQ(m.row(c.row)->value, !c.fallback);
  }
  // Follow-ups: fading off puts the stored opacity back, click-through is applied again.
  model("general").set("auto_fade", false);
  // No step here sets an opacity, so restore_alpha() answers its fallback. An empty alpha would
  // mean that the follow-up never ran.
  EXPECT_EQ(host_->alpha, 0.92);
  // The loop switched click-through once, and the changes to the other rows must not apply it
  // again.
  EXPECT_EQ(host_->clickthrough_applied, 1);
  // The show_buffs row went through toggle_mini() once, starting from an empty set.
  EXPECT_EQ(host_->minis, std::set<std::string>{"buffs"});
}

TEST_F(SettingsModelTest, ChoicesAndSlidersApplyThroughTheOverlay) {
  SettingsModel& m = model();
  m.set("lang", "tr");
  EXPECT_EQ(lang(), "tr");
  EXPECT_EQ(file()["lang"], "tr");
  EXPECT_EQ(m.row("lang")->title, "Dil");  // rows come in the new language

  // Set on the host directly, as a scale that the marked choice does not match exactly: 1.1 marks
  // 1.15.
  host_->scale_ = 1.1;
  std::optional<SettingsRow> scale = m.row("scale");
  ASSERT_EQ(scale->choices.size(), 4u);
  EXPECT_EQ(scale->choices[scale->marked].value, 1.15);
  EXPECT_EQ(scale->choices[0].label, "%90");
  m.set("scale", 1.3);
  EXPECT_EQ(host_->scale_, 1.3);
  EXPECT_EQ(file()["scale"], 1.3);

  // The opacity slider released at 63 % of its range stores the nearest step.
  std::optional<SettingsRow> alpha = m.row("alpha");
  EXPECT_EQ(alpha->value, 0.92);
  EXPECT_EQ(alpha->value_text, "%92");
  // slider_value() takes a fraction of the track, so opacity 0.63 is first turned into one with
  // the row's own lo and hi. The result then snaps to the row's step, which gives 0.65.
  const double at63 =
      slider_value((0.63 - alpha->lo) / (alpha->hi - alpha->lo), alpha->lo, alpha->hi, alpha->step);
  EXPECT_EQ(at63, 0.65);
  m.set("alpha", at63);
  EXPECT_EQ(host_->alpha, 0.65);
  EXPECT_EQ(file()["alpha"], 0.65);

  m.go("sound");
  // Halfway from 10 to 60 is 35, which is already on a step of 5, so rounding leaves it alone.
  m.set("low_hp_pct", slider_value(0.5, 10, 60, 5));
  EXPECT_EQ(hub_->switches().number("low_hp_pct"), 35);
  // The JSON comparison treats 35 and 35.0 as equal, so the stored type is checked separately.
  EXPECT_TRUE(file()["options"]["low_hp_pct"].is_number_integer());
  EXPECT_EQ(m.row("low_hp_pct")->value_text, "%35");
}

TEST_F(SettingsModelTest, FieldsTrimAndThePortIsANumberWhenItIsOne) {
  // Has to be set before model(), since a build without this feature has no rows such as
  // obs.enabled.
  features_.obs_clips = true;
  SettingsModel& m = model("notify");
  EXPECT_EQ(m.row("obs.port")->value, "4455");
  EXPECT_EQ(m.row("obs.host")->value, "127.0.0.1");
  struct Case {
    const char* row;
    const char* typed;
    // Json and not text, so that the comparison also tells the number 4456 from the string "4456".
    Json stored;
    const char* pointer;
  };
  // "4456 " is trimmed and becomes a number, while "44a5" is not a number and stays text as typed.
  // The client id " 42 " is trimmed too but remains the string "42": only the port is converted.
  const Case cases[] = {
      {"obs.port", "4456 ", 4456, "/obs/port"},
      {"obs.port", "44a5", "44a5", "/obs/port"},
      {"obs.host", " 10.0.0.2 ", "10.0.0.2", "/obs/host"},
      {"notify.tg_token", " 123:abc ", "123:abc", "/notify/tg_token"},
      {"discord.client_id", " 42 ", "42", "/discord/client_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    m.set(c.row, c.typed);
    // Compared with the settings in memory, because the token is not readable in the file.
    EXPECT_EQ(settings_->snapshot().at(Json::json_pointer(c.pointer)), c.stored);
  }
  EXPECT_TRUE(m.row("notify.tg_token")->secret);
  EXPECT_TRUE(m.row("obs.password")->secret);
  EXPECT_TRUE(m.row("notify.dc_webhook")->secret);
  EXPECT_FALSE(m.row("discord.client_id")->secret);
  // The credential reaches the file protected, never as typed.
  EXPECT_EQ(test::slurp(dir_ / "ayarlar.json").find("123:abc"), std::string::npos);
}

TEST_F(SettingsModelTest, HotkeyCaptureInTheParsersForm) {
  struct Case {
    bool ctrl, alt, shift;
    const char* key;
    // For a refused press the combination is not stored and the row keeps waiting for another one.
    const char* stored;  // null: capture goes on
    // Either a text key or the finished English message; the loop tells them apart with
    // has_text().
    const char* msg;
  };
  // Shift is enough for F12 but a bare 5 is refused, and the letter f is stored as F. Space and
  // F25 are refused even with Ctrl. Ctrl+Alt+H collides with the combination of another action
  // although nothing is stored, so defaults count as used. Control alone is a combination still
  // being typed, so the help text stays instead of an error.
  const Case cases[] = {
      {true, true, false, "5", "Ctrl+Alt+5", "Saved: Ctrl+Alt+5"},
      {false, false, true, "F12", "Shift+F12", "Saved: Shift+F12"},
      {true, false, true, "f", "Ctrl+Shift+F", "Saved: Ctrl+Shift+F"},
      {false, false, false, "5", nullptr, "st_press_bad"},
      {true, false, false, "Space", nullptr, "st_press_bad"},
      {true, false, false, "F25", nullptr, "st_press_bad"},
      {true, true, false, "H", nullptr, "Ctrl+Alt+H is already used: hide / show"},
      {true, false, false, "Control", nullptr, "st_press_help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Each case starts from the defaults. A combination stored by an earlier case would otherwise
    // break the check that a refused press stores nothing.
    settings_->root().erase("hotkeys");
    SettingsModel& m = model("keys");
    m.capture("lock");
    EXPECT_TRUE(m.row("hotkey.lock")->capturing);
    EXPECT_EQ(m.row("hotkey.lock")->value_text, t("st_press"));
    const int restarts = host_->hotkey_restarts;
    // True for refused presses as well: while a capture runs, the press belongs to it.
    EXPECT_TRUE(m.key({c.ctrl, c.alt, c.shift, c.key}));
    const std::string msg = has_text(c.msg) ? t(c.msg) : c.msg;
    EXPECT_EQ(m.msg(), msg);
    if (c.stored) {
      EXPECT_EQ(file()["hotkeys"]["lock"], c.stored);
      EXPECT_FALSE(m.capture_for());
      EXPECT_EQ(host_->hotkey_restarts, restarts + 1);
      // The rebuild is posted with a delay, not done inside key(). Draining also empties the
      // queue, so the next case sees only its own post.
      EXPECT_EQ(host_->drain(), std::vector<int>{HOTKEY_REBUILD_MS});
      EXPECT_EQ(m.row("hotkey.lock")->value_text, c.stored);
    } else {
      EXPECT_EQ(m.capture_for(), "lock");
      EXPECT_FALSE(settings_->root().contains("hotkeys"));
    }
  }
  SettingsModel& m = model("keys");
  m.capture("hide");
  // Escape is taken like any press during a capture, but it ends the capture and stores nothing.
  EXPECT_TRUE(m.key({false, false, false, "Escape"}));
  EXPECT_FALSE(m.capture_for());
  EXPECT_FALSE(settings_->root().contains("hotkeys"));
  EXPECT_FALSE(m.key({true, true, false, "5"}));  // not capturing: the press is not taken

  // The reset action has this combination by default, so its row has to carry the warning without
  // any stored hotkey.
  host_->failed = {"Ctrl+Alt+R"};
  EXPECT_EQ(model("keys").row("hotkey.reset")->desc, t("m_hotkey_taken"));
  EXPECT_EQ(model("keys").row("hotkey.reset")->title, "Reset");
  settings_->root().set("hotkeys", Json{{"reset", "Ctrl+Alt+9"}});
  model("keys").press("keys_reset");
  // Resetting removes the whole key instead of writing the defaults out.
  EXPECT_FALSE(file().contains("hotkeys"));
  // Read through model_, because model() would replace the model that holds the message.
  EXPECT_EQ(model_->msg(), t("st_keys_reset_ok"));
}

TEST_F(SettingsModelTest, SectionsAndRowsOfAbsentFeaturesAreHidden) {
  // These are the sections for the default features plus voice, which SetUp() switches on.
  EXPECT_EQ(model().sections(), (std::vector<std::string>{"general", "sound", "keys", "notify"}));
  EXPECT_FALSE(model("sound").row("mech_alerts"));
  EXPECT_FALSE(model("sound").row("event_alerts"));
  EXPECT_FALSE(model("general").row("death_popup"));
  EXPECT_FALSE(model("notify").row("obs.enabled"));
  EXPECT_FALSE(model("notify").row("obs.test"));
  // Unlike the two OBS rows above, this one does not depend on obs_clips.
  EXPECT_TRUE(model("notify").row("obs.copy"));
  EXPECT_FALSE(model("notify").row("mechanics"));
  // A section that is not shown cannot be opened.
  model("privacy");
  // Asking for an absent section gives the general one, both at construction and later through
  // go().
  EXPECT_EQ(model_->section(), "general");
  model_->go("update");
  EXPECT_EQ(model_->section(), "general");

  // The opposite set of features: the keys section has to go and the privacy section has to
  // appear, while notify stays listed.
  features_.voice = false;
  features_.hotkeys = false;
  features_.notify = features_.obs_page = features_.presence = false;
  features_.shared_timers = features_.crash_reports = features_.party = features_.feedback = true;
  features_.mechanics = features_.event_alerts = features_.death_window = true;
  EXPECT_EQ(model().sections(),
            (std::vector<std::string>{"general", "sound", "privacy", "notify"}));
  EXPECT_FALSE(model("sound").row("voice"));
  EXPECT_TRUE(model("sound").row("mech_alerts"));
  EXPECT_TRUE(model("general").row("death_popup"));
  // This reference holds until the next model() call at the end of the test.
  SettingsModel& privacy = model("privacy");
  EXPECT_EQ(privacy.row("share_bosses")->desc, t("st_share_d", {{"s", t("st_server_unknown")}}));
  privacy.set("party.enabled", true);
  EXPECT_EQ(file()["party"]["enabled"], true);
  privacy.press("open_feedback");
  EXPECT_EQ(host_->panels, std::vector<std::string>{"feedback"});
  features_.obs_clips = true;
  EXPECT_TRUE(model("notify").row("obs.enabled"));
  EXPECT_TRUE(model("notify").row("obs.test"));
}

TEST_F(SettingsModelTest, BackgroundActionsShowTheirOutcome) {
  SettingsModel& m = model("notify");
  // With no channel set up the answer is there at once, so neither this press nor the next needs
  // wait_idle().
  m.press("notify_test");
  EXPECT_EQ(m.msg(), t("nt_nothing"));
  m.press("find_chat");
  EXPECT_EQ(m.msg(), t("st_tg_need_token"));

  // The presence test with an id that has a letter: the translated error, the switch restored.
  m.set("discord.client_id", "12x4");
  m.press("discord_test");
  EXPECT_EQ(m.msg(), t("st_checking"));
  // The order matters: wait_idle() lets the background work finish, and only then does drain() run
  // the outcome it posted. Until that the message still reads as checking.
  ASSERT_TRUE(m.wait_idle());
  host_->drain();
  EXPECT_EQ(m.msg(), t("dc_err_client_id"));
  EXPECT_EQ(file()["discord"]["enabled"], false);

  // A message belongs to the section it was raised in, so moving on clears it.
  m.go("general");
  EXPECT_EQ(m.msg(), "");
}

// Signing in against the stand-in service: refusals by code, the welcome, the signed-in rows and
// signing out; the password is kept nowhere.
TEST_F(SettingsModelTest, AccountSignsInAndOut) {
  fakes::FakeMakerService service;
  service.add_account("ayse@example.test", "s3cret-pw", "Ayse");
  // Without the service's own certificate authority the client would not accept its connection.
  set_ca_bundle(service.server().ca_file().string());
  // Ends the test if the origin is refused, so that the sign-in below is not tried anywhere else.
  ASSERT_TRUE(set_site(service.origin()));
  // The site and the certificate bundle are global. A destructor puts them back even when an
  // ASSERT leaves the test early, which calls at the end of the body would not.
  struct Undo {
    ~Undo() {
      set_site("");
      set_ca_bundle("");
    }
  } undo;
  // The account talks to the origin in use when it is made.
  hub_ = std::make_unique<Hub>(dir_, LogFn{}, true, true, std::make_shared<FakeClock>());
  // The new hub knows nothing of the settings yet, and the old host still refers to the hub just
  // replaced; both are renewed before a model is made.
  hub_->bind_settings(*settings_);
  host_ = std::make_unique<TestHost>(*hub_, *settings_);
  settings_->root().set("last_email", "old@example.test");
  features_.account = true;

  SettingsModel& m = model("account");
  ASSERT_EQ(m.section(), "account");
  EXPECT_EQ(m.row("account.email")->value, "old@example.test");
  EXPECT_TRUE(m.row("account.password")->secret);
  // One full attempt: fill both fields, press, see the checking message, wait for the worker and
  // run its posted outcome. The blanks around the address have to be trimmed.
  const auto sign_in = [&](const std::string& password) {
    m.set("account.email", " ayse@example.test ");
    m.set("account.password", password);
    m.press("login");
    EXPECT_EQ(m.msg(), t("st_checking"));
    EXPECT_TRUE(m.wait_idle());
    host_->drain();
  };
  sign_in("wrong");
  EXPECT_EQ(m.msg(), t("st_acc_fail_bad"));
  // The address is remembered, trimmed, even though the sign-in was refused.
  EXPECT_EQ(file()["last_email"], "ayse@example.test");
  EXPECT_EQ(m.row("account.password")->value, "");  // typed again for the next try
  sign_in("s3cret-pw");
  EXPECT_EQ(m.msg(), t("st_acc_ok", {{"n", "Ayse"}}));
  ASSERT_TRUE(m.row("account.who"));
  EXPECT_EQ(m.row("account.who")->title, "Ayse");
  EXPECT_EQ(m.row("account.who")->desc, "ayse@example.test");
  EXPECT_EQ(m.row("account.char")->desc, t("st_rank_char_unknown"));
  // With no character known the row has no button to offer.
  EXPECT_FALSE(m.row("account.char")->buttons.size());
  m.set("ranking", true);
  EXPECT_TRUE(hub_->account().ranking());
  EXPECT_EQ(test::slurp(dir_ / "ayarlar.json").find("s3cret-pw"), std::string::npos);
  m.press("account_page");
  EXPECT_EQ(host_->urls, std::vector<std::string>{service.origin() + "/hesabim"});

  m.press("logout");
  EXPECT_FALSE(hub_->account().logged_in());
  // Signing out swaps the rows back: the form returns and the signed-in row goes.
  EXPECT_TRUE(m.row("account.email"));
  EXPECT_FALSE(m.row("account.who"));
}

TEST_F(SettingsModelTest, UpdateSectionFollowsTheUpdater) {
  features_.updater = true;
  model();
  // Without a release checker there is nothing to show.
  const std::vector<std::string> shown = model_->sections();
  // The feature flag alone is not enough: the host's updater is still null here.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "update"), 0);
  Updater updater(settings_->root());
  // The host only borrows the pointer. The section is looked up by a new model made after this
  // line.
  host_->update = &updater;
  SettingsModel& m = model("update");
  ASSERT_EQ(m.section(), "update");
  EXPECT_EQ(m.row("update.version")->value_text, "…");  // no check has answered
  EXPECT_EQ(m.row("update.version")->desc, t("st_version_d", {{"v", std::string(VERSION)}}));
  EXPECT_EQ(m.row("auto_update")->value, true);
  EXPECT_EQ(m.row("update_channel")->value, false);
  // Shown as a switch but stored as a word: on writes "beta", off writes "stable".
  m.set("update_channel", true);
  EXPECT_EQ(file()["update_channel"], "beta");
  EXPECT_EQ(m.row("update_channel")->value, true);
  m.set("update_channel", false);
  EXPECT_EQ(file()["update_channel"], "stable");
  // Nothing to install: no install button.
  std::vector<std::string> ids;
  // Kept in a local because the loop walks its buttons; looping over m.row(...)->buttons directly
  // would refer into a temporary that is already gone.
  const std::optional<SettingsRow> bar = m.row("update.bar");
  ASSERT_TRUE(bar);
  for (const SettingsButton& b : bar->buttons) ids.push_back(b.id);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "install"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "check"), 1);
}

}  // namespace
}  // namespace vantrel
