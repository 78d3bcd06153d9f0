/*
 * Keeps one JSON document of the skills bosses were seen to cast and the warning texts set on
 * them, and mirrors it to a file. A cast is resolved to an NPC code, filtered to bosses, counted
 * under "seen", offered to the throttled save and then matched against "rules". The list methods
 * rebuild their sorted rows from the same document on each call. mu_ guards the document and the
 * debounce times, and save() relies on its caller holding it.
 */
#include "trackers/mechanics.hpp"

#include <algorithm>
#include <cmath>

#include "combat/gamedata.hpp"
#include "combat/meter.hpp"
#include "platform/files.hpp"
#include "shell/settings.hpp"

namespace vantrel {

namespace {

// Sits inside "seen" beside the boss entries and maps NPC codes to names. Boss keys are decimal
// numbers, so they cannot clash with it, but a loop over "seen" has to skip it.
constexpr const char* NAMES = "_names";

// NPC 12 with skill 3 gives "12:3"; without the colon it would collide with NPC 1 and skill 23.
std::string rule_key(int64_t npc, int64_t skill) {
  return std::to_string(npc) + ":" + std::to_string(skill);
}

// Replaces a missing member or one of another kind with an empty object, so a hand-edited file
// cannot make the nested writes throw.
Json& object_member(Json& parent, const std::string& key) {
  Json& j = parent[key];
  if (!j.is_object()) j = Json::object();
  return j;
}

// A rule without "on" counts as on.
bool rule_on(const Json& rule) {
  auto it = rule.find("on");
  return it == rule.end() || !it->is_boolean() || it->get<bool>();
}

std::optional<std::string> rule_text(const Json& rules, const std::string& key) {
  if (!rules.is_object()) return std::nullopt;
  auto it = rules.find(key);
  if (it == rules.end() || !it->is_object()) return std::nullopt;
  auto text = it->find("text");
  if (text == it->end() || !text->is_string()) return std::nullopt;
  return text->get<std::string>();
}

}  // namespace

const std::array<std::string_view, 7>& presets(std::string_view lang) {
  return lang == "tr" ? PRESETS_TR : PRESETS_EN;
}

Mechanics::Mechanics(std::filesystem::path path, std::shared_ptr<Clock> clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : real_clock()) {
  std::optional<std::string> bytes = read_regular_file(path_);
  bool broken = false;
  doc_ = parse_settings(bytes.value_or(""), &broken);
  if (broken) broken_ = std::move(bytes);
  // The const readers index doc_ with these two keys, and a const lookup needs the key to exist,
  // so both are put in here.
  if (!doc_.contains("rules")) doc_["rules"] = Json::object();
  if (!doc_.contains("seen")) doc_["seen"] = Json::object();
}

std::optional<std::string> Mechanics::on_cast(int64_t actor, int64_t skill, double ts,
                                              const Meter& meter) {
  std::optional<int64_t> npc;
  {
    // The code is copied out while the meter is locked, and that lock is released before
    // on_boss_cast() takes mu_, so the two are not held together.
    auto guard = meter.lock();
    if (const int64_t* code = meter.npc_of().find(actor)) npc = *code;
  }
  if (!npc) return std::nullopt;
  return on_boss_cast(*npc, skill, ts);
}

std::optional<std::string> Mechanics::on_boss_cast(int64_t npc, int64_t skill, double ts) {
  const std::optional<NpcInfo> info = npc_info(npc);
  if (!info || !info->boss) return std::nullopt;
  const std::string npc_key = std::to_string(npc), skill_key = std::to_string(skill);
  std::lock_guard lock(mu_);
  Json& seen = object_member(doc_, "seen");
  Json& boss = object_member(seen, npc_key);
  Json& entry = object_member(boss, skill_key);
  if (!entry.contains("name") || !entry["name"].is_string())
    entry["name"] = skill_name(skill).value_or("Skill " + skill_key);
  // A count that cannot be read as an integer restarts from 0, so this cast makes it 1.
  entry["count"] = json_as<int64_t>(entry.value("count", Json(0))).value_or(0) + 1;
  // Rounded to a whole number for bosses() to sort by; llround has no defined result for a
  // non-finite time, hence the 0.
  entry["last"] = std::isfinite(ts) ? std::llround(ts) : 0;
  object_member(seen, NAMES)[npc_key] = info->name;
  save(false);

  const std::string key = rule_key(npc, skill);
  const Json& rules = doc_["rules"];
  std::optional<std::string> text = rule_text(rules, key);
  // rules is const, so rules[key] is valid only because rule_text() has just found that key.
  if (!text || !rule_on(rules[key])) return std::nullopt;
  auto fired = fired_.find(key);
  // A suppressed cast does not move the stored time. With casts at 10, 12 and 13, the first warns,
  // the second is 2 after it and stays quiet, and the third is 3 after it and warns again.
  if (fired != fired_.end() && ts - fired->second < DEBOUNCE) return std::nullopt;
  fired_[key] = ts;
  return text;
}

std::vector<MechBoss> Mechanics::bosses() const {
  std::lock_guard lock(mu_);
  struct Row {
    MechBoss boss;
    int64_t last;
  };
  std::vector<Row> rows;
  const Json& seen = doc_["seen"];
  if (!seen.is_object()) return {};
  const Json* names = seen.contains(NAMES) ? &seen[NAMES] : nullptr;
  for (auto it = seen.begin(); it != seen.end(); ++it) {
    if (it.key() == NAMES || !it->is_object()) continue;
    std::optional<int64_t> npc;
    try {
      size_t used = 0;
      npc = std::stoll(it.key(), &used);
      // stoll stops at the first non-digit, so "12abc" would pass as 12 without this length check.
      if (used != it.key().size()) npc.reset();
    } catch (const std::exception&) {
    }
    if (!npc) continue;
    Row r{{*npc, "NPC " + it.key(), int(it->size())}, 0};
    if (names && names->is_object() && names->contains(it.key()) && (*names)[it.key()].is_string())
      r.boss.name = (*names)[it.key()].get<std::string>();
    // A boss is as recent as its latest skill: values of 100 and 250 rank it at 250.
    for (const Json& s : *it)
      if (s.is_object())
        r.last = std::max(r.last, json_as<int64_t>(s.value("last", Json(0))).value_or(0));
    rows.push_back(std::move(r));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.last > b.last; });
  std::vector<MechBoss> out;
  for (Row& r : rows) out.push_back(std::move(r.boss));
  return out;
}

