#pragma once
// The small windows beside the overlay: the field boss timers, the own buffs and cooldowns, and a
// one-line strip with the game's frame rate and the system load. Each is a canvas window whose
// drawing function draws the whole content at a fixed width and returns the height it used; the
// window takes that height on every redraw. The overlay opens, closes and redraws them.

#include <QPoint>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trackers/bosses.hpp"
#include "trackers/buffs.hpp"
#include "ui/kit.hpp"
#include "ui/surface.hpp"

namespace vantrel {

inline constexpr int TIMERS_W = 250;
inline constexpr int BUFFS_W = 300;
inline constexpr int FPS_W = 350;
inline constexpr size_t TIMERS_SHOWN = 10;
inline constexpr size_t BUFFS_SHOWN = 8;
// Returns within this many seconds are drawn in the accent colour.
inline constexpr double TIMER_SOON = 300;
// From this many seconds on a tile shows minutes.
inline constexpr double TILE_MINUTES_FROM = 600;
inline constexpr std::string_view FPS_TOOL_MISSING = "missing";

// The frame rate of the game, as the frame-rate reader measures it.
struct FrameRate {
  double fps = 0;
  double low1 = 0;  // the 1 % low
};

// What the FPS strip shows.
struct FpsStripInput {
  std::optional<FrameRate> fps;    // none until the game's frames are measured
  std::optional<double> cpu, gpu;  // percent
  std::string error;               // FPS_TOOL_MISSING while no frame-time log comes
  std::optional<double> ping;      // ms
};

// Each draws the whole window into `c` (already cleared, at its scale) at the scaled width `w`
// and returns the height used.
int draw_timers(Canvas& c, int w, const std::vector<BossTimerRow>& rows,
                const std::optional<std::string>& hover);
int draw_buffs(Canvas& c, int w, const BuffView& view, const std::vector<int64_t>& watched,
               const std::optional<std::string>& hover);
int draw_fps(Canvas& c, int w, const FpsStripInput& in, const std::optional<std::string>& hover);

// The strip's colour rules, on the unrounded values.
enum class FpsCell { fps, low1, cpu, gpu, ping };
std::string_view fps_color(FpsCell cell, std::optional<double> value);

// Left-anchored lines of at most `room` pixels, broken at spaces, as one block centred at y.
void wrapped_text(Canvas& c, double x, double y, const std::string& text, const FontSpec& font,
                  const std::string& color, double room);

class Mini : public Surface {
 public:
  // Draws into the window's canvas at the scaled width and returns the height used.
  using Draw = std::function<int(Mini& self, int w)>;

  // A top-level window owned by `owner`, placed at `at`, sized by its first drawing and styled
  // before it is shown. `close` runs for a click on its close glyph.
  Mini(SurfaceHost host, std::string key, int width, Draw draw, QWidget* owner, QPoint at,
       std::function<void()> close);

  int base_width() const { return width_; }
  void render() override;
  void click(const std::optional<std::string>& tag, QMouseEvent* event) override;

 private:
  int width_;
  Draw draw_;
  std::function<void()> close_;
};

}  // namespace vantrel
