// The small windows' drawing, item by item, and the timer window as a real window.

#include "ui/minis.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <algorithm>
#include <string>
#include <vector>

#include "shell/i18n.hpp"

namespace vantrel {
namespace {

// The drawn items hold their colours as strings while the palette names are views, so comparisons
// convert first.
std::string S(std::string_view v) { return std::string(v); }

// All rows share one id, so tests tell them apart by name. The last argument is the time left in
// seconds.
BossTimerRow timer(std::string name, bool up, double in) {
  BossTimerRow r;
  r.id = 101001;
  r.name = std::move(name);
  r.up = up;
  r.in = in;
  return r;
}

// The time left comes before the full length. A length of 0 stands for an unknown total, for which
// no bar can be drawn.
BuffRow buff(int64_t id, double left, double length, int64_t stacks = 1) {
  return {id, "Buff " + std::to_string(id), "", stacks, left, length};
}

class MinisDraw : public ::testing::Test {
 protected:
  // The tests look up English captions such as "COOLDOWNS" by their exact text, so the language is
  // fixed first and set back to Turkish afterwards.
  void SetUp() override { set_lang("en"); }
  void TearDown() override { set_lang("tr"); }

  // Returns the first text item that matches exactly, as a pointer into the canvas's own list.
  // Clearing the canvas or drawing more can leave it dangling, so look items up again after that.
  const Item* text(std::string_view t) const {
    for (const auto& it : c.items())
      if (it.kind == ItemKind::Text && it.text == t) return &it;
    return nullptr;
  }
  // Only valid for a pointer into this canvas's list. The index is also the stacking order: a
  // higher one was drawn later and lies on top.
  size_t index_of(const Item* it) const { return static_cast<size_t>(it - c.items().data()); }
  // The oval drawn on the row whose centre is cy.
  const Item* dot_at(double cy) const {
    for (const auto& it : c.items())
      if (it.kind == ItemKind::Oval && (it.coords[1] + it.coords[3]) / 2 == cy) return &it;
    return nullptr;
  }
  // The progress bars inside the tile that holds `inside`.
  std::vector<const Item*> bars_in_tile_of(const Item* inside) const {
    // The tile is found from a point on the top edge of the given item, halfway across. The search
    // does not stop at the first hit, so the last raised shape drawn over that point wins. Bars
    // are then the good or accent coloured shapes lying wholly within it; texts are left out
    // because stack counts and times use the accent colour too.
    const double x = (inside->bbox[0] + inside->bbox[2]) / 2, y = inside->bbox[1];
    const Item* tile = nullptr;
    for (const auto& it : c.items())
      if (it.fill == S(RAISED) && it.bbox[0] <= x && x <= it.bbox[2] && it.bbox[1] <= y &&
          y <= it.bbox[3])
        tile = &it;
    std::vector<const Item*> out;
    if (!tile) return out;
    for (const auto& it : c.items())
      if (&it != tile && (it.fill == S(GOOD) || it.fill == S(ACCENT)) &&
          it.kind != ItemKind::Text && it.bbox[0] >= tile->bbox[0] && it.bbox[2] <= tile->bbox[2] &&
          it.bbox[1] >= tile->bbox[1] && it.bbox[3] <= tile->bbox[3])
        out.push_back(&it);
    return out;
  }

