// The live modes on a virtual X display, driven from the keyboard and mouse through the X
// server's test extension: the overlay's lock, hide and lock-again keys with a click that reaches
// the game underneath while locked, and a recording's marker key in the window mode (through the
// marker dialog) and in the console mode (at once). Live capture needs the capture right: the
// program runs as root in a network namespace of its own, which sees no traffic at all. The
// outer test runs the inner ones again inside xvfb-run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/json.hpp"
#include "shell/settings.hpp"
#include "support/files.hpp"
#include "support/x_session.hpp"
#include "support/xvfb.hpp"

extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::slurp;
using test::XSession;

TEST(DesktopE2E, InnerTestsUnderXvfb) {
  if (geteuid() != 0) GTEST_SKIP() << "the live modes' capture right needs root here";
  if (!test::on_path("xvfb-run Xvfb unshare"))
    GTEST_SKIP() << "xvfb-run, Xvfb or unshare is missing";
  int status = 0;
  test::run_output("unshare --net true 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "cannot make a network namespace";
  const test::InnerRun r = test::run_inner_under_xvfb("DesktopE2E", "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ] 2 tests"), std::string::npos) << r.out;
}

// The program copied into its own folder (it keeps its files beside itself), run in a network
// namespace of its own on the virtual display.
class Program {
 public:
  Program() : dir_(test::make_temp_dir("desktop-e2e")) {
    const char* bin = std::getenv("VANTREL_BIN_DIR");
    fs::copy_file(fs::path(bin ? bin : VANTREL_BIN_DIR) / "vantrel", dir_ / "vantrel");
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  const fs::path& dir() const { return dir_; }
  std::string out() const { return slurp(dir_ / "out.txt"); }

  void start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"unshare", "--net", "--", (dir_ / "vantrel").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "out.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    ASSERT_EQ(posix_spawnp(&pid_, "unshare", &fa, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // Sends `sig` and returns the exit status (-1 when it did not end in time).
  int stop(int sig) {
    if (kill(pid_, sig) != 0) return -1;
    int status = -1;
    if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The lines of the recording's marker file.
  std::vector<std::string> marks() const {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(dir_ / "kayitlar", ec))
      if (f.path().string().ends_with(".isaret.txt")) {
        std::istringstream in(slurp(f.path()));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
      }
    return {};
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

struct Place {
  xcb_window_t id = XCB_WINDOW_NONE;
  int x = 0, y = 0, w = 0, h = 0;
};

// The mapped top-level window that is `width` wide, if there is one.
std::optional<Place> mapped_of_width(XSession& x, int width) {
  xcb_connection_t* c = x.c();
  auto tree = xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr);
  if (!tree) return std::nullopt;
  std::optional<Place> found;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    auto attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
    const bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attrs);
    auto geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, kids[i]), nullptr);
    if (mapped && geo && geo->width == width)
      found = Place{kids[i], geo->x, geo->y, geo->width, geo->height};
    std::free(geo);
  }
  std::free(tree);
  return found;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DesktopE2E, DISABLED_InnerTheOverlayFromTheKeyboardAndTheMarkerDialog) {
  XSession x;
  ASSERT_TRUE(x.ok());
  const xcb_window_t game = x.window(0, 0, 1280, 800);
  x.focus(game);
  Program prog;
  prog.start({"--kaydet", "--sessiz"});
  ASSERT_TRUE(eventually([&] { return has(prog.out(), "İşaret kısayolu hazır: Ctrl+Shift+M"); }))
      << prog.out();
  std::optional<Place> overlay;
  ASSERT_TRUE(eventually([&] { return bool(overlay = mapped_of_width(x, 360)); })) << prog.out();
  auto settings = [&] { return parse_settings(slurp(prog.dir() / "ayarlar.json")); };

  // Locked, a click on the overlay goes to the game below it.
  x.ctrl_alt('l');
  ASSERT_TRUE(eventually([&] { return settings().value("locked", false); })) << prog.out();
  ASSERT_TRUE(eventually(
      [&] { return (overlay = mapped_of_width(x, 360)) && !x.takes_clicks(overlay->id); }));
  x.click(overlay->x + 180, overlay->y + 12);
  ASSERT_TRUE(eventually([&] { return x.got(XCB_BUTTON_PRESS).size() == 1; })) << prog.out();
  EXPECT_EQ(x.got(XCB_BUTTON_PRESS)[0].first, game);

  // Unlocked again, the overlay takes the click: the game hears only the next one, beside it,
  // made with the middle button so it can be told apart.
  x.ctrl_alt('l');
  ASSERT_TRUE(eventually([&] { return !settings().value("locked", true); }));
  ASSERT_TRUE(eventually(
      [&] { return (overlay = mapped_of_width(x, 360)) && x.takes_clicks(overlay->id); }));
  x.click(overlay->x + 180, overlay->y + 12);
  x.click(1200, 780, 2);
  ASSERT_TRUE(eventually([&] { return x.got(XCB_BUTTON_PRESS).back().second == 2; }));
  EXPECT_EQ(x.got(XCB_BUTTON_PRESS).size(), 2u);

  // Hidden and shown again.
  x.ctrl_alt('h');
  ASSERT_TRUE(eventually([&] { return !mapped_of_width(x, 360); }));
  x.ctrl_alt('h');
  ASSERT_TRUE(eventually([&] { return bool(mapped_of_width(x, 360)); }));

  // A mark: the dialog takes the keyboard, the answer lands in the marker file, and the game
  // gets the keyboard back.
  x.focus(game);
  x.ctrl_shift('m');
  ASSERT_TRUE(eventually([&] {
    const xcb_window_t f = x.focused();
    return f != game && f != x.root() && f != XCB_WINDOW_NONE;
  })) << prog.out();
  x.type("demir");
  x.chord({test::XK_RETURN});
  ASSERT_TRUE(eventually([&] { return prog.marks().size() == 1; })) << prog.out();
  EXPECT_TRUE(std::regex_match(prog.marks()[0],
                               std::regex(R"(\d+\.\d{3}\t1\t\d\d:\d\d:\d\d\tgather\tdemir\t1\t)")))
      << prog.marks()[0];
  EXPECT_TRUE(eventually([&] { return x.focused() == game; }));
  // The game hears the modifiers of the key combinations, but none of the typing.
  for (auto [w, key] : x.got(XCB_KEY_PRESS))
    for (xcb_keysym_t typed : {xcb_keysym_t('d'), xcb_keysym_t('e'), xcb_keysym_t('m'),
                               xcb_keysym_t('i'), xcb_keysym_t('r'), test::XK_RETURN})
      EXPECT_NE(key, x.code(typed));

  EXPECT_EQ(prog.stop(SIGTERM), 0) << prog.out();
  EXPECT_EQ(settings()["marker_recent"]["gather"], Json::array({"demir"}));
}

TEST(DesktopE2E, DISABLED_InnerTheConsoleModeMarksAtOnce) {
  XSession x;
  ASSERT_TRUE(x.ok());
  Program prog;
  prog.start({"--konsol", "--kaydet", "--sessiz"});
  ASSERT_TRUE(eventually([&] { return has(prog.out(), "İşaret kısayolu hazır: Ctrl+Shift+M"); }))
      << prog.out();
  x.ctrl_shift('m');
  x.ctrl_shift('m');
  ASSERT_TRUE(eventually([&] { return prog.marks().size() == 2; })) << prog.out();
  for (size_t i = 0; i < 2; ++i)
    EXPECT_TRUE(std::regex_match(
        prog.marks()[i],
        std::regex(R"(\d+\.\d{3}\t)" + std::to_string(i + 1) + R"(\t\d\d:\d\d:\d\d\t\t\t\t)")))
        << prog.marks()[i];
  EXPECT_FALSE(mapped_of_width(x, 360));  // no window in the console mode
  EXPECT_EQ(prog.stop(SIGINT), 0) << prog.out();
}

}  // namespace
}  // namespace vantrel
