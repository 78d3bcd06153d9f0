/*
 * Turns numbers into lines, dots, boxes and texts appended to a canvas the caller owns; nothing
 * here clears it, so a redraw needs an emptied canvas. Each chart first fixes its plot area in
 * pixels, then maps time or order to x and value to y, with y growing downwards. Shapes drawn
 * later cover earlier ones, which is why grids and backgrounds come first. The timeline gets its
 * rows from a separate ranking step, and the progress curve is smoothed before it is split into
 * short line segments.
 */
#include "ui/panels/charts.hpp"

#include <algorithm>
#include <cmath>

#include "shell/i18n.hpp"
#include "shell/kinds.hpp"
#include "shell/text.hpp"
#include "ui/panel.hpp"

namespace vantrel {

namespace {

std::string str(std::string_view v) { return std::string(v); }

// Starting at 1 makes an empty or one-point list draw nothing.
void segments(Canvas& c, const std::vector<std::pair<double, double>>& pts, std::string_view color,
              double width) {
  for (size_t i = 1; i < pts.size(); ++i)
    c.line(pts[i - 1].first, pts[i - 1].second, pts[i].first, pts[i].second, str(color), width);
}

}  // namespace

void draw_bar(Canvas& c, int w, int h, const std::string& name, double fraction,
              const std::string& value, std::string_view color, double scale) {
  c.rrect(0, 1, w, h - 1, 4, {.fill = str(RAISED)});
  // A tiny share still gets 6 pixels so that it can be seen: 0.01 of a 300-pixel bar would be 3.
  // Shares above 1 stop at the full width, and 0 draws no fill.
  if (fraction > 0)
    c.rrect(0, 1, std::max(6.0, w * std::min(fraction, 1.0)), h - 1, 4,
            {.fill = blend(color, 0.45, RAISED)});
  c.text(6, h / 2.0, first_chars(name, BAR_NAME_CHARS), panel_font(F_TEXT, 8, scale), str(FG),
         Anchor::W);
  c.text(w - 6, h / 2.0, value, panel_font(F_NUM, 8, scale), str(FG), Anchor::E);
}

// The result runs parallel to `casts`. Skills 7, 9, 9, 7, 5 are counted as 7 twice, 9 twice and 5
// once, which gives rows 0, 1, 1, 0, 2.
std::vector<size_t> timeline_rows(const std::vector<std::pair<double, int64_t>>& casts) {
  std::vector<std::pair<int64_t, size_t>> counts;  // in order of first cast
  for (const auto& cast : casts) {
    const int64_t key = cast.second;  // a lambda cannot capture a structured binding in clang 14
    auto it =
        std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == key; });
    if (it == counts.end())
      counts.emplace_back(key, 1);
    else
      ++it->second;
  }
  // Has to be stable: `counts` is in order of first cast, and that order settles ties.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<size_t> rows;
  rows.reserve(casts.size());
  for (const auto& [at, key] : casts) {
    // Stays at this value for a skill ranked below the top six, the shared last row.
    size_t row = TIMELINE_ROWS;
    for (size_t i = 0; i < counts.size() && i < TIMELINE_ROWS; ++i)
      if (counts[i].first == key) row = i;
    rows.push_back(row);
  }
  return rows;
}

void draw_timeline(Canvas& c, int w, int h, const std::vector<std::pair<double, int64_t>>& casts,
                   double duration) {
  const std::vector<size_t> rows = timeline_rows(casts);
  // At least one second, so a zero duration cannot divide by zero.
  const double span = std::max(1.0, duration);
  for (size_t i = 0; i < casts.size(); ++i) {
    // Casts before the start or after the end are held at the edges, and the 4-pixel margin leaves
    // room for the dot's radius of 2.
    const double x = 4 + (w - 8) * std::clamp(casts[i].first / span, 0.0, 1.0);
    // Row 6 is the bottom one: with h = 60 the rows lie 8 pixels apart, from y = 6 to y = 54.
    const double y = 6 + (h - 12) * static_cast<double>(rows[i]) / 6;
    // The shared row has no class colour; the check also keeps its number from being used as an
    // index.
    const std::string_view color = rows[i] < TIMELINE_ROWS ? CLASSES[rows[i]].color : FAINT;
    c.oval(x - 2, y - 2, x + 2, y + 2, {.fill = str(color)});
  }
}