  Canvas c;
};

TEST_F(MinisDraw, TimersWithoutRowsShowTheWrappedMapHint) {
  for (double scale : {1.0, 1.3}) {
    SCOPED_TRACE(scale);
    c.clear();
    c.scale = scale;
    // Each length is scaled and rounded by itself before adding, so the expected height is built
    // from the same parts. At scale 1.0 it is 28 + 6 + 34 = 68.
    const int w = c.s(TIMERS_W);
    const int h = draw_timers(c, w, {}, std::nullopt);
    EXPECT_EQ(h, c.s(28) + c.s(6) + c.s(34));
    const Item* hint = text(t("timers_hint"));
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->coords,
              (std::vector<double>{double(c.s(10)), double(c.s(28) + c.s(6) + c.s(12))}));
    EXPECT_EQ(hint->fill, S(DIM));
  }
  // A narrow window breaks the hint into lines that each fit, centred on the same point.
  c.clear();
  // The loop above left the canvas at scale 1.3, while the numbers below are for 1.0.
  c.scale = 1.0;
  wrapped_text(c, 10, 46, t("timers_hint"), c.font(F_TEXT, 8), S(DIM), 90);
  ASSERT_GE(c.size(), 3u);
  std::string joined;
  for (const auto& it : c.items()) {
    EXPECT_LE(it.bbox[2] - it.bbox[0], 90);
    joined += (joined.empty() ? "" : " ") + it.text;
  }
  // Putting the lines back together with single spaces must give the original hint, so wrapping
  // neither loses nor splits a word.
  EXPECT_EQ(joined, t("timers_hint"));
  // The block is centred as a whole: its first and last lines lie equally far above and below 46.
  EXPECT_DOUBLE_EQ((c.items().front().coords[1] + c.items().back().coords[1]) / 2, 46);
}

TEST_F(MinisDraw, TimerRowsColourTheSoonOnes) {
  // The rows with 299 and 300 seconds lie on either side of the five-minute limit: 4:59 is drawn
  // in the accent colour and 5:00 in the normal one. The 7300 seconds in the last row are 2 h, 1
  // min and 40 s.
  const std::vector<BossTimerRow> rows = {timer("Neikel of the East", true, 0),
                                          timer("Rotten Kutar", false, 299),
                                          timer("Kernon of the West", false, 300),
                                          timer("Special Operations Leader Linx", false, 7300)};
  const int w = TIMERS_W;
  const int h = draw_timers(c, w, rows, std::nullopt);
  const double top = 28 + 6;
  // A 28-pixel title, a gap of 6, four rows of 22 and 6 below make 128. Row centres are therefore
  // at top + 11, + 33, + 55 and + 77.
  EXPECT_EQ(h, top + 4 * 22 + 6);

  const Item* up = text(t("boss_up"));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->fill, S(GOOD));
  EXPECT_EQ(up->coords, (std::vector<double>{w - 14.0, top + 11}));
  EXPECT_EQ(up->font.size, 7);
  // Its badge lies under it.
  const Item* badge = nullptr;
  for (const auto& it : c.items())
    if (it.fill == blend(GOOD, 0.15, BG)) badge = &it;
  ASSERT_TRUE(badge);
  // The badge must come earlier in the list, or it would be painted over its own text.
  EXPECT_LT(index_of(badge), index_of(up));
  EXPECT_DOUBLE_EQ(badge->bbox[0], up->bbox[0] - 6);
  EXPECT_DOUBLE_EQ(badge->bbox[2], up->bbox[2] + 6);
  EXPECT_EQ(dot_at(top + 11)->fill, S(GOOD));

  const Item* soon = text("4:59");
  ASSERT_TRUE(soon);
  EXPECT_EQ(soon->fill, S(ACCENT));
  EXPECT_EQ(soon->coords, (std::vector<double>{w - 10.0, top + 33}));
  EXPECT_EQ(dot_at(top + 33)->fill, S(ACCENT));
  const Item* later = text("5:00");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->fill, S(FG));
  EXPECT_EQ(dot_at(top + 55)->fill, S(FAINT));
  EXPECT_TRUE(text("2:01:40"));
  // Names are cut at 24 characters.
  EXPECT_TRUE(text("Special Operations Leade"));
}

