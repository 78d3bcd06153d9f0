#pragma once
// The small drawings of the side windows as display lists: report bars, the cast timeline, the
// progress chart, the ping chart and the stat gain bars. Offsets inside them are unscaled
// pixels; their fonts follow the window's scale.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trackers/lag.hpp"
#include "ui/kit.hpp"

namespace vantrel {

inline constexpr size_t BAR_NAME_CHARS = 34;
inline constexpr size_t TIMELINE_ROWS = 6;  // skills with a row of their own
inline constexpr size_t PROGRESS_POINTS = 40;
inline constexpr std::array<double, 4> PING_GRID = {50, 100, 150, 225};

// A name, a share of the bar and a value, on RAISED with the filled part in `color`.
void draw_bar(Canvas& c, int w, int h, const std::string& name, double fraction,
              const std::string& value, std::string_view color, double scale);

// The row of each cast's skill: the six most cast skills (ties in order of first cast) get rows
// 0 to 5, every other skill row 6.
std::vector<size_t> timeline_rows(const std::vector<std::pair<double, int64_t>>& casts);
// One dot per cast at its time and its skill's row.
void draw_timeline(Canvas& c, int w, int h, const std::vector<std::pair<double, int64_t>>& casts,
                   double duration);

// The DPS of a boss's latest fights with four grid lines, the best ones in GOOD.
void draw_progress(Canvas& c, int w, int h, const std::vector<double>& values, double best,
                   const std::string& first_date, const std::string& last_date, double scale);

// The top of the ping chart's scale: 100, or the highest ping with 15 % room above it.
double ping_scale_top(const LagHistory& h);
// Ping samples and stalls of the last `span` seconds before h.now.
void draw_ping(Canvas& c, int w, int h, const LagHistory& hist, double span, double scale);

// One ranked stat step: its label, the gain, and the bar of its share of the best gain.
void draw_gain_bar(Canvas& c, int w, int h, const std::string& left, const std::string& right,
                   double fraction, bool positive, double scale);

// Points of a parabolic spline through `pts` (x, y pairs): straight pieces stay straight and the
// curve passes through the first and the last point, 12 steps a piece.
std::vector<std::pair<double, double>> smooth_line(
    const std::vector<std::pair<double, double>>& pts);

}  // namespace vantrel