std::vector<MechSkill> Mechanics::skills(int64_t npc) const {
  std::lock_guard lock(mu_);
  std::vector<MechSkill> out;
  const Json& seen = doc_["seen"];
  const std::string npc_key = std::to_string(npc);
  if (!seen.is_object() || !seen.contains(npc_key) || !seen[npc_key].is_object()) return out;
  for (auto it = seen[npc_key].begin(); it != seen[npc_key].end(); ++it) {
    if (!it->is_object()) continue;
    int64_t code = 0;
    try {
      size_t used = 0;
      code = std::stoll(it.key(), &used);
      if (used != it.key().size()) continue;
    } catch (const std::exception&) {
      continue;
    }
    MechSkill s;
    s.skill = code;
    s.name = it->contains("name") && (*it)["name"].is_string() ? (*it)["name"].get<std::string>()
                                                               : "Skill " + it.key();
    s.count = json_as<int64_t>(it->value("count", Json(0))).value_or(0);
    // The text is listed even when the rule is switched off, since only rule_text() is asked here.
    s.rule = rule_text(doc_["rules"], rule_key(npc, code));
    out.push_back(std::move(s));
  }
  // A skill with a rule and 3 casts comes before one without a rule and 90 casts.
  std::stable_sort(out.begin(), out.end(), [](const MechSkill& a, const MechSkill& b) {
    if (a.rule.has_value() != b.rule.has_value()) return a.rule.has_value();
    return a.count > b.count;
  });
  return out;
}

void Mechanics::set_rule(int64_t npc, int64_t skill, std::string_view text) {
  std::lock_guard lock(mu_);
  Json& rules = object_member(doc_, "rules");
  const std::string key = rule_key(npc, skill);
  if (text.empty()) {
    rules.erase(key);
  } else {
    // The whole entry is replaced, so setting a text also switches a disabled rule back on. The
    // debounce time in fired_ stays as it was.
    rules[key] = Json{{"text", std::string(text)}, {"on", true}};
  }
  save(true);
}

void Mechanics::flush() {
  // dirty_ is atomic, so a call with nothing pending returns without waiting for the lock.
  if (!dirty_) return;
  std::lock_guard lock(mu_);
  save(true);
}

void Mechanics::save(bool force) {
  const double now = clock_->wall();
  // After a save at 100, a call at 106 only marks the document dirty and one at 110 writes. The
  // very low initial last_save_ lets the first call through.
  if (!force && now - last_save_ < MECHANICS_SAVE_EVERY) {
    dirty_ = true;
    return;
  }
  if (!keep_broken_aside(path_, broken_)) return;
  if (replace_file(path_,
                   doc_.dump(1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace))) {
    // Only a successful write moves the throttle, so after a failure the next save tries again at
    // once.
    last_save_ = now;
    dirty_ = false;
  } else {
    dirty_ = true;
  }
}

}  // namespace vantrel
