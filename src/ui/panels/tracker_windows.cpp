/*
 * Turns views of dungeon runs, the play session, damage stats and connection lag into
 * display-ready models, and draws the tracker windows from them. The model functions do the
 * formatting, colouring and capping, so comparing two models tells whether the screen would
 * change. The runs, session and ping windows keep the model they last drew in build(), and tick()
 * rebuilds when a fresh one differs from it. The calculator works the other way round: its buttons
 * read the fields, write the values to the settings and rebuild, and build() loads them from there
 * again. Its values must therefore be stored before a rebuild, or the rebuild drops them.
 */
#include "ui/panels/tracker_windows.hpp"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "hub/app.hpp"
#include "shell/i18n.hpp"
#include "shell/text.hpp"
#include "ui/panels/charts.hpp"

namespace vantrel {

namespace {

// Halves go to the even neighbour under the default rounding mode: 12.5 gives "12" and 13.5 gives
// "14".
std::string whole(double v) { return fmt::format("{:.0f}", std::nearbyint(v)); }

constexpr const char* SEP = "   ·   ";

}  // namespace

std::pair<std::string, std::string_view> delta_text(std::optional<double> delta) {
  if (!delta) return {"", FAINT};
  // A difference rounded to zero from below is still even with the best.
  const double d = *delta + 0.0;
  // An exact zero reads "+0.0s" and counts as GOOD, the same as being ahead.
  return {fmt::format("{:+.1f}s", d == 0 ? 0.0 : d), d <= 0 ? GOOD : BAD};
}

// Builds all the window shows from one view, so equality of two results means nothing on the page
// would change. Without a run under way `live` stays empty and just the two lists are filled.
RunsModel runs_model(const RunsView& v) {
  RunsModel m;
  if (v.live) {
    const LiveRunView& l = *v.live;
    RunsModel::Live live;
    live.name = l.name;
    live.line = t("rn_elapsed", {{"t", fmt_time(l.elapsed)}});
    if (l.pb) live.line += std::string(SEP) + "PB " + fmt_time(*l.pb);
    if (l.deaths > 0) live.line += SEP + t("rn_deaths", {{"n", std::to_string(l.deaths)}});
    // The longer of the two lists sets the number of rows. With 2 splits made and 4 in the best
    // run there are 4 rows: two done, then "next" rows numbered 3 and 4 with the best run's times.
    // Past the best run's length, rows come from the splits alone, so neither index can run over.
    const size_t n = std::max(l.splits.size(), l.pb_splits.size());
    for (size_t i = 0; i < n; ++i) {
      RunsModel::Live::Row r;
      if (i < l.splits.size()) {
        r.done = true;
        r.left = first_chars(l.splits[i].boss, 24);
        r.time = fmt_time(l.splits[i].t);
        std::tie(r.delta, r.delta_color) = delta_text(l.splits[i].delta);
      } else {
        r.left = t("rn_next", {{"n", std::to_string(i + 1)}});
        r.time = "PB " + fmt_time(l.pb_splits[i]);
      }
      live.rows.push_back(std::move(r));
    }
    m.live = std::move(live);
  }
  for (size_t i = 0; i < v.pbs.size() && i < RUNS_PBS_SHOWN; ++i) {
    const RunBest& b = v.pbs[i];
    m.pbs.push_back(
        {first_chars(b.name, 26) + " · " + t("rn_bosses", {{"n", std::to_string(b.bosses)}}),
         fmt_time(b.time) + "  (" + std::to_string(b.runs) + ")", FG, GOOD});
  }
  for (size_t i = 0; i < v.recent.size() && i < RUNS_RECENT_SHOWN; ++i) {
    const DungeonRun& r = v.recent[i];
    // Drops the first five characters of the date. A text of five or fewer is kept whole: five
    // would come out empty, and substr would throw on anything shorter.
    const std::string date = r.date.size() > 5 ? r.date.substr(5) : r.date;
    m.recent.push_back({date + "  " + first_chars(r.name, 22),
                        fmt_time(r.time) + (r.pb ? "  PB" : ""), DIM, r.pb ? GOOD : FG});
  }
  return m;
}

// The tiles have a fixed order and are filled even when their numbers are zero; the best fight and
// the run list appear only when there is something to show.
SessionModel session_model(const SessionView& v, const std::string& char_name) {
  SessionModel m;
  m.name = char_name;
  m.tiles = {
      {fmt_time(v.elapsed), t("ss_time"), FG},
      {fmt_time(v.active), t("ss_active"), FG},
      {std::to_string(v.fights), t("ss_fights"), FG},
      {std::to_string(v.kills), t("ss_kills"), GOOD},
      {fmt_num(static_cast<double>(v.damage)), t("ss_damage"), FG},
      {fmt_num(v.avg_dps), t("ss_avg_dps"), ACCENT},
      {fmt_num(static_cast<double>(v.heal)), t("ss_heal"), FG},
      {std::to_string(v.deaths), t("ss_deaths"), v.deaths > 0 ? BAD : FG},
  };
  if (v.best) m.best = t("ss_best") + ": " + fmt_num(v.best->dps) + " DPS · " + v.best->boss;
  // Keeps the tail of the list: with 9 runs it starts at index 3 and shows the last 6. The
  // comparison comes first because the sizes are unsigned and a shorter list would wrap round to a
  // huge start.
  const size_t from = v.runs.size() > SESSION_RUNS_SHOWN ? v.runs.size() - SESSION_RUNS_SHOWN : 0;
  for (size_t i = from; i < v.runs.size(); ++i) {
    const DungeonRun& r = v.runs[i];
    m.runs.push_back(
        {r.name + " — " + fmt_time(r.time) + (r.pb ? "  PB" : ""), "", r.pb ? GOOD : FG, FG});
  }
  return m;
}

// Large values come out in exponent form, 1234567 as "1.23457e+06", which parse_field also reads.
std::string short_number(double v) { return fmt::format("{:.6g}", v); }

// Whatever is left over after the number makes the text invalid: "1,5" is 1.5, but "12a" fails,
// and so does "1.234,5", because it turns into "1.234.5" and reading stops at the second point.
std::optional<double> parse_field(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), ',', '.');
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return 0.0;
  const size_t b = s.find_last_not_of(" \t");
  s = s.substr(a, b - a + 1);
  // from_chars does not take a leading plus. A lone "+" leaves an empty text here, which
  // from_chars then refuses.
  if (s.front() == '+') s.erase(0, 1);
  double v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "inf" and "nan", so the finite check is what keeps them out of the
  // stored values.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Starts from the defaults and overwrites just the keys found there, so stored keys that the
