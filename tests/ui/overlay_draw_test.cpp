/*
 * Renders the overlay into a canvas and checks the list of items it drew: their text, colour, tag
 * and position. Each test fills an OverlayInput, passes it to draw(), then finds items again by
 * text, glyph, tag prefix or fixed coordinates. Expected positions are written as sums at scale 1:
 * width 360, then from the top a head of 58, a bar of 30, a gap of 8, the body and a footer of 24,
 * so the body begins at 96. Language is shared by the whole process, so the fixture sets it to
 * Turkish before and after each test.
 */
#include "ui/overlay_draw.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "shell/i18n.hpp"
#include "shell/json.hpp"

namespace vantrel {
namespace {

std::string S(std::string_view v) { return std::string(v); }

// One table row with the same amount as damage and dealt. The rate divides by 10 because fight()
// sets a duration of 10, so 10000 gives a dps of 1000.
SnapshotRow row(int64_t id, std::string name, std::string_view cls, int64_t amount,
                bool me = false) {
  SnapshotRow r;
  r.id = id;
  r.name = std::move(name);
  r.cls = class_from_key(cls);
  r.me = me;
  r.damage = r.dealt = amount;
  r.dps = amount / 10.0;
  return r;
}

// The view kinds by the names the case tables use.
ViewKind kind_named(std::string_view name) {
  if (name == "area") return ViewKind::AREA;
  if (name == "fight") return ViewKind::FIGHT;
  if (name == "oldarea") return ViewKind::OLD_AREA;
  // An unlisted name also ends here, so a misspelt kind in a case table would silently test the
  // live view.
  return ViewKind::LIVE;
}

// Builds a running boss fight whose values follow from the row index: ids count up from 100 and
// damage falls from 10000 in steps of 100. The own row is index 1, so it is id 101, a Templar with
// 9900 damage; with fewer than two players there is no own row.
FightSnapshot fight(int players) {
  FightSnapshot s;
  s.duration = 10;
  s.target = "Boss";
  s.boss = true;
  s.active = true;
  static const char* classes[] = {"Gladiator",    "Templar", "Assassin", "Ranger", "Sorcerer",
                                  "Spiritmaster", "Cleric",  "Chanter",  "?"};
  // Classes repeat after nine rows. Index 8, id 108, gets the key "?", which the row test relies
  // on as the unknown class.
  for (int i = 0; i < players; ++i)
    s.rows.push_back(
        row(100 + i, "Oyuncu" + std::to_string(i), classes[i % 9], 10000 - 100 * i, i == 1));
  for (const auto& r : s.rows) s.total += r.damage;
  // Shares need the finished total, so this is a second pass. With no players neither loop runs
  // and the zero total never becomes a divisor.
  for (auto& r : s.rows) r.share = double(r.damage) / double(s.total);
  s.dps = s.total / s.duration;
  return s;
}

class OverlayDraw : public ::testing::Test {
 protected:
  // Expected texts such as "toplam" or a leading percent sign hold only in Turkish. Tests that
  // switch to English rely on TearDown to switch back, even when an assertion ends them early.
  void SetUp() override { set_lang("tr"); }
  void TearDown() override { set_lang("tr"); }

  RenderResult draw(const OverlayInput& in) { return render(c, in); }

  // Exact matches in drawing order. The pointers refer to the canvas's own items, so look them up
  // again after another draw instead of keeping them.
  std::vector<const Item*> texts(std::string_view text) const {
    std::vector<const Item*> out;
    for (const auto& it : c.items())
      if (it.kind == ItemKind::Text && it.text == text) out.push_back(&it);
    return out;
  }
  const Item* text(std::string_view t) const {
    auto v = texts(t);
    return v.empty() ? nullptr : v.front();
  }
  // For lines that may have been shortened at the end, where only the beginning of the text is
  // certain.
  const Item* starting(std::string_view prefix) const {
    for (const auto& it : c.items())
      if (it.kind == ItemKind::Text && it.text.rfind(prefix, 0) == 0) return &it;
    return nullptr;
  }
  const Item* icon(std::string_view glyph) const {
    for (const auto& it : c.items())
      if (it.kind == ItemKind::Icon && it.text == glyph) return &it;
    return nullptr;
  }
  // Finds the title by position, so it works whatever was cut from the text. The point holds for a
  // fight head at scale 1 only; the waiting title sits at 14, 22.
  const Item* title() const {
    for (const auto& it : c.items())
      if (it.kind == ItemKind::Text && it.coords == std::vector<double>{14, 21}) return &it;
    return nullptr;
  }
  // Several items share one tag, such as the plate, bar and texts of a row. The set counts them
  // once, so its size is the number of rows or buttons drawn.
  std::set<std::string> tags(std::string_view prefix) const {
    std::set<std::string> out;
    for (const auto& it : c.items())
      if (auto t = it.tag(); t && t->rfind(prefix, 0) == 0) out.insert(*t);
    return out;
  }

