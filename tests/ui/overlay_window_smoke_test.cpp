// The real program on a virtual X display: `vantrel --oynat` on the sample raid shows its
// frameless window at its size and place with the overlay drawn, SIGTERM closes it with the
// settings saved, and a replay that has ended still fades; the active window's process is read
// as a window manager records it.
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
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "shell/json.hpp"
#include "shell/settings.hpp"
#include "support/files.hpp"
#include "support/xvfb.hpp"
#include "ui/kit.hpp"

extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rect {
  int w = 0, h = 0, x = 0, y = 0;
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t a = XCB_ATOM_NONE;
  if (r) a = r->atom;
  free(r);
  return a;
}

// The X server of the virtual display, asked about the program's window.
class Display {
 public:
  Display() : c_(xcb_connect(nullptr, nullptr)) {}
  ~Display() { xcb_disconnect(c_); }
  bool ok() const { return xcb_connection_has_error(c_) == 0; }
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }

  // The top-level window titled "Vantrel" that is mapped, with its size and place on the screen;
  // a window that exists but is not shown yet does not count. The widths of every such window
  // seen, shown or not, are kept in `widths`.
  std::optional<std::pair<xcb_window_t, Rect>> vantrel_window(
      std::set<int>* widths = nullptr) const {
    auto tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root()), nullptr);
    if (!tree) return std::nullopt;
    std::optional<std::pair<xcb_window_t, Rect>> found;
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      if (title(kids[i]) != "Vantrel") continue;
      auto attrs =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr);
      bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attrs);
      auto geo = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, kids[i]), nullptr);
      auto at = xcb_translate_coordinates_reply(
          c_, xcb_translate_coordinates(c_, kids[i], root(), 0, 0), nullptr);
      if (geo && widths) widths->insert(geo->width);
      if (mapped && geo && at)
        found.emplace(kids[i], Rect{geo->width, geo->height, at->dst_x, at->dst_y});
      free(geo);
      free(at);
    }
    free(tree);
    return found;
  }

  // Every mapped top-level window of this `width`, with its size and place on the screen.
  std::vector<Rect> mapped_of_width(int width) const {
    std::vector<Rect> out;
    auto tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root()), nullptr);
    if (!tree) return out;
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto attrs =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, kids[i]), nullptr);
      const bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attrs);
      auto geo = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, kids[i]), nullptr);
      auto at = xcb_translate_coordinates_reply(
          c_, xcb_translate_coordinates(c_, kids[i], root(), 0, 0), nullptr);
      if (mapped && geo && at && geo->width == width)
        out.push_back(Rect{geo->width, geo->height, at->dst_x, at->dst_y});
      free(geo);
      free(at);
    }
    free(tree);
    return out;
  }

  // The window's opacity as the toolkit hands it to the X server; 1 when it says nothing.
  double opacity(xcb_window_t w) const {
    auto r = xcb_get_property_reply(
        c_,
        xcb_get_property(c_, 0, w, intern(c_, "_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    double out = 1.0;
    if (r && xcb_get_property_value_length(r) == 4)
      out = *static_cast<uint32_t*>(xcb_get_property_value(r)) / double(0xffffffffu);
    free(r);
    return out;
  }

  // The screen's pixels inside `r`.
  QImage grab(const Rect& r) const {
    QImage img;
    auto cookie = xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), int16_t(r.x), int16_t(r.y),
                                uint16_t(r.w), uint16_t(r.h), ~0u);
    if (xcb_get_image_reply_t* reply = xcb_get_image_reply(c_, cookie, nullptr)) {
      if (reply->depth == 24 &&
          xcb_get_image_data_length(reply) >= r.w * r.h * 4) {  // 32 bits per pixel, BGRX
        img = QImage(xcb_get_image_data(reply), r.w, r.h, r.w * 4, QImage::Format_RGB32).copy();
      }
      free(reply);
    }
    return img;
  }

  xcb_connection_t* connection() const { return c_; }

 private:
  std::string title(xcb_window_t w) const {
    auto r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
        nullptr);
    std::string out;
    if (r)
      out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                 size_t(xcb_get_property_value_length(r)));
    free(r);
    return out;
  }

  xcb_connection_t* c_;
};

// Waits for `cond`, a minute and a half at most: on a loaded two-core machine start-up and
// shutdown can take seconds.
bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 900; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return cond();
}

// The program copied into its own folder (it keeps its settings and data beside itself),
// started on the virtual display.
class Program {
 public:
  Program() : dir_(test::make_temp_dir("window")) {
    fs::copy_file(fs::path(VANTREL_BIN_DIR) / "vantrel", dir_ / "vantrel");
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  const fs::path& dir() const { return dir_; }

  void start(std::vector<std::string> args) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = (dir_ / "vantrel").string();
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  }

  // SIGTERM, then the exit status (-1 when it did not end in time or was killed).
  int terminate() {
    if (kill(pid_, SIGTERM) != 0) return -1;
    int status = -1;
    eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    ended_ = WIFEXITED(status);
    return ended_ ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  bool ended_ = false;
};

const std::string SAMPLE = std::string(VANTREL_SOURCE_DIR) + "/samples/raid.pcap";

TEST(WindowSmoke, InnerTestsUnderXvfb) {
  if (!test::on_path("xvfb-run Xvfb")) GTEST_SKIP() << "xvfb-run or Xvfb is missing";
  const test::InnerRun r = test::run_inner_under_xvfb("WindowSmoke", "offscreen");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ] 4 tests"), std::string::npos) << r.out;
}