// defaults lack are ignored and values that are not numbers leave the default standing.
std::pair<statcalc::Values, statcalc::Values> load_statcalc(const SettingsSection& settings) {
  auto values = statcalc::defaults();
  settings.read([&](const Json& doc) {
    auto it = doc.is_object() ? doc.find("statcalc") : doc.end();
    if (it == doc.end() || !it->is_object()) return 0;
    for (auto [part, into] : {std::pair<const char*, statcalc::Values*>{"stats", &values.first},
                              {"env", &values.second}}) {
      auto p = it->find(part);
      // The two parts are independent: a missing or malformed "stats" still lets "env" load.
      if (p == it->end() || !p->is_object()) continue;
      for (auto& [key, stored] : *into) {
        auto v = p->find(key);
        if (v != p->end() && v->is_number()) stored = v->get<double>();
      }
    }
    return 0;
  });
  return values;
}

// Writes the keys of the STATS and ENV tables and replaces the whole "statcalc" object, so any
// other key in the maps or in the old object is not carried over.
void store_statcalc(SettingsSection& settings, const statcalc::Values& stats,
                    const statcalc::Values& env) {
  Json s = Json::object(), e = Json::object();
  for (const statcalc::KeyDefault& k : statcalc::STATS)
    s[std::string(k.key)] = stats.at(std::string(k.key));
  for (const statcalc::KeyDefault& k : statcalc::ENV)
    e[std::string(k.key)] = env.at(std::string(k.key));
  settings.set("statcalc", Json{{"stats", std::move(s)}, {"env", std::move(e)}});
}

