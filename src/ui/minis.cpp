/*
 * Draws the contents of the small windows and hosts them in Mini. The drawing functions work
 * downwards with a running y, pass fixed sizes through the canvas scale c.s and return the final
 * y, rounded up, as the window height; the one-line strip returns a fixed height instead.
 * Mini::render scales the width, runs the drawing callback and resizes the canvas to the height it
 * gets back. Clicks come back as the tags given to drawn items, and Mini itself acts on
 * "btn:close".
 */
#include "ui/minis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "shell/i18n.hpp"
#include "shell/text.hpp"
#include "ui/native.hpp"
#include "ui/overlay_draw.hpp"

namespace vantrel {

namespace {

std::string str(std::string_view v) { return std::string(v); }

long long whole(double v) { return static_cast<long long>(std::nearbyint(v)); }

double right_of(const Canvas& c, size_t i) { return c.bbox(i)[2]; }

// The limit is tested before rounding: 599.6 still shows as "600" in seconds, while 600 shows as
// "10m". Minutes are rounded, not cut, so 660 to 689 seconds read "11m" and 690 reads "12m".
std::string tile_time(double left) {
  if (left < TILE_MINUTES_FROM) return std::to_string(whole(left));
  return std::to_string(whole(left / 60)) + "m";
}

// Common form of a buff and a cooldown, so one grid routine draws both. Cooldowns carry no tag and
// a stack count of 1, which leaves out the count badge.
struct Tile {
  std::optional<std::string> tag;
  bool watched = false;
  double left = 0;
  double total = 0;  // 0: no progress bar
  int64_t stacks = 1;
  std::string name;
};

// One section of the grid: its heading and its tiles; returns the y below it.
double draw_section(Canvas& c, int w, double y, const std::string& heading, std::string_view tone,
                    const std::vector<Tile>& tiles, bool tone_time) {
  c.text(c.s(10), y + c.s(6), upper(heading), c.font(F_NUM, 7), str(FAINT), Anchor::W);
  y += c.s(16);
  const double g = c.s(6);
  // Four columns share what is left after a margin of 8 on both sides and three gaps. At scale 1
  // and width 300 that is (300 - 16 - 18) / 4 = 66.5, and the last tile ends at 292.
  const double cell = (w - c.s(16) - 3 * g) / 4;
  const double th = c.s(44);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Tile& t = tiles[i];
    const double x0 = c.s(8) + static_cast<double>(i % 4) * (cell + g);
    const double y0 = y + static_cast<double>(i / 4) * (th + g);
    std::vector<std::string> tags;
    if (t.tag) tags.push_back(*t.tag);
    c.rrect(x0, y0, x0 + cell, y0 + th, c.s(6),
            {.fill = str(RAISED), .outline = t.watched ? str(ACCENT) : "", .tags = tags});
    // A total of 0 must not reach the division. The clamp keeps the bar inside the tile when the
    // time left exceeds the total.
    const double fraction = t.total > 0 ? std::clamp(t.left / t.total, 0.0, 1.0) : 0.0;
    if (fraction > 0)
      c.rrect(x0 + c.s(4), y0 + th - c.s(6), x0 + c.s(4) + (cell - c.s(8)) * fraction,
              y0 + th - c.s(3), c.s(1.5), {.fill = str(tone)});
    c.text(x0 + cell / 2, y0 + c.s(14), tile_time(t.left), c.font(F_NUM, 11),
           str(tone_time ? tone : FG), Anchor::Center);
    if (t.stacks > 1)
      c.text(x0 + cell - c.s(5), y0 + c.s(8), "×" + std::to_string(t.stacks), c.font(F_NUM, 7),
             str(ACCENT), Anchor::E);
    c.text(x0 + cell / 2, y0 + c.s(29), first_chars(t.name, 12), c.font(F_TEXT, 7), str(DIM),
           Anchor::Center, tags);
    if (t.watched)
      c.text(x0 + c.s(6), y0 + c.s(8), str(ICON_WATCHED), c.font(F_ICON, 7), str(ACCENT),
             Anchor::W);
  }
  // Rounds up to full rows: 4 tiles take one row, 5 take two.
  const auto grid_rows = static_cast<double>((tiles.size() + 3) / 4);
  return y + grid_rows * (th + g) + c.s(2);
}

}  // namespace

