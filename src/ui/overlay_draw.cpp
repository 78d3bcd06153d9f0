/*
 * Draws one frame of the overlay onto a Canvas from an OverlayInput that it only reads; what the
 * caller has to act on comes back in the RenderResult. The sections stack downwards: each draw
 * function takes its top edge, or starts at zero like the head, and returns the y where the next
 * one begins, so the last return value is the window's height. Lengths go through Canvas::s, so
 * the scale must be set before anything is drawn. Items drawn later cover earlier ones, and text
 * is placed by reading back the box of an item already drawn. Tags such as "btn:lock" or "row:5"
 * name the clickable parts, and the same strings are compared with the hovered tag to highlight
 * them.
 */
#include "ui/overlay_draw.hpp"

#include <fmt/format.h>

#include <QString>
#include <algorithm>
#include <array>
#include <cmath>

#include "shell/i18n.hpp"

namespace vantrel {

namespace {

std::string str(std::string_view v) { return std::string(v); }

// True for the running fight and for a stored one, false for both area views. The boss badge,
// target HP, record and class rank depend on it.
bool live_or_fight(const OverlayInput& in) {
  return in.kind == ViewKind::LIVE || in.kind == ViewKind::FIGHT;
}

// By Metric, in enum order.
constexpr std::array<std::string_view, 3> METRIC_LABELS = {"DPS", "HPS", "DTPS"};
// Parallel to the labels above. Both are indexed by the enum's value without a bounds check, so a
// new Metric needs an entry in each.
constexpr std::array<std::string_view, 3> METRIC_COLORS = {ACCENT, GOOD, BAD};

std::string_view metric_label(Metric m) { return METRIC_LABELS[static_cast<size_t>(m)]; }
std::string_view metric_color(Metric m) { return METRIC_COLORS[static_cast<size_t>(m)]; }

long long whole(double v) { return static_cast<long long>(std::nearbyint(v)); }

// The index is the one returned by Canvas::text. The box is known only after drawing, so the text
// must be placed before anything that is aligned to it.
double right_of(const Canvas& c, size_t i) { return c.bbox(i)[2]; }
double left_of(const Canvas& c, size_t i) { return c.bbox(i)[0]; }

// Byte offsets of the code points of a UTF-8 text; continuation bytes never start one.
std::vector<size_t> starts(std::string_view s) {
  // For "añb", with the bytes 61 C3 B1 62, the result is 0, 1, 3: B1 is a continuation byte and is
  // skipped.
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.pop_back();
  return s;
}

// The longest start of `text` that, with "…" appended, is at most `room` wide; the whole text
// when it fits. Cut at characters, never inside one.
std::string fit(const Canvas& c, const std::string& text, const FontSpec& f, double room) {
  if (c.measure(text, f).first <= room) return text;
  auto st = starts(text);
  // Keeps the first n characters. Spaces at the cut are dropped so that the ellipsis follows a
  // word directly.
  auto cut = [&](size_t n) {
    return rstrip(text.substr(0, n < st.size() ? st[n] : text.size())) + "…";
  };
  size_t lo = 0, hi = st.size();  // cut(lo) fits (or lo is 0), cut(hi) is not needed
  // Binary search, relying on longer cuts being wider. With ten characters of which four fit, (lo,
  // hi) goes (0,10), (0,5), (2,5), (3,5), (4,5) and cut(4) is returned. If not even one character
  // fits, lo stays 0 and the ellipsis alone comes back, whatever its width.
  while (lo + 1 < hi) {
    size_t mid = (lo + hi) / 2;
    if (c.measure(cut(mid), f).first <= room)
      lo = mid;
    else
      hi = mid;
  }
  return cut(lo);
}

}  // namespace

// Goes through QString because case mapping works on characters, not bytes. The result can have
// another length than the input, as ß becomes SS.
std::string upper(std::string_view text) {
  QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Unicode's default mapping already turns i into I (not İ); dotless ı also becomes I.
  return q.toUpper().toStdString();
}

// `x` is the left edge and `cy` the vertical middle. The text is measured before it is drawn
// because the background needs its width first. Returns the badge's right edge.
double draw_badge(Canvas& c, double x, double cy, const std::string& text, std::string_view color) {
  auto f = c.font(F_NUM, 7);
  auto [tw, th] = c.measure(text, f);
  double tx = x + c.s(6);
  c.rrect(x, cy - c.s(8), tx + tw + c.s(6), cy + c.s(8), c.s(4),
          {.fill = blend(color, 0.16, SURFACE)});
  // The text goes in after its background, so it lies above it.
  size_t t = c.text(tx, cy, text, f, str(color), Anchor::W);
  return right_of(c, t) + c.s(6);
}

// Laid out from the right edge inwards: arrow, label, then padding. The returned left edge is
// where draw_head ends the record text. Background, label and arrow all carry the tag, so the chip
// reacts as one button.
double draw_metric_chip(Canvas& c, const OverlayInput& in, double cy) {
  const double w = c.s(BASE_W);
  const std::vector<std::string> tag = {"btn:metric"};
  bool hot = in.hover && *in.hover == "btn:metric";
  auto col = metric_color(in.metric);
  auto lf = c.font(F_NUM, 7);
  std::string label = str(metric_label(in.metric));
  auto [lw, lh] = c.measure(label, lf);
  double lx = w - c.s(12) - c.s(13);
  double left = lx - lw - c.s(6);
  c.rrect(left, cy - c.s(7), w - c.s(8), cy + c.s(7), c.s(4),
          {.fill = blend(col, hot ? 0.22 : 0.12, SURFACE), .tags = tag});
  // DPS is dim until hovered; the other two metrics keep their colour, so a switched metric stands
  // out.
  c.text(lx, cy, label, lf, str(hot || in.metric != Metric::DPS ? col : DIM), Anchor::E, tag);
  c.text(w - c.s(12) - c.s(3), cy + c.s(1), str(ICON_DOWN), c.font(F_ICON, 5),
         str(hot ? col : FAINT), Anchor::E, tag);
  return left;
}

double draw_head(Canvas& c, const OverlayInput& in) {
  const double w = c.s(BASE_W);
  const double h = c.s(58);
  c.rect(0, 0, w, h, {.fill = str(SURFACE)});
  c.rect(0, 0, c.s(3), h, {.fill = str(ACCENT)});
  // Drawn before the check for a fight, so the metric can also be switched while waiting.
  double chip_left = draw_metric_chip(c, in, c.s(44));

  // Everything after this block reads the fight, so the early return is needed. It gives the same
  // height, which keeps the tabs from moving when a fight starts.
  if (!in.fight) {
    c.text(c.s(14), c.s(22), t(in.kind == ViewKind::AREA ? "area_empty" : "fight_waiting"),
           c.font(F_SEMI, 11), str(FG), Anchor::W);
    c.text(c.s(14), c.s(41), t("fight_waiting_sub"), c.font(F_TEXT, 8), str(DIM), Anchor::W);
    return h;
  }
  const FightSnapshot& sn = *in.fight;

  auto tf = c.font(F_SEMI, 11);
  const double tx = c.s(14);
  // A kill takes precedence over the boss mark, so at most one badge is drawn.
  const bool killed_badge = sn.killed;
  const bool boss_badge = !killed_badge && sn.boss && live_or_fight(in);
  // The room right of the title is kept for a badge only when one is drawn.
  const double limit = w - c.s(116) - (killed_badge || boss_badge ? c.s(70) : 0);
  // `work` stays free of the ellipsis while `shown` is what gets measured. Each pass removes the
  // last two characters: of eight, st[6] is where the seventh begins, so six remain. At six or
  // fewer the loop ends even if the title is still wider than the limit.
  std::string work = sn.target, shown = sn.target;
  while (tx + c.measure(shown, tf).first > limit && starts(work).size() > 6) {
    auto st = starts(work);
    work.resize(st[st.size() - 2]);
    shown = rstrip(work) + "…";
  }
  size_t title = c.text(tx, c.s(21), shown, tf, str(sn.boss ? ACCENT : FG), Anchor::W);

  double bx = right_of(c, title) + c.s(8);
  if (killed_badge)
    draw_badge(c, bx, c.s(21), "✓ " + t("badge_killed"), GOOD);
  else if (boss_badge)
    draw_badge(c, bx, c.s(21), t("badge_boss"), ACCENT);

  std::string sub =
      fmt_time(sn.duration) + "   ·   " + fmt_num(static_cast<double>(sn.total)) + " " + t("total");
  if (live_or_fight(in) && in.target_hp && !sn.killed) {
    // Only the bar is clamped, so it stays inside the window; the text shows the value as given.
    // At 0.25 the strong colour covers the left quarter of the pale track, in the bottom strip of
    // the head.
    double frac = std::clamp(*in.target_hp, 0.0, 1.0);
    sub += "   ·   HP " + fmt_pct(*in.target_hp * 100);
    c.rect(0, h - c.s(3), w, h, {.fill = blend(BAD, 0.25, SURFACE)});
    c.rect(0, h - c.s(3), w * frac, h, {.fill = str(BAD)});
  }
  c.text(c.s(14), c.s(42), sub, c.font(F_TEXT, 8), str(DIM), Anchor::W);
  c.text(w - c.s(12), c.s(24), fmt_num(sn.dps), c.font(F_NUM, 17), str(FG), Anchor::E);

  // The record is compared with DPS only, so it is left out for the other metrics. It is
  // right-aligned to end just before the chip, whose width varies with its label.
  if (live_or_fight(in) && in.metric == Metric::DPS && in.record) {
    const auto& r = *in.record;
    c.text(chip_left - c.s(6), c.s(44),
           t(r.live_new ? "record_new" : "record_yours", {{"v", fmt_num(r.best)}}),
           c.font(F_TEXT, 7), str(r.live_new ? GOOD : DIM), Anchor::E);
  }
  return h;
}

double draw_tabs(Canvas& c, const OverlayInput& in, double y) {
  const double w = c.s(BASE_W);
  const double h = c.s(30);
  const double cy = y + h / 2;
  c.rect(0, y, w, y + h, {.fill = str(BG)});
  c.line(0, y + h, w, y + h, str(LINE));

  // A stored fight and a stored area both fall through to the history tab.
  std::string_view active = in.kind == ViewKind::LIVE   ? "live"
                            : in.kind == ViewKind::AREA ? "area"
                                                        : "hist";
  struct Tab {
    const char* key;
    const char* text;
  };
  const Tab tabs[] = {{"live", "tab_live"}, {"area", "tab_area"}, {"hist", "tab_history"}};
  double x = c.s(12);
  for (const auto& tab : tabs) {
    std::string tag = std::string("tab:") + tab.key;
    bool on = active == tab.key;
    bool hot = in.hover && *in.hover == tag;
    std::string col = str(on || hot ? FG : DIM);
    size_t ti = c.text(x, cy, t(tab.text), c.font(on ? F_SEMI : F_TEXT, 9), col, Anchor::W, {tag});
    double extent = right_of(c, ti);
    // The history tab has an arrow after its text. `extent` grows with it so that the underline,
    // the click area and the next tab's position include it.
    if (std::string_view(tab.key) == "hist") {
      c.text(extent + c.s(4), cy + c.s(1), str(ICON_DOWN), c.font(F_ICON, 6), col, Anchor::W,
             {tag});
      extent += c.s(12);
    }
    if (on) c.rect(x, y + h - c.s(2), extent, y + h, {.fill = str(ACCENT)});
    // Has no fill or outline and only carries the tag: it makes the full height of the bar
    // clickable, not just the letters. It reaches 6 units past each side and tabs are 18 apart, so
    // neighbouring areas leave 6 units between them.
    c.rect(x - c.s(6), y, extent + c.s(6), y + h, {.tags = {tag}});
    x = extent + c.s(18);
  }

  struct Button {
    const char* tag;
    std::string_view glyph;
  };
  // Listed from right to left, since `bx` starts at the right edge and moves left.
  const Button buttons[] = {{"btn:close", ICON_CLOSE},
                            {"btn:lock", in.locked ? ICON_LOCK : ICON_UNLOCK},
                            {"btn:menu", ICON_SETTINGS}};
  double bx = w - c.s(14);
  for (const auto& b : buttons) {
    std::string tag = b.tag;
    bool hot = in.hover && *in.hover == tag;
    std::string_view col =
        hot ? (tag == "btn:close" ? BAD : FG) : (tag == "btn:lock" && in.locked ? ACCENT : DIM);
    if (hot)
      c.rrect(bx - c.s(11), y + c.s(4), bx + c.s(11), y + h - c.s(4), c.s(5),
              {.fill = str(RAISED), .tags = {tag}});
    c.text(bx, cy, str(b.glyph), c.font(F_ICON, 9), str(col), Anchor::Center, {tag});
    // The click area is 22 units wide and the step is 28, so the buttons do not overlap.
    c.rect(bx - c.s(11), y, bx + c.s(11), y + h, {.tags = {tag}});
    bx -= c.s(28);
  }
  return y + h;
}

double draw_rows(Canvas& c, const OverlayInput& in, double y) {
  const double w = c.s(BASE_W);
  y += c.s(8);
  // Gives `rows` something to refer to when there is no fight; it has to live as long as that
  // reference.
  const std::vector<SnapshotRow> none;
  const auto& rows = in.fight ? in.fight->rows : none;
  if (rows.empty()) {
    // Without a fight, or for DPS, the general waiting text is used. For the other metrics the key
    // is built from metric_text, so each of them needs its own "metric_empty_" text.
    std::string key = !in.fight || in.metric == Metric::DPS
                          ? "fight_waiting_sub"
                          : "metric_empty_" + std::string(metric_text(in.metric));
    c.text(w / 2, y + c.s(16), t(key), c.font(F_TEXT, 9), str(FAINT), Anchor::Center);
    return y + c.s(36);
  }

  const double pad = c.s(8), rh = c.s(26), gap = c.s(4);
  const double x0 = pad, x1 = w - pad;
  // The value ends 62 units left of the row's edge, which leaves 54 units for the share that ends
  // 8 units from it.
  const double value_right = x1 - c.s(8) - c.s(64) + c.s(6);
  // The first row is the full width, so the rows are expected with the largest first; a larger one
  // further down would draw past the edge. A first row of zero gives 1 and avoids dividing by
  // zero.
  double scale = rows.front().damage > 0 ? static_cast<double>(rows.front().damage) : 1.0;
  size_t n = std::min<size_t>(rows.size(), 12);
  for (size_t i = 0; i < n; ++i) {
    const auto& r = rows[i];
    std::vector<std::string> tag = {fmt::format("row:{}", r.id)};
    bool hot = in.hover && *in.hover == tag[0];
    auto cc = class_color(r.cls);
    double cy = y + rh / 2;
    // Order matters from here: pale background, bar, class stripe, then the outline of the user's
    // own row, and the texts on top. Each carries the row's tag, so a click anywhere in the row
    // finds it.
    c.rrect(x0, y, x1, y + rh, c.s(6), {.fill = blend(cc, hot ? 0.12 : 0.07), .tags = tag});
    // With 2000 in the first row, a row of 500 fills a quarter of the width. Small values keep a
    // minimum of 8 units so that the bar stays visible.
    double bar = std::max<double>(c.s(8), (x1 - x0) * static_cast<double>(r.damage) / scale);
    c.rrect(x0, y, x0 + bar, y + rh, c.s(6), {.fill = blend(cc, hot ? 0.38 : 0.30), .tags = tag});
    c.rect(x0, y + c.s(5), x0 + c.s(3), y + rh - c.s(5), {.fill = str(cc), .tags = tag});
    if (r.me) c.rrect(x0, y, x1, y + rh, c.s(6), {.outline = str(ACCENT), .width = 1, .tags = tag});
    c.text(x0 + c.s(16), cy, std::to_string(i + 1), c.font(F_NUM, 9), blend(FG, 0.5),
           Anchor::Center, tag);
    size_t name = c.text(x0 + c.s(28), cy, first_chars(r.name, 18), c.font(F_SEMI, 9), str(FG),
                         Anchor::W, tag);
    std::string cls = class_name(r.cls);
    // The lookup runs by name for each drawn row on every frame, so it has to be quick. A CP of 0
    // counts as unknown and is not shown.
    if (in.party_enabled && in.party) {
      if (auto p = in.party(r.name); p && p->cp != 0) {
        std::string cp = fmt_num(static_cast<double>(p->cp)) + " CP";
        cls = cls.empty() ? cp : cls + " · " + cp;
      }
    }
    if (!cls.empty())
      c.text(right_of(c, name) + c.s(6), cy + c.s(1), cls, c.font(F_TEXT, 7), blend(cc, 0.85, FG),
             Anchor::W, tag);
    c.text(x1 - c.s(8), cy, fmt_pct(r.share * 100, 1), c.font(F_NUM_L, 9), str(DIM), Anchor::E,
           tag);
    c.text(value_right, cy, fmt_num(r.dps), c.font(F_NUM, 10), str(FG), Anchor::E, tag);
    y += rh + gap;
  }
  return y + c.s(4);
}

// Replaces the row list with one player's figures. The optional lines for class rank and party
// move `y` down only when they are drawn, so the rest closes up without gaps.
double draw_detail(Canvas& c, const OverlayInput& in, const SnapshotRow& row, double y) {
  const double w = c.s(BASE_W);
  const double pad = c.s(10);
  y += c.s(8);
  auto cc = class_color(row.cls);
  const std::vector<std::string> back = {"btn:back"};
  bool hot_back = in.hover && *in.hover == "btn:back";

  c.text(pad, y + c.s(10), str(ICON_BACK), c.font(F_ICON, 8), str(hot_back ? FG : DIM), Anchor::W,
         back);
  size_t name =
      c.text(pad + c.s(18), y + c.s(10), row.name, c.font(F_SEMI, 10), str(FG), Anchor::W, back);
  std::string cls = class_name(row.cls);
  if (!cls.empty())
    c.text(right_of(c, name) + c.s(6), y + c.s(11), cls, c.font(F_TEXT, 8), str(cc), Anchor::W,
           back);
  // Makes the whole heading line lead back, not only the arrow and the name.
  c.rect(0, y - c.s(4), w, y + c.s(22), {.tags = back});
  c.text(w - pad, y + c.s(10), fmt_num(row.dps) + " " + str(metric_label(in.metric)),
         c.font(F_NUM, 10), str(FG), Anchor::E);
  y += c.s(26);

  if (row.me && in.metric == Metric::DPS && live_or_fight(in) && in.class_rank) {
    const auto& cr = *in.class_rank;
    // The colour is chosen from the rounded number, so it matches the printed one: 0.746 becomes
    // 75 and is already GOOD.
    long long p = whole(cr.pct * 100);
    std::string_view col = p >= 75 ? GOOD : p >= 40 ? ACCENT : BAD;
    std::string cname = class_name(cr.cls);
    auto f = c.font(F_SEMI, 8);
    // A class without a display name falls back to its key, so the sentence has no hole in it.
    std::string line = t(cr.scope == "boss" ? "cr_line_boss" : "cr_line_all",
                         {{"p", std::to_string(p)},
                          {"cls", cname.empty() ? std::string(class_key(cr.cls)) : cname},
                          {"n", std::to_string(cr.n)}});
    c.text(pad, y + c.s(4), fit(c, line, f, w - 2 * pad), f, str(col), Anchor::W);
    y += c.s(16);
  }

  if (in.party_enabled && in.party) {
    if (auto p = in.party(row.name); p && p->cp != 0) {
      c.text(pad, y + c.s(4),
             t("pt_line", {{"cp", fmt_num(static_cast<double>(p->cp))},
                           {"lvl", p->level ? std::to_string(*p->level) : "?"},
                           {"server", p->server ? *p->server : "?"}}),
             c.font(F_TEXT, 8), str(ACCENT), Anchor::W);
      y += c.s(16);
    }
  }

  c.text(pad, y + c.s(6),
         t("detail_stats", {{"c", std::to_string(whole(row.crit * 100))},
                            {"b", std::to_string(whole(row.back * 100))},
                            {"m", fmt_num(static_cast<double>(row.max))}}),
         c.font(F_TEXT, 8), str(DIM), Anchor::W);
  y += c.s(16);

  c.text(pad, y + c.s(6),
         t("detail_totals", {{"d", fmt_num(static_cast<double>(row.dealt))},
                             {"t", fmt_num(static_cast<double>(row.taken))}}),
         c.font(F_TEXT, 8), str(DIM), Anchor::W);
  // Shares the line with the totals, so it has to come before `y` moves on.
  if (row.me && in.report_link) {
    bool hot = in.hover && *in.hover == "btn:report";
    c.text(w - pad, y + c.s(6), t("m_analysis") + "  ›", c.font(F_SEMI, 8), str(hot ? ACCENT : DIM),
           Anchor::E, {"btn:report"});
  }
  y += c.s(20);

  // Right edges of the four number columns. Header and values are both anchored east on them,
  // which keeps the digits aligned.
  const double cols[4] = {w - pad - c.s(150), w - pad - c.s(96), w - pad - c.s(46), w - pad};
  auto hf = c.font(F_NUM, 7);
  double hy = y + c.s(6);
  c.text(pad, hy, upper(t("col_skill")), hf, str(FAINT), Anchor::W);
  c.text(cols[0], hy, upper(t("col_damage")), hf, str(FAINT), Anchor::E);
  c.text(cols[1], hy, "%", hf, str(FAINT), Anchor::E);
  c.text(cols[2], hy, upper(t("col_hits")), hf, str(FAINT), Anchor::E);
  c.text(cols[3], hy, upper(t("col_crit")), hf, str(FAINT), Anchor::E);
  y += c.s(14);
  c.line(pad, y, w - pad, y, str(LINE));
  y += c.s(4);

  const double rh = c.s(22);
  // As in the row list, the first skill sets the full width and the fallback of 1 prevents a
  // division by zero. The bars here have no minimum, so a skill with zero damage gets one of zero
  // width.
  double scale = row.skills.empty() || row.skills.front().damage == 0
                     ? 1.0
                     : static_cast<double>(row.skills.front().damage);
  size_t n = std::min<size_t>(row.skills.size(), 14);
  auto nf = c.font(F_NUM, 8), lf = c.font(F_NUM_L, 8);
  for (size_t i = 0; i < n; ++i) {
    const auto& sk = row.skills[i];
    double cy = y + rh / 2;
    c.rrect(pad, y + c.s(2), pad + (w - 2 * pad) * static_cast<double>(sk.damage) / scale,
            y + rh - c.s(2), c.s(4), {.fill = blend(cc, 0.16)});
    c.text(pad + c.s(6), cy, first_chars(sk.name, 24), c.font(F_TEXT, 8), str(FG), Anchor::W);
    c.text(cols[0], cy, fmt_num(static_cast<double>(sk.damage)), nf, str(FG), Anchor::E);
    c.text(cols[1], cy, fmt::format("{:.1f}", sk.share * 100), lf, str(DIM), Anchor::E);
    c.text(cols[2], cy, std::to_string(sk.hits), lf, str(DIM), Anchor::E);
    c.text(cols[3], cy, fmt_pct(sk.crit * 100), lf, str(DIM), Anchor::E);
    y += rh;
  }
  return y + c.s(6);
}

double draw_note(Canvas& c, const OverlayInput& in, double y) {
  // One note at most is shown, and each later condition replaces the earlier one: the overlay's
  // own note wins over the bandwidth warning, which wins over the lag message.
  std::optional<std::pair<std::string, std::string>> note;
  if (!in.lag.message.empty())
    note.emplace(in.lag.message, in.lag.message_color.empty() ? str(DIM) : in.lag.message_color);
  // Exactly 4,000,000 does not trigger it. A rate of 4,600,000 is shown as 4.6.
  if (in.other_rate > 4'000'000)
    note.emplace(t("lag_bandwidth", {{"v", fmt::format("{:.1f}", in.other_rate / 1'000'000)}}),
                 str(ACCENT));
  // `now` and `note_at` must come from the same clock. After 8 seconds the next frame drops the
  // note, and a lag or bandwidth message that still applies appears again.
  if (in.note_at && !in.note.empty() && in.now - *in.note_at < 8.0)
    note.emplace(in.note, str(ACCENT));
  // Returning `y` unchanged lets the footer move up, so the window is shorter without a note.
  if (!note) return y;

  const double w = c.s(BASE_W);
  const double h = c.s(24);
  const auto& [text, col] = *note;
  c.rrect(c.s(8), y, w - c.s(8), y + h, c.s(5), {.fill = blend(col, 0.12)});
  c.rect(c.s(8), y + c.s(5), c.s(11), y + h - c.s(5), {.fill = col});
  c.text(c.s(18), y + h / 2, first_chars(text, 60), c.font(F_TEXT, 8), blend(col, 0.85, FG),
         Anchor::W);
  return y + h + c.s(6);
}

double draw_footer(Canvas& c, const OverlayInput& in, double y) {
  const double w = c.s(BASE_W);
  const double h = c.s(24);
  const double cy = y + h / 2;
  c.line(0, y, w, y, str(LINE));
  // Starts one pixel lower because it is drawn after the separator and would otherwise cover it.
  c.rect(0, y + 1, w, y + h, {.fill = str(SURFACE)});

  c.oval(c.s(10), cy - c.s(3), c.s(16), cy + c.s(3),
         {.fill = in.lag.color.empty() ? str(LAG_GREY) : in.lag.color});
  std::string ping = in.lag.ping ? fmt::format("{} ms", whole(*in.lag.ping)) : "-- ms";
  size_t pi = c.text(c.s(21), cy, ping, c.font(F_NUM, 8), str(FG), Anchor::W);
  // A status that is not a text key, such as an error message, is shown as it stands.
  std::string status = has_text(in.status) ? t(in.status) : in.status;
  c.text(right_of(c, pi) + c.s(10), cy, status + in.title_suffix, c.font(F_TEXT, 7), str(DIM),
         Anchor::W);

  bool active = in.fight && in.fight->active;
  // The view decides first; only the live view looks at whether the fight is active.
  std::string key = in.kind == ViewKind::FIGHT      ? "state_past_fight"
                    : in.kind == ViewKind::OLD_AREA ? "state_past_area"
                    : in.kind == ViewKind::AREA     ? "state_area"
                    : active                        ? "state_live"
                                                    : "state_idle";
  // The area view keeps its own label but turns green while its fight is active. Stored views
  // never do.
  bool lit = active && (in.kind == ViewKind::LIVE || in.kind == ViewKind::AREA);
  size_t li =
      c.text(w - c.s(10), cy, t(key), c.font(F_SEMI, 7), str(lit ? GOOD : FAINT), Anchor::E);
  if (lit) {
    // The label is right-aligned and its width depends on the language, so the dot is placed from
    // the label's drawn box.
    double dx = left_of(c, li) - c.s(8);
    c.oval(dx - c.s(3), cy - c.s(3), dx + c.s(3), cy + c.s(3), {.fill = str(GOOD)});
  }
  return y + h;
}

// Draws a whole frame and reports the size the window needs.
RenderResult render(Canvas& c, const OverlayInput& in) {
  c.scale = in.scale;
  c.clear();
  RenderResult res;
  double y = draw_head(c, in);
  y = draw_tabs(c, in, y);
  const SnapshotRow* detail = nullptr;
  // The selected player is looked up by id in every frame, since the rows may have changed. The
  // pointer refers into the input's rows and is used only within this call.
  if (in.detail && in.fight) {
    for (const auto& r : in.fight->rows)
      if (r.id == *in.detail) {
        detail = &r;
        break;
      }
    // Tells the caller that the id is no longer among the rows; the list is drawn instead. Without
    // a fight nothing is reported, so the selection survives the waiting state.
    if (!detail) res.detail_cleared = true;
  }
  y = detail ? draw_detail(c, in, *detail, y) : draw_rows(c, in, y);
  y = draw_note(c, in, y);
  y = draw_footer(c, in, y);
  res.width = c.s(BASE_W);
  // Rounded up so that the last line is not cut off: 301.2 becomes 302.
  res.height = static_cast<int>(std::ceil(y));
  return res;
}

}  // namespace vantrel
