// The desktop's keyboard, windows and bell on a real X server: global key grabs that a press
// sent through the server's test extension reaches, whatever the lock keys; a key that another
// client holds; the marker key and its file; the marker dialog taking the keyboard and giving it
// back; the bell. The outer test runs the inner ones again inside xvfb-run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "hub/app.hpp"
#include "platform/desktop.hpp"
#include "platform/sound.hpp"
#include "shell/i18n.hpp"
#include "shell/settings.hpp"
#include "support/files.hpp"
#include "support/x_session.hpp"
#include "support/xvfb.hpp"
#include "ui/hotkeys.hpp"
#include "ui/marker.hpp"
#include "ui/marker_dialog.hpp"
#include "ui/overlay.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::XSession;

TEST(DesktopKeys, InnerTestsUnderXvfb) {
  if (!test::on_path("xvfb-run Xvfb")) GTEST_SKIP() << "xvfb-run or Xvfb is missing";
  const test::InnerRun r = test::run_inner_under_xvfb("DesktopKeys", "xcb");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ] 6 tests"), std::string::npos) << r.out;
}

// The actions a service delivered, and its log.
struct Heard {
  std::mutex mu;
  std::vector<std::string> actions, log;
  Hotkeys::Callback callback() {
    return [this](const std::string& a) {
      std::lock_guard lock(mu);
      actions.push_back(a);
    };
  }
  LogFn logger() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      log.emplace_back(l);
    };
  }
  std::vector<std::string> got() {
    std::lock_guard lock(mu);
    return actions;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu);
    return log;
  }
};

TEST(DesktopKeys, DISABLED_InnerAPressReachesItsActionWhateverTheLockKeys) {
  XSession x;
  ASSERT_TRUE(x.ok());
  Heard heard;
  Hotkeys hk(DEFAULTS, heard.callback(), heard.logger());
  ASSERT_TRUE(hk.wait_ready(10));
  EXPECT_EQ(hk.ok(), DEFAULTS);
  EXPECT_TRUE(hk.failed().empty());

  // Held for over a second, while the keyboard repeats it many times: one press.
  x.hold_chord({test::XK_CONTROL_L, test::XK_ALT_L, 'l'}, 1200);
  ASSERT_TRUE(eventually([&] { return heard.got().size() == 1; }));
  // Num Lock and Caps Lock on: the same combination still counts.
  x.chord({test::XK_NUM_LOCK});
  x.chord({test::XK_CAPS_LOCK});
  x.ctrl_alt('r');
  x.chord({test::XK_NUM_LOCK});
  x.ctrl_alt('h');
  x.chord({test::XK_CAPS_LOCK});
  // Another modifier makes another combination, which nobody asked for.
  x.ctrl_shift('l');
  x.ctrl_alt('k');
  ASSERT_TRUE(eventually([&] { return heard.got().size() == 4; }));
  EXPECT_EQ(heard.got(), (std::vector<std::string>{"lock", "reset", "hide", "card"}));

  hk.stop();
  // Released: another client can take the keys now.
  XSession other;
  EXPECT_TRUE(other.hold(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, 'l'));
  EXPECT_TRUE(heard.lines().empty());
}

TEST(DesktopKeys, DISABLED_InnerAKeyThatAnotherClientHoldsFailsToRegister) {
  XSession other;
  ASSERT_TRUE(other.hold(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, 'h'));
  Heard heard;
  Hotkeys hk(DEFAULTS, heard.callback(), heard.logger());
  ASSERT_TRUE(hk.wait_ready(10));
  EXPECT_EQ(hk.failed(), std::vector<std::string>{"Ctrl+Alt+H"});
  EXPECT_EQ(hk.ok(),
            (Bindings{{"lock", "Ctrl+Alt+L"}, {"reset", "Ctrl+Alt+R"}, {"card", "Ctrl+Alt+K"}}));
  EXPECT_EQ(heard.lines(), std::vector<std::string>{"Kısayol alınamadı: Ctrl+Alt+H"});

  // The other client keeps its key, and the rest work.
  XSession x;
  x.ctrl_alt('h');
  x.ctrl_alt('k');
  ASSERT_TRUE(eventually([&] { return heard.got().size() == 1; }));
  EXPECT_EQ(heard.got(), std::vector<std::string>{"card"});
  EXPECT_TRUE(eventually([&] { return other.got(XCB_KEY_PRESS).size() == 1; }));
  EXPECT_EQ(other.got(XCB_KEY_PRESS)[0].second, other.code('h'));
}