// Fills lines greedily: a word joins the current line while the measured result fits the room. A
// single word wider than the room is not split and gets a line of its own.
void wrapped_text(Canvas& c, double x, double y, const std::string& text, const FontSpec& font,
                  const std::string& color, double room) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at <= text.size()) {
    size_t sp = text.find(' ', at);
    if (sp == std::string::npos) sp = text.size();
    const std::string word = text.substr(at, sp - at);
    const std::string tried = line.empty() ? word : line + " " + word;
    if (!line.empty() && c.measure(tried, font).first > room) {
      lines.push_back(line);
      line = word;
    } else {
      line = tried;
    }
    // Steps past the space. After the last word this is size + 1, which ends the loop.
    at = sp + 1;
  }
  if (!line.empty()) lines.push_back(line);
  const double lh = c.measure("Ag", font).second;
  const double first = y - lh * static_cast<double>(lines.size() - 1) / 2;
  for (size_t i = 0; i < lines.size(); ++i)
    c.text(x, first + lh * static_cast<double>(i), lines[i], font, color, Anchor::W);
}

// Draws every row it is given; TIMERS_SHOWN is not applied here, so the caller decides how many
// there are.
int draw_timers(Canvas& c, int w, const std::vector<BossTimerRow>& rows,
                const std::optional<std::string>& hover) {
  double y = title_bar(c, w, t("timers_title"), "btn:close", hover) + c.s(6);
  if (rows.empty()) {
    wrapped_text(c, c.s(10), y + c.s(12), t("timers_hint"), c.font(F_TEXT, 8), str(DIM),
                 w - c.s(20));
    return static_cast<int>(std::ceil(y + c.s(34)));
  }
  const double rh = c.s(22);
  for (const BossTimerRow& r : rows) {
    const double cy = y + rh / 2;
    // A boss that is up never counts as soon, whatever its remaining time. With the limit at 300,
    // 299 seconds is accented and 300 is not.
    const bool soon = !r.up && r.in < TIMER_SOON;
    const std::string status = r.up ? t("boss_up") : fmt_time(r.in);
    const std::string_view col = r.up ? GOOD : soon ? ACCENT : FG;
    c.oval(c.s(10), cy - c.s(3), c.s(16), cy + c.s(3), {.fill = str(r.up || soon ? col : FAINT)});
    c.text(c.s(22), cy, first_chars(r.name, 24), c.font(F_TEXT, 8), str(FG), Anchor::W);
    if (r.up) {
      // The text is drawn first because the badge behind it takes its width from the text's
      // bounding box. The badge then lies on top, so the text has to be raised again.
      size_t ti = c.text(w - c.s(14), cy, status, c.font(F_NUM, 7), str(col), Anchor::E);
      const auto b = c.bbox(ti);
      c.rrect(b[0] - c.s(6), cy - c.s(8), b[2] + c.s(6), cy + c.s(8), c.s(4),
              {.fill = blend(GOOD, 0.15, BG)});
      c.raise(ti);
    } else {
      c.text(w - c.s(10), cy, status, c.font(F_NUM, 9), str(col), Anchor::E);
    }
    y += rh;
  }
  return static_cast<int>(std::ceil(y + c.s(6)));
}

int draw_buffs(Canvas& c, int w, const BuffView& view, const std::vector<int64_t>& watched,
               const std::optional<std::string>& hover) {
  double y = title_bar(c, w, t("buffs_title"), "btn:close", hover) + c.s(6);
  if (view.buffs.empty() && view.cooldowns.empty()) {
    c.text(c.s(10), y + c.s(10), t("buffs_none"), c.font(F_TEXT, 8), str(DIM), Anchor::W);
    return static_cast<int>(std::ceil(y + c.s(28)));
  }
  if (!view.buffs.empty()) {
    std::vector<Tile> tiles;
    for (const BuffRow& b : view.buffs) {
      const bool on = std::find(watched.begin(), watched.end(), b.id) != watched.end();
      // The id goes into the tag, for example "buff:17", so a click on the tile can be traced to
      // its buff. A length of 0 gives a tile without a progress bar.
      tiles.push_back({fmt::format("buff:{}", b.id), on, b.left, b.length, b.stacks, b.name});
    }
    y = draw_section(c, w, y, t("buffs_label"), GOOD, tiles, false);
  }
  if (!view.cooldowns.empty()) {
    std::vector<Tile> tiles;
    for (const CooldownTimer& cd : view.cooldowns)
      tiles.push_back({std::nullopt, false, cd.left, cd.total, 1, cd.name});
    y = draw_section(c, w, y, t("cds_label"), ACCENT, tiles, true);
  }
  // The hint concerns watching buffs, so it is left out when there are only cooldowns.
  if (!view.buffs.empty()) {
    c.text(c.s(10), y + c.s(6), t("bf_watch_hint"), c.font(F_TEXT, 7), str(FAINT), Anchor::W);
    y += c.s(14);
  }
  return static_cast<int>(std::ceil(y + c.s(4)));
}

