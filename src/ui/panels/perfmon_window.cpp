/*
 * Shows the performance monitor's latest snapshot as tiles and a graph, and runs system tweaks on
 * worker threads. Opening the window registers it with the monitor, and each tick rebuilds it from
 * a new snapshot. Workers never touch the window: they hold the shared tweaks object and post
 * their results back, where the cached states and backup are replaced and the window is rebuilt.
 * The busy flag spans an action from the click to that posted result, holding off both further
 * actions and the rebuilds of tick().
 */
#include "ui/panels/perfmon_window.hpp"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QLabel>
#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <tuple>
#include <utility>

#include "shell/i18n.hpp"
#include "systools/fps.hpp"
#include "ui/minis.hpp"

namespace vantrel {

namespace {

std::string str(std::string_view v) { return std::string(v); }

// In the default rounding mode halves go to the even neighbour, so 2.5 gives "2" and 3.5 gives
// "4".
std::string whole(double v) { return fmt::format("{:.0f}", std::nearbyint(v)); }

// The value colour of a tile: missing is faint; a ruled value is good, fair or bad.
std::string_view rated(std::optional<double> v, bool higher_better, double good, double bad) {
  if (!v) return FAINT;
  // The good limit itself counts as good and the bad limit as fair: with 58 and 30, 58 is GOOD, 30
  // is ACCENT and 29.9 is BAD. The unrounded value is compared, so 57.6 fps reads "58" but is
  // still ACCENT.
  if (higher_better) return *v >= good ? GOOD : *v < bad ? BAD : ACCENT;
  return *v <= good ? GOOD : *v > bad ? BAD : ACCENT;
}
std::string_view plain(std::optional<double> v) { return v ? FG : FAINT; }

std::string shown(std::optional<double> v, int decimals, const std::string& unit) {
  if (!v) return "—";
  // Any non-zero `decimals` gives one decimal: 16.67 becomes "16.7".
  return (decimals ? fmt::format("{:.1f}", std::nearbyint(*v * 10) / 10) : whole(*v)) + unit;
}

}  // namespace

GraphScale graph_scale(const std::vector<double>& frames) {
  GraphScale g;
  double mx = 0;
  for (double v : frames) mx = std::max(mx, v);
  // The floor of 34 keeps the 33.3 ms mark inside the graph when all frames are fast. A longest
  // frame of 20 ms would give 23 and so uses 34; one of 40 ms gives 46.
  g.top = std::max(34.0, mx * 1.15);
  g.line60 = 16.7 < g.top;
  g.line30 = 33.3 < g.top;
  return g;
}

void draw_frame_graph(Canvas& c, int w, int h, const std::vector<double>& frames, double scale) {
  // Two points are also the least the step below can work with, as it divides by the count less
  // one.
  if (frames.size() < 2) {
    c.text(w / 2.0, h / 2.0, t("pm_graph_empty"), panel_font(F_TEXT, 8, scale), str(FAINT),
           Anchor::Center);
    return;
  }
  const GraphScale g = graph_scale(frames);
  // Maps 0 ms to 4 px above the bottom edge and the top of the scale to 4 px below the upper edge,
  // clipping longer frames there. With h = 90 and a top of 34, 17 ms lands at 86 - 82 * 0.5 = 45.
  auto y_of = [&](double v) { return h - 4 - (h - 8) * std::min(v, g.top) / g.top; };
  const FontSpec small = panel_font(F_TEXT, 7, scale);
  for (auto [ms, label, on] :
       {std::tuple{16.7, "60 fps", g.line60}, std::tuple{33.3, "30 fps", g.line30}}) {
    if (!on) continue;
    const double y = y_of(ms);
    // Dashed: 2 on, 3 off.
    for (double x = 0; x < w; x += 5) c.line(x, y, std::min(x + 2, double(w)), y, str(LINE));
    const double th = c.measure(label, small).second;
    // The label sits above its mark unless that would push it out of the graph. With h = 90 and a
    // top of 34 the 30 fps mark is at about 5.7, so its label goes below.
    const double ty = y < 14 ? y + 2 + th / 2 : y - 2 - th / 2;
    c.text(w - 3, ty, label, small, str(FAINT), Anchor::E);
  }
  double sum = 0;
  for (double v : frames) sum += v;
  const double mean = sum / double(frames.size());
  const double step = (w - 8) / double(frames.size() - 1);
  // Stutters are judged against the mean of the frames shown and drawn first, so that the
  // frame-time line stays on top of them.
  for (size_t i = 0; i < frames.size(); ++i)
    if (is_jank(frames[i], mean))
      c.line(4 + i * step, h - 4, 4 + i * step, y_of(frames[i]), str(BAD), 2);
  // Truncated to whole pixels but at least 1: scale 1 gives 1, scale 2 gives 3.
  const double width = std::max(1, int(1.5 * scale));
  for (size_t i = 1; i < frames.size(); ++i)
    c.line(4 + (i - 1) * step, y_of(frames[i - 1]), 4 + i * step, y_of(frames[i]), str(ACCENT),
           width);
}

PerfMonWindow::PerfMonWindow(PanelHost host, PerfMonitor& monitor, std::shared_ptr<Tweaks> tweaks,
                             std::function<std::optional<double>()> ping,
                             std::function<void()> open_perf, std::filesystem::path mangohud_folder)
    : Panel(std::move(host), KEY, WIDTH),
      monitor_(monitor),
      tweaks_(std::move(tweaks)),
      ping_(std::move(ping)),
      open_perf_(std::move(open_perf)),
      mh_folder_(std::move(mangohud_folder)) {
  monitor_.want("panel", true);
  registered_ = true;
  load();
}

PerfMonWindow::~PerfMonWindow() {
  // Covers a window destroyed without close_panel(); the flag keeps the registration from being
  // withdrawn twice.
  if (registered_) monitor_.want("panel", false);
}

void PerfMonWindow::close_panel() {
  if (registered_) {
    registered_ = false;
    monitor_.want("panel", false);
  }
  Panel::close_panel();
}

void PerfMonWindow::tick() {
  if (!busy_) rebuild();
}

void PerfMonWindow::load() {
  // The worker captures the shared pointer and the poster instead of `this`, so the tweaks object
  // lives until the reading ends.
  spawn("tweaks", [tw = tweaks_, post = poster()](std::stop_token) {
    std::map<std::string, TweakState> st = tw->state();
    Json bk = tw->backup();
    post([st = std::move(st), bk = std::move(bk)](Panel& p) {
      auto& w = static_cast<PerfMonWindow&>(p);
      w.states_ = st;
      w.backup_ = bk;
      w.rebuild();
    });
  });
}

void PerfMonWindow::act(const std::string& what, const std::string& id) {
  if (busy_) return;
  // Set before the worker starts and cleared only in its posted result, so exceptions from the
  // action and from the reading after it are caught separately to let that post still happen.
  busy_ = true;
  set_msg(t("st_checking"));
  // The footer message is drawn by build(), so it needs this rebuild to appear.
  rebuild();
  spawn("tweaks", [tw = tweaks_, what, id, post = poster()](std::stop_token) {
    std::string msg;
    try {
      if (what == "dns") {
        Done d = tw->flush_dns();
        msg = d.ok ? t("pm_dns_ok") : d.error;
      } else if (what == "temp") {
        auto [n, bytes] = tw->clean_temp();
        // Bytes are shown as whole units of 1048576: 5242880 gives "5".
        msg = t("pm_temp_ok", {{"n", std::to_string(n)}, {"mb", whole(double(bytes) / 1048576.0)}});
      } else {
        // Anything other than "apply" that reaches this branch reverts.
        Done d = what == "apply" ? tw->apply(id) : tw->revert(id);
        if (!d.ok) {
          msg = d.error;
        } else {
          msg = t(what == "apply" ? "pm_on" : "pm_off");
          if (Tweak* tk = tw->by_id(id); tk && !tk->restart.empty())
            msg.append("  ").append(t("pm_restart_" + tk->restart));
        }
      }
    } catch (const std::exception& e) {
      // The window stays usable: the failure is its message.
      msg = e.what();
    }
    // Read again after a failed action too, so the rows follow what the system reports and not
    // what was asked for. If only the backup reading fails, a tweak that is on shows the check
    // mark instead of undo.
    std::map<std::string, TweakState> st;
    Json bk = Json::object();
    try {
      st = tw->state();
      bk = tw->backup();
    } catch (const std::exception&) {
      // The rows then show no button until the next reading.
    }
    post([msg = std::move(msg), st = std::move(st), bk = std::move(bk)](Panel& p) {
      auto& w = static_cast<PerfMonWindow&>(p);
      w.set_msg(msg);
      w.states_ = st;
      w.backup_ = bk;
      w.busy_ = false;
      w.rebuild();
    });
  });
}

void PerfMonWindow::build() {
  // One snapshot serves the whole build, so the tiles, the stutter count and the graph belong to
  // the same moment.
  const PerfSnapshot snap = monitor_.snapshot();
  const std::optional<double> ping = ping_ ? ping_() : std::nullopt;
  header(t("pm_title"));
  if (snap.error == FPS_TOOL_MISSING)
    label(t("pm_no_mh", {{"dir", mh_folder_.string()}}), {.color = BAD, .size = 8});
  else if (!snap.fps)
    label(t("pm_waiting"), {.color = DIM, .size = 8});

  // These stay empty without a frame-rate reading, which turns their tiles into faint dashes.
  std::optional<double> fps, low1, ft, ram;
  if (snap.fps) {
    fps = snap.fps->fps;
    low1 = snap.fps->low1;
    ft = snap.fps->frametime;
  }
  if (snap.ram) ram = snap.ram->pct;
  const std::vector<Tile> items = {
      {shown(fps, 0, ""), "FPS", rated(fps, true, 58, 30)},
      {shown(low1, 0, ""), "1% LOW", rated(low1, true, 45, 25)},
      {shown(ft, 1, " ms"), t("pm_frametime"), plain(ft)},
      {shown(ping, 0, " ms"), t("fps_ping"), rated(ping, false, 60, 120)},
      {shown(snap.cpu, 0, "%"), "CPU", rated(snap.cpu, false, 70, 92)},
      {shown(snap.gpu, 0, "%"), "GPU", plain(snap.gpu)},
      {shown(ram, 0, "%"), "RAM", rated(ram, false, 75, 90)},
      {shown(snap.vram, 1, " GB"), "VRAM", plain(snap.vram)},
  };
  QWidget* block = tiles(items, 8, 13);
  // Each tile's value is named after its caption, for tests.
  const auto boxes = block->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // Pairs by position, which relies on the block's direct children being the tiles in the order of
  // `items`.
  for (size_t i = 0; i < static_cast<size_t>(boxes.size()) && i < items.size(); ++i)
    if (auto* value = boxes[i]->findChild<QLabel*>())
      value->setObjectName(QString::fromStdString("tile:" + items[i].caption));
  // What this system cannot measure says so, instead of a bare dash.
  if (!snap.gpu && snap.sampled)
    label(t("pm_gpu_na"), {.color = FAINT, .size = 7}, nullptr, QMargins(pad(), 4, pad(), 0));
  if (snap.fps)
    label(t("pm_jank", {{"n", std::to_string(snap.fps->jank)}}), {.color = DIM, .size = 7}, nullptr,
          QMargins(pad(), 6, pad(), 0));
  CanvasView* graph = canvas(static_cast<int>(90 * sc()), BG, 6);
  graph->setObjectName("graph");
  // Without a reading the empty list makes the graph show its "no data" text.
  draw_frame_graph(graph->canvas(), graph->width(), graph->height(),
                   snap.fps ? snap.fps->graph : std::vector<double>{}, sc());

  section(t("pm_windows"));
  for (const char* id : TWEAKS) tweak_row(id);

  QHBoxLayout* buttons = row(pad(), 8);
  button(
      t("pm_dns"), [this] { act("dns"); }, false, LINE, buttons);
  buttons->addSpacing(6);
  button(
      t("pm_temp"), [this] { act("temp"); }, false, LINE, buttons);
  buttons->addSpacing(6);
  button(
      t("m_perf"),
      [this] {
        if (open_perf_) open_perf_();
      },
      false, LINE, buttons);
  buttons->addStretch(1);
  label(t("pm_note"), {.color = FAINT, .size = 7}, nullptr, QMargins(pad(), 8, pad(), 0));
  footer_msg();
}

// The right side of the row depends on the cached state: nothing while it is unknown or the tweak
// is unavailable, otherwise undo, a check mark or fix.
void PerfMonWindow::tweak_row(const char* id) {
  QHBoxLayout* h = row(8, 5, 5, box(RAISED, 2, 0, 0), RAISED);
  std::string text = t(std::string("pm_tw_") + id);
  const Tweak* tk = tweaks_->by_id(id);
  if (tk && !tk->restart.empty()) text.append("  ·  ").append(t("pm_restart_" + tk->restart));
  auto it = states_.find(id);
  const bool known = it != states_.end();
  if (known && !it->second.unavailable.empty())
    text.append("\n").append(t("pm_unavailable", {{"why", it->second.unavailable}}));
  QLabel* l = label(text, {.color = FG, .size = 8, .background = RAISED}, h);
  // A fixed width leaves 110 scaled pixels beside the text for the button or the check mark.
  l->setFixedWidth(panel_width() - 2 * pad() - static_cast<int>(110 * sc()));
  h->addStretch(1);
  // `on` is optional: no value means the state could not be told, which differs from a known "off"
  // that offers the fix.
  if (!known || !it->second.unavailable.empty() || !it->second.on) return;
  const std::string key = id;
  // Undo needs a backup entry for this tweak. One that is on without an entry has nothing stored
  // to go back to and gets the check mark.
  if (*it->second.on && backup_.contains(key))
    button(
        t("pf_undo"), [this, key] { act("revert", key); }, false, LINE, h);
  else if (*it->second.on)
    label("✓", {.color = GOOD, .size = 9, .background = RAISED, .wrap = false}, h);
  else
    button(
        t("pf_fix"), [this, key] { act("apply", key); }, true, GOOD, h);
}

}  // namespace vantrel