  // Googletest builds a new fixture for each test, so canvases are not shared between tests.
  // Within a test, a new draw replaces the old items, and lookups see the last draw only.
  Canvas c;
};

TEST_F(OverlayDraw, WaitingStateAtEveryScale) {
  // Heights are rounded part by part, not as a whole. At 1.3 the parts are 75 + 39 + 10 + 47 + 31
  // = 202, while 156 * 1.3 would round to 203. At 1.15 the bar is 34.5 and has to go to the even
  // 34 to reach 179.
  struct Case {
    double scale;
    int w, h;
  } cases[] = {{1.0, 360, 156}, {0.9, 324, 140}, {1.3, 468, 202}, {1.15, 414, 179}};
  for (const auto& k : cases) {
    OverlayInput in;
    in.scale = k.scale;
    in.status = "st_listening";
    auto r = draw(in);
    EXPECT_EQ(r.width, k.w) << k.scale;
    // 58 + 30 + 8 + 36 + 24, each through the scale
    EXPECT_EQ(r.height, scaled(58, k.scale) + scaled(30, k.scale) + scaled(8, k.scale) +
                            scaled(36, k.scale) + scaled(24, k.scale))
        << k.scale;
    EXPECT_EQ(r.height, k.h) << k.scale;
  }
  OverlayInput in;
  in.status = "st_listening";
  draw(in);
  const Item* title = text(t("fight_waiting"));
  ASSERT_TRUE(title);
  EXPECT_EQ(title->coords, (std::vector<double>{14, 22}));
  EXPECT_EQ(title->fill, FG);
  EXPECT_EQ(title->anchor, Anchor::W);
  // The same sentence is drawn twice, first under the title and then centred in the empty body, so
  // the order of the matches tells them apart.
  auto subs = texts(t("fight_waiting_sub"));
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0]->fill, DIM);
  EXPECT_EQ(subs[1]->fill, FAINT);
  EXPECT_EQ(subs[1]->anchor, Anchor::Center);
  // 180 is half the width, and 88 is the head plus the bar.
  EXPECT_EQ(subs[1]->coords, (std::vector<double>{180, 88 + 8 + 16}));
  ASSERT_TRUE(text(t("state_idle")));
  EXPECT_EQ(text(t("state_idle"))->fill, FAINT);
  ASSERT_TRUE(text("-- ms"));
  ASSERT_TRUE(text(t("st_listening")));  // a key is translated
  EXPECT_TRUE(tags("row:").empty());
  EXPECT_EQ(tags("tab:"), (std::set<std::string>{"tab:live", "tab:area", "tab:hist"}));
  EXPECT_EQ(tags("btn:"),
            (std::set<std::string>{"btn:metric", "btn:close", "btn:lock", "btn:menu"}));

  in.kind = ViewKind::AREA;
  in.status = "hazır metin";  // not a key: shown as it is
  // The suffix is joined to the status text as it stands, so it brings its own separator and
  // spaces.
  in.title_suffix = "  ·  a.pcap";
  draw(in);
  EXPECT_TRUE(text(t("area_empty")));
  EXPECT_TRUE(text("hazır metin  ·  a.pcap"));
  EXPECT_TRUE(text(t("state_area")));
}