// For frame rates higher is better, for processor load and ping lower is better, and a known GPU
// load stays neutral. Since values come unrounded, 57.6 fps is displayed as 58 but still gets
// ACCENT, not GOOD.
std::string_view fps_color(FpsCell cell, std::optional<double> v) {
  if (!v) return FAINT;
  switch (cell) {
    case FpsCell::fps:
      return *v >= 58 ? GOOD : *v < 30 ? BAD : ACCENT;
    case FpsCell::low1:
      return *v >= 45 ? GOOD : *v < 25 ? BAD : ACCENT;
    case FpsCell::cpu:
      return *v <= 70 ? GOOD : *v > 92 ? BAD : ACCENT;
    case FpsCell::gpu:
      return FG;
    case FpsCell::ping:
      return *v <= 60 ? GOOD : *v > 120 ? BAD : ACCENT;
  }
  return FG;
}

int draw_fps(Canvas& c, int w, const FpsStripInput& in, const std::optional<std::string>& hover) {
  const int h = c.s(26);
  const double cy = h / 2.0;
  c.rect(0, 0, w, h, {.fill = str(BG)});
  // Without a frame rate the message replaces all cells, including load and ping values that may
  // be known.
  if (!in.fps) {
    // Here the frame times come from MangoHud's log: "missing" means the game runs without it.
    c.text(c.s(10), cy, t(in.error == FPS_TOOL_MISSING ? "fps_no_mh" : "fps_waiting"),
           c.font(F_TEXT, 8), str(DIM), Anchor::W);
  } else {
    auto pct = [](std::optional<double> v) {
      return v ? std::to_string(whole(*v)) + "%" : std::string("—");
    };
    struct Cell {
      std::string label, value;
      FpsCell kind;
      std::optional<double> v;
    };
    const Cell cells[] = {
        {"FPS", std::to_string(whole(in.fps->fps)), FpsCell::fps, in.fps->fps},
        {"1%", std::to_string(whole(in.fps->low1)), FpsCell::low1, in.fps->low1},
        {"CPU", pct(in.cpu), FpsCell::cpu, in.cpu},
        {"GPU", pct(in.gpu), FpsCell::gpu, in.gpu},
        {t("fps_ping"), in.ping ? std::to_string(whole(*in.ping)) : "—", FpsCell::ping, in.ping},
    };
    // Cells are placed by measured text width, so a longer value shifts all cells after it to the
    // right.
    double x = c.s(8);
    for (const Cell& cell : cells) {
      size_t li = c.text(x, cy, cell.label, c.font(F_SEMI, 7), str(DIM), Anchor::W);
      size_t vi = c.text(right_of(c, li) + c.s(4), cy, cell.value, c.font(F_NUM, 10),
                         str(fps_color(cell.kind, cell.v)), Anchor::W);
      x = right_of(c, vi) + c.s(10);
    }
  }
  // The strip has no title bar, so it draws its own close glyph with the tag that Mini::click
  // expects.
  const bool hot = hover && *hover == "btn:close";
  c.text(w - c.s(10), cy, str(ICON_CLOSE), c.font(F_ICON, 7), str(hot ? FG : FAINT), Anchor::Center,
         {"btn:close"});
  return h;
}

Mini::Mini(SurfaceHost host, std::string key, int width, Draw draw, QWidget* owner, QPoint at,
           std::function<void()> close)
    : Surface(std::move(host), std::move(key), owner),
      width_(width),
      draw_(std::move(draw)),
      close_(std::move(close)) {
  move(at);
  // The drawing callback already runs inside the constructor. It must use the Mini passed to it,
  // not a pointer the creator stores after construction.
  guard("render", [this] { redraw(); });
  style_window(this);
}

void Mini::render() {
  const int w = s(width_);
  const int h = draw_ ? draw_(*this, w) : 0;
  // The height is known only after drawing, hence the resize comes last. At least one pixel is
  // kept when the callback is empty or returns 0.
  resize_canvas(w, std::max(h, 1));
}

// Other tags, such as those of buff tiles, are ignored here.
void Mini::click(const std::optional<std::string>& tag, QMouseEvent*) {
  if (tag && *tag == "btn:close" && close_) close_();
}

}  // namespace vantrel