TEST(DesktopKeys, DISABLED_InnerTheMarkerKeyTakesTheNextFreeCandidateAndMarks) {
  XSession other;
  ASSERT_TRUE(other.hold(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, 'm'));
  const fs::path dir = test::make_temp_dir("marker-x");
  const fs::path file = dir / "kayit.isaret.txt";
  Heard heard;
  std::mutex m;
  std::string ready;
  {
    MarkerHotkey marker(file.string(), {}, heard.logger(), [&](const std::string& k) {
      std::lock_guard lock(m);
      ready = k;
    });
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(m);
      return !ready.empty();
    }));
    EXPECT_EQ(ready, "Ctrl+Alt+M");
    XSession x;
    const double before = real_clock()->wall();
    x.ctrl_alt('m');
    x.ctrl_alt('m');
    // A mark is counted before its line is written.
    std::vector<std::string> lines;
    ASSERT_TRUE(eventually([&] {
      lines.clear();
      std::istringstream in(test::slurp(file));
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      return marker.count() == 2 && lines.size() == 2;
    })) << lines.size()
        << " lines";
    const double after = real_clock()->wall();
    for (size_t i = 0; i < 2; ++i) {
      const double ts = std::stod(lines[i]);
      EXPECT_GE(ts, before - 0.001);
      EXPECT_LE(ts, after + 0.001);
      const std::regex unanswered(R"(\d+\.\d{3}\t)" + std::to_string(i + 1) +
                                  R"(\t\d\d:\d\d:\d\d\t\t\t\t)");
      EXPECT_TRUE(std::regex_match(lines[i], unanswered)) << lines[i];
    }
  }
  EXPECT_EQ(heard.lines(), std::vector<std::string>{"İşaret kısayolu hazır: Ctrl+Alt+M"});
  fs::remove_all(dir);
}

