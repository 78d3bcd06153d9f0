/*
 * Builds fights from fixed tables and arithmetic, with no clock or random source, so equal
 * arguments give equal snapshots. boss_fight first fills the rows, then works out the total and
 * the rates that depend on it, and last splits the own row's damage into skills. heal_view derives
 * a second snapshot from such a fight by putting healing where damage was and computing total,
 * rates and order again.
 */
#include "fixtures.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace vantrel::gallery {

namespace {

// The size must match the number of entries, since missing ones would be null pointers. Index 2 is
// the own character; the overlong name is at index 9 and needs at least ten players.
const std::array<const char*, 24> NAMES = {
    "Karanlıkİzci",  "Yelken",      "Sen",           "Ayazgülü",    "Demirkanatlı",
    "BuzdağıÇocuğu", "Şimşekpençe", "Umutsuzkalkan", "Gecekuşu",    "Kızılyıldırımİmparatoriçesi",
    "Rüzgârsöken",   "Toprakana",   "Sisliorman",    "Yıldızkıran", "Külrengi",
    "Dalgakıran",    "Ateşböceği",  "Gümüşok",       "Kurtbakışlı", "Serçe",
    "Kayagöz",       "Altınsaç",    "Buzkıran",      "Karakartal"};
const std::array<const char*, 18> SKILLS = {
    "Kılıç Fırtınası", "Öfke Darbesi",  "Kanlı Yarık",  "Yıkım Vuruşu (DoT)",
    "Kalkan Kırıcı",   "Savaş Çığlığı", "Delici Hamle", "Dönen Bıçaklar",
    "Sert Darbe",      "Yarma",         "Çifte Kesik",  "Ezici Kuvvet ve Sonsuz Öfkenin Gazabı",
    "Hızlı Saldırı",   "Sarsıcı Vuruş", "Keskin Kenar", "Son Nefes",
    "Skill 10203",     "Kan Bedeli"};

}  // namespace

// The duration must not be zero, as the rates divide by it.
FightSnapshot boss_fight(int players, int skills, double duration) {
  FightSnapshot s;
  s.start = 1767000000.0;
  s.duration = duration;
  s.metric = Metric::DPS;
  s.target = "Kadim Ejderha Vaelthrax, Yıkımın Efendisi";
  s.boss = true;
  s.killed = false;
  s.npc = 2400101;
  s.fid = 7;
  s.active = true;
  int64_t amount = 4'200'000;
  for (int i = 0; i < players; ++i) {
    SnapshotRow r;
    r.id = 1000 + i;
    r.name = NAMES[i % NAMES.size()];
    if (i != 8) r.cls = CLASSES[i % CLASSES.size()].cls;
    r.me = i == 2;
    r.damage = amount;
    r.dealt = amount;
    r.hits = 180 + 13 * i;
    r.crit = 0.31 + 0.01 * (i % 7);
    r.back = 0.12 + 0.02 * (i % 5);
    r.perfect = 0.05;
    r.max = amount / 40;
    r.taken = 90'000 + 7'500 * i;
    // Healers get a third of their damage as healing; the zero of the others is what makes
    // heal_view drop them.
    r.heal = r.cls == CharClass::CLERIC || r.cls == CharClass::CHANTER ? amount / 3 : 0;
    r.healed = r.heal;
    s.rows.push_back(std::move(r));
    // Each row gets 87 % of the one before: 4,200,000, then 3,654,000, then 3,178,980. The rows
    // are thus created in descending order and need no sort.
    amount = amount * 87 / 100;
  }
  for (const auto& r : s.rows) s.total += r.damage;
  s.dps = static_cast<double>(s.total) / s.duration;
  // A second pass, because a share needs the finished total.
  for (auto& r : s.rows) {
    r.dps = static_cast<double>(r.damage) / s.duration;
    r.share = static_cast<double>(r.damage) / static_cast<double>(s.total);
  }
  if (s.rows.size() > 2) {
    auto& me = s.rows[2];
    int64_t left = me.damage;
    for (int k = 0; k < skills; ++k) {
      SkillRow sk;
      sk.name = SKILLS[k % SKILLS.size()];
      // Each skill takes 28 % of what is left and the last takes the remainder, so the sum equals
      // the row's damage exactly. With three skills, 3,178,980 splits into 890,114, 640,882 and
      // 1,647,984.
      sk.damage = k + 1 == skills ? left : left * 28 / 100;
      left -= sk.damage;
      sk.hits = 4 + 3 * k;
      sk.max = sk.damage / std::max<int64_t>(1, sk.hits) * 2;
      sk.crit = 0.2 + 0.03 * (k % 9);
      sk.share = static_cast<double>(sk.damage) / static_cast<double>(me.damage);
      sk.dps = static_cast<double>(sk.damage) / s.duration;
      me.skills.push_back(std::move(sk));
    }
    // The remainder given to the last skill can exceed earlier ones, as in that split, where it
    // moves to the front.
    std::stable_sort(me.skills.begin(), me.skills.end(),
                     [](const SkillRow& a, const SkillRow& b) { return a.damage > b.damage; });
  }
  return s;
}

FightSnapshot heal_view(const FightSnapshot& dps) {
  FightSnapshot s = dps;
  s.metric = Metric::HPS;
  s.rows.clear();
  s.total = 0;
  // Rows are taken by value, so they can be changed and moved while the source fight stays as it
  // was.
  for (auto r : dps.rows) {
    if (r.heal <= 0) continue;
    r.damage = r.heal;
    // The skills break down damage and would not add up to the healing amount.
    r.skills.clear();
    s.total += r.damage;
    s.rows.push_back(std::move(r));
  }
  s.dps = static_cast<double>(s.total) / s.duration;
  for (auto& r : s.rows) {
    r.dps = static_cast<double>(r.damage) / s.duration;
    r.share = static_cast<double>(r.damage) / static_cast<double>(std::max<int64_t>(1, s.total));
  }
  std::stable_sort(s.rows.begin(), s.rows.end(),
                   [](const SnapshotRow& a, const SnapshotRow& b) { return a.damage > b.damage; });
  return s;
}

}  // namespace vantrel::gallery