// Runs only inside the virtual display (see above).
TEST(WindowSmoke, DISABLED_Inner) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  Display x;
  ASSERT_TRUE(x.ok());
  Program prog;
  prog.start({"--oynat", SAMPLE});

  // Shown at its place with the overlay's width; the native window never had another.
  std::optional<std::pair<xcb_window_t, Rect>> win;
  std::set<int> widths;
  ASSERT_TRUE(eventually([&] {
    return (win = x.vantrel_window(&widths)) && win->second.w == BASE_W;
  })) << (win ? std::to_string(win->second.w) : "no mapped window");
  EXPECT_EQ(widths, std::set<int>{BASE_W});
  EXPECT_EQ(win->second.x, 60);
  EXPECT_EQ(win->second.y, 200);

  // Drawn: the background colour, and text and bars in many shades.
  QImage shot;
  auto drawn = [&] {
    win = x.vantrel_window();
    if (!win) return false;
    shot = x.grab(win->second);
    if (shot.isNull()) return false;
    std::set<QRgb> colours;
    int background = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int px = 0; px < shot.width(); ++px) {
        QRgb p = shot.pixel(px, y) & 0xffffff;
        colours.insert(p);
        if (p == 0x0e1014) ++background;
      }
    return background > shot.width() * shot.height() / 10 && colours.size() > 20;
  };
  EXPECT_TRUE(eventually(drawn));
  shot.save(QString::fromStdString((fs::path(VANTREL_BIN_DIR) / "window_smoke.png").string()),
            "PNG");

  EXPECT_EQ(prog.terminate(), 0);
  Json doc = parse_settings(test::slurp(prog.dir() / "ayarlar.json"));
  EXPECT_EQ(doc["alpha"], 0.92);
  EXPECT_EQ(doc["main_xy"], Json::array({60, 200}));
  EXPECT_EQ(doc["locked"], false);
  EXPECT_EQ(doc["scale"], 1.0);
  EXPECT_EQ(doc["lang"], "tr");
  EXPECT_EQ(doc["metric"], "dps");
  EXPECT_TRUE(doc["options"].is_object() && doc["options"].contains("voice"));
  EXPECT_TRUE(fs::is_directory(prog.dir() / "kayitlar" / "_oynatma"));
}

// A replay that has ended keeps the recording's time going: its last fight turns idle and the
// overlay fades.
TEST(WindowSmoke, DISABLED_InnerEndedReplayFades) {
  Display x;
  ASSERT_TRUE(x.ok());
  Program prog;
  std::ofstream(prog.dir() / "ayarlar.json") << R"({"auto_fade": true})";
  prog.start({"--oynat", SAMPLE, "--hizli"});
  std::optional<std::pair<xcb_window_t, Rect>> win;
  ASSERT_TRUE(eventually([&] { return bool(win = x.vantrel_window()); }));
  EXPECT_TRUE(eventually([&] { return x.opacity(win->first) < FADE_ALPHA + 0.01; }))
      << x.opacity(win->first);
  EXPECT_EQ(prog.terminate(), 0);
}

// A synthesized capture with field boss map readings, replayed: the timer window opens beside the
// overlay and shows the count-downs, with the up badge's green and the accent of a boss due soon.
TEST(WindowSmoke, DISABLED_InnerFieldBossTimers) {
  Display x;
  ASSERT_TRUE(x.ok());
  Program prog;
  const fs::path capture = prog.dir() / "fieldboss.pcap";
  int status = -1;
  const std::string out =
      test::run_output((fs::path(VANTREL_BIN_DIR) / "tools" / "synth" / "vantrel-synth").string() +
                           " fieldboss " + capture.string() + " 2>&1",
                       &status);
  ASSERT_EQ(status, 0) << out;
  prog.start({"--oynat", capture.string(), "--hizli"});
  // Four rows once the whole capture is in: two bosses up, one due within 5 minutes, one later.
  const int rows_h = 28 + 6 + 4 * 22 + 6;
  std::optional<Rect> timers;
  ASSERT_TRUE(eventually([&] {
    for (const Rect& r : x.mapped_of_width(250))
      if (r.h == rows_h) timers = r;
    return timers.has_value();
  }));
  EXPECT_EQ(timers->x, 60 + BASE_W + 12);
  EXPECT_EQ(timers->y, 200);
  QImage shot;
  auto shows = [&](QRgb colour) {
    for (int py = 0; py < shot.height(); ++py)
      for (int px = 0; px < shot.width(); ++px)
        if ((shot.pixel(px, py) & 0xffffff) == colour) return true;
    return false;
  };
  EXPECT_TRUE(eventually([&] {
    shot = x.grab(*timers);
    return !shot.isNull() && shows(0x46c98b) && shows(0xf0b84a);  // GOOD and ACCENT
  }));
  shot.save(QString::fromStdString((fs::path(VANTREL_BIN_DIR) / "window_timers.png").string()),
            "PNG");
  EXPECT_EQ(prog.terminate(), 0);
  // The replay's data folder keeps the timers the map readings gave.
  const fs::path store = prog.dir() / "kayitlar" / "_oynatma" / "zamanlayicilar.json";
  ASSERT_TRUE(fs::exists(store));
  const Json timers_doc = Json::parse(test::slurp(store));
  EXPECT_TRUE(timers_doc.contains("101002"));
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
