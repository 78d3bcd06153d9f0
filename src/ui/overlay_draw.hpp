#pragma once
// The overlay's drawing: everything it shows, from a plain record of what the overlay read from
// the hub at drawing time (the hub's state of the shown view, and what only the screen has), into
// a canvas display list.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "combat/views.hpp"
#include "hub/app.hpp"
#include "shell/text.hpp"
#include "trackers/lag.hpp"
#include "ui/kit.hpp"

namespace vantrel {

// Where the own class stands among the same class's fights.
struct ClassRankLine {
  double pct = 0;  // 0 to 1
  int64_t n = 0;
  std::string scope;  // "boss" or "all"
  std::optional<CharClass> cls;
};

struct PartyLine {
  int64_t cp = 0;
  std::optional<int64_t> level;
  std::optional<std::string> server;
};

// The hub's state of the shown view (fight, record, lag, target_hp, now, ...), and the screen's
// own.
struct OverlayInput : HubState {
  OverlayInput() = default;
  explicit OverlayInput(HubState state) : HubState(std::move(state)) {}

  ViewKind kind = ViewKind::LIVE;
  Metric metric = Metric::DPS;
  std::optional<int64_t> detail;  // the actor whose detail view is open
  bool locked = false;
  std::optional<std::string> hover;
  std::string status;  // a text key, or a ready text
  std::string title_suffix;
  double scale = 1.0;
  // Whether the own row shows its link to the fight analysis.
  bool report_link = false;

  std::optional<ClassRankLine> class_rank;  // of the own row in the view's dps snapshot
  bool party_enabled = false;
  std::function<std::optional<PartyLine>(const std::string& name)> party;

  double other_rate = 0;  // bytes per second outside the game
  std::optional<double> note_at;
  std::string note;
};

struct RenderResult {
  int width = 0;
  int height = 0;
  // The detail actor had no row in the snapshot and was dropped; the caller forgets it.
  bool detail_cleared = false;
};

// Clears the canvas, sets its scale and draws the whole overlay from the top.
RenderResult render(Canvas& c, const OverlayInput& in);

// The drawing steps; each starts at y and returns the y below it.
double draw_head(Canvas& c, const OverlayInput& in);
// Returns the chip background's left edge.
double draw_metric_chip(Canvas& c, const OverlayInput& in, double cy);
double draw_tabs(Canvas& c, const OverlayInput& in, double y);
double draw_rows(Canvas& c, const OverlayInput& in, double y);
double draw_detail(Canvas& c, const OverlayInput& in, const SnapshotRow& row, double y);
double draw_note(Canvas& c, const OverlayInput& in, double y);
double draw_footer(Canvas& c, const OverlayInput& in, double y);
// A badge whose left edge is x, centred at cy; returns its right edge.
double draw_badge(Canvas& c, double x, double cy, const std::string& text, std::string_view color);

// Upper case by the locale-independent rule (Turkish i becomes I).
std::string upper(std::string_view text);

}  // namespace vantrel
