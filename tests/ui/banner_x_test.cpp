// The alert banner on a real X server: a boss skill with a warning, used again in a replay,
// shows in red capitals over the "game", the game stays visible around the letters, and clicks
// on the banner land in the game.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QImage>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "combat/gamedata.hpp"
#include "hub/app.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "support/x_session.hpp"
#include "support/xvfb.hpp"
#include "ui/overlay.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr int64_t ME = 100, BOSS_ENTITY = 700;
constexpr int64_t BOSS = 2900001, SLAM = 29000013;
constexpr double T0 = 1'797'854'100.0;

TEST(BannerX, InnerTestsUnderXvfb) {
  if (!test::on_path("xvfb-run Xvfb")) GTEST_SKIP() << "xvfb-run or Xvfb is missing";
  const test::InnerRun r = test::run_inner_under_xvfb("BannerX", "xcb");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// The root window's pixels in a rectangle, as the screen shows them.
QImage screen_shot(test::XSession& x, int x0, int y0, int w, int h) {
  auto* r =
      xcb_get_image_reply(x.c(),
                          xcb_get_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), int16_t(x0),
                                        int16_t(y0), uint16_t(w), uint16_t(h), ~0u),
                          nullptr);
  if (!r) return {};
  QImage img(xcb_get_image_data(r), w, h, QImage::Format_RGB32);
  QImage copy = img.copy();
  std::free(r);
  return copy;
}

TEST(BannerX, DISABLED_InnerARuledBossSkillShowsOverTheGameAndLetsClicksThrough) {
  test::XSession x;
  ASSERT_TRUE(x.ok());
  // The "game": a white window over the whole screen that records the clicks it gets.
  const xcb_window_t game = xcb_generate_id(x.c());
  {
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(x.c())).data;
    const uint32_t values[] = {s->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(x.c(), XCB_COPY_FROM_PARENT, game, x.root(), 0, 0, 1280, 800, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(x.c(), game);
    x.sync();
  }
  set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
  const fs::path dir = test::make_temp_dir("banner-x");
  {
    Hub hub(dir, LogFn{}, /*live=*/false, /*voice=*/false);
    OverlayConfig cfg;
    cfg.settings_path = dir / "ayarlar.json";
    cfg.status = [] { return std::string("st_listening"); };
    cfg.timers = false;
    Overlay o(hub, cfg);
    o.show();
    // The first fight against the boss: its skill is learned, no warning yet.
    hub.on_event(PlayerInfo{ME, "Sena", true, 1001}, T0);
    hub.on_event(Spawn{BOSS_ENTITY, BOSS, 1'000'000, 1'000'000}, T0 + 1);
    hub.on_event(Cast{BOSS_ENTITY, SLAM, ME}, T0 + 5);
    ASSERT_EQ(hub.mechanics().skills(BOSS).size(), 1u);
    o.tick();
    EXPECT_FALSE(o.banner()->isVisible());
    hub.mechanics().set_rule(BOSS, SLAM, "Dodge!");
    // The boss uses it again.
    hub.on_event(Cast{BOSS_ENTITY, SLAM, ME}, T0 + 30);
    auto events = [&] {
      QCoreApplication::processEvents();
      o.tick();
    };
    AlertBanner& b = *o.banner();
    ASSERT_TRUE(test::eventually([&] { return b.isVisible(); }, events, 10));
    EXPECT_EQ(b.x(), (1280 - BANNER_W) / 2);
    EXPECT_EQ(b.y(), 144);  // 18 % of 800

    // Red letters on the screen, and the white game around them.
    int red = 0, white = 0;
    ASSERT_TRUE(test::eventually(
        [&] {
          const QImage shot = screen_shot(x, b.x(), b.y(), BANNER_W, BANNER_H);
          red = white = 0;
          for (int py = 0; py < shot.height(); ++py)
            for (int px = 0; px < shot.width(); ++px) {
              const QColor c = shot.pixelColor(px, py);
              if (c.red() > 200 && c.green() < 120 && c.blue() < 120) ++red;
              if (c.red() > 250 && c.green() > 250 && c.blue() > 250) ++white;
            }
          if (const char* keep = std::getenv("VANTREL_BANNER_SHOT")) shot.save(keep);
          return red > 500;
        },
        events, 10));
    EXPECT_GT(white, BANNER_W * BANNER_H / 2) << "the banner hides the game";

    // A click on the letters goes to the game.
    x.got(XCB_BUTTON_PRESS);
    x.click(b.x() + BANNER_W / 2, b.y() + BANNER_H / 2);
    ASSERT_TRUE(test::eventually([&] { return !x.got(XCB_BUTTON_PRESS).empty(); }, events, 10));
    EXPECT_EQ(x.got(XCB_BUTTON_PRESS).front().first, game);
  }
  fs::remove_all(dir);
  set_data_dir(std::nullopt);
}

}  // namespace
}  // namespace vantrel