TEST_F(OverlayDraw, BossFightRowsHeadAndFooter) {
  OverlayInput in;
  // One player more than the list holds: ids 100 to 111 are drawn and 112 is left out.
  in.fight = fight(13);
  in.fight->rows[0].name = "Kızılyıldırımİmparatoriçesi";  // 27 characters
  in.target_hp = 0.385;
  in.record = RecordInfo{62000, false};
  // Ends in exactly one half and is shown as 48. Halves go to the even number here and in the
  // other percentages tested, so 38.5 gives 38 and 33.5 gives 34.
  in.lag.ping = 47.5;
  in.lag.color = "#5ad17a";
  auto r = draw(in);
  // 12 rows of 26 + 4, 4 below the last gap
  EXPECT_EQ(r.height, 58 + 30 + 8 + 12 * 30 + 4 + 24);
  auto rows = tags("row:");
  EXPECT_EQ(rows.size(), 12u);
  EXPECT_FALSE(rows.count("row:112"));
  EXPECT_TRUE(text("Kızılyıldırımİmpar"));  // the first 18 characters, not bytes
  EXPECT_TRUE(text("12"));
  EXPECT_FALSE(text("13"));

  // The own row (index 1) has an accent outline without fill over the whole row.
  int outlines = 0;
  // Row 1 starts one step of 30 below the body's top at 96 and is 26 high. Counting the outlines
  // also proves that no other item has the accent outline.
  for (const auto& it : c.items())
    if (it.outline == ACCENT) {
      ++outlines;
      EXPECT_TRUE(it.fill.empty());
      EXPECT_EQ(it.tag(), "row:101");
      EXPECT_EQ(it.bbox, (std::array<double, 4>{8, 96 + 30, 352, 96 + 30 + 26}));
    }
  EXPECT_EQ(outlines, 1);

  // Bars scale to the first row; the second is 9900/10000 of the row width.
  std::vector<const Item*> bars;
  // Skipping empty fills leaves out the outline, which has the same tag. What remains is in
  // drawing order: the faint plate over the row, then the stronger bar on top, ending at 8 + 344 *
  // 0.99 = 348.56.
  for (const auto& it : c.items())
    if (it.tag() == "row:101" && it.kind == ItemKind::Polygon && !it.fill.empty())
      bars.push_back(&it);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0]->fill, blend(class_color(CharClass::TEMPLAR), 0.07));
  EXPECT_EQ(bars[1]->fill, blend(class_color(CharClass::TEMPLAR), 0.30));
  EXPECT_NEAR(bars[1]->bbox[2], 8 + 344 * 0.99, 1e-9);
  // Unknown class: neutral colour and no class text.
  const Item* unknown_stripe = nullptr;
  for (const auto& it : c.items())
    if (it.tag() == "row:108" && it.kind == ItemKind::Rect) unknown_stripe = &it;
  ASSERT_TRUE(unknown_stripe);
  EXPECT_EQ(unknown_stripe->fill, NEUTRAL);

  // Value column and share.
  const Item* value = text(fmt_num(in.fight->rows[0].dps));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->coords[0], 360 - 8 - 8 - 64 + 6);
  EXPECT_EQ(value->anchor, Anchor::E);
  // Turkish puts the percent sign first.
  EXPECT_TRUE(text("%" + fmt::format("{:.1f}", in.fight->rows[0].share * 100)));

  // Head: HP in the sub line, a full-width track and a bar to 38.5 %, the record line.
  EXPECT_TRUE(text("0:10   ·   " + fmt_num(double(in.fight->total)) + " toplam   ·   HP %38"));
  std::vector<const Item*> hp;
  // The HP bar has no tag, so it is found by its place in the lowest 3 pixels of the head. The
  // track comes first and the bar is drawn over it, up to 360 * 0.385 = 138.6.
  for (const auto& it : c.items())
    if (it.kind == ItemKind::Rect && it.bbox[1] == 55 && it.bbox[3] == 58) hp.push_back(&it);
  ASSERT_EQ(hp.size(), 2u);
  EXPECT_EQ(hp[0]->fill, blend(BAD, 0.25, SURFACE));
  EXPECT_EQ(hp[1]->fill, BAD);
  EXPECT_NEAR(hp[1]->bbox[2], 360 * 0.385, 1e-9);
  // The false in RecordInfo selects this wording and the dim colour; true gives the "record_new"
  // text in GOOD, as HeadVariants checks.
  const Item* rec = text(t("record_yours", {{"v", fmt_num(62000)}}));
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->fill, DIM);
  EXPECT_TRUE(text(t("badge_boss")));
  EXPECT_EQ(text("Boss")->fill, ACCENT);

  // Footer: rounded ping, live state lit with its dot.
  EXPECT_TRUE(text("48 ms"));
  const Item* state = text(t("state_live"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->fill, GOOD);
  int good_dots = 0;
  for (const auto& it : c.items())
    if (it.kind == ItemKind::Oval && it.fill == GOOD) {
      ++good_dots;
      // The dot is placed from the left edge of the state text, so it moves with the length of the
      // translated word.
      EXPECT_DOUBLE_EQ((it.bbox[0] + it.bbox[2]) / 2, state->bbox[0] - 8);
    }
  EXPECT_EQ(good_dots, 1);

  // Hit test on the drawn list.
  EXPECT_EQ(c.tag_at(100, 96 + 13), "row:100");
  EXPECT_EQ(c.tag_at(360 - 14, 58 + 15), "btn:close");
  EXPECT_EQ(c.tag_at(360 - 42, 58 + 15), "btn:lock");
  EXPECT_EQ(c.tag_at(7, 58 + 15), "tab:live");  // the hit area reaches 6 left of the text
  // Between the tabs and the buttons the bar has no tag.
  EXPECT_EQ(c.tag_at(200, 58 + 15), std::nullopt);
}

