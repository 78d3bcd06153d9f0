/*
 * Turns a fight, the recorded deaths and the stored attempts on a boss into plain models of
 * finished strings, fractions and colours, then lays those models out in three panels. The model
 * functions touch no widgets; they read the meter, the analysis and the history and return by
 * value. Each build() asks for a fresh model, keeps it in model_ and draws from it, and later
 * clicks are resolved against that kept copy. Actions change the selection or the message first
 * and then call rebuild(). Sharing a report is the one job handed to the background, and its
 * result returns through a posted callback.
 */
#include "ui/panels/fight_windows.hpp"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <algorithm>
#include <cmath>

#include "hub/app.hpp"
#include "shell/i18n.hpp"
#include "shell/localtime.hpp"
#include "shell/text.hpp"
#include "ui/panels/charts.hpp"

namespace vantrel {

namespace {

// Halves go to the even neighbour under the default rounding mode, so 2.5 gives "2" and 3.5 gives
// "4".
std::string whole(double v) { return fmt::format("{:.0f}", std::nearbyint(v)); }

// "MM-DD" of a "%Y-%m-%d %H:%M" date.
std::string month_day(const std::string& date) {
  // "2024-03-09 21:15" gives "03-09". The length check also keeps substr() from throwing on a text
  // shorter than five characters.
  return date.size() >= 10 ? date.substr(5, 5) : "";
}

// The middle band starts lower than in activity_color(): 0.72 is ACCENT here and BAD there. Both
// bounds are inclusive.
std::string_view cooldown_color(double eff) {
  if (eff >= 0.9) return GOOD;
  if (eff >= 0.7) return ACCENT;
  return BAD;
}

}  // namespace

std::string_view activity_color(double active) {
  if (active >= 0.9) return GOOD;
  if (active >= 0.75) return ACCENT;
  return BAD;
}

// Fills the model in stages and returns early: without a fight it stays empty, without casts it
// holds the fight and the subtitle, otherwise everything. A reader therefore has to test `fight`
// first and `casts` second before using the tiles or bars.
FightReportModel fight_report_model(const Meter& meter, const Analysis& analysis,
                                    std::shared_ptr<const Fight> fight, double now) {
  FightReportModel m;
  if (!fight) fight = meter.live_fight();
  if (!fight) return m;
  m.fight = fight;
  std::pair<std::string, bool> target;
  double duration = 0;
  {
    // The guard lives only for this block, which covers the reads of the target and the duration.
    // Both results go to locals declared outside, so the lock is released before fight_report()
    // runs.
    auto guard = meter.lock();
    target = meter.target_name(fight->main_target());
    duration = fight->duration();
  }
  m.subtitle = target.first + " · " + fmt_time(duration);
  m.subtitle_color = target.second ? ACCENT : DIM;

  const FightReport r = analysis.fight_report(*fight, now);
  if (r.casts == 0) return m;
  m.casts = true;
  // `active` is a fraction: 0.83 is passed to fmt_pct() as 83, while activity_color() takes the
  // 0.83 itself.
  m.tiles = {
      {fmt_pct(r.active * 100), t("fr_active"), activity_color(r.active)},
      {fmt::format("{:.1f} s", r.idle), t("fr_idle"), FG},
      {fmt::format("{:.1f} s", r.longest_gap), t("fr_gap"), FG},
      {whole(r.cpm), t("fr_cpm"), FG},
  };
  // The unrounded idle time is compared, so 2.9 seconds give no tip although they would print as
  // "3".
  if (r.idle >= IDLE_TIP_SEC) m.tip = t("fr_tip", {{"g", whole(r.idle)}});
  m.timeline = r.timeline;
  m.duration = r.duration;
  // The cap keeps the first rows in the order the analysis delivers them; nothing is sorted here.
  // A `pct` of 0.46 is the bar's fraction as it stands and becomes "46%" as text.
  for (size_t i = 0; i < r.uptime.size() && i < REPORT_UPTIME_BARS; ++i)
    m.uptime.push_back(
        {r.uptime[i].name, r.uptime[i].pct, whole(r.uptime[i].pct * 100) + "%", std::string(GOOD)});
  for (size_t i = 0; i < r.cooldowns.size() && i < REPORT_COOLDOWN_BARS; ++i) {
    const CooldownRow& c = r.cooldowns[i];
    m.cooldowns.push_back({c.name + " (" + whole(c.cd) + "s)", c.eff,
                           t("cd_line", {{"u", std::to_string(c.uses)},
                                         {"m", std::to_string(c.missed)},
                                         {"r", whole(c.ready_idle)}}),
                           std::string(cooldown_color(c.eff))});
  }
  int64_t most = 0;
  // The longest bar belongs to the highest count among all skills, including those past the cap.
  // With counts of 40 and 10 the fractions are 1.0 and 0.25; a maximum of zero gives 0.0 instead
  // of a division by zero.
  for (const SkillCount& s : r.skills) most = std::max(most, s.count);
  for (size_t i = 0; i < r.skills.size() && i < REPORT_SKILL_BARS; ++i)
    m.skills.push_back({r.skills[i].name,
                        most > 0 ? static_cast<double>(r.skills[i].count) / double(most) : 0.0,
                        std::to_string(r.skills[i].count), blend(ACCENT, 0.7, BG)});
  return m;
}

DeathModel death_model(const std::vector<DeathReport>& reports,
                       const std::optional<DeathReport>& selected) {
  DeathModel m;
  // A selected report is enough by itself: with an empty list it is still shown, just without
  // tabs.
  if (reports.empty() && !selected) return m;
  m.none = false;
  m.shown = selected ? *selected : reports.front();
  // `shown` is a copy, so the active tab is found by comparing whole reports. If the selected one
  // is past the cap or no longer in the list, no tab is marked but its details are still drawn.
  for (size_t i = 0; i < reports.size() && i < DEATH_TABS; ++i)
    m.tabs.emplace_back(
        first_chars(reports[i].name, 10) + " " + local_time_text(reports[i].at, "%H:%M:%S"),
        reports[i] == m.shown);
  const DeathReport& d = m.shown;
  m.total = t("dw_total", {{"v", fmt_num(static_cast<double>(d.total))}});
  m.killer = t("dw_killer", {{"who", d.killer.value_or("?")}});
  if (d.max_hp)
    m.killer += "   ·   " + t("dw_maxhp", {{"v", fmt_num(static_cast<double>(*d.max_hp))}});
  for (const auto& [source, amount] : d.top) {
    // 3000 of a total of 12000 gives 25. A total of zero gives a share of 0 rather than a division
    // by zero.
    const double share = d.total > 0 ? static_cast<double>(amount) / double(d.total) * 100 : 0;
    m.top.push_back(source + "  —  " + fmt_num(static_cast<double>(amount)) + "  (" + whole(share) +
                    "%)");
  }
  // Keeps the tail of the list: with 20 rows it starts at index 6 and shows 14. The comparison
  // comes first because the unsigned subtraction would wrap on a shorter list.
  const size_t from = d.rows.size() > DEATH_ROWS_SHOWN ? d.rows.size() - DEATH_ROWS_SHOWN : 0;
  for (size_t i = from; i < d.rows.size(); ++i) {
    const DeathRow& r = d.rows[i];
    // The sign is always printed, so -3.24 becomes "-3.2s" and 0 becomes "+0.0s". `crit` is stored
    // beside its " !" mark because the window also picks the colour by it.
    m.rows.push_back({fmt::format("{:+.1f}s", r.t),
                      first_chars(r.who, 14) + " · " + first_chars(r.skill, 20),
                      fmt_num(static_cast<double>(r.amount)) + (r.crit ? " !" : ""), r.crit});
  }
  return m;
}

ProgressModel progress_model(const History& history, const std::string& my_char,
                             std::optional<int64_t> selected) {
  ProgressModel m;
  m.bosses = history.bosses(my_char);
  if (m.bosses.empty()) m.bosses = history.bosses(std::nullopt);
  if (m.bosses.empty()) return m;
  m.none = false;
  // The wish is checked against the list just read, since it may come from an earlier build. An
  // unlisted boss falls back to the first one.
  const bool listed =
      selected && std::any_of(m.bosses.begin(), m.bosses.end(),
                              [&](const BossTries& b) { return b.npc == *selected; });
  m.selected = listed ? *selected : m.bosses.front().npc;
  // Tab i stands for bosses[i], and ProgressWindow::select() relies on that. `bosses` keeps the
  // whole list while the tabs are capped, so a selected boss past the cap has its values shown
  // with no tab marked.
  for (size_t i = 0; i < m.bosses.size() && i < PROGRESS_TABS; ++i)
    m.tabs.emplace_back(
        first_chars(m.bosses[i].boss, 14) + " (" + std::to_string(m.bosses[i].tries) + ")",
        m.bosses[i].npc == *m.selected);
  std::vector<HistoryRow> series = history.series(*m.selected, my_char);
  // This fallback is separate from the one for the boss list: when that list came from everyone,
  // the player has no attempts of their own to draw.
  if (series.empty()) series = history.series(*m.selected, std::nullopt);
  for (const HistoryRow& r : series) {
    m.values.push_back(r.dps);
    m.best = std::max(m.best, r.dps);
  }
  m.info = t("pg_best", {{"v", fmt_num(m.best)}}) + "   ·   " +
           t("pg_tries", {{"n", std::to_string(series.size())}});
  // The trend is a signed fraction: 0.12 reads "▲ 12%" and -0.05 reads "▼ 5%", with the arrow
  // carrying the sign. Exactly zero counts as rising. With no trend the info line ends after the
  // tries and keeps its default colour.
  if (const std::optional<double> trend = History::trend(series)) {
    const std::string p =
        std::string(*trend >= 0 ? "▲" : "▼") + " " + whole(std::abs(*trend) * 100) + "%";
    m.info += "   ·   " + t("pg_trend", {{"p", p}});
    m.info_color = *trend >= 0 ? GOOD : BAD;
  }
  if (!series.empty()) {
    // The dates belong to the last PROGRESS_POINTS attempts, or to the whole series when it is
    // shorter, whereas `values` and `best` cover every attempt.
    const size_t first = series.size() > PROGRESS_POINTS ? series.size() - PROGRESS_POINTS : 0;
    m.first_date = month_day(series[first].date);
    m.last_date = month_day(series.back().date);
  }
  return m;
}

// ---- Fight report

FightReportWindow::FightReportWindow(PanelHost host, Hub& hub, std::shared_ptr<const Fight> fight,
                                     std::shared_ptr<CredentialProtector> protector)
    : Panel(std::move(host), KEY, WIDTH),
      hub_(hub),
      fight_(std::move(fight)),
      protector_(std::move(protector)) {}

void FightReportWindow::bar(const BarModel& b) {
  CanvasView* v = canvas(static_cast<int>(20 * sc()), SURFACE, 0, 1);
  draw_bar(v->canvas(), v->width(), v->height(), b.name, b.fraction, b.value, b.color, sc());
}

// Resolves the fight again on each build, so a window opened without one follows the meter's live
// fight. The two early returns mirror the stages of fight_report_model(), and each path ends with
// footer_msg().
void FightReportWindow::build() {
  header(t("fr_title"));
  model_ = fight_report_model(hub_.meter(), hub_.analysis(), fight_, hub_.now());
  if (!model_.fight) {
    label(t("fr_none"), {.color = DIM});
    footer_msg();
    return;
  }
  label(model_.subtitle, {.color = model_.subtitle_color, .size = 9, .family = F_SEMI});
  // Shared by the layouts with and without casts; `share` adds the second button, which is offered
  // only when there are casts to report.
  auto buttons = [this](bool share) {
    QHBoxLayout* r = row(pad(), 10);
    button(
        t("rp_export"), [this] { export_report(); }, true, std::nullopt, r);
    if (share) {
      r->addSpacing(8);
      button(
          t("rp_share"), [this] { share_report(); }, false, std::nullopt, r);
    }
    r->addStretch(1);
  };
  if (!model_.casts) {
    label(t("fr_none"), {.color = DIM}, nullptr, QMargins(pad(), 8, pad(), 0));
    buttons(false);
    footer_msg();
    return;
  }
  std::vector<Tile> tiles;
  for (const TileModel& m : model_.tiles) tiles.push_back({m.value, m.caption, m.color});
  // Qualified because the local vector `tiles` hides the member function of the same name.
  Panel::tiles(tiles, 10, 14);
  if (model_.tip)
    label(*model_.tip, {.color = ACCENT, .size = 8}, nullptr, QMargins(pad(), 6, pad(), 0));

  section(t("fr_timeline"));
  CanvasView* tl = canvas(static_cast<int>(36 * sc()), BG);
  draw_timeline(tl->canvas(), tl->width(), tl->height(), model_.timeline, model_.duration);
  if (!model_.uptime.empty()) {
    section(t("fr_uptime"));
    for (const BarModel& b : model_.uptime) bar(b);
  }
  if (!model_.cooldowns.empty()) {
    section(t("cd_title"));
    for (const BarModel& b : model_.cooldowns) bar(b);
    label(t("cd_help"), {.color = FAINT, .size = 7});
  }
  section(t("fr_skills"));
  for (const BarModel& b : model_.skills) bar(b);
  buttons(true);
  footer_msg();
}

void FightReportWindow::export_report() {
  // Uses the fight the last build() resolved, not fight_, which may be null. The export thus
  // matches what is on display even if the meter has moved on to another live fight.
  if (!model_.fight) return;
  const report_page::Written w = hub_.export_report(model_.fight, true);
  set_msg(w.ok() ? t("rp_saved", {{"p", w.path.string()}}) : w.error);
  rebuild();
}

// Shows the "sharing" message at once, then hands the work to background(). The job captures
// values and no `this`: the shared pointers keep the fight and the protector alive, while the hub
// is a raw pointer and has to outlive the job.
void FightReportWindow::share_report() {
  if (!model_.fight) return;
  set_msg(t("rp_sharing"));
  rebuild();
  Poster post = poster();
  Hub* hub = &hub_;
  std::shared_ptr<const Fight> fight = model_.fight;
  std::shared_ptr<CredentialProtector> protector =
      protector_ ? protector_ : make_credential_protector();
  background("paylas", [post, hub, fight, protector] {
    const report_page::Shared s = hub->share_report(fight, *protector);
    // Widgets and the clipboard belong to Qt's GUI thread, so they are left to this posted
    // callback. It is given the panel as an argument instead of holding a pointer to the window.
    post([s](Panel& p) {
      if (s.ok()) {
        QClipboard* c = QGuiApplication::clipboard();
        c->clear();
        c->setText(QString::fromStdString(s.url));
        p.set_msg(t("rp_shared", {{"u", s.url}}));
      } else {
        p.set_msg(t("rp_share_fail", {{"e", s.error}}));
      }
      p.rebuild();
    });
  });
}

// ---- Death recap

DeathWindow::DeathWindow(PanelHost host, Hub& hub, std::optional<DeathReport> report)
    : Panel(std::move(host), KEY, WIDTH), hub_(hub), selected_(std::move(report)) {}

// The index refers to reports_ as the last build() stored it, so it still fits the drawn tabs if
// more deaths were recorded since. The report is copied, which keeps it on display after it leaves
// the list.
void DeathWindow::select(size_t tab) {
  if (tab >= reports_.size()) return;
  selected_ = reports_[tab];
  rebuild();
}

void DeathWindow::build() {
  header(t("dw_title"));
  reports_ = hub_.analysis().deaths();
  model_ = death_model(reports_, selected_);
  if (model_.none) {
    label(t("dw_none"), {.color = DIM});
    footer_msg();
    return;
  }
  tabs(
      model_.tabs, [this](size_t i) { select(i); }, 2, 6);
  label(model_.total, {.color = BAD, .size = 11, .family = F_SEMI});
  label(model_.killer, {.color = DIM, .size = 8});
  if (!model_.top.empty()) {
    section(t("dw_top"));
    for (const std::string& line : model_.top) label(line, {.color = FG, .size = 8});
  }
  QVBoxLayout* b = box(BG, 10, 8, 1);
  for (const DeathModel::Row& r : model_.rows) {
    QHBoxLayout* line = row(0, 0, 0, b, BG);
    label(r.time,
          {.color = FAINT, .size = 8, .family = F_NUM, .background = BG, .wrap = false, .chars = 6},
          line);
    line->addSpacing(4);
    label(r.who, {.color = FG, .size = 8, .background = BG, .wrap = false}, line);
    line->addStretch(1);
    label(r.amount,
          {.color = r.crit ? BAD : FG,
           .size = 8,
           .family = F_NUM,
           .background = BG,
           .wrap = false,
           .right = true},
          line);
  }
  footer_msg();
}

// ---- Progress

ProgressWindow::ProgressWindow(PanelHost host, Hub& hub)
    : Panel(std::move(host), KEY, WIDTH), hub_(hub) {}

void ProgressWindow::select(size_t tab) {
  if (tab >= model_.bosses.size()) return;
  selected_ = model_.bosses[tab].npc;
  rebuild();
}

void ProgressWindow::build() {
  header(t("pg_title"));
  model_ = progress_model(hub_.history(), hub_.my_char(), selected_);
  // Stores the boss that was actually chosen, so a default pick stays selected when the list order
  // changes later. With no bosses at all this clears the selection.
  selected_ = model_.selected;
  if (model_.none) {
    label(t("pg_none"), {.color = DIM});
    footer_msg();
    return;
  }
  tabs(
      model_.tabs, [this](size_t i) { select(i); }, 2, 8);
  label(model_.info, {.color = model_.info_color, .size = 8, .family = F_SEMI});
  CanvasView* v = canvas(static_cast<int>(170 * sc()), BG, 8);
  draw_progress(v->canvas(), v->width(), v->height(), model_.values, model_.best, model_.first_date,
                model_.last_date, sc());
  footer_msg();
}

}  // namespace vantrel
