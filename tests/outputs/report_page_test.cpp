#include "outputs/report_page.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "fakes/maker_service.hpp"
#include "online/http.hpp"
#include "online/service.hpp"
#include "outputs/html.hpp"
#include "outputs/report_data.hpp"
#include "platform/linux/credentials.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "support/files.hpp"
#include "support/html_doc.hpp"

namespace vantrel {
namespace {

using report_page::ReportData;
using test::fight_data;
using test::HtmlDoc;
using test::ReportPage;
using test::row;
using test::snap;

TEST_F(ReportPage, SectionsTablesAndRows) {
  ReportData d = fight_data();
  const std::string html = report_page::build(d);
  HtmlDoc doc(html);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.text("/html/@lang"), "tr");
  EXPECT_EQ(doc.text("//title"), "Kızıl Ejder · " + local_time(d.start, "%d.%m.%Y %H:%M"));
  EXPECT_EQ(doc.text("//span[@class='badge']"), t("c_badge_boss"));
  EXPECT_EQ(doc.text("//div[@class='meta']"),
            local_time(d.start, "%d.%m.%Y %H:%M") + " · " + t("rp_duration") + " 0:50");
  EXPECT_EQ(doc.text("//footer"), "AION 2 · Vantrel");

  // Chart, then the three tables; no analysis and no deaths without them.
  const auto titles = doc.texts("//section/h2/text()");
  // The query takes h2/text(), which leaves out child elements such as the small subtitle in the
  // chart's heading.
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[0], t("rp_chart"));
  EXPECT_EQ(titles[1], t("tab_dps"));
  EXPECT_EQ(titles[2], t("tab_hps"));
  EXPECT_EQ(titles[3], t("tab_dtps"));

  // The healing table of a fight without healing: its title and the dimmed line.
  EXPECT_EQ(doc.text("//section[h2='" + t("tab_hps") + "']/p[@class='dim']"), t("rp_none"));
  EXPECT_EQ(doc.count("//section[h2/text()='" + t("tab_hps") + "']//details"), 0u);

