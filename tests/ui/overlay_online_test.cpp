// The overlay's side of the online services against the stand-in maker service: the update it
// announces, offers and installs (by hand and when idle), the party values beside names, and
// interface errors reaching the error reports.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "fakes/maker_service.hpp"
#include "fakes/release.hpp"
#include "online/http.hpp"
#include "online/service.hpp"
#include "platform/fake/clock.hpp"
#include "platform/fake/credentials.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "ui/overlay.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Runs a Hub and an Overlay against a local fake service and follows an update from the signed
// manifest to the replaced program, then checks party values and error reports. A test first
// prepares what the service offers, then calls overlay(), which builds hub and overlay on one
// shared FakeClock. Timers are off, so the test redraws with tick() and moves time by hand, while
// results from the service are awaited with test::eventually. The site, CA bundle and language are
// global settings, which TearDown sets again.
constexpr double T0 = 1'760'000'000;
constexpr int64_t ME = 100, ALLY = 101, MOB = 500;

// The temporary folder holds the old program in `program`, the files of the new one in `release`,
// the updater's work folder in `temp`, and the overlay's own settings at the top.
class OverlayOnline : public ::testing::Test {
 protected:
  void SetUp() override {
    set_lang("en");
    set_ca_bundle(service_.server().ca_file().string());
    ASSERT_TRUE(set_site(service_.origin()));
    dir_ = test::make_temp_dir("overlay-online");
    program_ = dir_ / "program";
    fs::create_directories(program_);
    write(program_ / "vantrel", "#!/bin/sh\necho old\n", true);
    // A user's settings beside the program; the update must leave them as they are, which the
    // install test compares at its end.
    write(program_ / "ayarlar.json", R"({"lang":"en"})");
    const fs::path release = dir_ / "release";
    fs::create_directories(release);
    // The new version proves that it ran by writing its version and arguments beside itself.
    // Started without arguments, "$*" is empty and the line is "1.5.0 " with a trailing space.
    write(release / "vantrel", "#!/bin/sh\necho \"1.5.0 $*\" > \"$(dirname \"$0\")/started.txt\"\n",
          true);
    archive_ = fakes::release_archive(release);
    fs::create_directories(dir_ / "temp");
    write(dir_ / "ayarlar.json", R"({"lang":"en"})");
    // Stands for the running program the installer waits for.
    sleeper_ = fork();
    if (sleeper_ == 0) {
      execlp("sleep", "sleep", "60", nullptr);
      // Reached only if exec fails; _exit ends the child without running the exit handlers it
      // inherited from the test process.
      _exit(127);
    }
  }
  void TearDown() override {
    // The overlay refers to the hub, so it goes first; the folder is removed last, after
    // everything that uses it.
    ov_.reset();
    hub_.reset();
    end_sleeper();
    set_site("");
    set_ca_bundle("");
    set_lang("tr");
    fs::remove_all(dir_);
  }
  static void write(const fs::path& p, const std::string& text, bool exec = false) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // mode changes or anything runs it.
    std::ofstream(p, std::ios::binary) << text;
    if (exec) fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
  }
  void end_sleeper() {
    // Allows a second call, as when both a test and TearDown end the child, and keeps -1 from
    // reaching kill(), where it would address every process the user may signal.
    if (sleeper_ <= 0) return;
    kill(sleeper_, SIGTERM);
    // Collects the child, because an uncollected one would still occupy its process id and could
    // look alive to whoever waits for it.
    waitpid(sleeper_, nullptr, 0);
    sleeper_ = -1;
  }
  // A release served and announced; `change` alters one byte of what is served.
  void publish(bool change = false) {
    const std::string path = "/files/" + release_file_name("1.5.0");
    std::string served = archive_;
    // Flips one bit in the middle. The manifest below is still made from the unaltered `archive_`,
    // so signature and size fit and only the hash does not.
    if (change) served[served.size() / 2] ^= 1;
    service_.serve_file(path, served);
    service_.set_release("stable", fakes::signed_manifest(key_, "1.5.0", service_.url(path),
                                                          archive_, "Daha hızlı"));
  }

  Overlay& overlay(bool installed = true) {
    // Replaces an earlier hub, so an overlay still referring to that one has to be reset before
    // this is called again.
    hub_ = std::make_unique<Hub>(dir_, LogFn{}, true, false, clock_);
    OverlayConfig cfg;
    cfg.status = [this] {
      // The flag is read at each call, so a test can make the status fail after the overlay is
      // built.
      if (status_error_) throw std::runtime_error("status broke in /home/ayse/x");
      return std::string("st_listening");
    };
    cfg.settings_path = dir_ / "ayarlar.json";
    cfg.protector = std::make_shared<FakeCredentialProtector>();
    cfg.timers = false;
    cfg.pointer_inside = [] { return false; };
    cfg.clock = clock_;
    // The public half of the key that publish() signs with; the manifest can be verified only
    // against it.
    cfg.updater.pubkey_hex = key_.public_hex();
    cfg.updater.installed = installed;
    cfg.updater.program_folder = program_;
    cfg.updater.pid = sleeper_;
    cfg.updater.temp_dir = dir_ / "temp";
    cfg.updater.clock = clock_;
    ov_ = std::make_unique<Overlay>(*hub_, cfg);
    return *ov_;
  }
  bool note_is(const std::string& text) {
    auto n = hub_->last_note();
    return n && n->text == text;
  }
  // Handed to test::eventually by waits that need Qt events processed between two looks.
  static void events() { QApplication::processEvents(); }
  const MenuEntry* entry(const std::vector<MenuEntry>& menu, const std::string& label) {
    for (const MenuEntry& e : menu)
      if (e.label == label) return &e;
    return nullptr;
  }
  bool drawn(const std::string& text) {
    for (const Item& it : ov_->canvas().items())
      if (it.text == text) return true;
    return false;
  }
  // Both players hit once a second from end - 5 to `end` inclusive: six hits and 6,000 damage
  // each, the last exactly at `end`, from where the quiet time counts.
  void fight(double end) {
    hub_->on_event(PlayerInfo{ME, "Sena", true, 1001}, end - 5);
    hub_->on_event(PlayerInfo{ALLY, "Kaan", false, 1001}, end - 5);
    for (double t = end - 5; t <= end; t += 1) {
      for (int64_t who : {ME, ALLY}) {
        Hit h;
        h.actor = who;
        h.target = MOB;
        h.skill = 11020000;
        h.damage = 1000;
        hub_->on_event(h, t);
      }
    }
  }

  fakes::FakeMakerService service_;
  fakes::SigningKey key_;
  fs::path dir_, program_;
  std::string archive_;
  pid_t sleeper_ = -1;
  bool status_error_ = false;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(T0, 0.0);
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<Overlay> ov_;
};