TEST(DesktopKeys, DISABLED_InnerTheDialogTakesTheKeyboardAndGivesItBack) {
  XSession x;
  const xcb_window_t game = x.window(700, 100, 300, 200);
  x.focus(game);
  ASSERT_EQ(foreground_window(), game);

  QWidget overlay(nullptr, Qt::Window | Qt::FramelessWindowHint);
  overlay.setGeometry(60, 200, 360, 300);
  Settings settings;
  const fs::path dir = test::make_temp_dir("dialog-x");
  MarkerHotkey writer((dir / "k.isaret.txt").string(), {}, {}, {},
                      {nullptr, [] { return KeyGrabberOpen{}; }, [] {}});
  MarkerDialogHost host;
  host.settings = &settings;
  host.owner = &overlay;
  bool done = false;
  QPointer<MarkerDialog> d = new MarkerDialog(
      host, 1, 1'760'000'000.0,
      [&](double ts, int64_t n, const MarkAnswer& a) { writer.write(ts, n, a); },
      [&] { done = true; });
  EXPECT_EQ(d->previous_foreground(), game);
  auto events = [] { QCoreApplication::processEvents(); };
  ASSERT_TRUE(eventually([&] { return x.focused() == xcb_window_t(d->winId()); }, events))
      << x.focused();
  ASSERT_TRUE(eventually([&] { return d->item_entry()->hasFocus(); }, events));

  x.type("demir");
  ASSERT_TRUE(eventually([&] { return d->item_entry()->text() == "demir"; }, events))
      << d->item_entry()->text().toStdString();
  x.chord({test::XK_RETURN});
  ASSERT_TRUE(eventually([&] { return done; }, events));
  EXPECT_EQ(test::slurp(dir / "k.isaret.txt"),
            marker_line(1'760'000'000.0, 1, {"gather", "demir", 1, ""}));
  EXPECT_TRUE(eventually([&] { return x.focused() == game; }, events));
  // The game got none of the typing.
  EXPECT_TRUE(x.got(XCB_KEY_PRESS).empty());
  fs::remove_all(dir);
}

TEST(DesktopKeys, DISABLED_InnerTheBellKeepsItsSettingsAndWindowsComeForward) {
  XSession x;
  auto control = [&] {
    auto r = xcb_get_keyboard_control_reply(x.c(), xcb_get_keyboard_control(x.c()), nullptr);
    std::pair<int, int> out{r->bell_pitch, r->bell_duration};
    std::free(r);
    return out;
  };
  const auto before = control();
  EXPECT_TRUE(beep(MARK_BEEP_HZ, MARK_BEEP_MS));
  EXPECT_EQ(control(), before);

  const xcb_window_t a = x.window(0, 0, 50, 50), b = x.window(100, 0, 50, 50);
  x.focus(a);
  EXPECT_EQ(foreground_window(), a);
  EXPECT_TRUE(activate_window(b));
  x.sync();
  EXPECT_EQ(x.focused(), b);
  EXPECT_EQ(foreground_window(), b);
  xcb_unmap_window(x.c(), a);
  x.sync();
  EXPECT_FALSE(activate_window(a));  // not shown: cannot take the keyboard
  EXPECT_FALSE(activate_window(0xdead0000u));
  EXPECT_EQ(x.focused(), b);
}

bool mapped(XSession& x, WId w) {
  auto r = xcb_get_window_attributes_reply(x.c(), xcb_get_window_attributes(x.c(), xcb_window_t(w)),
                                           nullptr);
  const bool out = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(r);
  return out;
}

// The screen point at the centre of the first item with `tag` in a canvas window.
QPoint on_screen(const Surface& w, const std::string& tag) {
  for (const Item& it : w.canvas().items())
    if (it.tag() == tag)
      return w.pos() +
             QPoint(int((it.bbox[0] + it.bbox[2]) / 2), int((it.bbox[1] + it.bbox[3]) / 2));
  ADD_FAILURE() << "no item tagged " << tag;
  return {};
}

// The overlay with its hotkeys over a "game" window that records the clicks it gets: lock, a
// click through, unlock, hide and show, reset and card, all from the keyboard.
TEST(DesktopKeys, DISABLED_InnerALockedOverlayLetsClicksThroughToTheGame) {
  XSession x;
  const xcb_window_t game = x.window(0, 0, 1280, 800);
  const fs::path dir = test::make_temp_dir("overlay-x");
  {
    Hub hub(dir, LogFn{}, /*live=*/true, /*voice=*/false);
    OverlayConfig cfg;
    cfg.settings_path = dir / "ayarlar.json";
    cfg.status = [] { return std::string("st_listening"); };
    cfg.timers = false;
    cfg.updates = false;
    Overlay o(hub, cfg);
    o.show();
    Mini& timers = *o.mini("timers");
    timers.show();
    auto events = [&] {
      QCoreApplication::processEvents();
      o.tick();
    };
    ASSERT_TRUE(
        eventually([&] { return mapped(x, o.winId()) && mapped(x, timers.winId()); }, events));
    ASSERT_TRUE(o.hotkeys() && o.hotkeys()->key_of("lock"));

    // Unlocked, the overlay takes its own clicks.
    QPoint area = on_screen(o, "tab:area");
    x.click(area.x(), area.y());
    ASSERT_TRUE(eventually([&] { return o.view().kind == ViewKind::AREA; }, events));
    EXPECT_TRUE(x.got(XCB_BUTTON_PRESS).empty());

    x.ctrl_alt('l');
    ASSERT_TRUE(eventually([&] { return o.locked(); }, events));
    EXPECT_TRUE(o.clickthrough_active());
    EXPECT_EQ(hub.last_note()->text, t("n_locked_ct", {{"k", "Ctrl+Alt+L"}}));
    ASSERT_TRUE(eventually(
        [&] {
          return mapped(x, o.winId()) && mapped(x, timers.winId()) &&
                 !x.takes_clicks(xcb_window_t(o.winId())) &&
                 !x.takes_clicks(xcb_window_t(timers.winId()));
        },
        events));
    // Locked, a click on the overlay and one on a small window land in the game below them.
    QPoint live = on_screen(o, "tab:live");
    x.click(live.x(), live.y());
    x.click(timers.pos().x() + 20, timers.pos().y() + 10);
    ASSERT_TRUE(eventually([&] { return x.got(XCB_BUTTON_PRESS).size() == 2; }, events));
    for (auto [w, button] : x.got(XCB_BUTTON_PRESS)) {
      EXPECT_EQ(w, game);
      EXPECT_EQ(button, 1);
    }
    EXPECT_EQ(o.view().kind, ViewKind::AREA);

    // The lock key again: the overlay is clickable once more.
    x.ctrl_alt('l');
    ASSERT_TRUE(eventually([&] { return !o.locked(); }, events));
    ASSERT_TRUE(eventually(
        [&] { return mapped(x, o.winId()) && x.takes_clicks(xcb_window_t(o.winId())); }, events));
    live = on_screen(o, "tab:live");
    x.click(live.x(), live.y());
    ASSERT_TRUE(eventually([&] { return o.view().kind == ViewKind::LIVE; }, events));
    EXPECT_EQ(x.got(XCB_BUTTON_PRESS).size(), 2u);

    // Hide and show again, and reset, from the keyboard.
    x.ctrl_alt('h');
    ASSERT_TRUE(
        eventually([&] { return !mapped(x, o.winId()) && !mapped(x, timers.winId()); }, events));
    x.ctrl_alt('h');
    ASSERT_TRUE(
        eventually([&] { return mapped(x, o.winId()) && mapped(x, timers.winId()); }, events));
    x.ctrl_alt('r');
    ASSERT_TRUE(eventually([&] { return hub.last_note()->text == t("n_reset"); }, events));
    x.ctrl_alt('k');  // a card of nothing: the meter was just reset
    ASSERT_TRUE(eventually([&] { return hub.last_note()->text == t("n_card_none"); }, events));
  }
  fs::remove_all(dir);
}

TEST(DesktopKeys, WithoutAnyDisplayTheKeyboardIsUnavailableAndSaysWhy) {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  const std::string saved_d = d ? d : "", saved_w = w ? w : "";
  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  KeyGrabberOpen open = open_key_grabber();
  EXPECT_FALSE(open.grabber);
  EXPECT_EQ(open.why, NoDesktop::wayland_only);
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(open_key_grabber().why, NoDesktop::no_display);
  EXPECT_EQ(foreground_window(), std::nullopt);
  // No bell to ring: the mark's tone goes through the sound player instead.
  const fs::path dir = test::make_temp_dir("beep");
  const fs::path player = dir / "player", got = dir / "got.wav";
  std::ofstream(player) << "#!/bin/sh\ncat \"$1\" > '" << got.string() << "'\n";
  fs::permissions(player, fs::perms::owner_all);
  set_wav_player(player.string());
  EXPECT_TRUE(beep(MARK_BEEP_HZ, MARK_BEEP_MS));
  EXPECT_EQ(test::slurp(got), tone_wav(MARK_BEEP_HZ, MARK_BEEP_MS / 1000.0));
  set_wav_player("");
  fs::remove_all(dir);
  setenv("DISPLAY", "unix:/nonexistent/socket-of-nobody", 1);
  open = open_key_grabber();
  EXPECT_FALSE(open.grabber);
  EXPECT_EQ(open.why, NoDesktop::unreachable);
  EXPECT_EQ(open.display, "unix:/nonexistent/socket-of-nobody");
  if (d)
    setenv("DISPLAY", saved_d.c_str(), 1);
  else
    unsetenv("DISPLAY");
  if (w) setenv("WAYLAND_DISPLAY", saved_w.c_str(), 1);
}

}  // namespace
}  // namespace vantrel