std::vector<std::pair<double, double>> smooth_line(
    const std::vector<std::pair<double, double>>& pts) {
  // Two points are already a straight line, and the loop below needs an inner point.
  if (pts.size() < 3) return pts;
  constexpr int STEPS = 12;
  std::vector<std::pair<double, double>> out;
  auto mid = [](const auto& a, const auto& b) {
    return std::make_pair((a.first + b.first) / 2, (a.second + b.second) / 2);
  };
  out.push_back(pts.front());
  // Each inner point is the control point of one quadratic piece, and neighbouring pieces meet
  // halfway between two inner points, where their directions agree. The curve is pulled towards
  // inner points without reaching them: (0,0), (10,10), (20,0) peaks at (10,5). Four points make
  // two pieces, so 25 points come out.
  for (size_t i = 1; i + 1 < pts.size(); ++i) {
    const auto from = i == 1 ? pts.front() : mid(pts[i - 1], pts[i]);
    const auto to = i + 2 == pts.size() ? pts.back() : mid(pts[i], pts[i + 1]);
    const auto& ctl = pts[i];
    // Starts at 1 because the piece's first point is already in `out`.
    for (int k = 1; k <= STEPS; ++k) {
      const double t = static_cast<double>(k) / STEPS, u = 1 - t;
      out.emplace_back(u * u * from.first + 2 * u * t * ctl.first + t * t * to.first,
                       u * u * from.second + 2 * u * t * ctl.second + t * t * to.second);
    }
  }
  return out;
}

void draw_progress(Canvas& c, int w, int h, const std::vector<double>& all, double best,
                   const std::string& first_date, const std::string& last_date, double scale) {
  const double left = 46, right = w - 10, top = 10, bottom = h - 22;
  // Keeps the last 40 values, so `all` must run from oldest to newest.
  const std::vector<double> values(
      all.size() > PROGRESS_POINTS ? all.end() - PROGRESS_POINTS : all.begin(), all.end());
  // Must come before the minimum and maximum are dereferenced.
  if (values.empty()) return;
  const auto [mn, mx] = std::minmax_element(values.begin(), values.end());
  // Leaves room below and above the line: values from 1000 to 2000 give a scale from 900 to 2100,
  // with labels at 900, 1300, 1700 and 2100.
  const double lo = *mn * 0.9, hi = *mx * 1.05;
  for (int k = 0; k <= 3; ++k) {
    const double y = bottom - (bottom - top) * k / 3;
    c.line(left, y, right, y, str(LINE));
    c.text(left - 6, y, fmt_num(lo + (hi - lo) * k / 3), panel_font(F_NUM, 7, scale), str(FAINT),
           Anchor::E);
  }
  // If all values are 0, both ends of the scale are 0; dividing by 1 puts the points on the bottom
  // line.
  const double range = hi - lo == 0 ? 1 : hi - lo;
  const size_t n = values.size();
  std::vector<std::pair<double, double>> pts;
  // Points are spaced evenly by order, not by date. A single one sits at the left edge, as the
  // divisor is at least 1.
  for (size_t i = 0; i < n; ++i)
    pts.emplace_back(left + (right - left) * static_cast<double>(i) /
                                std::max<double>(1, static_cast<double>(n) - 1),
                     bottom - (bottom - top) * (values[i] - lo) / range);
  if (n > 1) segments(c, smooth_line(pts), ACCENT, 2);
  // The dots mark the real values, so inner ones can lie off the smoothed curve. The comparison is
  // exact: `best` has to be the very number in the list, and no dot turns GOOD if that fight is
  // not among the kept ones.
  for (size_t i = 0; i < n; ++i)
    c.oval(pts[i].first - 3, pts[i].second - 3, pts[i].first + 3, pts[i].second + 3,
           {.fill = str(values[i] == best ? GOOD : ACCENT)});
  c.text(left, h - 8, first_date, panel_font(F_TEXT, 7, scale), str(FAINT), Anchor::W);
  c.text(right, h - 8, last_date, panel_font(F_TEXT, 7, scale), str(FAINT), Anchor::E);
}

