/*
 * Tests the two modules that change settings and must be able to put them back. PerfDoctor edits
 * the game's ini file and Tweaks edits desktop and power settings, and both record the old values
 * in a JSON file that a later revert reads and clears. Most tests swap the process list, clock,
 * value stores and power profiles for in-memory ones, so a test can start the game or move time by
 * assigning a field. One test repeats the mouse tweak against real GNOME settings on a private
 * bus, and the last asks this system what it lacks.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fake/clock.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "systools/perfdoctor.hpp"
#include "systools/tweaks.hpp"

namespace vantrel {
namespace {
namespace fs = std::filesystem;

// Owns one folder for the length of a test. The process id separates parallel runs, and the random
// number separates folders within a run.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() /
           ("vantrel_pd_" + std::to_string(::getpid()) + "_" + std::to_string(std::rand()));
    fs::create_directories(path);
  }
  ~TempDir() {
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// An unreadable file gives a marker text, so it cannot pass for an empty file in a comparison.
std::string slurp(const fs::path& p) { return read_regular_file(p).value_or("<missing>"); }

TEST(Ini, ChangesKeepEveryOtherByte) {
  struct Case {
    const char* name;
    std::string text;
    IniChanges changes;
    std::string want;
  };
  // The first case wants the new key after the last filled line of its section, with the same CR
  // LF ending and the blank line still before the next header. The second rewrites the whole line,
  // so its indent and spaces go while x=1 stays. The third puts a blank line before the new
  // section.
  const Case cases[] = {
      {"CR LF, key appended before the blank line of the next section",
       "[/Script/Engine.GameUserSettings]\r\nbUseVSync=True\r\n\r\n[ScalabilityGroups]\r\n"
       "sg.ShadowQuality=4\r\n",
       {{"/Script/Engine.GameUserSettings", {{"FrameRateLimit", "57.000000"}}}},
       "[/Script/Engine.GameUserSettings]\r\nbUseVSync=True\r\nFrameRateLimit=57.000000\r\n\r\n"
       "[ScalabilityGroups]\r\nsg.ShadowQuality=4\r\n"},
      {"value replaced in place, spaces around the key",
       "[A]\n  bUseVSync = True\nx=1\n",
       {{"A", {{"bUseVSync", "False"}}}},
       "[A]\nbUseVSync=False\nx=1\n"},
      {"missing section appended at the end",
       "[A]\nx=1\n",
       {{"B", {{"y", "2"}}}},
       "[A]\nx=1\n\n[B]\ny=2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_ini_changes(c.text, c.changes), c.want);
  }
}

TEST(Ini, ReadSkipsTheMarkAndKeepsTheLastRepeat) {
  TempDir d;
  // The text packs the edge cases together: a byte order mark, a key before any section, a comment
  // line, a repeated key, a header with spaces around it and a value that contains an equals sign.
  std::ofstream(d.path / "a.ini") << "\xEF\xBB\xBFx=0\n[S]\n;c=1\nk=1\nk=2\n  [T] \nv = a=b\n";
  Ini ini = read_ini(d.path / "a.ini");
  EXPECT_EQ(ini["S"]["k"], "2");
  // Uses count, because operator[] would insert the very key whose absence is being tested.
  EXPECT_FALSE(ini["S"].count(";c"));
  // Only the first equals sign splits the line, and the rest belongs to the value.
  EXPECT_EQ(ini["T"]["v"], "a=b");
  // x=0 stands before the first header and must be dropped, not filed under a nameless section.
  EXPECT_FALSE(ini.count(""));
}

class FakeProcesses : public ProcessSource {
 public:
  // Filling this list starts the game as far as PerfDoctor can tell, and clearing it closes the
  // game.
  std::vector<ProcessEntry> procs;
  std::vector<ProcessEntry> list() override { return procs; }
};

// A folder tree laid out like a Wine prefix, with the game's settings file at the place where
// PerfDoctor has to find it. The tree lasts as long as this object.
struct Prefix {
  TempDir dir;
  fs::path ini;
  Prefix(const std::string& text) {
    const fs::path cfg =
        dir.path / "pfx/drive_c/users/steamuser/AppData/Local/AION2/Saved/Config/Windows";
    fs::create_directories(cfg);
    ini = cfg / "GameUserSettings.ini";
    std::ofstream(ini, std::ios::binary) << text;
  }
};

// Returns a reference into `items`. When that is a temporary, as in item(doc.checks(),
// "vsync").fixed, it may be used only within the same expression.
const CheckItem& item(const std::vector<CheckItem>& items, const std::string& id) {
  for (const auto& i : items)
    if (i.id == id) return i;
  // An unknown id gives a default item, so the comparison fails in the calling test instead of
  // reading past the list.
  static CheckItem none;
  return none;
}

TEST(PerfDoctor, ChecksFixesUndoAndTheFirstBackup) {
  const std::string original =
      "[/Script/Engine.GameUserSettings]\r\nbUseVSync=True\r\nFrameRateLimit=0.000000\r\n\r\n"
      "[ScalabilityGroups]\r\nsg.ShadowQuality=4\r\nsg.GlobalIlluminationQuality=2\r\n\r\n"
      "[DefaultScalabilityGroups]\r\nsg.ShadowQuality=4\r\n";
  Prefix game(original);
  TempDir backups;
  auto procs = std::make_shared<FakeProcesses>();
  auto clock = std::make_shared<FakeClock>(1'766'300'000.0);
  // Plays the part of the remembered prefix: save_prefix writes it and load_prefix reads it back.
  // The lambdas hold references to these locals, so they are declared before `doc` and outlive it.
  std::optional<fs::path> kept;
  PerfHost host;
  host.processes = procs;
  host.prefix_of = [&](int pid) -> std::optional<fs::path> {
    if (pid == 4242) return game.dir.path / "pfx";
    return std::nullopt;
  };
  host.refresh_rate = [] { return std::optional<double>(144.0); };
  host.load_prefix = [&] { return kept; };
  host.save_prefix = [&](const fs::path& p) { kept = p; };
  host.clock = clock;

  // Without a running game or a prefix seen before, the file cannot be found.
  PerfDoctor doc(backups.path, host);
  EXPECT_EQ(doc.checks().front().key, "pf_no_ini");

  // The running game names its prefix, which is kept for later.
  procs->procs = {{4242, {"AION2.exe"}}};
  auto items = doc.checks();
  // From here on the file can be found without the game, which the fixes below depend on, as they
  // run with the process list empty.
  EXPECT_EQ(kept, game.dir.path / "pfx");
  EXPECT_EQ(item(items, "vsync").key, "pf_vsync_on");
  EXPECT_TRUE(item(items, "vsync").can_fix);
  EXPECT_EQ(item(items, "fps_cap").key, "pf_cap_none");
  EXPECT_EQ(item(items, "heavy").key, "pf_heavy_max");
  for (const char* id : {"gpu", "dvr", "gamemode"}) {
    EXPECT_EQ(item(items, id).level, "na") << id;
    EXPECT_FALSE(item(items, id).can_fix) << id;
  }
  // Nothing is written while the game runs.
  EXPECT_EQ(doc.apply("vsync").key, "pf_close_game");
  EXPECT_EQ(slurp(game.ini), original);

  procs->procs.clear();
  EXPECT_EQ(doc.apply("vsync").key, "pf_applied");
  EXPECT_EQ(doc.apply("fps_cap").key, "pf_applied");
  EXPECT_EQ(doc.apply("heavy").key, "pf_applied");
  Ini now = read_ini(game.ini);
  EXPECT_EQ(now["/Script/Engine.GameUserSettings"]["bUseVSync"], "False");
  // Three below the refresh rate: 144 - 3 = 141, written with six decimals like the value it
  // replaces.
  EXPECT_EQ(now["/Script/Engine.GameUserSettings"]["FrameRateLimit"], "141.000000");
  EXPECT_EQ(now["ScalabilityGroups"]["sg.ShadowQuality"], "3");
  // Heavy settings are only lowered: 4 became 3 above, while 2 is already below that and stays.
  EXPECT_EQ(now["ScalabilityGroups"]["sg.GlobalIlluminationQuality"], "2");
  EXPECT_EQ(now["DefaultScalabilityGroups"]["sg.ShadowQuality"], "3");

  // One first copy only, named by the local time, with the original bytes.
  int copies = 0;
  // Counts ini files only, as the JSON record lies in the same folder. Three fixes were applied,
  // but only the first may make a copy, since a later one would hold changed text.
  for (auto& e : fs::directory_iterator(backups.path))
    if (e.path().extension() == ".ini") ++copies;
  EXPECT_EQ(copies, 1);
  Json st = Json::parse(slurp(backups.path / "performans_yedek.json"));
  ASSERT_TRUE(st.contains("ini_backup"));
  EXPECT_EQ(slurp(st["ini_backup"].get<std::string>()), original);
  // Old values are kept as the exact text from the file, so undo can write them back without
  // reformatting.
  EXPECT_EQ(st["vsync"], (Json{{"bUseVSync", "True"}}));
  EXPECT_EQ(st["fps_cap"], (Json{{"FrameRateLimit", "0.000000"}}));
  EXPECT_EQ(st["heavy"]["DefaultScalabilityGroups"]["sg.GlobalIlluminationQuality"], nullptr);
  EXPECT_TRUE(item(doc.checks(), "vsync").fixed);

  EXPECT_EQ(doc.revert("vsync").key, "pf_reverted");
  EXPECT_EQ(read_ini(game.ini)["/Script/Engine.GameUserSettings"]["bUseVSync"], "True");
  // A revert uses up its record, so a second one has nothing to put back.
  EXPECT_EQ(doc.revert("vsync").key, "pf_nothing");

  // Restoring the first copy brings every byte back and forgets the file's fixes.
  EXPECT_EQ(doc.restore_ini_backup().key, "pf_reverted");
  EXPECT_EQ(slurp(game.ini), original);
  st = doc.saved();
  for (const char* k : {"vsync", "fps_cap", "heavy", "ini_backup"}) EXPECT_FALSE(st.contains(k));
  EXPECT_EQ(doc.restore_ini_backup().key, "pf_nothing");
  // A known fix that this system cannot offer and an id that does not exist are told apart by
  // their keys.
  EXPECT_EQ(doc.apply("gpu").key, "sys_unavailable");
  EXPECT_EQ(doc.apply("nonsense").key, "pf_unknown");
}

// ---- Tweaks against stand-in stores

class MemStore : public ValueStore {
 public:
  // Keyed by the pair of key and name. An entry that is not in the map is a value that does not
  // exist, which differs from one that is empty.
  std::map<std::pair<std::string, std::string>, StoredValue> values;
  std::optional<std::string> why;
  std::optional<std::string> unavailable() override { return why; }
  StoredValue get(const std::string& k, const std::string& n) override {
    auto it = values.find({k, n});
    // A default StoredValue stands for absent. The entries written by set carry true as their
    // first field.
    return it == values.end() ? StoredValue{} : it->second;
  }
  Done set(const std::string& k, const std::string& n, const std::string& v,
           const std::string& type) override {
    values[{k, n}] = {true, v, type};
    return {true, ""};
  }
  void del(const std::string& k, const std::string& n) override { values.erase({k, n}); }
};

class FakePower : public PowerProfiles {
 public:
  std::string now = "balanced";
  std::vector<std::string> profiles{"power-saver", "balanced", "performance"};
  std::optional<std::string> unavailable() override { return std::nullopt; }
  std::optional<std::string> current() override { return now; }
  std::vector<std::string> list() override { return profiles; }
  Done set(const std::string& p) override {
    now = p;
    return {true, ""};
  }
};

// Holds the fakes outside Tweaks, so that two Tweaks objects can share them. The lambdas from
// host() capture `this`, so a Host must stay in place and outlive each Tweaks built from it.
struct Host {
  std::map<std::string, std::shared_ptr<MemStore>> stores;
  std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'766'300'000.0);
  TweakHost host() {
    TweakHost h;
    h.store = [this](const std::string& root) {
      // A store is made at the first request for its root. Until then the map entry is a null
      // pointer, so a test must let Tweaks ask once before it fills in values.
      auto& s = stores[root];
      if (!s) {
        s = std::make_shared<MemStore>();
        if (root == "HKCU" || root == "HKLM") s->why = "Windows registry";
      }
      return s;
    };
    h.pointer_targets = [](std::string*) {
      // The one target names the store root, the key, the value name, the value that means "on"
      // and its type.
      return std::vector<PointerTarget>{{"gsettings", "org.gnome.desktop.peripherals.mouse",
                                         "accel-profile", "'flat'", "gsettings"}};
    };
    h.power = power;
    h.clock = clock;
    return h;
  }
};

TEST(Tweaks, ApplyThenUndoLeavesEverythingAsBefore) {
  TempDir d;
  Host h;
  const fs::path file = d.path / "sistem_yedek.json";
  Tweaks tw(file, {}, h.host());
  // A reference to the map's slot, still null at this point. It sees the store once state() has
  // made it, and std::map keeps it valid when other roots are added.
  auto& mouse = h.stores["gsettings"];
  tw.state();  // makes the stores
  mouse->values[{"org.gnome.desktop.peripherals.mouse", "accel-profile"}] = {true, "'default'",
                                                                             "gsettings"};
  auto st = tw.state();
  EXPECT_EQ(st["mouse"].on, false);
  EXPECT_EQ(st["power"].on, false);
  for (const char* id : {"gamemode", "dvr", "gpu", "hags", "tcpack", "mmcss"}) {
    EXPECT_FALSE(st[id].on) << id;
    EXPECT_EQ(st[id].unavailable, "Windows registry") << id;
    Done d2 = tw.apply(id);
    EXPECT_FALSE(d2.ok) << id;
    EXPECT_NE(d2.error.find("Windows registry"), std::string::npos) << id;
  }

  ASSERT_TRUE(tw.apply("mouse").ok);
  ASSERT_TRUE(tw.apply("power").ok);
  // Moving the clock makes a wrongly repeated backup visible: its time would read 1766300060, and
  // its old value would be 'flat'.
  h.clock->advance(60);
  ASSERT_TRUE(tw.apply("mouse").ok);  // twice: the values from before the first apply win
  st = tw.state();
  EXPECT_EQ(st["mouse"].on, true);
  EXPECT_EQ(st["power"].on, true);
  // Each "reg" row holds root, key, name, whether the value existed, the old value and its type.
  // Both times are those of the first apply.
  EXPECT_EQ(Json::parse(slurp(file)),
            Json::parse(R"({"mouse": {"at": 1766300000, "reg": [["gsettings",
              "org.gnome.desktop.peripherals.mouse", "accel-profile", true, "'default'",
              "gsettings"]]}, "power": {"at": 1766300000, "scheme": "balanced"}})"));
  EXPECT_EQ(slurp(file).substr(0, 11), "{\n \"mouse\":");  // indentation 1

  ASSERT_TRUE(tw.revert("mouse").ok);
  ASSERT_TRUE(tw.revert("power").ok);
  EXPECT_EQ(mouse->get("org.gnome.desktop.peripherals.mouse", "accel-profile").value, "'default'");
  EXPECT_EQ(h.power->now, "balanced");
  // The entries go but the file stays, holding an empty object.
  EXPECT_EQ(Json::parse(slurp(file)), Json::object());
  EXPECT_EQ(tw.revert("mouse").error, "no backup");

  // A value that did not exist is deleted again; a profile that went away falls back.
  mouse->values.clear();
  h.power->now = "power-saver";
  ASSERT_TRUE(tw.apply("mouse").ok);
  ASSERT_TRUE(tw.apply("power").ok);
  // The saved profile, power-saver, is no longer offered, so the undo has to settle for balanced.
  h.power->profiles = {"balanced", "performance"};
  // A second object has no memory of the apply, so everything it restores must come from the file.
  Tweaks again(file, {}, h.host());  // the backup is read back from the file
  ASSERT_TRUE(again.revert("mouse").ok);
  ASSERT_TRUE(again.revert("power").ok);
  EXPECT_TRUE(mouse->values.empty());
  EXPECT_EQ(h.power->now, "balanced");
}

TEST(Tweaks, PowerWithoutAPerformanceProfileFails) {
  TempDir d;
  Host h;
  h.power->profiles = {"power-saver", "balanced"};
  Tweaks tw(d.path / "sistem_yedek.json", {}, h.host());
  Done r = tw.apply("power");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "power plan");
  // A failed apply must leave no record, or a later revert would undo something that never
  // happened.
  EXPECT_FALSE(fs::exists(d.path / "sistem_yedek.json"));
}

TEST(Tweaks, OldTemporaryFilesGoAndEmptyFoldersWithThem) {
  TempDir tmp, d;
  Host h;
  TweakHost host = h.host();
  host.temp_folder = [&] { return std::optional<TempFolder>(TempFolder{tmp.path, true}); };
  // File ages are counted from the fake clock, so the result does not depend on the day the test
  // runs.
  const double now = h.clock->wall();
  auto touch = [&](const fs::path& p, double age_h, int size) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement. The times have to be set after
    // that, because a later write would replace them.
    std::ofstream(p) << std::string(size_t(size), 'x');
    // The first entry is the access time and the second the modification time. Both get the same
    // age.
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = time_t(now - age_h * 3600);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
  };
  touch(tmp.path / "old.bin", 25, 100);
  touch(tmp.path / "new.bin", 23, 50);
  touch(tmp.path / "sub/deep/old.txt", 48, 10);
  touch(tmp.path / ".hidden/old.txt", 48, 10);
  fs::create_directories(tmp.path / "empty");
  Tweaks tw(d.path / "sistem_yedek.json", {}, host);
  auto [n, bytes] = tw.clean_temp(24);
  EXPECT_EQ(n, 2);
  // old.bin has 100 bytes and sub/deep/old.txt has 10. The equally old file under .hidden is not
  // counted, as hidden folders are left alone.
  EXPECT_EQ(bytes, 110);
  EXPECT_TRUE(fs::exists(tmp.path / "new.bin"));
  // Removing its only file empties deep, and removing deep empties sub, so the cleanup has to work
  // from the inside out.
  EXPECT_FALSE(fs::exists(tmp.path / "sub"));
  EXPECT_FALSE(fs::exists(tmp.path / "empty"));
  EXPECT_TRUE(fs::exists(tmp.path / ".hidden/old.txt"));
  // The temporary folder itself must survive, even when cleaning empties its subfolders.
  EXPECT_TRUE(fs::exists(tmp.path));
}

// The mouse tweak on GNOME's real settings store: a private session bus and settings folder.
TEST(Tweaks, FlatPointerAccelerationOnTheDesktopsOwnSettingsAndBack) {
  for (const char* t : {"gsettings", "dbus-daemon"})
    if (!find_on_path(t, "/usr/bin:/bin")) GTEST_SKIP() << t << " is not installed";
  if (!fs::exists("/usr/libexec/dconf-service")) GTEST_SKIP() << "dconf is not installed";
  if (run_child({"gsettings", "list-keys", "org.gnome.desktop.peripherals.mouse"}, 10)
          .out.find("accel-profile") == std::string::npos)
    GTEST_SKIP() << "no GNOME mouse settings schema";
  TempDir home, d;
  // Remembers each variable before changing it. An absent one is stored as nullopt, so that the
  // destructor unsets it instead of leaving it empty.
  struct Env {
    std::vector<std::pair<std::string, std::optional<std::string>>> old;
    void set(const char* k, const std::string& v) {
      const char* o = std::getenv(k);
      old.push_back({k, o ? std::optional<std::string>(o) : std::nullopt});
      ::setenv(k, v.c_str(), 1);
    }
    ~Env() {
      for (auto& [k, v] : old)
        if (v)
          ::setenv(k.c_str(), v->c_str(), 1);
        else
          ::unsetenv(k.c_str());
    }
  } env;
  // The bus and the settings service it starts read these: nothing touches the real home.
  env.set("HOME", home.path.string());
  env.set("XDG_CONFIG_HOME", (home.path / "config").string());
  env.set("XDG_RUNTIME_DIR", home.path.string());
  // Started after the variables above, since the daemon inherits them. With --fork the command
  // returns while the bus keeps running, and its output gives the address first and the process id
  // second.
  auto bus =
      run_child({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, 10);
  std::istringstream lines(bus.out);
  std::string address, pid;
  std::getline(lines, address);
  std::getline(lines, pid);
  // Created before the assertion on the address, so that an early return still stops the bus. It
  // is destroyed before `env` and the folders, so the bus ends while its home still exists.
  struct StopBus {
    std::string pid;
    ~StopBus() {
      if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
    }
  } stop_bus{pid};
  ASSERT_FALSE(address.empty()) << bus.err;
  // The gsettings commands and Tweaks must reach the private bus, so this has to be set before the
  // first of them writes.
  env.set("DBUS_SESSION_BUS_ADDRESS", address);
  env.set("XDG_CURRENT_DESKTOP", "GNOME");
  env.set("GSETTINGS_BACKEND", "dconf");
  auto read = [] {
    auto r =
        run_child({"gsettings", "get", "org.gnome.desktop.peripherals.mouse", "accel-profile"}, 10);
    std::string v = r.out;
    while (!v.empty() && v.back() == '\n') v.pop_back();
    // gsettings prints the value in quotes, and these are kept. That is why the expected texts
    // read 'flat' with its quotes.
    return v;
  };
  ASSERT_TRUE(run_child({"gsettings", "set", "org.gnome.desktop.peripherals.mouse", "accel-profile",
                         "adaptive"},
                        10)
                  .exit_code == 0);
  const std::string before = read();
  // Makes sure of a starting value other than 'flat', so that the apply has something to change
  // and the undo something to bring back.
  ASSERT_EQ(before, "'adaptive'");

  // No host is passed, so this object works on the system's own stores.
  Tweaks tw(d.path / "sistem_yedek.json");
  EXPECT_EQ(tw.state()["mouse"].on, false);
  Done on = tw.apply("mouse");
  ASSERT_TRUE(on.ok) << on.error;
  EXPECT_EQ(read(), "'flat'");
  EXPECT_EQ(tw.state()["mouse"].on, true);
  Json backup = Json::parse(slurp(d.path / "sistem_yedek.json"));
  // The same row layout as with the in-memory store, now with a value read through gsettings.
  EXPECT_EQ(backup["mouse"]["reg"],
            Json::parse(R"([["gsettings", "org.gnome.desktop.peripherals.mouse", "accel-profile",
                           true, "'adaptive'", "gsettings"]])"));
  Done off = tw.revert("mouse");
  ASSERT_TRUE(off.ok) << off.error;
  EXPECT_EQ(read(), before);
  EXPECT_EQ(tw.state()["mouse"].on, false);
  EXPECT_EQ(Json::parse(slurp(d.path / "sistem_yedek.json")), Json::object());
}

TEST(Tweaks, ThisSystemSaysWhatItLacks) {
  // The registry is Windows' own: both roots say so rather than reading as absent values.
  for (const char* root : {"HKCU", "HKLM"}) {
    auto why = system_value_store(root)->unavailable();
    ASSERT_TRUE(why) << root;
    EXPECT_FALSE(why->empty());
  }
  // An unknown root still gives a store that can be asked, and the store reports itself
  // unavailable.
  EXPECT_TRUE(system_value_store("nonsense")->unavailable());
  // No systemd-resolved here or there: the flush either ran or says why not, never both.
  Done dns = flush_dns_cache();
  EXPECT_NE(dns.ok, !dns.error.empty());
}

}  // namespace
}  // namespace vantrel