TEST_F(OverlayOnline, ANewReleaseIsAnnouncedAndInstalledOnceIdleThenTheNewVersionStarts) {
  publish();
  Overlay& ov = overlay();
  ASSERT_TRUE(
      test::eventually([&] { return note_is("New version available: 1.5.0 (⚙ menu → Update)"); }));
  const auto menu = ov.context_menu_entries(std::nullopt, QPoint(0, 0));
  ASSERT_TRUE(entry(menu, "Update to 1.5.0 (one click)"));

  // Damage a moment ago: the automatic install waits for two quiet minutes.
  fight(T0);
  for (int i = 0; i < 40; ++i) ov.tick();
  EXPECT_EQ(ov.updater()->state(), "");
  // One second past the limit, so the next ticks may start the install without anyone choosing the
  // entry.
  clock_->advance(IDLE_BEFORE_INSTALL + 1);
  for (int i = 0; i < 20; ++i) ov.tick();
  EXPECT_EQ(ov.updater()->state(), "downloading");
  ASSERT_TRUE(test::eventually([&] { return ov.closed(); }, events));
  EXPECT_DOUBLE_EQ(ov.updater()->progress(), 1.0);

  // The installer replaces the program once it has ended, and starts the new version.
  EXPECT_FALSE(fs::exists(program_ / "started.txt"));
  // Until now the child kept the installer waiting, which is why started.txt had to be absent just
  // before.
  end_sleeper();
  ASSERT_TRUE(
      test::eventually([&] { return test::slurp(program_ / "started.txt") == "1.5.0 \n"; }));
  EXPECT_NE(test::slurp(program_ / "vantrel").find("1.5.0"), std::string::npos);
  EXPECT_EQ(test::slurp(program_ / "ayarlar.json"), R"({"lang":"en"})");
}