// Returns early with need_attack still true when the inputs give no damage, as there is nothing to
// compare gains against; the window then asks for an attack value instead of drawing bars.
GainModel gain_model(const statcalc::Values& stats, const statcalc::Values& env) {
  GainModel m;
  if (statcalc::total_damage(stats, env) <= 0) return m;
  m.need_attack = false;
  const std::vector<statcalc::Ranked> ranked = statcalc::ranking(stats, env);
  double best = 0;
  for (const auto& r : ranked) best = std::max(best, r.gain);
  // With no gain above zero the divisor becomes 1, which avoids dividing by zero. Otherwise the
  // largest gain fills its bar: gains of 2.0 and 0.5 give fractions 1 and 0.25.
  if (best == 0) best = 1;
  for (const auto& r : ranked) {
    // These three steps are absolute amounts and are shown without a percent sign; the other steps
    // get one.
    const bool flat = r.key == "gear_attack" || r.key == "pve_attack" || r.key == "boss_attack";
    m.bars.push_back({fmt::format("+{}{} {}", short_number(r.step), flat ? "" : "%",
                                  t(fmt::format("sc_{}", r.key))),
                      fmt::format("+{:.2f}%", r.gain), r.gain / best, r.gain > 0});
  }
  return m;
}

// Leaves out the average, extremes and counts of the history, which already show up in `info`. A
// different `now` alone makes two models unequal, even when no ping or stall was added.
bool PingModel::operator==(const PingModel& o) const {
  const LagHistory &a = history, &b = o.history;
  return tabs == o.tabs && none == o.none && info == o.info && a.now == b.now &&
         a.window == b.window && a.pings == b.pings && a.stalls == b.stalls;
}

PingModel ping_model(const LagHistory& h, double span) {
  PingModel m;
  // The exact comparison of doubles works because the window takes its span from PING_SPANS
  // itself. The labels are minutes: 600 becomes "10".
  for (double s : PING_SPANS) m.tabs.emplace_back(t("pw_min", {{"n", whole(s / 60)}}), s == span);
  m.history = h;
  // Stalls alone are enough to show the page; the ping figures are then left out of the info line.
  m.none = !h.avg && h.stalls.empty();
  if (m.none) return m;
  // The lowest and highest ping are read without a check of their own, so a history with an
  // average must carry both.
  if (h.avg)
    m.info =
        t("pw_stats", {{"a", whole(*h.avg)}, {"lo", whole(*h.min)}, {"hi", whole(*h.max)}}) + SEP;
  m.info += t("pw_stalls", {{"m", std::to_string(h.mine)},
                            {"s", std::to_string(h.server)},
                            {"q", std::to_string(h.silent)}});
  return m;
}

// ---- Dungeon runs

RunsWindow::RunsWindow(PanelHost host, Hub& hub) : Panel(std::move(host), KEY, WIDTH), hub_(hub) {}

// model_ is what build() last drew, so a run whose texts come out the same causes no rebuild.
void RunsWindow::tick() {
  if (!hub_.runs().current()) return;
  if (runs_model(hub_.runs().view(hub_.now())) == model_) return;
  rebuild();
}

void RunsWindow::line(const TextLine& l, std::string_view family_right) {
  QHBoxLayout* r = row(pad(), 0, 1);
  label(l.left, {.color = l.left_color, .size = 8, .wrap = false}, r);
  r->addStretch(1);
  label(l.right,
        {.color = l.right_color, .size = 8, .family = family_right, .wrap = false, .right = true},
        r);
}