// A highest ping of 80 keeps the top at 100, while 200 raises it to 230. Without a highest ping it
// is 100.
double ping_scale_top(const LagHistory& h) { return std::max(100.0, h.max ? *h.max * 1.15 : 0.0); }

void draw_ping(Canvas& c, int w, int h, const LagHistory& hist, double span, double scale) {
  const double left = 40, right = w - 8, top = 8, bottom = h - 20;
  const double hi = ping_scale_top(hist);
  for (double v : PING_GRID) {
    // Lines at or above the top are left out: with a top of 100 only the 50 line is drawn.
    if (v >= hi) continue;
    const double y = bottom - (bottom - top) * v / hi;
    c.line(left, y, right, y, str(LINE));
    c.text(left - 4, y, std::to_string(static_cast<int>(v)), panel_font(F_NUM, 7, scale),
           str(FAINT), Anchor::E);
  }
  // Now maps to the right edge and `span` seconds ago to the left. Nothing is clamped, so older
  // entries would land left of the chart; `span` must not be 0.
  auto x_of = [&](double ts) { return left + (right - left) * (1 - (hist.now - ts) / span); };
  for (const StallEvent& s : hist.stalls) {
    // `mine` has three states: unset gives FAINT, true BAD and false ACCENT.
    const std::string_view color = !s.mine ? FAINT : *s.mine ? BAD : ACCENT;
    const double x = x_of(s.at);
    c.line(x, top, x, bottom, str(color), 2);
  }
  std::vector<std::pair<double, double>> pts;
  for (const auto& [ts, ms] : hist.pings)
    pts.emplace_back(x_of(ts), bottom - (bottom - top) * std::min(ms, hi) / hi);
  if (pts.size() > 1) segments(c, pts, GOOD, 2);
  // Marks the last sample, and is all that shows when there is just one.
  if (!pts.empty())
    c.oval(pts.back().first - 3, pts.back().second - 3, pts.back().first + 3, pts.back().second + 3,
           {.fill = str(GOOD)});
  // Rounds halves to even in the default rounding mode, so 150 seconds read as 2 minutes.
  const std::string minutes = std::to_string(static_cast<int>(std::nearbyint(span / 60)));
  c.text(left, h - 6, t("pw_ago", {{"n", minutes}}), panel_font(F_TEXT, 7, scale), str(FAINT),
         Anchor::W);
  c.text(right, h - 6, t("pw_now"), panel_font(F_TEXT, 7, scale), str(FAINT), Anchor::E);
}

void draw_gain_bar(Canvas& c, int w, int h, const std::string& left, const std::string& right,
                   double fraction, bool positive, double scale) {
  c.rect(0, 1, w, h - 1, {.fill = str(RAISED)});
  // A positive gain gets at least 4 pixels, even with a fraction of 0; otherwise only the
  // background shows.
  if (positive)
    c.rect(0, 1, std::max(4.0, w * std::min(fraction, 1.0)), h - 1,
           {.fill = blend(GOOD, 0.35, RAISED)});
  c.text(6, h / 2.0, left, panel_font(F_TEXT, 8, scale), str(FG), Anchor::W);
  c.text(w - 6, h / 2.0, right, panel_font(F_NUM, 8, scale), str(positive ? GOOD : DIM), Anchor::E);
}

}  // namespace vantrel