TEST_F(OverlayOnline, AReleaseThatIsNotTheSignedFileIsRefusedWithTheNoteAndNothingRuns) {
  publish(/*change=*/true);
  Overlay& ov = overlay();
  ASSERT_TRUE(test::eventually([&] { return ov.updater()->available().has_value(); }));
  const auto menu = ov.context_menu_entries(std::nullopt, QPoint(0, 0));
  const MenuEntry* install = entry(menu, "Update to 1.5.0 (one click)");
  ASSERT_TRUE(install);
  // Chosen by hand, the install does not wait for quiet time.
  install->action();
  ASSERT_TRUE(test::eventually(
      [&] { return note_is("Update failed: dosya bozuk indi (SHA-256 tutmadi)"); }, events));
  EXPECT_FALSE(ov.closed());
  EXPECT_EQ(ov.updater()->state(), "error:dosya bozuk indi (SHA-256 tutmadi)");
  // No second automatic try after a failure.
  clock_->advance(IDLE_BEFORE_INSTALL + 1);
  for (int i = 0; i < 20; ++i) ov.tick();
  EXPECT_EQ(ov.updater()->state(), "error:dosya bozuk indi (SHA-256 tutmadi)");
  end_sleeper();
  // Leaves an installer, had one been started, time to act now that the child is gone; checking at
  // once could miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(program_ / "started.txt"));
}

TEST_F(OverlayOnline, ADevelopmentBuildOnlyOffersTheReleasePage) {
  publish();
  Overlay& ov = overlay(/*installed=*/false);
  ASSERT_TRUE(test::eventually([&] { return ov.updater()->available().has_value(); }));
  const auto menu = ov.context_menu_entries(std::nullopt, QPoint(0, 0));
  EXPECT_TRUE(entry(menu, "Download new version (1.5.0)"));
  EXPECT_FALSE(entry(menu, "Update to 1.5.0 (one click)"));
  // Quiet time alone must not start an install when `installed` is false.
  clock_->advance(IDLE_BEFORE_INSTALL + 1);
  for (int i = 0; i < 20; ++i) ov.tick();
  EXPECT_EQ(ov.updater()->state(), "");
}

TEST_F(OverlayOnline, PartyValuesStandBesideNamesWhenSwitchedOn) {
  service_.set_release("stable", std::nullopt);
  // A stored lookup result, a minute old by the fake clock and keyed by the name in lower case.
  // The null level is what later appears as "Lv ?".
  std::ofstream(dir_ / "partibilgisi.json") << Json{
      {"kaan",
       {{"name", "Kaan"},
        {"server", "Nerith"},
        {"server_id", 2002},
        {"cls", "Ranger"},
        {"level", nullptr},
        {"cp", 62000},
        {"at", T0 - 60}}},
      // Known to have nothing to show: no lookup goes out for it.
      {"sena", {{"at", T0 - 60}, {"cp", nullptr}}}}.dump();
  for (bool on : {false, true}) {
    // Written before overlay() so that the new overlay starts with this switch; the stored values
    // are the same in both rounds, and only the switch decides.
    write(dir_ / "ayarlar.json", Json{{"lang", "en"}, {"party", {{"enabled", on}}}}.dump());
    Overlay& ov = overlay();
    fight(T0);
    ov.tick();
    const std::string cp = fmt_num(62000) + " CP";
    // Gladiator, although the stored entry says Ranger: the class in the row does not come from
    // the lookup.
    const std::string cls = class_name(CharClass::GLADIATOR);
    EXPECT_EQ(drawn(cls + " · " + cp), on) << on;
    // The detail view of the member adds the line, "?" for what the lookup did not give.
    ov.click("row:" + std::to_string(ALLY), nullptr);
    ov.tick();
    EXPECT_EQ(drawn("CP " + fmt_num(62000) + " · Lv ? · Nerith"), on) << on;
    ov_.reset();
  }
}

TEST_F(OverlayOnline, AnInterfaceErrorIsReportedScrubbedOnce) {
  service_.set_release("stable", std::nullopt);
  Overlay& ov = overlay();
  status_error_ = true;
  ov.tick();
  // The status throws again in this tick, yet only one report may arrive.
  ov.tick();
  hub_->crash().wait_idle();
  const auto crashes = service_.crashes();
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0]["where"], "ui");
  // The folder name after /home/ is replaced by "~" before the message leaves the program.
  EXPECT_EQ(crashes[0]["message"], "status broke in /home/~/x");
}

}  // namespace
}  // namespace vantrel