TEST_F(MinisDraw, BuffTilesTimesBarsStacksAndWatchMarks) {
  BuffView v;
  // 599.6 and 600 test the switch of units. The unit is chosen from the unrounded value, so 599.6
  // stays in seconds and rounds to "600", while exactly 600 becomes "10m".
  v.buffs = {buff(7, 599.6, 1200, 3), buff(8, 600, 1200), buff(9, 30, 0)};
  v.cooldowns = {{11020000, "Slash", 4, 8}};
  const int w = BUFFS_W;
  const int h = draw_buffs(c, w, v, {8}, std::nullopt);

  const Item* t600 = text("600");
  const Item* t10m = text("10m");
  ASSERT_TRUE(t600 && t10m);
  EXPECT_EQ(t600->fill, S(FG));  // buff times are FG, the bar carries the tone
  const auto bars = bars_in_tile_of(t600);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0]->fill, S(GOOD));
  // Four tiles share the width left after 16 pixels of margins and three gaps of 6. The bar's
  // track is 8 narrower than its tile, and 599.6 of 1200 fills just under half of it.
  const auto tile_w = (BUFFS_W - 16 - 3 * 6) / 4.0;
  EXPECT_NEAR(bars[0]->bbox[2] - bars[0]->bbox[0], (tile_w - 8) * 599.6 / 1200, 1e-9);
  EXPECT_TRUE(bars_in_tile_of(text("30")).empty());  // no total, no length: no bar
  EXPECT_EQ(bars_in_tile_of(text("4")).size(), 1u);  // the cooldown's, in its tone
  const Item* stacks = text("×3");
  ASSERT_TRUE(stacks);
  EXPECT_EQ(stacks->fill, S(ACCENT));

  // The watched tile: accent outline and the mark; the others neither.
  int outlined = 0, marks = 0;
  // Checking the tag on every accent outline also proves that it is buff 8 that is marked, not
  // merely that some tile is.
  for (const auto& it : c.items()) {
    if (it.outline == S(ACCENT)) {
      ++outlined;
      EXPECT_EQ(it.tag(), "buff:8");
    }
    if (it.kind == ItemKind::Icon && it.text == ICON_WATCHED) ++marks;
  }
  EXPECT_EQ(outlined, 1);
  EXPECT_EQ(marks, 1);

  // The tile's tag is found under its time, bar and mark; cooldown tiles carry none.
  const auto centre = [](const Item* it) {
    return std::make_pair((it->bbox[0] + it->bbox[2]) / 2, (it->bbox[1] + it->bbox[3]) / 2);
  };
  auto [x, y] = centre(t10m);
  EXPECT_EQ(c.tag_at(x, y), "buff:8");
  const Item* cd = text("4");
  ASSERT_TRUE(cd);
  EXPECT_EQ(cd->fill, S(ACCENT));
  std::tie(x, y) = centre(cd);
  EXPECT_EQ(c.tag_at(x, y), std::nullopt);

  // Two headings, the hint, and the height below it.
  EXPECT_TRUE(text("BUFFS"));
  EXPECT_TRUE(text("COOLDOWNS"));
  const Item* hint = text(t("bf_watch_hint"));
  ASSERT_TRUE(hint);
  // The hint's y is its centre. Stepping back 6 gives the top of its line, which is 14 high with 4
  // below it, so the window ends 12 under that centre.
  EXPECT_EQ(h, hint->coords[1] - 6 + 14 + 4);
}

TEST_F(MinisDraw, NineBuffsFillThreeGridRows) {
  BuffView v;
  for (int i = 0; i < 9; ++i) v.buffs.push_back(buff(1000 + i, 10 + i, 60));
  v.cooldowns = {{11020000, "Slash", 4, 8}};
  draw_buffs(c, BUFFS_W, v, {}, std::nullopt);
  std::vector<double> tops;
  // Only the rounded tiles are polygons tagged with a buff. The times and names in them are texts,
  // so each tile is counted once.
  for (const auto& it : c.items())
    if (auto tag = it.tag(); tag && tag->rfind("buff:", 0) == 0 && it.kind == ItemKind::Polygon)
      tops.push_back(it.bbox[1]);
  ASSERT_EQ(tops.size(), 9u);
  const double y0 = 28 + 6 + 16;
  EXPECT_EQ(std::count(tops.begin(), tops.end(), y0), 4);
  EXPECT_EQ(std::count(tops.begin(), tops.end(), y0 + 50), 4);
  EXPECT_EQ(std::count(tops.begin(), tops.end(), y0 + 100), 1);
  const Item* cds = text("COOLDOWNS");
  ASSERT_TRUE(cds);
  // Even the last row, which holds a single tile, takes its full 50. The heading is thus at 50 +
  // 150 + 2 + 6 = 208.
  EXPECT_EQ(cds->coords[1], y0 + 3 * 50 + 2 + 6);
}

TEST_F(MinisDraw, NoBuffsNoCooldowns) {
  // With nothing to show, one 28-pixel message follows the title and gap, 62 in all, and no space
  // is kept for cooldowns.
  EXPECT_EQ(draw_buffs(c, BUFFS_W, {}, {}, std::nullopt), 28 + 6 + 28);
  EXPECT_TRUE(text(t("buffs_none")));
}