TEST_F(OverlayDraw, HeadVariants) {
  // HP and a record are set in every case, so what is missing from the head was left out because
  // of the view or the kill. A killed boss swaps its badge and loses the HP bar but keeps the
  // record line; the area views show none of them.
  struct Case {
    const char* kind;
    bool killed;
    bool want_boss_badge, want_killed_badge, want_hp, want_record;
  } cases[] = {
      {"live", false, true, false, true, true},    {"fight", false, true, false, true, true},
      {"area", false, false, false, false, false}, {"oldarea", false, false, false, false, false},
      {"live", true, false, true, false, true},
  };
  for (const auto& k : cases) {
    OverlayInput in;
    in.kind = kind_named(k.kind);
    in.fight = fight(2);
    in.fight->killed = k.killed;
    in.target_hp = 0.5;
    in.record = RecordInfo{500, true};
    draw(in);
    SCOPED_TRACE(std::string(k.kind) + (k.killed ? " killed" : ""));
    EXPECT_EQ(text(t("badge_boss")) != nullptr, k.want_boss_badge);
    EXPECT_EQ(text("✓ " + t("badge_killed")) != nullptr, k.want_killed_badge);
    // Only the filled part of the HP bar has plain BAD; the track behind it is a blend and does
    // not match.
    bool hp = std::any_of(c.items().begin(), c.items().end(), [](const Item& it) {
      return it.fill == BAD && it.kind == ItemKind::Rect;
    });
    EXPECT_EQ(hp, k.want_hp);
    const Item* rec = text(t("record_new", {{"v", fmt_num(500)}}));
    EXPECT_EQ(rec != nullptr, k.want_record);
    if (rec) {
      EXPECT_EQ(rec->fill, GOOD);
    }
  }
  // No record line outside the dps metric.
  OverlayInput in;
  in.metric = Metric::HPS;
  in.fight = fight(2);
  in.record = RecordInfo{500, false};
  draw(in);
  EXPECT_FALSE(text(t("record_yours", {{"v", fmt_num(500)}})));
  EXPECT_TRUE(text("HPS"));
  EXPECT_EQ(text("HPS")->fill, GOOD);  // not dps: the chip colour even without hover
}

TEST_F(OverlayDraw, LongTitleLosesTwoCharactersAtATime) {
  OverlayInput in;
  in.fight = fight(1);
  in.fight->target = "Kadim Ejderha Vaelthrax, Yıkımın Efendisi";
  draw(in);
  const Item* title = nullptr;
  for (const auto& it : c.items())
    if (it.kind == ItemKind::Text && it.coords == std::vector<double>{14, 21}) title = &it;
  ASSERT_TRUE(title);
  // The 70 is the room kept for the boss badge, which fight() always brings, so the title may
  // reach x = 174.
  const double limit = 360 - 116 - 70;
  EXPECT_LE(title->bbox[2], limit);
  ASSERT_GE(title->text.size(), 3u);
  // The ellipsis is one character but three bytes in UTF-8, hence the 3 here and in the later
  // cuts.
  EXPECT_EQ(title->text.substr(title->text.size() - 3), "…");
  std::string kept = title->text.substr(0, title->text.size() - 3);
  EXPECT_EQ(in.fight->target.rfind(kept, 0), 0u);
  // One step less (two more characters) would have been too wide.
  size_t n = 0;
  // Counts characters by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. A byte
  // count would be too high for letters such as "ı" and make the longer text more than one step
  // longer.
  for (size_t i = 0; i < kept.size(); ++i)
    n += (static_cast<unsigned char>(kept[i]) & 0xC0) != 0x80;
  std::string longer = first_chars(in.fight->target, n + 2);
  EXPECT_GT(14 + c.measure(longer + "…", title->font).first, limit);

  // Only 6 characters are never cut further, however narrow the room.
  in.fight->target = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
  in.scale = 0.9;
  draw(in);
  // Without this flag the loop would also pass when no text begins with the six letters.
  bool found = false;
  for (const auto& it : c.items())
    if (it.kind == ItemKind::Text && it.text.rfind("WWWWWW", 0) == 0) {
      found = true;
      EXPECT_EQ(it.text.substr(it.text.size() - 3), "…");
    }
  EXPECT_TRUE(found);
}

