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
  const int64_t s = seconds > 0 ? static_cast<int64_t>(seconds) : 0;
  const int64_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
  const bool tr = lang() == "tr";
  if (d > 0) return tr ? fmt::format("{}g {}s", d, h) : fmt::format("{}d {}h", d, h);
  if (h > 0) return tr ? fmt::format("{}s {}dk", h, m) : fmt::format("{}h {}m", h, m);
  return tr ? fmt::format("{} dk", m) : fmt::format("{} min", m);
}

std::string event_when(const EventRow& e) {
  const std::string wd = local_time_text(e.at, "%u");  // Monday = 1
  const int day = wd.empty() ? 1 : std::clamp(wd[0] - '0', 1, 7);
  const auto& days = lang() == "tr" ? DAYS_TR : DAYS_EN;
  return fmt::format("{} {}  ·  {}", days[size_t(day - 1)], local_time_text(e.at, "%H:%M"),
                     fmt_dur(e.in));
}

std::string_view event_colour(const EventRow& e) { return e.in < EVENT_SOON ? ACCENT : DIM; }

DailiesWindow::DailiesWindow(SideHost host, Dailies& dailies, std::shared_ptr<Clock> clock)
    : SideWindow(std::move(host), DAILIES_KEY, DAILIES_W),
      dailies_(dailies),
      clock_(clock ? std::move(clock) : real_clock()) {
  rebuild();
}

void DailiesWindow::step(const std::string& id, int delta) {
  dailies_.bump(id, delta, clock_->wall());
  rebuild();
}

void DailiesWindow::kind_section(ResetKind kind, const std::vector<DailyItem>& items, double left) {
  section(t(kind == ResetKind::Daily ? "dl_daily" : "dl_weekly") + " · " +
          t("dl_reset_in", {{"t", fmt_dur(left)}}));
  for (const DailyItem& it : items) {
    if (it.kind != kind) continue;
    const bool done = it.n >= it.max;
    const std::string_view bg = done ? BG : RAISED;
    // The whole row is the button: its parts only draw.
    QLabel* r = click_label(
        "", this, [this, id = it.id] { step(id, 1); }, [this, id = it.id] { step(id, -1); });
    r->setObjectName(QString::fromStdString("item:" + it.id));
    r->setStyleSheet(QString("QLabel { background: %1; }").arg(QString::fromUtf8(bg.data())));
    auto* l = new QHBoxLayout(r);
    l->setContentsMargins(8, 3, 10, 3);
    l->setSpacing(4);
    QLabel* mark = label(r, done ? "✓" : "○", done ? GOOD : FAINT, 10, F_TEXT, bg, false);
    QLabel* name = label(r, it.name, done ? DIM : FG, 9, F_TEXT, bg, false);
    QLabel* count =
        label(r, fmt::format("{}/{}", it.n, it.max), done ? GOOD : FG, 9, F_NUM, bg, false);
    for (QLabel* part : {mark, name, count}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(mark);
    l->addWidget(name, 1);
    l->addWidget(count);
    auto* wrap = new QWidget(this);
    auto* wl = new QHBoxLayout(wrap);
    wl->setContentsMargins(pad(), 0, pad(), 1);
    wl->addWidget(r);
    body()->addWidget(wrap);
  }
}

void DailiesWindow::build() {
  header(t("dl_title"));
  const double now = clock_->wall();
  const std::vector<DailyItem> items = dailies_.items(lang(), now);
  const Countdowns left = dailies_.countdowns(now);
  kind_section(ResetKind::Daily, items, left.daily);
  kind_section(ResetKind::Weekly, items, left.weekly);
  section(t("dl_events"));
  for (const EventRow& e : dailies_.events(lang(), now)) {
    QWidget* r = row(0, 1);
    auto* l = static_cast<QHBoxLayout*>(r->layout());
    l->addWidget(label(r, e.name, FG, 9, F_TEXT, SURFACE, false), 1);
    QLabel* when = label(r, event_when(e), event_colour(e), 8, F_NUM, SURFACE, false);
    when->setObjectName(QString::fromStdString("event:" + e.id));
    l->addWidget(when, 0, Qt::AlignRight);
  }
  QWidget* n = row(10, 0);
  n->layout()->addWidget(label(n, t("dl_note"), FAINT, 7));
  footer_msg();
}

}  // namespace vantrel
