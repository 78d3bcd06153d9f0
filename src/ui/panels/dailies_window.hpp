#pragma once
// The daily and weekly checklist with the time left to each reset, and the game's fixed events
// with their next start. Left click counts an activity up, right click down.

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "trackers/dailies.hpp"
#include "ui/panel.hpp"

namespace vantrel {

inline constexpr const char* DAILIES_KEY = "dailies";
inline constexpr int DAILIES_W = 380;
// Events that start sooner than this are drawn in the accent colour.
inline constexpr double EVENT_SOON = 3600;

inline constexpr std::array<std::string_view, 7> DAYS_TR = {"Pzt", "Sal", "Çar", "Per",
                                                            "Cum", "Cmt", "Paz"};
inline constexpr std::array<std::string_view, 7> DAYS_EN = {"Mon", "Tue", "Wed", "Thu",
                                                            "Fri", "Sat", "Sun"};

// A coarse duration in the active language: "2d 5h", "3h 12m", "45 min" ("2g 5s", "3s 12dk",
// "45 dk" in Turkish). Negative counts as 0; seconds never show.
std::string fmt_dur(double seconds);
// The right side of an event row: local weekday, local start time and the time until it.
std::string event_when(const EventRow& e);
std::string_view event_colour(const EventRow& e);

class DailiesWindow final : public Panel {
 public:
  static constexpr const char* KEY = DAILIES_KEY;

  DailiesWindow(PanelHost host, Dailies& dailies, std::shared_ptr<Clock> clock = real_clock());
  // Rebuilt so the countdowns move.
  void tick() override { rebuild(); }
  // What a click on an item's row does.
  void step(const std::string& id, int delta);

 protected:
  void build() override;

 private:
  void kind_section(ResetKind kind, const std::vector<DailyItem>& items, double left);

  Dailies& dailies_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace vantrel