void RunsWindow::build() {
  header(t("rn_title"));
  // Stored before anything is drawn, and all that follows reads from it, so the next tick compares
  // against what is really on the page.
  model_ = runs_model(hub_.runs().view(hub_.now()));
  if (model_.live) {
    const RunsModel::Live& l = *model_.live;
    label(l.name, {.color = ACCENT, .size = 11, .family = F_SEMI});
    label(l.line, {.color = DIM, .size = 8});
    // Empty only when no split has been made and there is no best run to list either, since a best
    // run's splits would give rows of their own.
    if (l.rows.empty()) {
      QVBoxLayout* b = box(BG, 8, 0, 0);
      label(t("rn_no_split"), {.color = FAINT, .size = 8, .background = BG}, b,
            QMargins(8, 6, 8, 6));
    } else {
      QVBoxLayout* b = box(BG, 8, 0, 2);
      b->setContentsMargins(8, 4, 8, 4);
      for (const auto& r : l.rows) {
        QHBoxLayout* h = row(0, 0, 0, b, BG);
        label(r.left, {.color = r.done ? FG : FAINT, .size = 9, .background = BG, .wrap = false},
              h);
        h->addStretch(1);
        if (r.done) {
          label(r.time,
                {.color = FG,
                 .size = 9,
                 .family = F_NUM,
                 .background = BG,
                 .wrap = false,
                 .right = true},
                h);
          label(r.delta,
                {.color = r.delta_color,
                 .size = 8,
                 .family = F_NUM,
                 .background = BG,
                 .wrap = false,
                 .right = true,
                 .chars = 7},
                h);
        } else {
          label(r.time,
                {.color = FAINT,
                 .size = 8,
                 .family = F_NUM,
                 .background = BG,
                 .wrap = false,
                 .right = true},
                h);
        }
      }
    }
  } else {
    label(t("rn_idle"), {.color = DIM, .size = 8});
  }
  if (!model_.pbs.empty()) {
    section(t("rn_pbs"));
    for (const TextLine& l : model_.pbs) line(l, F_NUM);
  }
  if (!model_.recent.empty()) {
    section(t("rn_recent"));
    for (const TextLine& l : model_.recent) line(l, F_NUM);
  }
  label(t("rn_help"), {.color = FAINT, .size = 7}, nullptr, QMargins(pad(), 10, pad(), 0));
  footer_msg();
}

// ---- Session summary

SessionWindow::SessionWindow(PanelHost host, Hub& hub)
    : Panel(std::move(host), KEY, WIDTH), hub_(hub) {}

// Shared by tick() and build(), so the two cannot format the same session differently and cause
// endless rebuilds.
SessionModel SessionWindow::current_() const {
  return session_model(hub_.session().view(hub_.now(), hub_.runs().session()), hub_.my_char());
}

void SessionWindow::tick() {
  if (current_() == model_) return;
  rebuild();
}

void SessionWindow::build() {
  header(t("ss_title"));
  model_ = current_();
  label(model_.name, {.color = ACCENT, .size = 11, .family = F_SEMI});
  std::vector<Tile> tiles;
  for (const TileModel& m : model_.tiles) tiles.push_back({m.value, m.caption, m.color});
  // The qualifier is needed because the local vector `tiles` hides the member function of that
  // name.
  Panel::tiles(tiles, 8, 13);
  if (model_.best)
    label(*model_.best, {.color = FG, .size = 8}, nullptr, QMargins(pad(), 8, pad(), 0));
  if (!model_.runs.empty()) {
    section(t("ss_runs"));
    for (const TextLine& l : model_.runs) label(l.left, {.color = l.left_color, .size = 8});
  }
  QHBoxLayout* r = row(pad(), 12);
  button(
      t("ss_card"), [this] { make_card(); }, true, std::nullopt, r);
  r->addStretch(1);
  footer_msg();
}

// Shows the waiting message first, then makes the card in a background job. The job holds `post`
// and a pointer to the hub instead of the window; the outcome comes back through `post`, which
// supplies the panel to write on. The hub must outlive the job.
void SessionWindow::make_card() {
  set_msg(t("n_card_wait"));
  rebuild();
  Poster post = poster();
  Hub* hub = &hub_;
  background("oturum-karti", [post, hub] {
    const cards::Made m = hub->session_card();
    post([m](Panel& p) {
      if (!m.ok())
        p.set_msg(t("n_card_fail", {{"e", m.error}}));
      else if (!m.clipboard_error.empty())
        p.set_msg(t("n_card_saved", {{"e", m.clipboard_error}}));
      else
        p.set_msg(t("n_card_ok"));
      p.rebuild();
    });
  });
}

// ---- Stat calculator

