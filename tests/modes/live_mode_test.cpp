// The console mode's event lines, the recording's file names, and the rights of a live start:
// the elevated copy becomes the desktop user, and a run without the right says why and how to
// grant it.

#include "modes/live_mode.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "combat/gamedata.hpp"
#include "platform/platform.hpp"
#include "shell/i18n.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

class ConsoleLines : public ::testing::Test {
 protected:
  void SetUp() override { set_data_dir(std::filesystem::path(VANTREL_SOURCE_DIR) / "data"); }
  void TearDown() override { set_data_dir(std::nullopt); }
};

TEST_F(ConsoleLines, OneLinePerShownKind) {
  auto hit = [](int64_t actor, int64_t target, int64_t skill, int64_t damage) {
    Hit h;
    h.actor = actor, h.target = target, h.skill = skill, h.damage = damage;
    return h;
  };
  Hit crit_back_perfect = hit(1234, 98765, 11010000, 12345);
  crit_back_perfect.crit = crit_back_perfect.back = crit_back_perfect.perfect = true;
  Hit plain = hit(7, 8, 99999999, 1234567890);
  Hit back_only = hit(1234567, 1234567, 11010000, 5);
  back_only.back = true;
  // Flags the line does not show.
  Hit front_parry = hit(1, 2, 11010000, 999);
  front_parry.front = front_parry.parry = front_parry.block = front_parry.double_ = true;
  struct Case {
    Event event;
    std::optional<std::string> line;
  } cases[] = {
      {crit_back_perfect, "vuruş     1234 -> 98765     12,345  Cleave Strike KRİT ARKA MÜK"},
      {plain, "vuruş        7 -> 8      1,234,567,890  99999999"},
      {back_only, "vuruş   1234567 -> 1234567         5  Cleave Strike ARKA"},
      {front_parry, "vuruş        1 -> 2            999  Cleave Strike"},
      {Periodic{.actor = 5, .target = 6, .skill = 11010000, .amount = 1000, .heal = true},
       "iyileş       5 -> 6          1,000  Cleave Strike"},
      {Periodic{.actor = 5, .target = 6, .skill = 42, .amount = 999, .heal = false},
       "DoT          5 -> 6            999  42"},
      {PlayerInfo{.entity = 77, .name = "Aylin", .self_ = true, .server = 1001},
       "oyuncu  77 'Aylin' (SEN)"},
      {PlayerInfo{.entity = 78, .name = "Kaan"}, "oyuncu  78 'Kaan'"},
      {Spawn{.entity = 500, .npc = 2200001, .hp = 900, .max_hp = 1000},
       "doğdu   500 npc=2200001 Mossback Boar can=900/1000"},
      // An NPC without a name leaves two spaces before "can=".
      {Spawn{.entity = 501, .npc = 1, .hp = 0, .max_hp = 0}, "doğdu   501 npc=1  can=0/0"},
      {Death{.entity = 500}, "öldü    500"},
      {MapLoad{.map_id = 600110}, std::nullopt},
      {Ping{}, std::nullopt},
      {Kill{}, std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(describe(c.event), c.line) << (c.line ? *c.line : "none");
}

TEST(Recording, NameFromLocalTimeAndMarkerBesideIt) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(recording_name(1768075200.9), "20260110_200000.pcap");
  EXPECT_EQ(marker_path("/x/kayitlar/20260110_200000.pcap"),
            "/x/kayitlar/20260110_200000.isaret.txt");
}

namespace fs = std::filesystem;
using test::slurp;

std::string bin_dir() {
  const char* bin = std::getenv("VANTREL_BIN_DIR");
  return bin ? bin : VANTREL_BIN_DIR;
}

bool wait_for(const std::function<bool()>& pred, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

uid_t owner_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// The value of one line of a /proc status file, tabs as spaces.
std::string status_field(const std::string& status, const std::string& key) {
  auto at = status.find("\n" + key + ":\t");
  if (at == std::string::npos) return "";
  std::string v = status.substr(at + key.size() + 3);
  v = v.substr(0, v.find('\n'));
  for (char& c : v)
    if (c == '\t') c = ' ';
  return v;
}

constexpr uid_t NOBODY = 65534;

TEST(ElevatedStart, ConsoleRunIsTheDesktopUserWithOnlyTheCaptureRight) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the program as the helper does";
  const fs::path dir = test::make_temp_dir("elevated");
  const fs::path out = test::make_temp_dir("elevated-out") / "meter.out";
  struct Cleanup {
    std::vector<fs::path> dirs;
    ~Cleanup() {
      std::error_code ec;
      for (auto& d : dirs) fs::remove_all(d, ec);
    }
  } cleanup{{dir, out.parent_path()}};
  // The program's folder is the desktop user's, as a folder the user built in would be.
  fs::copy_file(bin_dir() + "/vantrel", dir / "vantrel");
  ASSERT_EQ(chown(dir.c_str(), NOBODY, NOBODY), 0);
  fs::permissions(dir, fs::perms(0755));

  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    // As the helper leaves it: root, the asking user's id, root's home.
    setenv("PKEXEC_UID", std::to_string(NOBODY).c_str(), 1);
    setenv("HOME", "/root", 1);
    const std::string exe = (dir / "vantrel").string();
    execl(exe.c_str(), exe.c_str(), "--konsol", "--kaydet", nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const bool started =
      wait_for([&] { return slurp(out).find("Vantrel başladı") != std::string::npos; }, 30);
  const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
  kill(pid, SIGINT);
  int st = 0;
  bool ended = wait_for([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 30);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
  const std::string text = slurp(out);
  EXPECT_TRUE(started) << text;
  EXPECT_TRUE(ended && WIFEXITED(st) && WEXITSTATUS(st) == 0) << text;

  EXPECT_EQ(status_field(status, "Uid"), "65534 65534 65534 65534") << status;
  EXPECT_EQ(status_field(status, "Gid"), "65534 65534 65534 65534");
  EXPECT_EQ(status_field(status, "CapEff"), "0000000000002000");  // CAP_NET_RAW alone
  EXPECT_EQ(status_field(status, "CapPrm"), "0000000000002000");
  EXPECT_EQ(status_field(status, "CapInh"), "0000000000000000");
  EXPECT_EQ(status_field(status, "CapAmb"), "0000000000000000");

  // Everything it made is the user's: the log, the recordings folder and the recording.
  size_t made = 0;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path() == dir / "vantrel") continue;
    ++made;
    EXPECT_EQ(owner_of(e.path()), NOBODY) << e.path();
  }
  EXPECT_TRUE(fs::exists(dir / "vantrel.log"));
  std::error_code ec;
  EXPECT_FALSE(fs::is_empty(dir / "kayitlar", ec)) << ec.message();
  EXPECT_GE(made, 3u);
}

// Runs the program without the right from a folder whose name holds "=", a space and a quote,
// with the stand-in helper in `helper_mode` ("" for no helper at all).
class StartWithoutTheRight : public ::testing::Test {
 protected:
  void SetUp() override {
    if (is_admin() && geteuid() != 0) GTEST_SKIP() << "runs with the capture right already";
    if (geteuid() == 0) {
      auto r = run_child({"sh", "-c", "command -v setpriv"}, 10);
      if (!r.started || r.exit_code != 0) GTEST_SKIP() << "setpriv is not installed";
      setpriv_ = r.out.substr(0, r.out.find('\n'));
    }
    root_ = test::make_temp_dir("relaunch");
    fs::permissions(root_, fs::perms(0755));
    folder_ = root_ / "a=b c'd";
    fs::create_directory(folder_);
    fs::copy_file(bin_dir() + "/vantrel", folder_ / "vantrel");
    fs::create_directory(root_ / "helper");
    fs::copy_file(fs::path(VANTREL_SOURCE_DIR) / "tests/fakes/pkexec", root_ / "helper/pkexec");
    fs::create_directory(root_ / "nohelper");
    if (geteuid() == 0) {
      for (const fs::path& p : {root_, folder_}) ASSERT_EQ(chown(p.c_str(), NOBODY, NOBODY), 0);
    }
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  ChildResult run(const std::string& helper_mode) {
    std::vector<std::string> argv;
    if (!setpriv_.empty()) argv = {setpriv_, "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(exe());
    argv.push_back("--konsol");
    std::vector<std::string> env{
        "PATH=" + (root_ / (helper_mode.empty() ? "nohelper" : "helper")).string(),
        "FAKE_PKEXEC=" + helper_mode, "FAKE_PKEXEC_LOG=" + (root_ / "helper.args").string(),
        "DISPLAY=:77"};
    return run_child(argv, 30, &env);
  }
  std::string exe() const { return (folder_ / "vantrel").string(); }

  fs::path root_, folder_;
  std::string setpriv_;
};

TEST_F(StartWithoutTheRight, SaysWhatHappenedAndHowToGrantTheRightOnce) {
  // Each text ends with the program's path; its start tells which case was seen.
  struct Case {
    std::string mode;
    std::string start;
  } cases[] = {
      {"", t("st_admin_no_helper", {{"path", ""}})},
      {"126", t("st_admin_refused", {{"path", ""}})},
      {"127", t("st_admin_failed", {{"why", "pkexec: 127"}, {"path", ""}})},
      // Granted, but the copy it starts still has no right: said once, never asked again.
      {"run", t("st_admin_relaunched", {{"path", ""}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("helper " + (c.mode.empty() ? std::string("missing") : c.mode));
    fs::remove(root_ / "helper.args");
    ChildResult r = run(c.mode);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Vantrel başladı"), std::string::npos) << r.out;
    ASSERT_TRUE(c.start.ends_with("sudo setcap cap_net_raw+ep ")) << c.start;
    size_t lines = 0;
    for (size_t at = 0; (at = r.out.find("setcap", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << r.out;
    auto at = r.out.find("  " + c.start);
    ASSERT_NE(at, std::string::npos) << r.out;
    at += 2 + c.start.size();
    // Pasted into a shell, the command names this very file.
    const std::string word = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_EQ(run_child({"sh", "-c", "printf %s " + word}, 10).out, exe()) << word;
    if (c.mode.empty()) continue;
    // The helper was handed the session's display and the program's path as one whole word.
    std::vector<std::string> args;
    std::istringstream in(slurp(root_ / "helper.args"));
    for (std::string a; std::getline(in, a);) args.push_back(a);
    EXPECT_NE(std::find(args.begin(), args.end(), "DISPLAY=:77"), args.end());
    auto path = std::find(args.begin(), args.end(), exe());
    ASSERT_NE(path, args.end()) << slurp(root_ / "helper.args");
    EXPECT_EQ(std::vector<std::string>(path + 1, args.end()), std::vector<std::string>{"--konsol"});
  }
}

}  // namespace
}  // namespace vantrel