  const std::string dps_rows = "//section[h2/text()='" + t("tab_dps") + "']//details";
  // With the path in parentheses, [1] picks from the whole result. Without them, as in details[2]
  // further down, it counts among the siblings of one parent.
  ASSERT_EQ(doc.count(dps_rows), 3u);
  // Rank, name with class, per second, total, share, crit, back.
  auto cells = doc.texts("(" + dps_rows + ")[1]/summary/span");
  ASSERT_EQ(cells.size(), 7u);
  EXPECT_EQ(cells[0], "1");
  EXPECT_EQ(cells[1], "Aras" + class_name(CharClass::GLADIATOR));
  // 90,000 damage over 50 s.
  EXPECT_EQ(cells[2], fmt_num(1800));
  EXPECT_EQ(cells[3], fmt_num(90'000));
  // 90,000 of 130,000 is 69.2%. fmt_pct() takes a percentage, while the snapshot holds fractions,
  // so a crit of 0.25 is expected as 25.
  EXPECT_EQ(cells[4], fmt_pct(90'000.0 / 130'000 * 100, 1));
  EXPECT_EQ(cells[5], fmt_pct(25));
  EXPECT_EQ(cells[6], fmt_pct(12.5));
  EXPECT_EQ(doc.text("(" + dps_rows + ")[1]//span[@class='cls']/@style"), "color:#e0a65a");
  // Bars relative to the first row; an unknown class has no name and the neutral colour.
  EXPECT_EQ(doc.text("(" + dps_rows + ")[3]//div[@class='bar']/@style"),
            "width:11.1%;background:#7d829033");
  // The bar width above is 10,000 / 90,000 = 11.1%. The row's share of the total would be 7.7%, so
  // the two must not be mixed up.
  EXPECT_EQ(doc.text("(" + dps_rows + ")[3]//span[@class='cls']"), "");
  // The own row is open and outlined, the others closed.
  EXPECT_EQ(doc.text("(" + dps_rows + ")[2]/@class"), "row me");
  EXPECT_EQ(doc.count(dps_rows + "[@open]"), 1u);
  EXPECT_EQ(doc.count(dps_rows + "[2][@open]"), 1u);
  // The skill lines of an expanded row.
  auto skill = doc.texts("(" + dps_rows + ")[1]//table/tr[2]/td");
  // The skill is in tr[2] because the first row holds the column titles. The last cell is the
  // largest hit, 90,000 / 4 = 22,500.
  ASSERT_EQ(skill.size(), 7u);
  EXPECT_EQ(skill[0], "Slash");
  EXPECT_EQ(skill[3], fmt_pct(100, 1));
  EXPECT_EQ(skill[4], "12");
  EXPECT_EQ(skill[5], fmt_pct(50));
  EXPECT_EQ(skill[6], fmt_num(22'500));

  // Crit and back columns only in the damage table.
  const std::string dtps_cells =
      "//section[h2/text()='" + t("tab_dtps") + "']//details[1]/summary/span";
  cells = doc.texts(dtps_cells);
  ASSERT_EQ(cells.size(), 7u);
  // The row does carry crit and back values from row(), so the blanks come from the metric and not
  // from lacking data. The cells themselves stay, which keeps seven columns in every table.
  EXPECT_EQ(cells[5], "");
  EXPECT_EQ(cells[6], "");
  auto head =
      doc.texts("//section[h2/text()='" + t("tab_dtps") + "']//div[@class='grid head']/span");
  ASSERT_EQ(head.size(), 7u);
  EXPECT_EQ(head[2], "DTPS");
  EXPECT_EQ(head[5], "");
  head = doc.texts("//section[h2/text()='" + t("tab_dps") + "']//div[@class='grid head']/span");
  EXPECT_EQ(head[5], t("col_crit"));
  EXPECT_EQ(head[6], t("rp_back"));
}

TEST_F(ReportPage, BadgeFollowsKillThenBoss) {
  // All four combinations: a kill decides the badge whether or not the target was a boss, and the
  // boss flag counts only without a kill.
  struct Case {
    bool boss, killed;
    const char* key;
  } cases[] = {{true, true, "c_badge_killed"},
               {false, true, "c_badge_killed"},
               {true, false, "c_badge_boss"},
               {false, false, "c_badge_fight"}};
  for (const Case& c : cases) {
    ReportData d = fight_data();
    d.dps->boss = c.boss;
    d.dps->killed = c.killed;
    HtmlDoc doc(report_page::build(d));
    EXPECT_EQ(doc.text("//span[@class='badge']"), t(c.key)) << c.key;
  }
}

TEST_F(ReportPage, MarkupFromTheGameIsTextAndTheDataBlockCannotCloseItsScript) {
  ReportData d = fight_data();
  // Holds a closing script tag, both kinds of quote and an ampersand, so it tests element text and
  // the JSON block at once.
  const std::string evil = "<script>alert('x')</script>&\"";
  d.target = evil;
  d.dps->rows[0].name = evil;
  d.dps->rows[0].skills[0].name = "<b>Slash</b>";
  d.mine = FightReport{};
  d.mine->uptime.push_back({"<u>Kalkan</u>", 0.5});
  DeathReport death;
  death.name = "<img src=x>";
  death.killer = "</h3><h1>";
  death.rows.push_back({-1.0, "<who>", "<skill>", 10, false});
  d.deaths.push_back(death);
  const std::string html = report_page::build(d);
  HtmlDoc doc(html);

  EXPECT_EQ(doc.count("//script"), 1u);  // the data block alone
  // Each of these elements could exist only if one of the names above had been parsed as markup.
  EXPECT_EQ(doc.count("//b[text()='Slash']") + doc.count("//img") + doc.count("//u") +
                doc.count("//who") + doc.count("//i[not(@style)]"),
            0u);
  // The parser decodes entities, so a correctly escaped name reads back exactly as it was put in.
  EXPECT_EQ(doc.text("//h1"), evil);
  EXPECT_EQ(doc.text("//title"), evil + " · " + local_time(d.start, "%d.%m.%Y %H:%M"));
  EXPECT_NE(doc.text("(//details)[1]/summary/span[2]").find(evil), std::string::npos);
  EXPECT_EQ(doc.text("(//details)[1]//table/tr[2]/td[1]"), "<b>Slash</b>");
  EXPECT_EQ(doc.text("//section[h2='" + t("rp_deaths") + "']/h3"),
            "<img src=x> — " + t("dw_killer", {{"who", "</h3><h1>"}}));

  // The data block: "</" written as "<\/", still JSON that reads back to the names.
  const std::string block = doc.text("//script[@id='data' and @type='application/json']");
  // An HTML parser ends a script element at the first closing script tag, even inside a JSON
  // string, and decodes no entities there. HTML escaping would therefore spoil the data, while
  // JSON allows a backslash before a slash and reads it back as a plain slash.
  EXPECT_EQ(block.find("</"), std::string::npos);
  EXPECT_NE(block.find("<\\/script>"), std::string::npos);
  auto j = nlohmann::json::parse(block);
  EXPECT_EQ(j["target"], evil);
  EXPECT_EQ(j["start"], d.start);
  EXPECT_EQ(j["duration"], 50.0);
  ASSERT_EQ(j["rows"].size(), 3u);
  EXPECT_EQ(j["rows"][0]["name"], evil);
  EXPECT_EQ(j["rows"][0]["cls"], "Gladiator");
  EXPECT_EQ(j["rows"][1]["name"], "Bora");
  std::vector<std::string> keys;
  for (auto& [k, v] : j["rows"][0].items()) keys.push_back(k);
  // nlohmann::json sorts object keys by default, so this fixes which keys a row has, not the order
  // they are written in.
  EXPECT_EQ(keys, (std::vector<std::string>{"cls", "damage", "dps", "heal", "name", "taken"}));
  // Non-ASCII names are written as they are.
  EXPECT_NE(html.find("\"target\":\"<script>"), std::string::npos);
  d.target = "Kızıl";
  // The brace in the expected text also makes target the first key of the block.
  EXPECT_NE(report_page::build(d).find("{\"target\":\"Kızıl\""), std::string::npos);
}

// The points of the polylines as numbers: (x, y) pairs per line.
std::vector<std::vector<std::pair<double, double>>> polylines(const HtmlDoc& doc) {
  std::vector<std::vector<std::pair<double, double>>> out;
  for (const std::string& pts : doc.texts("//svg/polyline/@points")) {
    auto& line = out.emplace_back();
    std::istringstream in(pts);
    std::string pair;
    // Points are separated by blanks and the two coordinates by a comma, so each read gives one
    // whole point.
    while (in >> pair) {
      size_t comma = pair.find(',');
      line.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
    }
  }
  return out;
}

TEST_F(ReportPage, ChartPointsSmoothingAndLabels) {
  // The expected points follow from a plot with x from 34 to 866 and y from 226 for zero up to 34
  // for the peak. In the first case the sums 50, 100 and 150 divided by five give 10, 20 and 30.
  // With 30 as the peak, the first point lies at 226 - 192 / 3 = 162. The peak is that of the
  // smoothed line, not of the raw seconds.
  struct Case {
    std::vector<int64_t> line;
    std::vector<std::pair<double, double>> points;
    std::vector<std::string> time_labels;
  } cases[] = {
      // A fight of 2.5 s: three seconds, points at both ends and the middle, one label.
      {{50, 50, 50}, {{34, 162}, {450, 98}, {866, 34}}, {"0s"}},
      // Smoothing over five seconds: the first four points still divide by five.
      {{10, 10, 10, 10, 10, 10},
       {{34, 187.6}, {200.4, 149.2}, {366.8, 110.8}, {533.2, 72.4}, {699.6, 34}, {866, 34}},
       {"0s"}},
      // One second only: the step divides by 1, the peak is the one value.
      {{40}, {{34, 34}}, {"0s"}},
  };
  for (const Case& c : cases) {
    ReportData d = fight_data();
    // A single dealer, so the peak and the length of the chart come from this line alone.
    d.timeline = {{1, c.line}};
    HtmlDoc doc(report_page::build(d));
    auto lines = polylines(doc);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), c.points.size());
    for (size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_DOUBLE_EQ(lines[0][i].first, c.points[i].first) << i;
      EXPECT_DOUBLE_EQ(lines[0][i].second, c.points[i].second) << i;
    }
    // The time labels are found by their fixed y. For these short fights an eighth of the length
    // rounds down to zero, yet one label is expected, so the step needs a lower bound.
    EXPECT_EQ(doc.texts("//svg/text[@y='248']"), c.time_labels);
    EXPECT_EQ(doc.text("//svg/polyline/@stroke"), "#e3b341");
  }

  // Grid lines at the quarters of the peak, labelled below them.
  ReportData d = fight_data();
  // A steady 50,000 keeps the smoothed peak at exactly 50,000, which makes the quarters round
  // numbers.
  d.timeline = {{1, std::vector<int64_t>(200, 50'000)}};
  HtmlDoc doc(report_page::build(d));
  // The lines run from the lowest quarter up, 48 apart (192 / 4), and the last one lies on the
  // peak. Each label sits 4 below its line.
  EXPECT_EQ(doc.texts("//svg/line/@y1"), (std::vector<std::string>{"178", "130", "82", "34"}));
  EXPECT_EQ(doc.texts("//svg/line/@x2"), (std::vector<std::string>(4, "866")));
  EXPECT_EQ(doc.texts("//svg/text[@x='2']/@y"),
            (std::vector<std::string>{"182", "134", "86", "38"}));
  EXPECT_EQ(doc.texts("//svg/text[@x='2']"),
            (std::vector<std::string>{fmt_num(12'500), fmt_num(25'000), fmt_num(37'500),
                                      fmt_num(50'000)}));
  // 200 s: labels every 20 s (200 / 8 = 25, down to a multiple of ten).
  auto labels = doc.texts("//svg/text[@y='248']");
  // The labels run from 0 s to 180 s. 200 points have 199 steps between them, so 20 s lies at 34 +
  // 20 * 832 / 199 = 117.6.
  ASSERT_EQ(labels.size(), 10u);
  EXPECT_EQ(labels[1], "20s");
  EXPECT_EQ(doc.texts("//svg/text[@y='248']/@x")[1], "117.6");
  // The 5 is the length of the smoothing window in seconds.
  EXPECT_EQ(doc.text("//section[1]/h2/small"), t("rp_chart_sub", {{"n", "5"}}));
}

TEST_F(ReportPage, NineDealersDrawTheEightLargestAndAnEmptyTimelineNoChart) {
  ReportData d = fight_data();
  d.timeline.clear();
  // Entity 5 deals least; entity 9 most.
  for (int64_t id = 1; id <= 9; ++id)
    d.timeline[id] = std::vector<int64_t>(10, id == 5 ? 1 : id * 100);
  HtmlDoc doc(report_page::build(d));
  EXPECT_EQ(doc.count("//svg/polyline"), 8u);
  // The legend goes from the largest total down. Entity 5 is missing although its number lies in
  // the middle, which shows that the damage picks the eight and not the id. Only 1 to 3 have rows
  // in the snapshots, so the others appear as numbers.
  auto legend = doc.texts("//div[@class='legend']/span");
  // Names from the snapshots where they are known, else the entity number.
  EXPECT_EQ(legend, (std::vector<std::string>{"9", "8", "7", "6", "4", "Cem", "Bora", "Aras"}));
  auto colours = doc.texts("//svg/polyline/@stroke");
  // Colours go by rank: the largest dealer has the first one, the same that a lone dealer gets in
  // the chart test.
  EXPECT_EQ(colours.front(), "#e3b341");
  EXPECT_EQ(colours.back(), "#d0d3dc");

  d.timeline.clear();
  HtmlDoc none(report_page::build(d));
  EXPECT_EQ(none.count("//svg"), 0u);
  // With no chart the damage table moves up to be the first section.
  EXPECT_EQ(none.texts("//section/h2/text()").front(), t("tab_dps"));
}

TEST_F(ReportPage, AnalysisAndDeathsInEnglish) {
  // The fixture's TearDown sets Turkish again, so the change does not reach other tests.
  set_lang("en");
  ReportData d = fight_data();
  FightReport r;
  r.active = 0.876;
  r.idle = 65;
  // 3.25 is an exact tie in binary and is expected as "3.2s", rounded to the even digit.
  r.longest_gap = 3.25;
  r.cpm = 41.6;
  r.cooldowns.push_back({"Burst", 30, 3, 12.04, 1, 0.75});
  // Unlike the row before, the fifth value is zero here; that column is expected as "good" at zero
  // and "bad" at one.
  r.cooldowns.push_back({"Guard", 60, 2, 0, 0, 1.0});
  r.uptime.push_back({"Shield", 0.5});
  r.skills.push_back({"Slash", 40});
  d.mine = r;
  DeathReport death;
  death.name = "Bora";
  death.at = d.start + 20;
  // The times run from -11 s to 0 s and the amounts from 1000 to 1011. Keeping the last ten drops
  // the first two, so the table starts at -9.0 s with 1,002 and ends with the crit of 1,011.
  for (int i = 0; i < 12; ++i) death.rows.push_back({-11.0 + i, "Boss", "Claw", 1000 + i, i == 11});
  d.deaths.push_back(death);
  HtmlDoc doc(report_page::build(d));
  EXPECT_EQ(doc.text("/html/@lang"), "en");
  EXPECT_EQ(doc.texts("//div[@class='tile']/div[@class='value']"),
            (std::vector<std::string>{"88%", "1:05", "3.2s", "42"}));
  auto cd = doc.texts("//section[h2='Your analysis']//table[1]/tr[2]/td");
  EXPECT_EQ(cd, (std::vector<std::string>{"Burst", "30.0s", "3", "12.0s", "1", "75%"}));
  EXPECT_EQ(doc.text("//section[h2='Your analysis']//table[1]/tr[2]/td[5]/@class"), "bad");
  EXPECT_EQ(doc.text("//section[h2='Your analysis']//table[1]/tr[3]/td[5]/@class"), "good");
  EXPECT_EQ(doc.texts("//section[h2='Your analysis']//h3"),
            (std::vector<std::string>{"Cooldown efficiency", "Buff uptime", "Skill usage"}));

  // The last ten rows, relative times with a sign, a crit marked.
  const std::string rows = "//section[h2='Deaths']/table/tr";
  ASSERT_EQ(doc.count(rows), 10u);
  // No killer was set on this death, and the heading shows a question mark in its place.
  EXPECT_EQ(doc.text("//section[h2='Deaths']/h3"), "Bora — Killing blow: ?");
  EXPECT_EQ(doc.texts("(" + rows + ")[1]/td"),
            (std::vector<std::string>{"-9.0s", "Boss", "Claw", "1,002"}));
  EXPECT_EQ(doc.text("(" + rows + ")[10]/td[4]"), "1,011 ✦");

  // The analysis itself is still there, so its section stays, and the cooldown table shows one
  // cell across all six columns.
  d.mine->cooldowns.clear();
  HtmlDoc empty(report_page::build(d));
  EXPECT_EQ(empty.text("//section[h2='Your analysis']//table[1]/tr[2]/td[@colspan='6']"),
            "No fight data");
}

// ---- sharing against the stand-in service

class ReportShare : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ca_bundle(service.server().ca_file().string());
    ASSERT_TRUE(set_site(service.origin()));
    dir = test::make_temp_dir("share");
    protector = std::make_unique<LinuxCredentialProtector>(dir / "anahtar");
  }
  void TearDown() override {
    set_site("");
    set_ca_bundle("");
    std::filesystem::remove_all(dir);
  }
  // Every call shares the same fight, so records made by it differ in their time and in the links
  // the service returns.
  report_page::Shared share(double now = 1'767'000'100) {
    return report_page::share(fight_data(), dir / "raporlar", dir, *protector, now);
  }
  fakes::FakeMakerService service;
  std::filesystem::path dir;
  std::unique_ptr<LinuxCredentialProtector> protector;
};

TEST_F(ReportShare, UploadsTheFormAndKeepsThe200NewestWithProtectedDeleteLinks) {
  report_page::Shared first = share();
  ASSERT_TRUE(first.ok()) << first.error;
  auto stored = service.reports();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(first.url, stored[0].url);
  ReportData d = fight_data();
  // The uploaded title carries the date, while the local record further down keeps the bare target
  // name.
  EXPECT_EQ(stored[0].title, d.target + " · " + local_time(d.start, "%d.%m.%Y %H:%M"));
  EXPECT_EQ(stored[0].product, "vantrel");
  EXPECT_EQ(stored[0].filename, output_file_name(d.start, d.target, ".html"));
  // The service must receive exactly the page that build() gives for the same data.
  EXPECT_EQ(stored[0].html, report_page::build(d));
  auto reqs = service.server().requests();
  EXPECT_EQ(reqs[0].header("User-Agent"), "Vantrel/1.4.0");

  // The first share was made above, so this brings the count to 205, each one second later than
  // the last.
  for (int i = 1; i < 205; ++i) ASSERT_TRUE(share(1'767'000'100 + i).ok()) << i;
  stored = service.reports();
  ASSERT_EQ(stored.size(), 205u);

  const std::string file = test::slurp(dir / "paylasimlar.json");
  auto doc = Json::parse(file);
  ASSERT_TRUE(doc.is_array());
  // Only the list on disk is limited; the service still holds all 205. The five oldest go, so the
  // first record matches upload 5 and the last one upload 204.
  ASSERT_EQ(doc.size(), 200u);
  // One-space indentation, keys in order.
  EXPECT_EQ(file.substr(0, 10), "[\n {\n  \"ur");
  std::vector<std::string> keys;
  for (auto& [k, v] : doc[0].items()) keys.push_back(k);
  // The order is not alphabetical, so Json has to keep keys as they were inserted, unlike
  // nlohmann::json in the test of the data block.
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "delete_url", "title", "at"}));
  EXPECT_EQ(doc[0]["url"], stored[5].url);
  EXPECT_EQ(doc[199]["url"], stored[204].url);
  EXPECT_EQ(doc[199]["at"], 1'767'000'100 + 204);
  EXPECT_EQ(doc[199]["title"], "Kızıl Ejder");
  // Covers all uploads, also the five whose records have been dropped from the list.
  for (const auto& s : stored) {
    EXPECT_EQ(file.find(s.delete_url), std::string::npos);
    // Nor its secret part alone.
    EXPECT_EQ(file.find(s.delete_url.substr(s.delete_url.find("key=") + 4)), std::string::npos);
  }
  auto records = report_page::read_shares(dir, *protector);
  ASSERT_EQ(records.size(), 200u);
  // The file holds the protected form, while read_shares() returns the link as the service gave
  // it.
  EXPECT_TRUE(protector->is_protected(doc[0]["delete_url"].get<std::string>()));
  EXPECT_EQ(records[0].delete_url, stored[5].delete_url);
  EXPECT_EQ(records[199].delete_url, stored[204].delete_url);
}

TEST_F(ReportShare, PlainDeleteLinksOfAnOlderFileAreReadAndThenProtected) {
  // The unnamed stream closes at the end of this statement, so the file is complete before it is
  // read.
  std::ofstream(dir / "paylasimlar.json")
      << R"([{"url": "https://x/r/1", "delete_url": "https://x/r/1/delete?key=plain-secret", "title": "Eski", "at": 5}])";
  auto records = report_page::read_shares(dir, *protector);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].delete_url, "https://x/r/1/delete?key=plain-secret");
  // A new share writes the whole list again, which is when the older record's link gets protected
  // too.
  ASSERT_TRUE(share().ok());
  const std::string file = test::slurp(dir / "paylasimlar.json");
  EXPECT_EQ(file.find("plain-secret"), std::string::npos);
  records = report_page::read_shares(dir, *protector);
  // The older record stays first and keeps its title, time and link through the rewrite.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].title, "Eski");
  EXPECT_EQ(records[0].at, 5);
  EXPECT_EQ(records[0].delete_url, "https://x/r/1/delete?key=plain-secret");
}

TEST_F(ReportShare, FailuresGiveTheirTextAndRecordNothing) {
  // The error is the reply's "detail" if it has one, written as JSON when it is not a string.
  // Otherwise it is the body, cut to 120 characters, and for an empty body the status. The cut
  // counts characters and not bytes: "ç" takes two bytes in UTF-8 but leaves room for 119 more
  // letters. A status of 200 without a link is a failure as well.
  struct Case {
    fakes::FakeReply reply;
    std::string error;
  } cases[] = {
      {{200, R"({"detail":"kota doldu"})"}, "kota doldu"},
      {{200, R"({"ok":true})"}, R"({"ok":true})"},
      {{200, std::string(300, 'x'), "text/plain"}, std::string(120, 'x')},
      {{413, "ç" + std::string(200, 'y'), "text/plain"}, "ç" + std::string(119, 'y')},
      {{500, ""}, "HTTP 500"},
      {{503, R"({"detail":["a"]})"}, R"(["a"])"},
  };
  for (const Case& c : cases) {
    service.fail_with(c.reply);
    report_page::Shared s = share();
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(s.url.empty());
    EXPECT_EQ(s.error, c.error);
  }
  // None of the failed uploads may create the list of shares.
  EXPECT_FALSE(std::filesystem::exists(dir / "paylasimlar.json"));

  // Nothing listening: the transport's description.
  std::string gone;
  {
    // Lives only in this block: its address is taken while it runs and used after its destructor,
    // when nobody answers there.
    fakes::FakeHttpsServer closed;
    gone = closed.url("/api/v1/reports");
  }
  report_page::Shared s =
      report_page::share(fight_data(), dir / "raporlar", dir, *protector, 1, gone);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(s.error.empty());
  // Keeps this case apart from a reply with an empty body, whose text is "HTTP" and the status.
  EXPECT_EQ(s.error.find("HTTP"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "paylasimlar.json"));
}

}  // namespace
}  // namespace vantrel
