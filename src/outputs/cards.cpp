/*
 * Turns a fight snapshot into an HTML page and has a headless browser photograph it as a PNG.
 * render checks that there is a browser and data, prepares the output folder, and passes the page
 * from build_html to screenshot. The page height is computed once and used for both the style
 * sheet and the browser window, so the layout constants and the styles have to agree. screenshot
 * works in a temporary folder, copies the finished picture out and removes the folder before
 * reporting the result. Failures come back as text in `Made`, with clipboard trouble kept apart
 * from a failed card.
 */
#include "outputs/cards.hpp"

#include <fmt/format.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include "outputs/html.hpp"
#include "platform/files.hpp"
#include "shell/i18n.hpp"

namespace vantrel::cards {

namespace {

// Pixel heights that mirror STYLE and must change with it. SKILLS is the block's 22 margin plus
// 158 height; a row's 50 is 44 plus a 6 margin; the padding, top block and table head take 34 +
// 150 + 28 + 22 = 234 of the 240 in TOP.
constexpr int TOP = 240, SKILLS = 180, FOOT = 40;

// Inserted as an argument, not used as a format string, so its braces stay single. Overflow is
// hidden on the page, so content taller than the computed height is cut off rather than scrolled.
constexpr std::string_view STYLE = R"~(*{box-sizing:border-box}
html,body{margin:0;width:960px;overflow:hidden}
body{font-family:"Segoe UI",system-ui,sans-serif;color:#ecebe6;background:radial-gradient(1200px 400px at 85% -10%,#3a2c12,transparent 60%),radial-gradient(900px 500px at -10% 120%,#14233d,transparent 55%),#101218}
.card{position:relative;height:100%;padding:34px 40px 0}
.top{display:flex;justify-content:space-between;align-items:flex-start;height:150px}
.badge{display:inline-block;font-size:12px;font-weight:700;letter-spacing:.18em;color:#101218;background:#e3b341;border-radius:4px;padding:4px 10px;margin-bottom:12px}
h1{font-size:38px;font-weight:700;line-height:1.1;max-width:560px;margin:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.meta{font-size:15px;color:#9a9ca6;margin-top:10px}
.right{text-align:right}
.big{font-size:52px;font-weight:700;color:#e3b341;font-variant-numeric:tabular-nums;line-height:1}
.who{font-size:14px;color:#9a9ca6;letter-spacing:.14em;margin-top:6px}
.rec{font-size:15px;font-weight:700;color:#5ad17a;margin-top:10px}
.rec.standing{color:#9a9ca6;font-weight:600}
.grid{display:grid;grid-template-columns:40px minmax(0,1fr) 120px 120px 80px 70px;gap:8px;align-items:center}
.head{margin-top:28px;height:22px;font-size:12px;text-transform:uppercase;color:#7d808b;letter-spacing:.12em;padding:0 14px}
.head span:nth-child(n+3),.row span.num{text-align:right}
.row{position:relative;height:44px;margin-bottom:6px;padding:0 14px;border-radius:8px;background:#ffffff08;overflow:hidden}
.row.me{outline:1.5px solid #e3b341;outline-offset:-1.5px}
.bar{position:absolute;left:0;top:0;bottom:0;border-radius:8px}
.row span{position:relative;white-space:nowrap}
.rank{color:#7d808b;font-weight:700}
.name{font-size:17px;font-weight:700;overflow:hidden;text-overflow:ellipsis}
.cls{font-size:12px;font-weight:600;margin-left:8px}
.num{font-size:16px;font-variant-numeric:tabular-nums}
.dps{font-weight:700;color:#fff}
.soft{color:#b5b7c0}
.skills{margin-top:22px;height:158px;padding:18px 20px;border-radius:10px;background:#ffffff06}
.skills .label{font-size:13px;color:#9a9ca6;margin-bottom:12px}
.sgrid{display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:12px 22px}
.sname{font-size:14px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.samt{font-size:20px;font-weight:700}
.note{font-size:12px;color:#8d909b;margin-left:8px;font-weight:400}
footer{position:absolute;left:40px;right:40px;bottom:16px;display:flex;justify-content:space-between;font-size:12px;color:#5f626c})~";

// Applied once to the finished text, after t() has filled in names. Escaping a name before that as
// well would show entities on the card.
std::string e(std::string_view s) { return html_escape(s); }

// The player's own row when there is one, else the first row, and null without rows. card_height
// and build_html must both choose through this, or the space reserved for skills would not match
// the page. The pointer must not outlive the snapshot.
const SnapshotRow* featured(const FightSnapshot& s) {
  if (const SnapshotRow* mine = s.mine()) return mine;
  return s.rows.empty() ? nullptr : &s.rows.front();
}

// Changes only the bytes A to Z, so multi-byte UTF-8 letters pass through intact and keep their
// case.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

int card_height(const FightSnapshot& snap) {
  // Twelve rows count as eight, which with a skills block gives 240 + 400 + 180 + 40 = 860.
  const int n = std::min<int>(static_cast<int>(snap.rows.size()), MAX_ROWS);
  const SnapshotRow* f = featured(snap);
  return TOP + n * ROW + (f && !f->skills.empty() ? SKILLS : 0) + FOOT;
}

Page build_html(const FightSnapshot& snap, const std::optional<CardRecord>& record) {
  Page p;
  p.height = card_height(snap);
  const SnapshotRow* f = featured(snap);
  std::string& out = p.html;
  out.reserve(16 * 1024);
  // Doubled braces print as single ones. The height rule follows STYLE because the card's own
  // height of 100% needs a fixed height on html and body.
  fmt::format_to(std::back_inserter(out),
                 "<!DOCTYPE html><html lang=\"{}\"><head><meta charset=\"utf-8\"><style>{}"
                 "html,body{{height:{}px}}</style></head><body><div class=\"card\">",
                 lang(), STYLE, p.height);
  // A kill takes precedence over the boss badge, so a killed boss shows only the first.
  const char* badge = snap.killed ? "c_badge_killed" : snap.boss ? "c_badge_boss" : "c_badge_fight";
  fmt::format_to(
      std::back_inserter(out),
      "<div class=\"top\"><div class=\"left\"><span class=\"badge\">{}</span><h1>{}</h1>"
      "<div class=\"meta\">{}</div></div><div class=\"right\"><div class=\"big\">{}</div>",
      e(t(badge)), e(snap.target),
      e(t("c_meta", {{"d", fmt_time(snap.duration)},
                     {"t", fmt_num(double(snap.total))},
                     {"p", fmt_num(snap.dps)}})),
      f ? e(fmt_num(f->dps)) : std::string("-"));
  if (f) fmt::format_to(std::back_inserter(out), "<div class=\"who\">{} · DPS</div>", e(f->name));
  if (record && record->is_new) {
    std::string line = t("c_new_record");
    if (record->prev) line += " (" + t("c_prev", {{"v", fmt_num(*record->prev)}}) + ")";
    fmt::format_to(std::back_inserter(out), "<div class=\"rec\">{}</div>", e(line));
  } else if (record) {
    fmt::format_to(std::back_inserter(out), "<div class=\"rec standing\">{}</div>",
                   e(t("c_record", {{"v", fmt_num(record->best)}})));
  }
  // Closes the right column and the top block, left open above so that the name and record lines
  // could go inside them.
  out += "</div></div>";
  fmt::format_to(std::back_inserter(out),
                 "<div class=\"grid head\"><span>#</span><span>{}</span><span>DPS</span>"
                 "<span>{}</span><span>{}</span><span>{}</span></div>",
                 e(t("c_player")), e(t("col_damage")), e(t("c_share")), e(t("col_crit")));
  // Bars are scaled to the first row, not to the total: with 200000 in the first row, a row of
  // 50000 gets a 25.0% bar. The fallback of 1 avoids dividing by zero when the first row has no
  // damage.
  const double first =
      snap.rows.empty() || snap.rows.front().damage == 0 ? 1.0 : double(snap.rows.front().damage);
  for (size_t i = 0; i < snap.rows.size() && i < size_t(MAX_ROWS); ++i) {
    const SnapshotRow& r = snap.rows[i];
    // The gradient appends 55 and 22 to this text as alpha digits, so it has to be a six-digit hex
    // colour such as #rrggbb.
    const std::string colour(class_colour(r.cls));
    fmt::format_to(
        std::back_inserter(out),
        "<div class=\"grid row{}\"><div class=\"bar\" style=\"width:{:.1f}%;background:"
        "linear-gradient(90deg,{}55,{}22)\"></div><span class=\"rank\">{}</span><span "
        "class=\"name\">{}<span class=\"cls\" style=\"color:{}\">{}</span></span><span class=\"num "
        "dps\">{}</span><span class=\"num\">{}</span><span class=\"num soft\">{}</span><span "
        "class=\"num soft\">{}</span></div>",
        r.me ? " me" : "", double(r.damage) / first * 100, colour, colour, i + 1, e(r.name), colour,
        e(class_name(r.cls)), e(fmt_num(r.dps)), e(fmt_num(double(r.damage))),
        e(fmt_pct(r.share * 100, 1)), e(fmt_pct(r.crit * 100)));
  }
  // The same condition as in card_height; changing one alone would leave a gap or cut the block
  // off.
  if (f && !f->skills.empty()) {
    fmt::format_to(std::back_inserter(out),
                   "<div class=\"skills\"><div class=\"label\">{}</div><div class=\"sgrid\">",
                   e(t("c_top_skills", {{"name", f->name}})));
    const std::string crit = lower_ascii(t("col_crit"));
    // Six skills fill two lines of the three-column grid, which is what the block's fixed height
    // has room for.
    for (size_t i = 0; i < f->skills.size() && i < 6; ++i) {
      const SkillRow& s = f->skills[i];
      fmt::format_to(
          std::back_inserter(out),
          "<div class=\"skill\"><div class=\"sname\">{}</div><div class=\"samt\">{}<span "
          "class=\"note\">{} · x{} · {} {}</span></div></div>",
          e(s.name), e(fmt_num(double(s.damage))), e(fmt_pct(s.share * 100)), s.hits, e(crit),
          e(fmt_pct(s.crit * 100)));
    }
    out += "</div></div>";
  }
  fmt::format_to(std::back_inserter(out),
                 "<footer><span>AION 2 · {}</span><span>Vantrel</span></footer></div></body>"
                 "</html>\n",
                 e(local_time(snap.start, "%d.%m.%Y %H:%M")));
  return p;
}

ClipboardResult copy_image(const std::filesystem::path& png, const LogFn& log) {
  ClipboardResult r = copy_image_file(png);
  if (!r.ok && log) log("Pano: " + r.error);
  return r;
}

Made screenshot(const std::string& page, int height, const std::filesystem::path& out,
                bool to_clipboard, int width, const BrowserEnv& env) {
  Made m;
  // Looked up before the temporary folder exists, so this early return leaves nothing to remove.
  std::optional<std::filesystem::path> browser = find_browser(env.search_path);
  if (!browser) {
    m.error = NO_BROWSER;
    return m;
  }
  std::error_code dir_error;
  const std::filesystem::path dir = make_temp_dir("vantrel-kart-", dir_error);
  if (dir.empty()) {
    m.error = error_text(dir_error);
    return m;
  }
  const std::filesystem::path html = dir / "kart.html";
  const std::filesystem::path shot = dir / "kart.png";
  {
    // The surrounding block closes the stream, which writes the page out fully before the browser
    // opens it.
    std::ofstream f(html, std::ios::binary);
    f << page;
  }

  ChildSpec req;
  // A profile folder of its own keeps the run apart from a browser the user already has open. The
  // scale factor of 1 makes the picture exactly `width` by `height` pixels, whatever the display's
  // scaling.
  req.argv = {browser->string(), "--headless=new", "--disable-gpu", "--hide-scrollbars",
              "--no-first-run", "--default-background-color=00000000",
              "--user-data-dir=" + (dir / "profil").string(),
              fmt::format("--window-size={},{}", width, height), "--force-device-scale-factor=1",
              // The browser writes into its own folder; the file is moved to `out` after, so
              // a browser run as another user needs no right on the cards folder.
              "--screenshot=" + shot.string(),
              // Nothing but the page: no update, sync or other background traffic.
              "--no-default-browser-check", "--disable-background-networking",
              "--disable-component-update", "--disable-sync"};
  req.timeout_s = BROWSER_LIMIT_SEC;
  // Declared out here because `req.env` keeps its address, which must stay valid until run_child
  // has returned.
  std::vector<std::string> user_env;
#ifndef _WIN32
  if (::geteuid() == 0) {
    // The sandbox refuses root; run it as the user the program works for instead.
    std::optional<DesktopUser> user = env.desktop_user ? env.desktop_user() : std::nullopt;
    if (user) {
      // Without the folder the browser cannot write its profile; the run then makes no file.
      for (const auto& p : {dir, html})
        if (::chown(p.c_str(), user->uid, user->gid) != 0) break;
      user_env = environment_for(*user);
      req.env = &user_env;
      req.as_user = user;
    } else {
      req.argv.push_back("--no-sandbox");
      if (env.log)
        env.log(
            "Tarayıcı korumalı alan olmadan çalışıyor: program root ve masaüstü kullanıcısı yok");
    }
  }
#endif
  req.argv.push_back("file://" + html.string());
  ChildResult run = run_child(req);
  std::error_code ec;
  bool made = false;
  // The browser's exit status is not consulted: a card counts as made only when a non-empty
  // picture exists after a run that ended in time.
  if (run.started && !run.timed_out && std::filesystem::is_regular_file(shot, ec) &&
      std::filesystem::file_size(shot, ec) > 0) {
    // A copy also works when the temporary folder and `out` are on different file systems, where a
    // rename would fail.
    std::filesystem::copy_file(shot, out, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
      m.error = error_text(ec);
    else
      made = true;
  }
  // Comes before the returns below, so the folder is removed after failed runs too. It reuses
  // `ec`, which is why a copy error was saved in `m.error` first; a failure to remove is ignored.
  std::filesystem::remove_all(dir, ec);
  if (!run.started) {
    m.error = run.error;
    return m;
  }
  if (run.timed_out) {
    m.error = run.error;
    return m;
  }
  // Only a copy error can be set at this point. Without one, a missing or empty picture ends in
  // the general message below.
  if (!m.error.empty()) return m;
  if (!made) {
    m.error = NOT_MADE;
    return m;
  }
  m.path = out;
  if (to_clipboard) {
    ClipboardResult c = copy_image(out, env.log);
    // Kept out of `error`, so ok() stays true and the caller still gets the path of the finished
    // card.
    if (!c.ok) m.clipboard_error = c.error;
  }
  return m;
}

Made render(const std::optional<FightSnapshot>& snap, const std::filesystem::path& out_dir,
            const std::optional<CardRecord>& record, bool to_clipboard, const BrowserEnv& env) {
  Made m;
  // Asked first, so a missing browser is reported even without fight data, and no folder is
  // created for a card that cannot be made.
  if (!find_browser(env.search_path)) {
    m.error = NO_BROWSER;
    return m;
  }
  if (!snap || snap->rows.empty()) {
    m.error = NO_CARD_DATA;
    return m;
  }
  std::error_code ec;
  // An absolute folder keeps the returned path valid if the working directory changes later.
  // Folder creation is skipped when this step fails, so `ec` still holds the first error.
  std::filesystem::path dir = std::filesystem::absolute(out_dir, ec).lexically_normal();
  if (!ec) std::filesystem::create_directories(dir, ec);
  if (ec) {
    m.error = error_text(ec);
    return m;
  }
  Page page = build_html(*snap, record);
  return screenshot(page.html, page.height,
                    dir / output_file_name(snap->start, snap->target, ".png"), to_clipboard, W,
                    env);
}

}  // namespace vantrel::cards