TEST_F(OverlayDraw, EmptyMetricAndDetailFallback) {
  OverlayInput in;
  in.metric = Metric::HPS;
  in.fight = fight(0);
  draw(in);
  ASSERT_TRUE(text(t("metric_empty_hps")));
  EXPECT_EQ(text(t("metric_empty_hps"))->fill, FAINT);
  EXPECT_TRUE(text("Boss"));  // the head still shows the fight

  // A detail actor without a row in this snapshot: forgotten, rows drawn in the same redraw.
  in.metric = Metric::DPS;
  in.fight = fight(3);
  // fight(3) has ids 100 to 102, so 999 matches none. The result reports the reset through
  // detail_cleared, since the input is const for render.
  in.detail = 999;
  auto r = draw(in);
  EXPECT_TRUE(r.detail_cleared);
  EXPECT_EQ(tags("row:").size(), 3u);
  EXPECT_TRUE(tags("btn:back").empty());
}

TEST_F(OverlayDraw, OwnDetailView) {
  OverlayInput in;
  in.fight = fight(3);
  // A reference into the rows vector, so rows must not be added or removed while it is used.
  auto& me = in.fight->rows[1];
  me.crit = 0.335;
  me.back = 0.125;  // 12.5 rounds to 12
  me.max = 79500;
  me.taken = 105000;
  // One skill more than the view shows. All have the same crit, 25.5 shown as "%26", so counting
  // that text further down counts the drawn skill lines.
  for (int k = 0; k < 15; ++k) {
    SkillRow sk;
    sk.name = "Çok uzun bir skill adı, sığmaz " + std::to_string(k);
    sk.damage = 1000 - 10 * k;
    sk.hits = k + 1;
    sk.share = 0.1;
    sk.crit = 0.255;
    me.skills.push_back(sk);
  }
  in.detail = me.id;
  in.report_link = true;
  in.class_rank = ClassRankLine{0.82, 37, "boss", CharClass::TEMPLAR};
  in.party_enabled = true;
  // Answers only for the own row's name. The missing level must show up as "?" in the party line.
  in.party = [](const std::string& name) -> std::optional<PartyLine> {
    if (name == "Oyuncu1") return PartyLine{2'450'000, std::nullopt, "S3"};
    return std::nullopt;
  };
  auto r = draw(in);
  EXPECT_FALSE(r.detail_cleared);
  EXPECT_TRUE(tags("row:").empty());
  EXPECT_EQ(tags("btn:"), (std::set<std::string>{"btn:metric", "btn:close", "btn:lock", "btn:menu",
                                                 "btn:back", "btn:report"}));
  EXPECT_TRUE(text(fmt_num(me.dps) + " DPS"));
  const Item* rank = starting("Sınıf sıralaması: %82 · ");
  ASSERT_TRUE(rank);
  EXPECT_EQ(rank->fill, GOOD);
  EXPECT_TRUE(text(t("pt_line", {{"cp", fmt_num(2'450'000)}, {"lvl", "?"}, {"server", "S3"}})));
  EXPECT_TRUE(text(t("detail_stats", {{"c", "34"}, {"b", "12"}, {"m", fmt_num(79500)}})));
  EXPECT_TRUE(text(t("detail_totals", {{"d", fmt_num(double(me.dealt))}, {"t", fmt_num(105000)}})));
  EXPECT_TRUE(text(t("m_analysis") + "  ›"));
  // Column heads upper-cased without the Turkish dotted capital.
  for (const char* h : {"SKILL", "HASAR", "%", "VURUŞ", "KRIT"}) EXPECT_TRUE(text(h)) << h;
  // 14 of the 15 skills, names cut to 24 characters.
  EXPECT_EQ(texts("%26").size(), 14u);
  EXPECT_TRUE(text(first_chars(me.skills[0].name, 24)));
  // The cut keeps the space at position 24 and drops the number, so all skill names look the same
  // on screen.
  EXPECT_EQ(first_chars(me.skills[0].name, 24), "Çok uzun bir skill adı, ");
  // Header: 26, rank 16, party 16, stats 16, totals 20, heads 14 + 4, 14 skills of 22, 6 below.
  EXPECT_EQ(r.height, 58 + 30 + 8 + 26 + 16 + 16 + 16 + 20 + 18 + 14 * 22 + 6 + 24);
  // The whole header line is a way back, the rate is no hit target of its own.
  EXPECT_EQ(c.tag_at(300, 96 + 10), "btn:back");
  // This point lies in the gap between the bar, which ends at 88, and the header at 96.
  EXPECT_EQ(c.tag_at(300, 96 - 5), std::nullopt);

  // Without a report window to open, the own row has no analysis link either.
  in.report_link = false;
  draw(in);
  EXPECT_TRUE(tags("btn:report").empty());
  in.report_link = true;

  // Someone else's row: no rank, no analysis link.
  in.detail = in.fight->rows[0].id;
  draw(in);
  EXPECT_TRUE(tags("btn:report").empty());
  EXPECT_FALSE(text(t("m_analysis") + "  ›"));
}

