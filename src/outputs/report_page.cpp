/*
 * Turns one fight into a single HTML page and, on request, a public link to it. `gather` copies
 * the data out of the meter and the analysis into a `ReportData`; from then on `build` needs
 * nothing else and appends section after section to one string. `export_page` writes that string
 * to disk. `share` runs `export_page` first, uploads the resulting file, and only after a good
 * answer adds a record to SHARES_FILE. Names and translated texts pass through `e` on their way
 * into the markup, so a new section has to do the same.
 */
#include "outputs/report_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numeric>
#include <system_error>

#include "online/multipart.hpp"
#include "online/service.hpp"
#include "outputs/html.hpp"
#include "platform/files.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "shell/text.hpp"

namespace vantrel::report_page {

namespace {

// Shared by `chart`, which draws the frame, and `chart_data`, which places the points, so both use
// the same plot area: 900 - 2 * 34 = 832 wide and 260 - 2 * 34 = 192 high. The time labels in
// `chart` sit at a fixed y of 248, below the zero line at 260 - 34 = 226, and have to move along
// if CHART_H or MARGIN changes.
constexpr double CHART_W = 900, CHART_H = 260, MARGIN = 34;

// Page look: dark, one column of at most 980 px.
constexpr std::string_view STYLE = R"(*{box-sizing:border-box}
body{margin:0;background:#101218;color:#ecebe6;font-family:"Segoe UI",system-ui,sans-serif;padding:28px 16px}
main{max-width:980px;margin:0 auto}
.badge{display:inline-block;font-size:12px;font-weight:700;letter-spacing:.16em;color:#101218;background:#e3b341;border-radius:4px;padding:3px 9px}
h1{font-size:32px;margin:10px 0 4px}
.meta{color:#9a9ca6}
section{margin-top:26px;background:#ffffff06;border-radius:12px;padding:18px}
h2{font-size:18px;margin:0 0 12px}
h2 small{font-size:13px;color:#9a9ca6;font-weight:400;margin-left:8px}
h3{font-size:14px;color:#c9cbd2;margin:14px 0 6px}
.scroll{overflow-x:auto}
.grid{display:grid;grid-template-columns:32px minmax(0,1fr) 100px 110px 70px 60px 60px;gap:6px;align-items:center}
.head{font-size:12px;text-transform:uppercase;color:#7d808b;padding:0 10px 6px}
.head span:nth-child(n+3),.row summary>span:nth-child(n+4){text-align:right;font-variant-numeric:tabular-nums}
details.row{position:relative;border-radius:7px;margin-bottom:4px;overflow:hidden}
details.row.me{outline:1px solid #e3b341}
details.row summary{list-style:none;cursor:pointer;position:relative;padding:8px 10px}
details.row summary::-webkit-details-marker{display:none}
.bar{position:absolute;left:0;top:0;bottom:0;border-radius:7px}
.row summary span{position:relative}
.rank{color:#7d808b}
.cls{font-size:12px;margin-left:6px}
.skills{padding:4px 10px 10px}
table{width:100%;border-collapse:collapse;font-size:13px}
td,th{padding:5px 8px;text-align:right;border-bottom:1px solid #ffffff0d}
td:first-child,th:first-child{text-align:left}
th{color:#7d808b;font-weight:600}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:10px;margin-bottom:14px}
.tile{background:#ffffff08;border-radius:9px;padding:10px 12px}
.tile .label{font-size:12px;color:#8d909b}
.tile .value{font-size:22px}
.cols{display:grid;grid-template-columns:repeat(auto-fit,minmax(300px,1fr));gap:18px}
.bad{color:#e5534b;font-weight:700}
.good{color:#5ad17a}
.dim{color:#7d808b}
svg{width:100%;height:auto;display:block}
svg text{fill:#7d808b;font-size:11px}
.legend{display:flex;flex-wrap:wrap;gap:6px 16px;font-size:13px;margin-top:8px}
.legend i{display:inline-block;width:10px;height:10px;border-radius:2px;margin-right:6px;vertical-align:middle}
footer{color:#5f626c;font-size:12px;text-align:center;margin-top:20px})";

std::string e(std::string_view s) { return html_escape(s); }

// Takes a fraction, not a percentage: 0.253 reaches `fmt_pct` as 25.3.
std::string pct(double fraction, int decimals) { return fmt_pct(fraction * 100, decimals); }

// fmt ignores the locale for this format, so the decimal separator is a point. The bar widths in
// CSS and the label positions in SVG depend on that; a comma would make them invalid.
std::string one_decimal(double v) { return fmt::format("{:.1f}", v); }

// A snapshot's name for an entity, looked for in each of the three.
std::string name_for(const ReportData& d, int64_t entity) {
  for (const auto* snap : {&d.dps, &d.hps, &d.dtps}) {
    if (!*snap) continue;
    // A row with an empty name does not end the search, because a later snapshot may still name
    // the same entity.
    for (const SnapshotRow& r : (*snap)->rows)
      if (r.id == entity && !r.name.empty()) return r.name;
  }
  // The timeline can hold an entity that no snapshot names; its legend entry then shows the bare
  // id instead of a blank.
  return std::to_string(entity);
}

// Appends one ranking section, each player being a `details` element that unfolds to a skill table
// without any script. `damage` decides whether the crit and back columns are filled, in the head
// and in the rows alike.
void table(std::string& out, const std::optional<FightSnapshot>& snap, std::string_view title_key,
           std::string_view unit, bool damage) {
  out += "<section>";
  // A missing snapshot and one without rows look the same on the page: the title and a short
  // notice. The early return also guards `rows.front()` further down.
  if (!snap || snap->rows.empty()) {
    fmt::format_to(std::back_inserter(out), "<h2>{}</h2><p class=\"dim\">{}</p></section>",
                   e(t(title_key)), e(t("rp_none")));
    return;
  }
  fmt::format_to(std::back_inserter(out), "<h2>{}<small>{} · {} {}</small></h2>", e(t(title_key)),
                 e(fmt_num(static_cast<double>(snap->total))), e(fmt_num(snap->dps)), unit);
  out += "<div class=\"scroll\"><div class=\"grid head\"><span>#</span>";
  fmt::format_to(std::back_inserter(out),
                 "<span>{}</span><span>{}</span><span>{}</span><span>%</span>", e(t("c_player")),
                 unit, e(t("rp_total")));
  // The CSS grid has seven fixed columns, so the healing and damage taken tables still write two
  // empty cells. Leaving them out in just the head or just the rows would make the two differ in
  // structure.
  if (damage)
    fmt::format_to(std::back_inserter(out), "<span>{}</span><span>{}</span>", e(t("col_crit")),
                   e(t("rp_back")));
  else
    out += "<span></span><span></span>";
  out += "</div>";
  // The bars are relative to the first row: with 400 in front, a row of 100 gets a width of 25.0%.
  // They stay within 100% only if the snapshot puts its largest row first. A first row of 0 is
  // replaced by 1 to avoid dividing by zero.
  const double first = snap->rows.front().damage == 0 ? 1.0 : double(snap->rows.front().damage);
  int rank = 0;
  for (const SnapshotRow& r : snap->rows) {
    ++rank;
    const std::string colour(class_colour(r.cls));
    // The own row gets the `me` outline and starts unfolded; the others start closed.
    fmt::format_to(std::back_inserter(out), "<details class=\"row{}\"{}>", r.me ? " me" : "",
                   r.me ? " open" : "");
    // The bar colour is the class colour with `33` appended, which CSS reads as an alpha of 0x33 /
    // 0xff, or 20%. This works only while `class_colour` returns the six-digit #rrggbb form.
    fmt::format_to(std::back_inserter(out),
                   "<summary class=\"grid\"><div class=\"bar\" style=\"width:{}%;background:{}33\">"
                   "</div><span class=\"rank\">{}</span><span>{}<span class=\"cls\" "
                   "style=\"color:{}\">{}</span></span><span><b>{}</b></span><span>{}</span>"
                   "<span>{}</span>",
                   one_decimal(double(r.damage) / first * 100), colour, rank, e(r.name), colour,
                   e(class_name(r.cls)), e(fmt_num(r.dps)), e(fmt_num(double(r.damage))),
                   e(pct(r.share, 1)));
    if (damage)
      fmt::format_to(std::back_inserter(out), "<span>{}</span><span>{}</span>", e(pct(r.crit, 0)),
                     e(pct(r.back, 0)));
    else
      out += "<span></span><span></span>";
    out += "</summary><div class=\"skills\"><table><tr>";
    fmt::format_to(std::back_inserter(out),
                   "<th>{}</th><th>{}</th><th>{}</th><th>%</th><th>{}</th><th>{}</th><th>{}</th>"
                   "</tr>",
                   e(t("rp_skill")), e(t("rp_total")), unit, e(t("rp_hits")), e(t("col_crit")),
                   e(t("rp_max")));
    for (const SkillRow& s : r.skills)
      fmt::format_to(std::back_inserter(out),
                     "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
                     "<td>{}</td></tr>",
                     e(s.name), e(fmt_num(double(s.damage))), e(fmt_num(s.dps)), e(pct(s.share, 1)),
                     s.hits, e(pct(s.crit, 0)), e(fmt_num(double(s.max))));
    out += "</table></div></details>";
  }
  out += "</div></section>";
}

// Draws the frame, the labels and the legend around the points that `chart_data` has already
// placed. Without any series it appends nothing, not even a heading.
void chart(std::string& out, const ReportData& d) {
  const ChartData c = chart_data(d.timeline);
  if (c.series.empty()) return;
  const size_t n = c.n;
  const double peak = c.peak;
  fmt::format_to(std::back_inserter(out), "<section><h2>{}<small>{}</small></h2>", e(t("rp_chart")),
                 e(t("rp_chart_sub", {{"n", std::to_string(SMOOTH)}})));
  fmt::format_to(std::back_inserter(out), "<svg viewBox=\"0 0 {} {}\">", CHART_W, CHART_H);
  const double inner = CHART_H - 2 * MARGIN;
  for (double f : {0.25, 0.5, 0.75, 1.0}) {
    // Maps a share of the peak to a height, with y growing downwards: 0.25 gives 226 - 48 = 178
    // and 1.0 gives 34, the top of the plot. This is the same formula `chart_data` uses for the
    // points, which is why the grid lines can be read as values.
    const double y = std::nearbyint(CHART_H - MARGIN - f * inner);
    fmt::format_to(std::back_inserter(out),
                   "<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#ffffff14\"></line>"
                   "<text x=\"2\" y=\"{}\">{}</text>",
                   MARGIN, y, CHART_W - MARGIN, y, y + 4, e(fmt_num(peak * f)));
  }
  // Seconds between two time labels, in whole tens and at least 10. The integer divisions do the
  // rounding: n = 300 gives 37, then 3, then 30, while n = 60 gives 7, then 0, and falls back to
  // 10. A result of 0 would keep the loop below from ever ending.
  const size_t k = std::max<size_t>(10, n / 8 / 10 * 10);
  // Has to equal `step` in `chart_data`, or the labels drift away from the curves. Treating n as
  // at least 2 avoids a division by zero for a fight of one second.
  const double step = (CHART_W - 2 * MARGIN) / double(std::max<size_t>(n, 2) - 1);
  for (size_t s = 0; s < n; s += k)
    fmt::format_to(std::back_inserter(out), "<text x=\"{}\" y=\"248\">{}s</text>",
                   one_decimal(MARGIN + double(s) * step), s);
  for (const ChartSeries& line : c.series) {
    out += "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"";
    out += line.color;
    out += "\" points=\"";
    for (size_t i = 0; i < line.points.size(); ++i) {
      if (i) out.push_back(' ');
      fmt::format_to(std::back_inserter(out), "{:.1f},{:.1f}", line.points[i].first,
                     line.points[i].second);
    }
    out += "\"></polyline>";
  }
  out += "</svg><div class=\"legend\">";
  // The legend follows the order of the series, so it starts with the largest total and reuses the
  // colours of the lines.
  for (const ChartSeries& line : c.series)
    fmt::format_to(std::back_inserter(out), "<span><i style=\"background:{}\"></i>{}</span>",
                   line.color, e(name_for(d, line.entity)));
  out += "</div></section>";
}

// Appends the own character's section: four tiles, then the cooldown table in one column and buff
// uptime and skill counts in the other. `build` calls it only when `mine` is set.
void analysis(std::string& out, const FightReport& r) {
  fmt::format_to(std::back_inserter(out), "<section><h2>{}</h2><div class=\"tiles\">",
                 e(t("rp_mine")));
  // Escapes both the label and the value, so callers pass plain text.
  auto tile = [&](std::string_view key, const std::string& value) {
    fmt::format_to(std::back_inserter(out),
                   "<div class=\"tile\"><div class=\"label\">{}</div><div class=\"value\">{}</div>"
                   "</div>",
                   e(t(key)), e(value));
  };
  tile("fr_active", pct(r.active, 0));
  tile("fr_idle", fmt_time(r.idle));
  tile("fr_gap", one_decimal(r.longest_gap) + "s");
  tile("fr_cpm", fmt::format("{:.0f}", std::nearbyint(r.cpm)));
  out += "</div><div class=\"cols\"><div>";
  fmt::format_to(std::back_inserter(out),
                 "<h3>{}</h3><table><tr><th>{}</th><th>{}</th><th>{}</th><th>{}</th><th>{}</th>"
                 "<th>{}</th></tr>",
                 e(t("cd_title")), e(t("rp_skill")), e(t("cd_cd")), e(t("cd_uses")),
                 e(t("cd_ready")), e(t("cd_missed")), e(t("cd_eff")));
  // Only the cooldown table gets a notice when it is empty; the uptime and skill tables just stay
  // without rows. The colspan has to match the six columns of the head above.
  if (r.cooldowns.empty())
    fmt::format_to(std::back_inserter(out), "<tr><td colspan=\"6\" class=\"dim\">{}</td></tr>",
                   e(t("rp_none")));
  for (const CooldownRow& c : r.cooldowns)
    fmt::format_to(std::back_inserter(out),
                   "<tr><td>{}</td><td>{}s</td><td>{}</td><td>{}s</td><td class=\"{}\">{}</td>"
                   "<td>{}</td></tr>",
                   e(c.name), one_decimal(c.cd), c.uses, one_decimal(c.ready_idle),
                   c.missed > 0 ? "bad" : "good", c.missed, e(pct(c.eff, 0)));
  fmt::format_to(std::back_inserter(out), "</table></div><div><h3>{}</h3><table>",
                 e(t("fr_uptime")));
  for (const BuffUptime& u : r.uptime)
    fmt::format_to(std::back_inserter(out), "<tr><td>{}</td><td>{}</td></tr>", e(u.name),
                   e(pct(u.pct, 0)));
  fmt::format_to(std::back_inserter(out), "</table><h3>{}</h3><table>", e(t("fr_skills")));
  for (const SkillCount& s : r.skills)
    fmt::format_to(std::back_inserter(out), "<tr><td>{}</td><td>{}</td></tr>", e(s.name), s.count);
  out += "</table></div></div></section>";
}

// Appends one table per death, in the order of the list. It writes the section heading even for an
// empty list, so `build` checks for that before the call.
void deaths(std::string& out, const std::vector<DeathReport>& list) {
  fmt::format_to(std::back_inserter(out), "<section><h2>{}</h2>", e(t("rp_deaths")));
  for (const DeathReport& d : list) {
    fmt::format_to(std::back_inserter(out), "<h3>{} — {}</h3><table>", e(d.name),
                   e(t("dw_killer", {{"who", d.killer.value_or("?")}})));
    // Keeps the last ten rows of each death. With 14 rows the loop starts at index 4; with ten or
    // fewer it starts at 0, and the check keeps the unsigned subtraction from wrapping around.
    const size_t from = d.rows.size() > 10 ? d.rows.size() - 10 : 0;
    for (size_t i = from; i < d.rows.size(); ++i) {
      const DeathRow& r = d.rows[i];
      // The `+` in the format gives the time a sign in both directions, so moments before and
      // after zero can be told apart.
      fmt::format_to(std::back_inserter(out),
                     "<tr><td>{:+.1f}s</td><td>{}</td><td>{}</td><td>{}{}</td></tr>", r.t, e(r.who),
                     e(r.skill), e(fmt_num(double(r.amount))), r.crit ? " ✦" : "");
    }
    out += "</table>";
  }
  out += "</section>";
}

// Builds the JSON that the page carries in its `data` script element. The rows come from the DPS
// snapshot alone; without it the duration is 0 and `rows` is an empty array.
std::string data_block(const ReportData& d) {
  Json j;
  j["target"] = d.target;
  j["start"] = d.start;
  j["duration"] = d.dps ? d.dps->duration : 0.0;
  Json rows = Json::array();
  if (d.dps)
    for (const SnapshotRow& r : d.dps->rows)
      rows.push_back(Json{{"name", r.name},
                          {"cls", class_key(r.cls)},
                          {"damage", r.damage},
                          {"dps", r.dps},
                          {"heal", r.heal},
                          {"taken", r.taken}});
  j["rows"] = std::move(rows);
  // The `replace` handler swaps invalid UTF-8 for the replacement character. With the default
  // handler, one damaged player name would throw and stop the whole page.
  std::string text = j.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A browser ends a script element at the first `</script`, even inside a JSON string, so a
    // name holding that text would cut the data short. `<\/` avoids it, and a JSON parser reads
    // `\/` back as a plain slash. The extra `++i` skips the slash already written.
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A file that cannot be opened gives an empty string rather than an error; `read_stored` then
// fails to parse it and returns no records.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Limits an unexpected answer, such as a whole HTML error page, to a length that fits an error
// message.
std::string short_error(const std::string& body) { return first_chars(body, 120); }

}  // namespace

std::string share_url() { return service_url(SERVICE_REPORTS); }

// Copies what the page needs, so that `build` and the upload can run later without touching the
// meter. `now` is only passed on to the own analysis.
ReportData gather(const Meter& meter, const Analysis& analysis, const Fight& fight, double now) {
  ReportData d;
  double first, last;
  {
    auto guard = meter.lock();
    d.target = meter.target_name(fight.main_target()).first;
    d.start = fight.start;
    // Copied while the lock is held, because the death filter below runs after its release.
    first = fight.start;
    last = fight.last;
    d.dps = meter.snapshot(&fight, Metric::DPS);
    d.hps = meter.snapshot(&fight, Metric::HPS);
    d.dtps = meter.snapshot(&fight, Metric::DTPS);
    d.timeline = meter.timeline(fight);
  }
  if (meter.me()) d.mine = analysis.fight_report(fight, now);
  for (DeathReport& r : analysis.deaths())
    if (r.at >= first - 1.0 && r.at <= last + 2.0) d.deaths.push_back(std::move(r));
  return d;
}

// Works in two passes: the first smooths every series and finds the common peak, the second scales
// the chosen series to it. The scaling cannot happen in the first pass because the peak is not
// known until all series have been read.
ChartData chart_data(const std::map<int64_t, std::vector<int64_t>>& timeline) {
  ChartData c;
  c.peak = 0;
  std::vector<std::pair<int64_t, int64_t>> totals;  // (entity, total)
  std::map<int64_t, std::vector<double>> smooth;
  for (const auto& [id, line] : timeline) {
    totals.emplace_back(id, std::accumulate(line.begin(), line.end(), int64_t{0}));
    c.n = std::max(c.n, line.size());
    std::vector<double>& s = smooth[id];
    s.resize(line.size());
    double sum = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      // Keeps a running sum of the last SMOOTH seconds instead of adding them up again for each
      // point. For 10, 10, 10, 10, 10, 20 the sixth sum is 70 - 10 = 60, giving 12. The divisor is
      // always 5, so a curve climbs over its first seconds: here 2, 4, 6, 8, 10.
      sum += double(line[i]);
      if (i >= SMOOTH) sum -= double(line[i - SMOOTH]);
      s[i] = sum / SMOOTH;
      c.peak = std::max(c.peak, s[i]);
    }
  }
  // With no damage at all the peak would be 0 and the scaling below would divide by it.
  if (c.peak <= 0) c.peak = 1;
  // Equal totals keep the order of the map, lowest entity id first, so colours do not change
  // between two builds of the same data.
  std::stable_sort(totals.begin(), totals.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Each series needs its own colour, so the palette size sets the limit. The peak was taken over
  // all series before this cut and can therefore come from one that is not drawn.
  if (totals.size() > COLORS.size()) totals.resize(COLORS.size());
  const double step = (CHART_W - 2 * MARGIN) / double(std::max<size_t>(c.n, 2) - 1);
  const double inner = CHART_H - 2 * MARGIN;
  for (size_t k = 0; k < totals.size(); ++k) {
    ChartSeries line;
    line.entity = totals[k].first;
    line.color = COLORS[k];
    const std::vector<double>& s = smooth[line.entity];
    for (size_t i = 0; i < s.size(); ++i)
      line.points.emplace_back(MARGIN + double(i) * step, CHART_H - MARGIN - s[i] / c.peak * inner);
    c.series.push_back(std::move(line));
  }
  return c;
}

std::string build(const ReportData& d) {
  std::string out;
  out.reserve(64 * 1024);
  const std::string date = local_time(d.start, "%d.%m.%Y %H:%M");
  const FightSnapshot* dps = d.dps ? &*d.dps : nullptr;
  // A kill outranks a boss fight, and a report without a DPS snapshot gets the plain fight badge.
  const char* badge = dps && dps->killed ? "c_badge_killed"
                      : dps && dps->boss ? "c_badge_boss"
                                         : "c_badge_fight";
  // STYLE goes in as an argument and not as part of the format string, so fmt does not read its
  // braces as placeholders.
  fmt::format_to(std::back_inserter(out),
                 "<!DOCTYPE html><html lang=\"{}\"><head><meta charset=\"utf-8\"><meta "
                 "name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>{} · "
                 "{}</title><style>{}</style></head><body><main>",
                 lang(), e(d.target), e(date), STYLE);
  fmt::format_to(std::back_inserter(out),
                 "<span class=\"badge\">{}</span><h1>{}</h1><div class=\"meta\">{} · {} {}</div>",
                 e(t(badge)), e(d.target), e(date), e(t("rp_duration")),
                 e(fmt_time(dps ? dps->duration : 0)));
  chart(out, d);
  table(out, d.dps, "tab_dps", "DPS", true);
  table(out, d.hps, "tab_hps", "HPS", false);
  table(out, d.dtps, "tab_dtps", "DTPS", false);
  if (d.mine) analysis(out, *d.mine);
  if (!d.deaths.empty()) deaths(out, d.deaths);
  // The type `application/json` makes the browser keep the element as data and not run it.
  out += "<footer>AION 2 · Vantrel</footer></main><script type=\"application/json\" id=\"data\">";
  out += data_block(d);
  out += "</script></body></html>\n";
  return out;
}

// `path` is filled in only on success; each failure returns early with `error` set, which is what
// `ok()` tests.
Written export_page(const ReportData& data, const std::filesystem::path& out_dir, bool open_it) {
  Written w;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(out_dir, ec).lexically_normal();
  if (ec) {
    w.error = ec.message();
    return w;
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    w.error = ec.message();
    return w;
  }
  const std::string page = build(data);
  std::filesystem::path path = dir / output_file_name(data.start, data.target, ".html");
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
      w.error = std::error_code(errno, std::generic_category()).message();
      return w;
    }
    f.write(page.data(), static_cast<std::streamsize>(page.size()));
    // The write may still sit in the stream's buffer, so a full disk can show up only at the
    // flush. Checking after it keeps a truncated page from being reported as written. The closing
    // brace of this block closes the file before anything else opens it.
    f.flush();
    if (!f) {
      w.error = std::error_code(errno ? errno : EIO, std::generic_category()).message();
      return w;
    }
  }
  w.path = path;
  if (open_it) open_with_default(path.string());
  return w;
}

namespace {

// A record with its delete link as the file holds it.
struct StoredShare {
  ShareRecord record;
  // Kept beside the opened link so that `share` can write a protected link back exactly as it was.
  // A link that does not open at the moment reads as "" in `record`, and rewriting from there
  // would lose it.
  std::string stored;
};

std::vector<StoredShare> read_stored(const std::filesystem::path& data_dir,
                                     CredentialProtector& protector) {
  std::vector<StoredShare> out;
  // Parsing without exceptions turns a missing or damaged file into a discarded value, which is
  // not an array and so ends as an empty list.
  Json doc = Json::parse(read_file(data_dir / SHARES_FILE), nullptr, false);
  if (!doc.is_array()) return out;
  for (const Json& j : doc) {
    if (!j.is_object()) continue;
    // A missing key or a value of another type reads as "", so one odd field does not cost the
    // whole record.
    auto text = [&](const char* key) {
      auto it = j.find(key);
      return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    StoredShare s;
    s.record.url = text("url");
    s.record.title = text("title");
    s.stored = text("delete_url");
    s.record.delete_url =
        protector.is_protected(s.stored) ? protector.unprotect(s.stored).value_or("") : s.stored;
    // Accepts a time stored as a floating-point number too and drops its fraction.
    if (auto it = j.find("at"); it != j.end() && it->is_number())
      s.record.at =
          it->is_number_integer() ? it->get<int64_t>() : static_cast<int64_t>(it->get<double>());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::vector<ShareRecord> read_shares(const std::filesystem::path& data_dir,
                                     CredentialProtector& protector) {
  std::vector<ShareRecord> out;
  for (StoredShare& s : read_stored(data_dir, protector)) out.push_back(std::move(s.record));
  return out;
}

Shared share(const ReportData& data, const std::filesystem::path& report_dir,
             const std::filesystem::path& data_dir, CredentialProtector& protector, double now,
             const std::string& url) {
  Shared s;
  // The upload sends the file from disk, so the page has to be written first. It stays in
  // `report_dir` even if the upload fails.
  Written w = export_page(data, report_dir, false);
  if (!w.ok()) {
    s.error = w.error;
    return s;
  }
  std::optional<MultipartFile> file = multipart_file("file", w.path);
  if (!file) {
    s.error = "dosya okunamadı";
    return s;
  }
  const std::string title = data.target + " · " + local_time(data.start, "%d.%m.%Y %H:%M");
  HttpResponse r = service_post_form(url, {{"title", title}, {"product", "vantrel"}}, {*file});
  Json answer = Json::parse(r.body, nullptr, false);
  if (!answer.is_object()) answer = Json::object();
  // Null counts as absent, and a value that is not a string comes back as its JSON text. An error
  // detail sent as a list or an object can thus still be shown.
  auto member = [&](const char* key) -> std::optional<std::string> {
    auto it = answer.find(key);
    if (it == answer.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return it->dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  std::optional<std::string> link = member("url");
  // A 200 without a usable link is a failure as well. The message is the answer's `detail` if
  // there is one, else the start of the body, else the bare status such as "HTTP 502".
  if (r.status != 200 || !link || link->empty()) {
    if (auto detail = member("detail"); detail && !detail->empty())
      s.error = *detail;
    else if (!r.body.empty())
      s.error = short_error(r.body);
    else
      s.error = "HTTP " + std::to_string(r.status);
    return s;
  }

  // Older records stay as stored, except a plain delete link, which is protected now.
  std::vector<StoredShare> records = read_stored(data_dir, protector);
  StoredShare added;
  added.record.url = *link;
  added.record.delete_url = member("delete_url").value_or("");
  added.record.title = data.target;
  added.record.at = static_cast<int64_t>(std::floor(now));
  records.push_back(std::move(added));
  // New records are appended, so the oldest stand in front and are dropped first: with 201
  // records, one goes.
  if (records.size() > MAX_SHARES) records.erase(records.begin(), records.end() - MAX_SHARES);
  Json doc = Json::array();
  for (const StoredShare& r2 : records) {
    std::string stored = r2.stored;
    // A link that cannot be protected is left out rather than kept in the clear.
    if (!protector.is_protected(stored))
      stored = r2.record.delete_url.empty() ? std::string()
                                            : protector.protect(r2.record.delete_url).value_or("");
    doc.push_back(Json{{"url", r2.record.url},
                       {"delete_url", stored},
                       {"title", r2.record.title},
                       {"at", r2.record.at}});
  }
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  // The complete list is written anew, not only the added record. The `replace` handler matters
  // here because the page is already public: an exception over a damaged title would lose its
  // link.
  replace_file(data_dir / SHARES_FILE, doc.dump(1, ' ', false, Json::error_handler_t::replace));
  s.url = *link;
  return s;
}

}  // namespace vantrel::report_page
