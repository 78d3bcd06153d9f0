/*
 * Builds one small fight as page data, with figures that let tests work out expected values by
 * hand. fight_data() passes the rows from row() through snap(), which adds the total, the shares
 * and the fight's per-second figure. It leaves the healing snapshot unset, so the page has an
 * empty table to show. The fixture sets the language before each test and puts it back afterwards.
 */
#pragma once
// A three-player fight as the report page gets it, and the page tests' fixture (Turkish texts).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outputs/report_page.hpp"
#include "shell/i18n.hpp"

namespace vantrel::test {

inline SnapshotRow row(int64_t id, std::string name, std::optional<CharClass> cls, int64_t amount,
                       bool me = false) {
  SnapshotRow r;
  r.id = id;
  r.name = std::move(name);
  r.cls = cls;
  r.me = me;
  r.damage = amount;
  // The 50 is the duration snap() sets, so the two have to change together.
  r.dps = double(amount) / 50;
  r.crit = 0.25;
  r.back = 0.125;
  SkillRow s;
  s.name = "Slash";
  s.damage = amount;
  s.hits = 12;
  s.crit = 0.5;
  s.share = 1.0;
  s.max = amount / 4;
  r.skills.push_back(s);
  return r;
}

inline FightSnapshot snap(std::vector<SnapshotRow> rows, Metric metric) {
  FightSnapshot s;
  s.start = 1'767'000'000;
  s.duration = 50;
  s.metric = metric;
  s.target = "Kızıl Ejder";
  s.boss = true;
  for (auto& r : rows) s.total += r.damage;
  // Needs the finished total, hence the second loop: 90,000 of 130,000 gives 0.692. The damage
  // must not add up to zero.
  for (auto& r : rows) r.share = double(r.damage) / double(s.total);
  s.dps = double(s.total) / s.duration;
  s.rows = std::move(rows);
  return s;
}

inline report_page::ReportData fight_data() {
  report_page::ReportData d;
  d.target = "Kızıl Ejder";
  d.start = 1'767'000'000;
  d.dps =
      snap({row(1, "Aras", CharClass::GLADIATOR, 90'000),
            row(2, "Bora", CharClass::CLERIC, 30'000, true), row(3, "Cem", std::nullopt, 10'000)},
           Metric::DPS);
  d.dtps = snap({row(1, "Aras", CharClass::GLADIATOR, 5'000)}, Metric::DTPS);
  d.timeline = {{1, {100, 200, 300}}, {2, {50, 50, 50}}};
  return d;
}

class ReportPage : public ::testing::Test {
 protected:
  void SetUp() override { set_lang("tr"); }
  void TearDown() override { set_lang("tr"); }
};

}  // namespace vantrel::test