TEST_F(OverlayDraw, ClassRankColours) {
  // The colour follows the rounded percentage that is shown, not the raw value. 0.395 is below
  // 0.40 but reads 40 and is coloured like 40; 0.745 reads 74 and stays below the limit of 75 for
  // GOOD.
  struct Case {
    double pct;
    const char* p;
    std::string_view color;
    const char* scope;
  } cases[] = {{0.75, "75", GOOD, "boss"},   {0.745, "74", ACCENT, "all"},
               {0.40, "40", ACCENT, "boss"}, {0.395, "40", ACCENT, "all"},
               {0.39, "39", BAD, "all"},     {0.0, "0", BAD, "boss"}};
  for (const auto& k : cases) {
    OverlayInput in;
    in.fight = fight(2);
    in.detail = in.fight->rows[1].id;
    in.class_rank = ClassRankLine{k.pct, 5, k.scope, CharClass::TEMPLAR};
    draw(in);
    std::string full = t(std::string("cr_line_") + k.scope,
                         {{"p", k.p}, {"cls", class_name(CharClass::TEMPLAR)}, {"n", "5"}});
    // Compares only up to the first separator, as the end of the line may be cut. " · " takes 4
    // bytes because the dot has two.
    const Item* line = starting(full.substr(0, full.find(" · ") + 4));
    ASSERT_TRUE(line) << k.pct;
    EXPECT_EQ(line->fill, k.color) << k.pct;
  }
}

TEST_F(OverlayDraw, NoteLineTakesTheLatestCandidate) {
  // A bandwidth note replaces a lag message, and the user note replaces both while its age is
  // below 8; at exactly 8.0 the others return. The rate limit is strict as well, so 4'000'000
  // gives no line.
  struct Case {
    std::string lag_message;
    double other_rate;
    double note_age;
    std::string want;  // empty: no note line
  } cases[] = {
      {"", 0, 100, ""},
      {"lag!", 0, 100, "lag!"},
      {"lag!", 4'500'000, 100, "bw"},
      {"", 4'000'000, 100, ""},  // only above 4 MB/s
      {"lag!", 4'500'000, 7.9, "note"},
      {"lag!", 4'500'000, 8.0, "bw"},
      {"lag!", 0, 8.0, "lag!"},
  };
  for (const auto& k : cases) {
    OverlayInput in;
    in.lag.message = k.lag_message;
    in.lag.message_color = "#ec8a3c";
    in.other_rate = k.other_rate;
    in.note = "kart kopyalandı";
    in.note_at = 1000;
    in.now = 1000 + k.note_age;
    auto r = draw(in);
    SCOPED_TRACE(k.lag_message + " " + std::to_string(k.other_rate) + " " +
                 std::to_string(k.note_age));
    // 4'500'000 divided by a million, with one decimal.
    std::string bw = t("lag_bandwidth", {{"v", "4.5"}});
    if (k.want.empty()) {
      // Without a note line the window keeps the height of the waiting state, 58 + 30 + 8 + 36 +
      // 24.
      EXPECT_EQ(r.height, 156);
      EXPECT_FALSE(text("lag!") || text(bw) || text("kart kopyalandı"));
      continue;
    }
    EXPECT_EQ(r.height, 156 + 24 + 6);
    std::string want = k.want == "bw" ? bw : k.want == "note" ? "kart kopyalandı" : "lag!";
    // Only the lag message brings its own colour; the other two use the accent.
    std::string col = k.want == "lag!" ? "#ec8a3c" : S(ACCENT);
    const Item* it = text(want);
    ASSERT_TRUE(it);
    EXPECT_EQ(it->fill, blend(col, 0.85, FG));
    // The note begins where the footer would otherwise start, 156 - 24 = 132, and is centred in
    // its height of 24.
    EXPECT_EQ(it->coords, (std::vector<double>{18, 132 + 12}));
  }
}

