// The real program on a virtual X display: `vantrel --oynat` on the sample raid shows its
// frameless window with the overlay drawn, and SIGTERM closes it with the settings saved; the
// active window's process is read as a window manager records it.
// The outer test runs the inner ones again inside xvfb-run, where a display exists.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QImage>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "shell/settings.hpp"
#include "support/files.hpp"
#include "ui/kit.hpp"

extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run_output(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

bool on_path(const std::string& tool) {
  return run_output("command -v " + tool + " 2>/dev/null").find(tool) != std::string::npos;
}

struct Rect {
  int w = 0, h = 0, x = 0, y = 0;
};

// The top-level window titled "Vantrel" in the window tree, with its size and place.
std::optional<Rect> find_window() {
  std::string tree = run_output("xwininfo -root -tree 2>/dev/null");
  std::smatch m;
  std::regex line("\"Vantrel\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
  if (!std::regex_search(tree, m, line)) return std::nullopt;
  return Rect{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
}

// The screen's pixels inside `r`, read from the X server.
QImage grab(const Rect& r) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  QImage img;
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return img;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(r.x),
                              int16_t(r.y), uint16_t(r.w), uint16_t(r.h), ~0u);
  if (xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr)) {
    if (reply->depth == 24 &&
        xcb_get_image_data_length(reply) >= r.w * r.h * 4) {  // 32 bits per pixel, BGRX
      img = QImage(xcb_get_image_data(reply), r.w, r.h, r.w * 4, QImage::Format_RGB32).copy();
    }
    free(reply);
  }
  xcb_disconnect(c);
  return img;
}

TEST(WindowSmoke, InnerTestsUnderXvfb) {
  if (!on_path("xvfb-run") || !on_path("Xvfb")) GTEST_SKIP() << "xvfb-run or Xvfb is missing";
  if (!on_path("xwininfo")) GTEST_SKIP() << "xwininfo (x11-utils) is missing";
  std::string self = fs::read_symlink("/proc/self/exe").string();
  int status = 0;
  std::string out =
      run_output("QT_QPA_PLATFORM=offscreen xvfb-run -a -s '-screen 0 1280x800x24' " + self +
                     " --gtest_also_run_disabled_tests"
                     " --gtest_filter='WindowSmoke.DISABLED_Inner*' 2>&1",
                 &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 2 tests"), std::string::npos) << out;
}

// Runs only inside the virtual display (see above).
TEST(WindowSmoke, DISABLED_Inner) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  fs::path dir = testing::make_temp_dir("window");
  // The program keeps its settings and data beside itself.
  fs::copy_file(fs::path(VANTREL_BIN_DIR) / "vantrel", dir / "vantrel");
  std::string exe = (dir / "vantrel").string();
  std::string sample = std::string(VANTREL_SOURCE_DIR) + "/samples/raid.pcap";

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.emplace_back(*e);
  env.emplace_back("QT_QPA_PLATFORM=xcb");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string a0 = exe, a1 = "--oynat";
  std::vector<char*> argv{a0.data(), a1.data(), sample.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

  std::optional<Rect> win;
  // Generous waits: on a loaded two-core machine start-up and shutdown can take seconds.
  for (int i = 0; i < 300 && !win; ++i) {
    std::this_thread::sleep_for(100ms);
    win = find_window();
  }
  ASSERT_TRUE(win) << run_output("xwininfo -root -tree");
  EXPECT_EQ(win->w, BASE_W);
  EXPECT_EQ(win->x, 60);
  EXPECT_EQ(win->y, 200);
  // A few ticks of the paced replay.
  std::this_thread::sleep_for(3s);
  win = find_window();
  ASSERT_TRUE(win);
  QImage shot = grab(*win);
  ASSERT_FALSE(shot.isNull());
  fs::path png = fs::path(VANTREL_BIN_DIR) / "window_smoke.png";
  shot.save(QString::fromStdString(png.string()), "PNG");
  std::set<QRgb> colours;
  int background = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      QRgb p = shot.pixel(x, y) & 0xffffff;
      colours.insert(p);
      if (p == 0x0e1014) ++background;
    }
  // Drawn: the background colour, and text and bars in many shades.
  EXPECT_GT(background, shot.width() * shot.height() / 10);
  EXPECT_GT(colours.size(), 20u);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = -1;
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "still running or killed";
  EXPECT_EQ(WEXITSTATUS(status), 0);

  Json doc = parse_settings(testing::slurp(dir / "ayarlar.json"));
  EXPECT_EQ(doc["alpha"], 0.92);
  EXPECT_EQ(doc["main_xy"], Json::array({60, 200}));
  EXPECT_EQ(doc["locked"], false);
  EXPECT_EQ(doc["scale"], 1.0);
  EXPECT_EQ(doc["lang"], "tr");
  EXPECT_EQ(doc["metric"], "dps");
  EXPECT_TRUE(doc["options"].is_object() && doc["options"].contains("voice"));
  EXPECT_TRUE(fs::is_directory(dir / "kayitlar" / "_oynatma"));
  fs::remove_all(dir);
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
  free(r);
  return a;
}

// The active window's process as a window manager records it: _NET_ACTIVE_WINDOW on the root,
// _NET_WM_PID on the window.
TEST(WindowSmoke, DISABLED_InnerForeground) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  EXPECT_EQ(foreground_pid(), std::nullopt);  // no window manager has said anything yet

  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  uint32_t pid = uint32_t(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                      1, &pid);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, intern(c, "_NET_ACTIVE_WINDOW"),
                      XCB_ATOM_WINDOW, 32, 1, &w);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip
  EXPECT_EQ(foreground_pid(), getpid());

  xcb_window_t none = XCB_WINDOW_NONE;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, intern(c, "_NET_ACTIVE_WINDOW"),
                      XCB_ATOM_WINDOW, 32, 1, &none);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  EXPECT_EQ(foreground_pid(), std::nullopt);
  xcb_disconnect(c);
}

TEST(WindowSmoke, NoForegroundProcessWithoutADisplay) {
  const char* display = std::getenv("DISPLAY");
  std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(foreground_pid(), std::nullopt);
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantrel
