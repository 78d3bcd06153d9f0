// The window modes through the real program where no window can open: no DISPLAY at all, or one
// nobody answers at. Each says so in one line and exits 1, leaving nothing beside the program;
// the fast replay prints the hub's state instead.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "shell/settings.hpp"
#include "support/files.hpp"

// Each test starts the real program through run() with a chosen display and compares the exit
// code, both output streams and the program folder's contents with what it expects. The fixture
// gives every test a fresh copy of the program in one temporary folder and a second folder for
// captured output, so whatever appears beside the program was put there by the program or the
// test. Expected texts come from t() in this process, so its language must match the one the child
// uses.
extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A status of -1 means the program never started; a child ended by a signal gets 128 plus the
// signal number, so SIGKILL gives 137.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs `exe args` with the environment's display variables replaced by `display` (none when
// empty) and waits for it, a minute at most.
Outcome run(const fs::path& exe, const std::vector<std::string>& args, const std::string& display,
            const fs::path& scratch) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // Each name includes its "=" and must match at position 0, so "DISPLAY=" does not catch
    // "WAYLAND_DISPLAY=:0", which therefore needs an entry of its own.
    bool drop = false;
    for (const char* name :
         {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_SESSION_TYPE="})
      drop = drop || v.rfind(name, 0) == 0;
    if (!drop) env.push_back(v);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  // The pointers lead into the strings of env, so env must be complete before this loop: a later
  // push_back could move the strings and leave them dangling. The same holds for argv_s below.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  const fs::path out = scratch / "out.txt", err = scratch / "err.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Outcome r;
  // posix_spawn returns the error number instead of setting errno, and exe is taken as a path with
  // no PATH search.
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << exe;
    return r;
  }
  int status = 0;
  bool ended = false;
  // 600 polls 100 ms apart make the minute; with WNOHANG, waitpid returns 0 while the child still
  // runs.
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(100ms);
  }
  if (!ended) {
    // The blocking waitpid after SIGKILL reaps the child and fills in status for the decoding
    // below.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "still running after a minute";
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = test::slurp(out);
  r.err = test::slurp(err);
  return r;
}

// A display number no X server listens at.
std::string unreachable_display() {
  // Either a socket or a lock file marks a number as taken: if X4000 exists and nothing exists for
  // 4001, the result is ":4001".
  for (int n = 4000;; ++n) {
    const std::string num = std::to_string(n);
    if (!fs::exists(fs::path("/tmp/.X11-unix") / ("X" + num)) &&
        !fs::exists(fs::path("/tmp") / (".X" + num + "-lock")))
      return std::string(":").append(num);
  }
}

// Directory iteration has no fixed order, so the names are sorted to let callers compare whole
// lists. Subfolders are not entered and count as one name.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    prog_ = test::make_temp_dir("nodisplay-prog");
    scratch_ = test::make_temp_dir("nodisplay-out");
    // The program keeps its recordings, settings and log beside itself.
    fs::copy_file(fs::path(VANTREL_BIN_DIR) / "vantrel", prog_ / "vantrel");
  }
  // The language is process-wide, so a test that switched it must not leave it changed for the
  // next one.
  void TearDown() override {
    set_lang("tr");
    fs::remove_all(prog_);
    fs::remove_all(scratch_);
  }
  fs::path prog_, scratch_;
  const std::string sample_ = std::string(VANTREL_SOURCE_DIR) + "/samples/raid.pcap";
};

TEST_F(NoDisplay, EveryWindowModeSaysSoInOneLineAndLeavesNothing) {
  const std::string far = unreachable_display();
  const std::vector<std::vector<std::string>> modes = {{}, {"--kaydet"}, {"--oynat", sample_}};
  for (const auto& args : modes) {
    for (const std::string& display : {std::string(), far}) {
      SCOPED_TRACE((args.empty() ? "live" : args[0]) + " DISPLAY=" + display);
      Outcome r = run(prog_ / "vantrel", args, display, scratch_);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, (display.empty() ? t("st_no_display")
                                        : t("st_display_unreachable", {{"d", display}})) +
                           "\n");
      EXPECT_EQ(r.out, "");
      // No recording, no replay folder, no log.
      EXPECT_EQ(entries(prog_), std::vector<std::string>{"vantrel"});
    }
  }
}

TEST_F(NoDisplay, TheLineSpeaksTheSavedLanguage) {
  const std::string settings = R"({"lang": "en"})";
  // The temporary stream closes at the end of this statement, so the settings are on disk before
  // the program starts.
  std::ofstream(prog_ / "ayarlar.json") << settings;
  Outcome r = run(prog_ / "vantrel", {"--kaydet"}, "", scratch_);
  EXPECT_EQ(r.status, 1);
  // This affects only the expected text; the child is a separate process and has already finished.
  set_lang("en");
  EXPECT_EQ(r.err, t("st_no_display") + "\n");
  EXPECT_EQ(test::slurp(prog_ / "ayarlar.json"), settings);
  EXPECT_EQ(entries(prog_), (std::vector<std::string>{"ayarlar.json", "vantrel"}));
}

TEST_F(NoDisplay, FastReplayPrintsTheHubState) {
  for (const std::string& display : {std::string(), unreachable_display()}) {
    SCOPED_TRACE("DISPLAY=" + display);
    Outcome r = run(prog_ / "vantrel", {"--oynat", sample_, "--hizli"}, display, scratch_);
    EXPECT_EQ(r.status, 0) << r.err;
    // With exceptions turned off, bad JSON yields a discarded value, which fails is_object() and
    // shows the raw output instead of throwing.
    Json state = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(state.is_object()) << r.out;
    EXPECT_TRUE(state["fight"].is_object());
    EXPECT_GT(state["now"].get<double>(), 1.7e9);
  }
}

}  // namespace
}  // namespace vantrel