TEST_F(OverlayDraw, HoverStatesOfTheBar) {
  OverlayInput in;
  draw(in);
  ASSERT_TRUE(icon(ICON_UNLOCK));
  EXPECT_FALSE(icon(ICON_LOCK));
  in.locked = true;
  draw(in);
  // The buttons are the kit's drawn icons, named by their code points, in a 9-point box.
  for (auto g : {ICON_CLOSE, ICON_LOCK, ICON_SETTINGS, ICON_DOWN}) EXPECT_TRUE(icon(g)) << g;
  // An icon code point drawn as ordinary text would show up here as the wrong kind.
  for (const auto& it : c.items()) {
    if (is_icon(it.text)) {
      EXPECT_EQ(it.kind, ItemKind::Icon);
    }
  }
  EXPECT_EQ(icon(ICON_LOCK)->fill, ACCENT);
  EXPECT_FALSE(icon(ICON_UNLOCK));
  const Item* close = icon(ICON_CLOSE);
  EXPECT_EQ(close->fill, DIM);
  const double side = icon_box(9);
  EXPECT_DOUBLE_EQ(close->bbox[2] - close->bbox[0], side);
  EXPECT_DOUBLE_EQ((close->bbox[0] + close->bbox[2]) / 2, 360 - 14);
  EXPECT_DOUBLE_EQ((close->bbox[1] + close->bbox[3]) / 2, 58 + 15);
  // Counted without hover, to compare with the same input drawn with one.
  size_t plain = c.size();

  in.hover = "btn:close";
  draw(in);
  EXPECT_EQ(icon(ICON_CLOSE)->fill, BAD);
  EXPECT_EQ(c.size(), plain + 1);  // the raised plate under the glyph
  // The plate is 22 by 22, centred on the glyph at 346, 73, and has the button's tag.
  bool plate = std::any_of(c.items().begin(), c.items().end(), [](const Item& it) {
    return it.fill == RAISED && it.tag() == "btn:close" &&
           it.bbox == std::array<double, 4>{360 - 14 - 11, 62, 360 - 14 + 11, 84};
  });
  EXPECT_TRUE(plate);

  in.hover = "tab:area";
  draw(in);
  EXPECT_EQ(text(t("tab_area"))->fill, FG);
  EXPECT_EQ(text(t("tab_history"))->fill, DIM);
  in.kind = ViewKind::FIGHT;  // the history tab is active for past fights
  // With the hover gone, a bright tab can only come from the active view.
  in.hover.reset();
  draw(in);
  EXPECT_EQ(text(t("tab_history"))->fill, FG);
  EXPECT_EQ(text(t("tab_live"))->fill, DIM);
}

TEST_F(OverlayDraw, EnglishTexts) {
  set_lang("en");
  OverlayInput in;
  in.fight = fight(2);
  in.fight->killed = true;
  draw(in);
  EXPECT_TRUE(text("✓ KILLED"));
  EXPECT_TRUE(text("Live"));
  EXPECT_TRUE(text("0:10   ·   " + fmt_num(double(in.fight->total)) + " total"));
  // English puts the percent sign after the number.
  EXPECT_TRUE(text(fmt::format("{:.1f}%", in.fight->rows[0].share * 100)));
  // A killed boss has no HP bar, so the HP text is tested on a living one.
  in.fight->killed = false;
  in.target_hp = 0.385;
  draw(in);
  EXPECT_TRUE(text("0:10   ·   " + fmt_num(double(in.fight->total)) + " total   ·   HP 38%"));
}