TEST_F(MinisDraw, FpsStripStates) {
  const int w = FPS_W;
  FpsStripInput missing;
  missing.error = S(FPS_TOOL_MISSING);
  // A ping value is given on purpose: the message about the missing tool replaces the whole strip,
  // the ping cell included.
  missing.ping = 40;
  EXPECT_EQ(draw_fps(c, w, missing, std::nullopt), 26);
  EXPECT_TRUE(text(t("fps_no_mh")));
  EXPECT_FALSE(text("FPS"));
  EXPECT_FALSE(text(t("fps_ping")));

  c.clear();
  draw_fps(c, w, {}, std::nullopt);
  EXPECT_TRUE(text(t("fps_waiting")));

  c.clear();
  FpsStripInput in;
  // Colours come from the measured value and not from the rounded text. 57.6 is shown as 58 but
  // stays accent, since good starts at 58.0. A CPU load of 92.5 is shown as 92% but is already
  // above the limit.
  in.fps = FrameRate{57.6, 44.5};
  in.cpu = 92.5;
  in.ping = 61;
  draw_fps(c, w, in, "btn:close");
  struct Want {
    const char* label;
    const char* value;
    std::string_view color;
  };
  const Want want[] = {{"FPS", "58", ACCENT},
                       {"1%", "44", ACCENT},  // 44.5 halves to even
                       {"CPU", "92%", BAD},
                       {"GPU", "—", FAINT},
                       {"PING", "61", ACCENT}};
  for (const auto& wv : want) {
    SCOPED_TRACE(wv.label);
    const Item* label = text(wv.label);
    ASSERT_TRUE(label);
    // The value follows its label.
    const Item* value = &c.items()[index_of(label) + 1];
    EXPECT_EQ(value->text, wv.value);
    EXPECT_EQ(value->fill, S(wv.color));
    EXPECT_DOUBLE_EQ(value->coords[0], label->bbox[2] + 4);
  }
  int closes = 0;
  for (const auto& it : c.items()) {
    if (it.tag() != "btn:close") continue;
    ++closes;
    EXPECT_EQ(it.fill, S(FG));  // hovered
  }
  EXPECT_EQ(closes, 1);
}

TEST(FpsColor, UnroundedValues) {
  struct Case {
    FpsCell cell;
    std::optional<double> v;
    std::string_view want;
  };
  // The values sit on or just beside the limits. Frame rates count as good from the limit upwards
  // (58, or 45 for the low), while ping and CPU still belong to the better band when exactly on
  // it: 120 is accent, 120.5 is bad. A GPU at 99 keeps the plain colour, and a missing value is
  // faint.
  const Case cases[] = {
      {FpsCell::fps, 57.6, ACCENT},
      {FpsCell::fps, 58.0, GOOD},
      {FpsCell::fps, 29.9, BAD},
      {FpsCell::low1, 45, GOOD},
      {FpsCell::low1, 24.9, BAD},
      {FpsCell::cpu, 92, ACCENT},
      {FpsCell::cpu, 92.5, BAD},
      {FpsCell::cpu, 70, GOOD},
      {FpsCell::gpu, 99, FG},
      {FpsCell::ping, 60, GOOD},
      {FpsCell::ping, 120, ACCENT},
      {FpsCell::ping, 120.5, BAD},
      {FpsCell::ping, std::nullopt, FAINT},
  };
  for (const auto& c : cases) EXPECT_EQ(fps_color(c.cell, c.v), c.want);
}

// The window: its height follows the drawing, and its close glyph closes it.
TEST(MiniWindow, TakesTheDrawnHeightAndClosesByItsGlyph) {
  // The window's callbacks read these by reference, so changing them below takes effect at the
  // next redraw.
  int rows = 0, closed = 0;
  double scale = 1.0;
  SurfaceHost host;
  host.scale = [&] { return scale; };
  Mini m(
      host, "timers", TIMERS_W,
      [&](Mini& self, int w) {
        std::vector<BossTimerRow> r(rows, timer("Neikel of the East", false, 100));
        return draw_timers(self.canvas(), w, r, self.hover());
      },
      nullptr, QPoint(40, 50), [&] { ++closed; });
  EXPECT_EQ(m.pos(), QPoint(40, 50));
  // The constructor has already drawn once: with no rows the height is that of the hint, and
  // redraw has not been called yet.
  EXPECT_EQ(m.size(), QSize(TIMERS_W, 28 + 6 + 34));
  rows = 3;
  scale = 1.3;
  m.redraw();
  EXPECT_EQ(m.width(), scaled(TIMERS_W, 1.3));
  // The parts are rounded one by one: 36 + 8 + 3 × 29 + 8 = 139, whereas scaling the total of 106
  // would give 138.
  EXPECT_EQ(m.height(), scaled(28, 1.3) + scaled(6, 1.3) + 3 * scaled(22, 1.3) + scaled(6, 1.3));

  QPointF p;
  for (const auto& it : m.canvas().items())
    if (it.tag() == "btn:close") p = {(it.bbox[0] + it.bbox[2]) / 2, (it.bbox[1] + it.bbox[3]) / 2};
  // Press and release share one point, so the pointer has not travelled and the gesture counts as
  // a click, not a drag. Adding the window's position of (40, 50) turns the local point into the
  // global one.
  QMouseEvent press(QEvent::MouseButtonPress, p, p + QPointF(40, 50), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, p, p + QPointF(40, 50), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&m, &press);
  QApplication::sendEvent(&m, &release);
  EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace vantrel
