/*
 * Draws a summary card of a play session as HTML and has it turned into a PNG. `render` prepares
 * the folder, `build_html` produces the page together with its pixel height, and
 * `cards::screenshot` takes both. The height is calculated from the content before anything is
 * laid out, so the constants, STYLE and the conditions for optional sections have to agree.
 * Content beyond the height is cut off, since the page hides its overflow.
 */
#include "outputs/session_card.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "outputs/html.hpp"
#include "shell/i18n.hpp"

namespace vantrel::session_card {

namespace {

// Pixel heights that follow from STYLE. A run row is 8 + 18 + 8 for padding and text plus a margin
// of 6, which makes 40. The kills take about 44 for their label and at most 66 for the chips,
// together 110. A change to those rules needs a change here.
constexpr int RUNS_HEAD = 60, RUN_ROW = 40, KILLED = 110;

// Everything that could grow is held to a fixed size: long names end in an ellipsis on one line,
// and the chips stop at 66 px, which is two lines of 17 + 10 + 6 = 33. Without these limits the
// calculated height would no longer fit.
constexpr std::string_view STYLE = R"~(*{box-sizing:border-box}
html,body{margin:0;width:960px;overflow:hidden}
body{font-family:"Segoe UI",system-ui,sans-serif;color:#ecebe6;background:radial-gradient(1100px 380px at 90% -20%,#3a2c12,transparent 60%),radial-gradient(900px 500px at -10% 130%,#14233d,transparent 55%),#101218}
.card{position:relative;height:100%;padding:34px 40px}
.badge{display:inline-block;font-size:12px;font-weight:700;letter-spacing:.18em;color:#101218;background:#e3b341;border-radius:4px;padding:4px 10px;margin-bottom:12px;line-height:1.2}
h1{font-size:36px;font-weight:700;line-height:1.1;margin:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.meta{font-size:15px;color:#9a9ca6;margin-top:6px;line-height:1.2}
.tiles{display:grid;grid-template-columns:repeat(4,minmax(0,1fr));gap:12px;margin-top:24px}
.tile{background:#ffffff08;border-radius:10px;padding:14px 16px}
.tile .l{font-size:12px;text-transform:uppercase;color:#8d909b;letter-spacing:.1em;line-height:1.3}
.tile .v{font-size:26px;font-variant-numeric:tabular-nums;line-height:1.2;margin-top:4px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.best{margin-top:18px;color:#c9cbd2;font-size:15px;line-height:1.2}
.best b{color:#e3b341}
.label{font-size:13px;color:#9a9ca6;margin:20px 0 8px;line-height:1.2}
.run{display:grid;grid-template-columns:minmax(0,1fr) 120px 50px;padding:8px 14px;background:#ffffff06;border-radius:8px;margin-bottom:6px;line-height:18px;font-size:15px}
.run span{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.run .time{text-align:right;font-variant-numeric:tabular-nums}
.run .pb{text-align:right;font-weight:700;color:#5ad17a}
.chips{display:flex;flex-wrap:wrap;max-height:66px;overflow:hidden}
.chip{background:#ffffff0c;border-radius:20px;padding:5px 12px;margin:0 6px 6px 0;font-size:13px;line-height:17px;white-space:nowrap}
footer{position:absolute;left:40px;right:40px;bottom:14px;display:flex;justify-content:space-between;font-size:12px;color:#5f626c})~";

std::string e(std::string_view s) { return html_escape(s); }

// Boss names with their kill counts, most kills first, ties in order of first kill.
std::vector<std::pair<std::string, int>> kill_counts(const std::vector<std::string>& killed) {
  // A vector with a linear search keeps the names in order of first kill, which a map would lose.
  // The kills A, B, B, A, C give A 2, B 2, C 1, and the stable sort leaves A ahead of B.
  std::vector<std::pair<std::string, int>> out;
  for (const std::string& name : killed) {
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
    if (it == out.end())
      out.emplace_back(name, 1);
    else
      ++it->second;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace

// Adds the optional sections under the same conditions that `build_html` uses to write them. Three
// runs and at least one kill give BASE_HEIGHT + 60 + 3 * 40 + 110. The line for the best fight
// adds nothing, so BASE_HEIGHT has to leave room for it.
int card_height(const SessionView& v) {
  int h = BASE_HEIGHT;
  if (!v.runs.empty())
    h += RUNS_HEAD + RUN_ROW * static_cast<int>(std::min(RUN_ROWS, v.runs.size()));
  if (!v.killed.empty()) h += KILLED;
  return h;
}

cards::Page build_html(const SessionView& v, const std::string& char_name) {
  cards::Page p;
  p.height = card_height(v);
  std::string& out = p.html;
  const std::string date = local_time(v.start, "%d.%m.%Y");
  // The height goes into the page and is also returned in `p.height` for the screenshot, so the
  // two cannot differ. The doubled braces around it are fmt's escape for single ones; STYLE needs
  // none, being an argument.
  fmt::format_to(std::back_inserter(out),
                 "<!DOCTYPE html><html lang=\"{}\"><head><meta charset=\"utf-8\"><style>{}"
                 "html,body{{height:{}px}}</style></head><body><div class=\"card\">",
                 lang(), STYLE, p.height);
  fmt::format_to(
      std::back_inserter(out),
      "<span class=\"badge\">{}</span><h1>{}</h1><div class=\"meta\">{}</div>", e(t("ss_badge")),
      e(char_name),
      e(t("ss_meta",
          {{"d", date}, {"b", std::to_string(v.bosses)}, {"r", std::to_string(v.records)}})));
  // Eight tiles fill two rows of the four-column grid. A ninth would open a third row that
  // `card_height` does not count.
  const std::pair<const char*, std::string> tiles[] = {
      {"ss_time", fmt_time(v.elapsed)},
      {"ss_active", fmt_time(v.active)},
      {"ss_fights", std::to_string(v.fights)},
      {"ss_kills", std::to_string(v.kills)},
      {"ss_damage", fmt_num(static_cast<double>(v.damage))},
      {"ss_avg_dps", fmt_num(v.avg_dps)},
      {"ss_heal", fmt_num(static_cast<double>(v.heal))},
      {"ss_deaths", std::to_string(v.deaths)},
  };
  out += "<div class=\"tiles\">";
  for (const auto& [key, value] : tiles)
    fmt::format_to(std::back_inserter(out),
                   "<div class=\"tile\"><div class=\"l\">{}</div><div class=\"v\">{}</div></div>",
                   e(t(key)), e(value));
  out += "</div>";
  if (v.best)
    fmt::format_to(std::back_inserter(out), "<div class=\"best\">{}: <b>{} DPS</b> · {}</div>",
                   e(t("ss_best")), e(fmt_num(v.best->dps)), e(v.best->boss));
  if (!v.runs.empty()) {
    fmt::format_to(std::back_inserter(out), "<div class=\"label\">{}</div>", e(t("ss_runs")));
    // Shows the last RUN_ROWS runs of the list, the same number `card_height` reserves space for.
    // The comparison comes first because the subtraction is unsigned and would wrap around for a
    // short list.
    const size_t from = v.runs.size() > RUN_ROWS ? v.runs.size() - RUN_ROWS : 0;
    for (size_t i = from; i < v.runs.size(); ++i) {
      const DungeonRun& r = v.runs[i];
      fmt::format_to(std::back_inserter(out),
                     "<div class=\"run\"><span>{}</span><span class=\"time\">{}</span>"
                     "<span class=\"pb\">{}</span></div>",
                     e(r.name), e(fmt_time(r.time)), r.pb ? "PB" : "");
    }
  }
  if (!v.killed.empty()) {
    fmt::format_to(std::back_inserter(out), "<div class=\"label\">{}</div><div class=\"chips\">",
                   e(t("ss_killed")));
    const auto counts = kill_counts(v.killed);
    // The limit applies after sorting, so the bosses with the fewest kills are the ones left out.
    // Chips that need more than two lines are hidden by STYLE even below this limit.
    for (size_t i = 0; i < counts.size() && i < CHIPS; ++i) {
      std::string chip = counts[i].first;
      // A single kill shows only the name; three kills add " ×3".
      if (counts[i].second > 1) chip += " ×" + std::to_string(counts[i].second);
      fmt::format_to(std::back_inserter(out), "<span class=\"chip\">{}</span>", e(chip));
    }
    out += "</div>";
  }
  fmt::format_to(std::back_inserter(out),
                 "<footer><span>AION 2 · {}</span><span>Vantrel</span></footer></div></body>"
                 "</html>\n",
                 e(date));
  return p;
}

// The file name comes from `now`, not from the session's start, so repeated cards of one session
// get separate files unless they fall within the same second.
cards::Made render(const SessionView& v, const std::string& char_name,
                   const std::filesystem::path& out_dir, double now, bool to_clipboard,
                   const cards::BrowserEnv& env) {
  cards::Made m;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(out_dir, ec).lexically_normal();
  // Runs only if the path could be resolved, so the one check below covers both steps and reports
  // the first error.
  if (!ec) std::filesystem::create_directories(dir, ec);
  if (ec) {
    m.error = ec.message();
    return m;
  }
  cards::Page page = build_html(v, char_name);
  // STYLE fixes the page at 960 px wide, and `cards::W` has to agree with that. The outcome of the
  // screenshot, including any error, goes to the caller unchanged.
  return cards::screenshot(page.html, page.height,
                           dir / (local_time(now, "%Y%m%d_%H%M%S") + "_oturum.png"), to_clipboard,
                           cards::W, env);
}

}  // namespace vantrel::session_card