TEST_F(OverlayDraw, TitleKeepsRoomForABadgeOnlyWhenOneIsDrawn) {
  set_lang("en");
  const double wide = 360 - 116, narrow = wide - 70;
  // Longer than the room beside a badge, short enough for the room without one.
  FontSpec tf{S(F_SEMI), 11, {}};
  std::string label = "Area total · 2 fights · Fire";
  while (14 + c.measure(label, tf).first <= narrow) label += "x";
  // The loop stops just past x = 174. This makes sure the last "x" did not also carry the label
  // past 244, where it would be cut even without a badge.
  ASSERT_LE(14 + c.measure(label, tf).first, wide) << label;

  // Whether room is kept depends on the view as well. A boss costs the title 70 in the live and
  // fight views but not in "oldarea", while a kill costs it even in "area".
  struct Case {
    const char* kind;
    bool boss, killed;
    bool whole;
  } cases[] = {{"area", false, false, true},  {"oldarea", true, false, true},
               {"live", false, false, true},  {"live", true, false, false},
               {"fight", true, false, false}, {"area", false, true, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.kind) + (k.boss ? " boss" : "") + (k.killed ? " killed" : ""));
    OverlayInput in;
    in.kind = kind_named(k.kind);
    in.fight = fight(1);
    in.fight->target = label;
    in.fight->boss = k.boss;
    in.fight->killed = k.killed;
    draw(in);
    const Item* head = title();
    ASSERT_TRUE(head);
    if (k.whole) {
      EXPECT_EQ(head->text, label);
    } else {
      EXPECT_EQ(head->text.substr(head->text.size() - 3), "…");
      EXPECT_LE(head->bbox[2], narrow);
    }
  }
  // Without a badge a long area title is cut at the wider room, not before it.
  OverlayInput in;
  in.kind = ViewKind::AREA;
  in.fight = fight(1);
  in.fight->target = label + " and a great deal more";
  draw(in);
  const Item* head = title();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->text.substr(head->text.size() - 3), "…");
  EXPECT_LE(head->bbox[2], wide);
  // Ending beyond 174 shows that the wider limit was used; the check before it alone would also
  // accept a title cut too early.
  EXPECT_GT(head->bbox[2], narrow);
}

TEST_F(OverlayDraw, ClassRankLineIsCutToTheWindow) {
  for (const char* lang : {"tr", "en"}) {
    for (double scale : {0.9, 1.0, 1.3}) {
      SCOPED_TRACE(std::string(lang) + " " + std::to_string(scale));
      // Has to come before both the draw and the t() calls below, so that the drawn and the
      // expected line use the same language.
      set_lang(lang);
      OverlayInput in;
      in.scale = scale;
      in.fight = fight(2);
      in.fight->rows[1].cls = CharClass::SPIRITMASTER;
      in.detail = in.fight->rows[1].id;
      in.class_rank = ClassRankLine{0.82, 1234, "all", CharClass::SPIRITMASTER};
      auto r = draw(in);
      std::string full =
          t("cr_line_all",
            {{"p", "82"}, {"cls", class_name(CharClass::SPIRITMASTER)}, {"n", "1234"}});
      const double room = r.width - scaled(10, scale);
      // Searches by the first word only, since anything after it may be gone.
      const Item* line = starting(full.substr(0, full.find(' ')));
      ASSERT_TRUE(line);
      // Proves that this language and scale really need a cut. It also means kept is shorter than
      // the full line, so there is a next character to try below.
      ASSERT_GT(line->bbox[0] + c.measure(full, line->font).first, room);  // would run off
      EXPECT_LE(line->bbox[2], room);
      ASSERT_GE(line->text.size(), 3u);
      EXPECT_EQ(line->text.substr(line->text.size() - 3), "…");
      std::string kept = line->text.substr(0, line->text.size() - 3);
      EXPECT_EQ(full.rfind(kept, 0), 0u);
      // Cut no more than needed: one more character (past any spaces) would not fit.
      size_t n = char_count(kept) + 1;
      while (first_chars(full, n).back() == ' ') ++n;
      std::string longer = first_chars(full, n) + "…";
      EXPECT_GT(line->bbox[0] + c.measure(longer, line->font).first, room);
    }
  }
}

}  // namespace
}  // namespace vantrel
