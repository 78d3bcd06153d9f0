#include "ui/kit.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "ui/menu.hpp"
#include "ui/native.hpp"
#include "ui/surface.hpp"

namespace vantrel {
namespace {

TEST(Blend, ChannelsAreCutTowardZero) {
  struct Case {
    const char* color;
    double amount;
    const char* base;
    const char* want;
  } cases[] = {
      {"#ffffff", 0.5, "#000000", "#7f7f7f"},  // 127.5 is cut to 127
      {"#000000", 0.5, "#ffffff", "#7f7f7f"},  // 255 - 127.5 = 127.5, cut as well
      {"#ffffff", 0.0, "#123456", "#123456"},  {"#abcdef", 1.0, "#123456", "#abcdef"},
      {"#FFFFFF", 0.3, "#0e1014", "#56575a"},  // upper-case input, written lower-case
      {"#ef5d5d", 0.25, "#151821", "#4b2930"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(blend(c.color, c.amount, c.base), c.want) << c.color << " " << c.amount;
  EXPECT_EQ(blend("#ffffff", 0.3), "#56575a");  // base defaults to the background
}

TEST(Scaling, LengthsAndFontSizesRoundHalfToEven) {
  struct Case {
    double v, scale;
    int want;
  } lengths[] = {{3, 1.15, 3},   {2.5, 1.0, 2}, {3.5, 1.0, 4}, {360, 1.3, 468}, {360, 0.9, 324},
                 {58, 1.15, 67}, {8, 0.9, 7},   {12, 1.3, 16}, {-2.5, 1.0, -2}, {360, 1.15, 414}};
  for (const auto& c : lengths) EXPECT_EQ(scaled(c.v, c.scale), c.want) << c.v << "@" << c.scale;
  struct FontCase {
    double size, scale;
    int want;
  } fonts[] = {{5, 0.9, 6}, {9, 1.3, 12}, {7, 0.9, 6}, {11, 1.15, 13}, {17, 1.0, 17}, {4, 1.3, 6}};
  for (const auto& c : fonts)
    EXPECT_EQ(scaled_font(c.size, c.scale), c.want) << c.size << "@" << c.scale;
  Canvas cv;
  cv.scale = 0.9;
  EXPECT_EQ(cv.font(F_ICON, 5).size, 6);
  EXPECT_EQ(cv.font(F_ICON, 5).family, F_ICON);
}

TEST(RoundedRect, RadiusIsClampedAndCornersAreQuadraticCurves) {
  Canvas c;
  size_t i = c.rrect(0, 0, 100, 10, 6, {.fill = "#ffffff"});
  const Item& it = c.item(i);
  ASSERT_EQ(it.kind, ItemKind::Polygon);
  ASSERT_EQ(it.coords.size(), 12u * 12u * 2u);
  for (size_t k = 0; k + 1 < it.coords.size(); k += 2) {
    EXPECT_GE(it.coords[k], 0);
    EXPECT_LE(it.coords[k], 100);
    EXPECT_GE(it.coords[k + 1], 0);
    EXPECT_LE(it.coords[k + 1], 10);
  }
  // r = 5: the top-right corner runs from (97.5, 0) to (100, 2.5) with (100, 0) as control point.
  auto has = [&](double x, double y) {
    for (size_t k = 0; k + 1 < it.coords.size(); k += 2)
      if (std::abs(it.coords[k] - x) < 1e-9 && std::abs(it.coords[k + 1] - y) < 1e-9) return true;
    return false;
  };
  EXPECT_TRUE(has(97.5, 0));
  EXPECT_TRUE(has(99.375, 0.625));  // t = 1/2
  EXPECT_TRUE(has(100, 2.5));
  EXPECT_FALSE(has(100, 0));  // the corner itself is cut off
  EXPECT_TRUE(has(50, 0));    // the straight edge stays on the edge
  EXPECT_EQ(it.bbox, (std::array<double, 4>{0, 0, 100, 10}));

  struct Plain {
    double h, r;
  } plains[] = {{1.5, 6}, {10, 0}, {10, 0.9}, {10, -3}};
  for (const auto& p : plains) {
    Canvas d;
    EXPECT_EQ(d.item(d.rrect(0, 0, 50, p.h, p.r)).kind, ItemKind::Rect) << p.h << " " << p.r;
  }
  Canvas e;  // corners given right to left still clamp by the real size
  EXPECT_EQ(e.item(e.rrect(50, 10, 0, 0, 6)).kind, ItemKind::Polygon);
}

TEST(HitTest, TopmostColonTagWinsAndUntaggedItemsDoNotBlock) {
  Canvas c;
  c.rect(0, 0, 200, 100, {.fill = "#000000", .tags = {"bg"}});
  c.rect(10, 10, 110, 40, {.fill = "#111111", .tags = {"row:1"}});
  c.rect(50, 20, 150, 30, {.fill = "#222222", .tags = {"label", "row:2", "btn:x"}});
  c.line(0, 25, 200, 25, "#333333");  // a separator across everything
  c.rect(140, 0, 160, 100, {.tags = {"hit:invisible"}});
  struct Case {
    double x, y;
    std::optional<std::string> want;
  } cases[] = {
      {5, 5, std::nullopt}, {20, 15, "row:1"},          {60, 25, "row:2"},
      {120, 25, "row:2"},   {145, 25, "hit:invisible"}, {145, 90, "hit:invisible"},
      {110, 40, "row:1"},   {111, 41, std::nullopt},    {190, 50, std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(c.tag_at(k.x, k.y), k.want) << k.x << "," << k.y;
  size_t first = 1;
  c.raise(first);  // row:1 now lies above row:2
  EXPECT_EQ(c.tag_at(60, 25), "row:1");
}

TEST(DragTracker, MoreThanThreePixelsIsADrag) {
  struct Case {
    int dx, dy;
    bool drag;
  } cases[] = {{3, 0, false}, {0, -3, false}, {2, 1, false},  {-1, -2, false},
               {4, 0, true},  {2, 2, true},   {-2, -2, true}, {0, 40, true}};
  for (const auto& k : cases) {
    DragTracker d;
    d.press({500, 500}, {100, 200});
    auto to = d.motion({500 + k.dx, 500 + k.dy}, false);
    ASSERT_TRUE(to);
    // The window follows the pointer even before the threshold is passed.
    EXPECT_EQ(*to, (DragTracker::Point{100 + k.dx, 200 + k.dy}));
    EXPECT_EQ(d.moved(), k.drag) << k.dx << "," << k.dy;
  }
}

TEST(DragTracker, LockedOrUnpressedNeverMovesAndADragStaysADrag) {
  DragTracker d;
  EXPECT_FALSE(d.motion({10, 10}, false));  // no press yet
  d.press({0, 0}, {0, 0});
  EXPECT_FALSE(d.motion({50, 50}, true));
  EXPECT_FALSE(d.moved());
  d.motion({5, 0}, false);
  d.motion({0, 0}, false);  // back to the start: still a drag
  EXPECT_TRUE(d.moved());
  d.press({0, 0}, {0, 0});  // a new press starts clean
  EXPECT_FALSE(d.moved());
}

// Where an icon painted: the bounding box of its coloured pixels and how many there are.
struct Ink {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1, count = 0;
  QImage img;
};

Ink paint_one(const Item& it, int w, int h) {
  Canvas c;
  c.icon(it.coords[0], it.coords[1], it.text, it.font, it.fill, it.anchor);
  Ink ink;
  ink.img = QImage(w, h, QImage::Format_ARGB32);
  ink.img.fill(Qt::black);
  {
    QPainter p(&ink.img);
    paint(p, c);
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (qGreen(ink.img.pixel(x, y)) > 100) {
        ink.x0 = std::min(ink.x0, x), ink.y0 = std::min(ink.y0, y);
        ink.x1 = std::max(ink.x1, x), ink.y1 = std::max(ink.y1, y);
        ++ink.count;
      }
  return ink;
}

TEST(Icons, IconFontTextsBecomeDrawnIconsInTheirGlyphBox) {
  const std::string_view glyphs[] = {
      ICON_SETTINGS, ICON_LOCK,    ICON_UNLOCK, ICON_CLOSE,    ICON_BACK,   ICON_DOWN,  ICON_CHECK,
      ICON_WATCHED,  ICON_ACCOUNT, ICON_SOUND,  ICON_KEYBOARD, ICON_SHIELD, ICON_UPDATE};
  for (double scale : {0.9, 1.0, 1.3}) {
    Canvas c;
    c.scale = scale;
    auto f = c.font(F_ICON, 9);
    const double side = icon_box(f.size);
    std::vector<QImage> seen;
    for (auto g : glyphs) {
      SCOPED_TRACE(std::string(g) + " at " + std::to_string(scale));
      c.clear();
      // Drawing code names icons by their code points, in the icon font, like a text.
      const Item& it = c.item(c.text(40, 30, std::string(g), f, "#ffffff", Anchor::E, {"btn:x"}));
      ASSERT_EQ(it.kind, ItemKind::Icon);
      EXPECT_EQ(it.text, g);
      EXPECT_EQ(it.bbox, (std::array<double, 4>{40 - side, 30 - side / 2, 40, 30 + side / 2}));
      EXPECT_EQ(c.measure(g, f), std::make_pair(side, side));
      EXPECT_EQ(c.tag_at(40 - side / 2, 30), "btn:x");

      Ink ink = paint_one(it, 60, 60);
      ASSERT_GT(ink.count, 0);
      // Inside its box (a pixel of antialiasing aside), and filling a good part of it.
      EXPECT_GE(ink.x0, std::floor(it.bbox[0]) - 1);
      EXPECT_LE(ink.x1, std::ceil(it.bbox[2]) + 1);
      EXPECT_GE(ink.y0, std::floor(it.bbox[1]) - 1);
      EXPECT_LE(ink.y1, std::ceil(it.bbox[3]) + 1);
      EXPECT_GE(std::max(ink.x1 - ink.x0, ink.y1 - ink.y0) + 1, side * 0.6);
      for (const QImage& other : seen) EXPECT_NE(ink.img, other);
      seen.push_back(ink.img);
    }
  }
  // Only the kit's icons: other texts in the icon font, and icon code points in a text font,
  // stay texts.
  Canvas c;
  EXPECT_EQ(c.item(c.text(0, 0, "\uE700", c.font(F_ICON, 9), "#ffffff")).kind, ItemKind::Text);
  EXPECT_EQ(c.item(c.text(0, 0, std::string(ICON_LOCK), c.font(F_TEXT, 9), "#ffffff")).kind,
            ItemKind::Text);
  EXPECT_FALSE(is_icon("x"));
}

// Inked pixels in one row of an image.
int row_ink(const QImage& img, int y) {
  int n = 0;
  for (int x = 0; x < img.width(); ++x) n += qGreen(img.pixel(x, y)) > 100;
  return n;
}

TEST(Icons, PadlocksAreAShackleOverABodyNotASquare) {
  for (double scale : {0.9, 1.0, 1.3}) {
    SCOPED_TRACE(scale);
    Canvas c;
    c.scale = scale;
    auto f = c.font(F_ICON, 9);
    Ink shut = paint_one(c.item(c.icon(30, 30, ICON_LOCK, f, "#ffffff")), 60, 60);
    Ink open = paint_one(c.item(c.icon(30, 30, ICON_UNLOCK, f, "#ffffff")), 60, 60);
    for (const Ink* ink : {&shut, &open}) {
      // The top of the ink is the shackle, two thin legs; near the bottom the body is solid.
      const int h = ink->y1 - ink->y0 + 1;
      const int top = row_ink(ink->img, ink->y0 + h / 5);
      const int body = row_ink(ink->img, ink->y1 - h / 6);
      EXPECT_LT(top, body * 0.6) << top << " vs " << body;
    }
    // The open shackle is lifted above the shut one, over the same body.
    EXPECT_LT(open.y0, shut.y0);
    EXPECT_EQ(open.y1, shut.y1);
  }
}

class Probe : public Surface {
 public:
  using Surface::Surface;
  std::vector<std::optional<std::string>> clicks;
  int renders = 0;
  void render() override {
    ++renders;
    canvas().rect(0, 0, 100, 50, {.fill = std::string(BG)});
    canvas().rect(10, 10, 40, 40, {.fill = std::string(RAISED), .tags = {"btn:close"}});
  }
  void click(const std::optional<std::string>& tag, QMouseEvent*) override {
    clicks.push_back(tag);
  }
};

void send(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button,
          Qt::MouseButtons buttons, std::optional<QPoint> global = std::nullopt) {
  QPointF g = global ? QPointF(*global) : w->mapToGlobal(QPointF(local));
  QMouseEvent e(type, QPointF(local), g, button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

TEST(Surface, ClicksDragsAndHover) {
  bool locked = false;
  std::vector<std::tuple<std::string, int, int>> saved;
  SurfaceHost host;
  host.locked = [&] { return locked; };
  host.save_position = [&](const std::string& k, int x, int y) { saved.emplace_back(k, x, y); };
  Probe p(host, "timers");
  p.setGeometry(300, 300, 100, 50);
  p.redraw();
  EXPECT_EQ(p.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
  EXPECT_EQ(p.windowFlags() & Qt::WindowStaysOnTopHint, Qt::WindowStaysOnTopHint);
  EXPECT_NEAR(p.windowOpacity(), DEFAULT_ALPHA, 0.01);

  // Hover: a redraw only when the tag under the pointer changes.
  int before = p.renders;
  send(&p, QEvent::MouseMove, {20, 20}, Qt::NoButton, Qt::NoButton);
  send(&p, QEvent::MouseMove, {21, 20}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(p.hover(), "btn:close");
  EXPECT_EQ(p.renders, before + 1);
  EXPECT_EQ(p.cursor().shape(), Qt::PointingHandCursor);
  send(&p, QEvent::MouseMove, {80, 5}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(p.hover(), std::nullopt);
  EXPECT_EQ(p.cursor().shape(), Qt::ArrowCursor);

  // A 3-pixel wobble is a click on the tag under the release point.
  send(&p, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
  send(&p, QEvent::MouseMove, {22, 21}, Qt::NoButton, Qt::LeftButton);
  send(&p, QEvent::MouseButtonRelease, {20, 20}, Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(p.clicks.size(), 1u);
  EXPECT_EQ(p.clicks[0], "btn:close");
  EXPECT_TRUE(saved.empty());

  // A click where no item has a colon tag reports none.
  send(&p, QEvent::MouseButtonPress, {80, 5}, Qt::LeftButton, Qt::LeftButton);
  send(&p, QEvent::MouseButtonRelease, {80, 5}, Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(p.clicks.size(), 2u);
  EXPECT_EQ(p.clicks[1], std::nullopt);

  // Locked: no move, and the release is a click.
  locked = true;
  QPoint at = p.pos();
  send(&p, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
  send(&p, QEvent::MouseMove, {60, 45}, Qt::NoButton, Qt::LeftButton);
  send(&p, QEvent::MouseButtonRelease, {20, 20}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(p.pos(), at);
  EXPECT_EQ(p.clicks.size(), 3u);
  EXPECT_TRUE(saved.empty());

  // Unlocked, 4 pixels: the window follows, the position is saved, and there is no click.
  locked = false;
  send(&p, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton, QPoint{900, 900});
  send(&p, QEvent::MouseMove, {21, 20}, Qt::NoButton, Qt::LeftButton, QPoint{901, 900});
  EXPECT_EQ(p.pos(), at + QPoint(1, 0));
  send(&p, QEvent::MouseMove, {22, 23}, Qt::NoButton, Qt::LeftButton, QPoint{902, 902});
  send(&p, QEvent::MouseButtonRelease, {22, 23}, Qt::LeftButton, Qt::NoButton, QPoint{902, 902});
  EXPECT_EQ(p.pos(), at + QPoint(2, 2));
  EXPECT_EQ(p.clicks.size(), 3u);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], std::make_tuple(std::string("timers"), at.x() + 2, at.y() + 2));
}

TEST(Window, MenuLookAndClickThrough) {
  QWidget w;
  QMenu* m = make_menu(&w);
  EXPECT_EQ(m->parent(), &w);
  EXPECT_FALSE(m->isTearOffEnabled());
  EXPECT_EQ(m->font().pointSize(), 9);
  EXPECT_TRUE(m->styleSheet().contains("#f0b84a"));

  w.show();
  set_clickthrough(&w, true);
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(w.isVisible());  // re-shown after the flag change
  set_clickthrough(&w, false);
  EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(w.isVisible());
  style_window(&w);  // nothing to style here; must not disturb the window
  EXPECT_TRUE(w.isVisible());
}

}  // namespace
}  // namespace vantrel