StatCalcWindow::StatCalcWindow(PanelHost host, Hub& hub)
    : Panel(std::move(host), KEY, WIDTH), hub_(hub) {}

// The pointers belong to the current body: the next build() clears the list and makes new entries,
// so a result must not be kept across a rebuild.
QLineEdit* StatCalcWindow::field(std::string_view key) const {
  for (const auto& [k, e] : fields_)
    if (k == key) return e;
  return nullptr;
}

// Lays the keys out two to a row and adds each entry to fields_. It appends, because build() calls
// it once for the stats and once for the environment and collect_() needs both sets.
void StatCalcWindow::grid_(const statcalc::Values& values,
                           std::span<const statcalc::KeyDefault> keys) {
  auto* holder = new QWidget;
  holder->setAutoFillBackground(true);
  QPalette pal = holder->palette();
  pal.setColor(QPalette::Window, QColor(QString::fromUtf8(SURFACE.data(), SURFACE.size())));
  holder->setPalette(pal);
  auto* g = new QGridLayout(holder);
  g->setContentsMargins(pad(), 0, pad(), 0);
  g->setHorizontalSpacing(10);
  g->setVerticalSpacing(1);
  g->setColumnStretch(0, 1);
  g->setColumnStretch(1, 1);
  // Doubled braces are literal ones for fmt; the single pairs take the colours.
  const std::string entry_style = fmt::format(
      "QLineEdit{{background:{};color:{};border:1px solid {};padding:2px 2px;"
      "selection-background-color:{};selection-color:{}}}QLineEdit:focus{{border-color:{}}}",
      RAISED, FG, LINE, ACCENT, BG, ACCENT);
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string key(keys[i].key);
    auto* cell = new QWidget;
    auto* h = new QHBoxLayout(cell);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    // A long label takes a second line rather than being cut.
    QLabel* l = label(t(fmt::format("sc_{}", key)), {.color = DIM, .size = 8, .wrap = true}, h);
    // Ignoring the label's preferred width lets it shrink and wrap, so a long text does not push
    // the entry out of its column.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* e = new QLineEdit(QString::fromStdString(short_number(values.at(key))));
    e->setFont(qt_font(font(F_NUM, 9)));
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    e->setFrame(false);
    e->setStyleSheet(QString::fromStdString(entry_style));
    // Eight zeros wide plus 8 pixels. It is measured from the entry's own metrics, so the font has
    // to be set before this.
    e->setFixedWidth(static_cast<int>(std::ceil(e->fontMetrics().horizontalAdvance('0') * 8.0)) +
                     8);
    QObject::connect(e, &QLineEdit::returnPressed, this,
                     [this] { guard("calculate", [this] { calculate(); }); });
    h->addWidget(e);
    fields_.emplace_back(key, e);
    // Entry 0 goes left and 1 right in row 0, and entry 3 lands in row 1, column 1.
    g->addWidget(cell, static_cast<int>(i / 2), static_cast<int>(i % 2));
  }
  body_layout()->addWidget(holder);
}

// A bad field does not stop the loop: the good ones are still taken and everything is stored and
// saved, with the bad one keeping its previous number.
bool StatCalcWindow::collect_() {
  bool ok = true;
  for (const auto& [key, e] : fields_) {
    std::optional<double> v = parse_field(e->text().toStdString());
    if (!v) {
      ok = false;
      continue;
    }
    (statcalc::is_env_key(key) ? env_ : stats_)[key] = *v;
  }
  store_statcalc(host_.settings, stats_, env_);
  if (host_.save) host_.save();
  return ok;
}

void StatCalcWindow::calculate() {
  // The rebuild reloads from the settings collect_() has just written, so a field that could not
  // be read shows its previous number again beside the message.
  set_msg(collect_() ? "" : t("sc_bad"));
  rebuild();
}

