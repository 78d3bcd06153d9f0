/*
 * Builds the checklist and event rows from the tracker's current state and the clock, keeping no
 * copy of either between builds. A click goes through step, which changes the count in the tracker
 * and rebuilds the body, so the new number appears because build reads it again. The periodic tick
 * takes the same path to move the countdowns. The free functions turn seconds and start times into
 * the short texts and colours of the rows.
 */
#include "ui/panels/dailies_window.hpp"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "shell/i18n.hpp"
#include "shell/localtime.hpp"

namespace vantrel {

std::string fmt_dur(double seconds) {
  // Fractions are cut off, and anything not above 0, NaN included, counts as 0.
  const int64_t s = seconds > 0 ? static_cast<int64_t>(seconds) : 0;
  const int64_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
  const bool tr = lang() == "tr";
  // Only the two largest units show: 93784 seconds are 1 day, 2 hours and 3 minutes, and read "1d
  // 2h".
  if (d > 0) return tr ? fmt::format("{}g {}s", d, h) : fmt::format("{}d {}h", d, h);
  if (h > 0) return tr ? fmt::format("{}s {}dk", h, m) : fmt::format("{}h {}m", h, m);
  return tr ? fmt::format("{} dk", m) : fmt::format("{} min", m);
}

std::string event_when(const EventRow& e) {
  const std::string wd = local_time_text(e.at, "%u");  // Monday = 1
  // An empty weekday text falls back to Monday, and the clamp keeps the index within the seven
  // names.
  const int day = wd.empty() ? 1 : std::clamp(wd[0] - '0', 1, 7);
  const auto& days = lang() == "tr" ? DAYS_TR : DAYS_EN;
  return fmt::format("{} {}  ·  {}", days[size_t(day - 1)], local_time_text(e.at, "%H:%M"),
                     fmt_dur(e.in));
}

// Exactly one hour away is still DIM.
std::string_view event_colour(const EventRow& e) { return e.in < EVENT_SOON ? ACCENT : DIM; }

// The window keeps a reference to `dailies`, which must therefore outlive it. A null clock is
// replaced by the real one.
DailiesWindow::DailiesWindow(PanelHost host, Dailies& dailies, std::shared_ptr<Clock> clock)
    : Panel(std::move(host), DAILIES_KEY, DAILIES_W),
      dailies_(dailies),
      clock_(clock ? std::move(clock) : real_clock()) {}

void DailiesWindow::step(const std::string& id, int delta) {
  // The count has to change before the rebuild, which reads it back.
  dailies_.bump(id, delta, clock_->wall());
  rebuild();
}

void DailiesWindow::kind_section(ResetKind kind, const std::vector<DailyItem>& items, double left) {
  section(t(kind == ResetKind::Daily ? "dl_daily" : "dl_weekly") + " · " +
          t("dl_reset_in", {{"t", fmt_dur(left)}}));
  // `items` holds both kinds, so each section picks out its own.
  for (const DailyItem& it : items) {
    if (it.kind != kind) continue;
    const bool done = it.n >= it.max;
    // A finished row sinks into BG, and its labels below take the same colour so that no boxes
    // show around them.
    const std::string_view bg = done ? BG : RAISED;
    // The whole row is the button: its parts only draw.
    auto* r = new ClickLabel([this, id = it.id] { guard("item", [&] { step(id, 1); }); }, nullptr,
                             [this, id = it.id] { guard("item", [&] { step(id, -1); }); });
    r->setObjectName(QString::fromStdString("item:" + it.id));
    paint_flat(r, bg);
    auto* l = new QHBoxLayout(r);
    l->setContentsMargins(8, 3, 10, 3);
    l->setSpacing(4);
    const auto part = [&](const std::string& text, std::string_view colour, double size,
                          std::string_view family) {
      QLabel* p = label(
          text, {.color = colour, .size = size, .family = family, .background = bg, .wrap = false},
          l);
      // Presses and releases pass through the label to the row, which would otherwise miss clicks
      // on its text.
      p->setAttribute(Qt::WA_TransparentForMouseEvents);
      return p;
    };
    part(done ? "✓" : "○", done ? GOOD : FAINT, 10, F_TEXT);
    // The name takes the spare width, which pushes the count to the right edge.
    l->setStretchFactor(part(it.name, done ? DIM : FG, 9, F_TEXT), 1);
    part(fmt::format("{}/{}", it.n, it.max), done ? GOOD : FG, 9, F_NUM);
    // The row was made without a parent; adding it to the body's layout gives it one.
    row(pad(), 0, 1)->addWidget(r);
  }
}

void DailiesWindow::build() {
  header(t("dl_title"));
  // One time for all three queries, so items, resets and events describe the same moment.
  const double now = clock_->wall();
  const std::vector<DailyItem> items = dailies_.items(lang(), now);
  const Countdowns left = dailies_.countdowns(now);
  kind_section(ResetKind::Daily, items, left.daily);
  kind_section(ResetKind::Weekly, items, left.weekly);
  section(t("dl_events"));
  for (const EventRow& e : dailies_.events(lang(), now)) {
    QHBoxLayout* r = row(pad(), 0, 1);
    r->setStretchFactor(label(e.name, {.color = FG, .size = 9, .wrap = false}, r), 1);
    QLabel* when = label(event_when(e),
                         {.color = event_colour(e), .size = 8, .family = F_NUM, .wrap = false}, r);
    when->setObjectName(QString::fromStdString("event:" + e.id));
    when->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // Null puts the note into the body, and the margins replace the default ones to set it 10 pixels
  // below the events.
  label(t("dl_note"), {.color = FAINT, .size = 7}, nullptr, QMargins(pad(), 10, pad(), 0));
  footer_msg();
}

}  // namespace vantrel