void StatCalcWindow::fill_from_fight() {
  // Takes over what was typed so far, which the rebuild would otherwise throw away. Unreadable
  // fields are not reported here.
  collect_();
  const std::optional<FightSnapshot> snap = hub_.meter().snapshot(nullptr, Metric::DPS);
  const auto values = statcalc::from_fight(snap ? snap->mine() : nullptr);
  if (values.empty()) {
    set_msg(t("sc_no_fight"));
  } else {
    // Overwrites just the keys the fight supplies; the other environment values stay as typed.
    for (const auto& [k, v] : values) env_[k] = v;
    store_statcalc(host_.settings, stats_, env_);
    if (host_.save) host_.save();
    set_msg(t("sc_filled", {{"n", std::to_string(values.size())}}));
  }
  rebuild();
}

// The counterpart of fill_from_fight() for the character's own stats: typed values are collected
// first, then those the game supplies replace them and are stored before the rebuild.
void StatCalcWindow::fill_from_game() {
  collect_();
  const auto values = hub_.stat_defaults();
  for (const auto& [k, v] : values) stats_[k] = v;
  store_statcalc(host_.settings, stats_, env_);
  if (host_.save) host_.save();
  set_msg(t("sc_filled", {{"n", std::to_string(values.size())}}));
  rebuild();
}

void StatCalcWindow::build() {
  header(t("sc_title"));
  std::tie(stats_, env_) = load_statcalc(host_.settings);
  // The old pointers refer to entries of the previous body, and grid_() appends.
  fields_.clear();
  label(t("sc_help"), {.color = DIM, .size = 8});
  section(t("sc_stats"));
  grid_(stats_, statcalc::STATS);
  section(t("sc_env"));
  grid_(env_, statcalc::ENV);
  QHBoxLayout* r = row(pad(), 8);
  button(
      t("sc_calc"), [this] { calculate(); }, true, std::nullopt, r);
  r->addSpacing(8);
  button(
      t("sc_from_fight"), [this] { fill_from_fight(); }, false, std::nullopt, r);
  // The third button is offered only while the hub has stat rows to take values from.
  from_game_ = !hub_.stat_rows().empty();
  if (from_game_) {
    r->addSpacing(8);
    button(
        t("sc_from_game"), [this] { fill_from_game(); }, false, std::nullopt, r);
  }
  r->addStretch(1);
  space(8);
  result_ = gain_model(stats_, env_);
  if (result_.need_attack) {
    label(t("sc_need_attack"), {.color = FAINT, .size = 8});
  } else {
    label(t("sc_result"), {.color = FAINT, .size = 7, .family = F_NUM}, nullptr,
          QMargins(pad(), 4, pad(), 2));
    for (const GainModel::Bar& b : result_.bars) {
      CanvasView* v = canvas(static_cast<int>(20 * sc()), SURFACE, 0, 1);
      draw_gain_bar(v->canvas(), v->width(), v->height(), b.left, b.right, b.fraction, b.positive,
                    sc());
    }
  }
  footer_msg();
}

// ---- Ping history

PingWindow::PingWindow(PanelHost host, Hub& hub) : Panel(std::move(host), KEY, WIDTH), hub_(hub) {}

void PingWindow::select(size_t tab) {
  // An index past the last span is ignored.
  if (tab >= PING_SPANS.size()) return;
  span_ = PING_SPANS[tab];
  rebuild();
}

void PingWindow::tick() {
  const double now = hub_.now();
  if (ping_model(hub_.lag().history(now, span_), span_) == model_) return;
  rebuild();
}

void PingWindow::build() {
  header(t("pw_title"));
  model_ = ping_model(hub_.lag().history(hub_.now(), span_), span_);
  tabs(
      model_.tabs, [this](size_t i) { select(i); }, 2, 6);
  // The tabs are already drawn at this point, so another span can be chosen even when this one has
  // no data.
  if (model_.none) {
    label(t("pw_none"), {.color = DIM, .size = 8});
    footer_msg();
    return;
  }
  label(model_.info, {.color = FG, .size = 8});
  CanvasView* v = canvas(static_cast<int>(150 * sc()), BG, 8);
  draw_ping(v->canvas(), v->width(), v->height(), model_.history, span_, sc());
  label(t("pw_legend"), {.color = FAINT, .size = 7}, nullptr, QMargins(pad(), 6, pad(), 0));
  footer_msg();
}

}  // namespace vantrel
