/*
 * Keeps hand-ticked counts in a JSON document and works out reset and event times by plain
 * arithmetic on Unix seconds. Each stored count carries the start of its period as text; nothing
 * clears it at a reset, it simply stops matching the current period and reads as zero. bump() is
 * the path that changes a count and saves the file, while items() only reads. The document is
 * guarded by mu_ and the set of alerts already given by marks_mu_, so the two never wait for each
 * other.
 */
#include "trackers/dailies.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/files.hpp"
#include "shell/settings.hpp"

namespace vantrel {

namespace {

constexpr double DAY = 86400.0;
constexpr double RESET_OFFSET = DAILY_RESET_H * 3600.0 + DAILY_RESET_M * 60.0;
// 1970-01-01 was a Thursday.
constexpr int64_t EPOCH_WEEKDAY = 3;

// Floor rather than truncation, so that -1 s falls on day -1 and not on day 0.
int64_t day_of(double t) { return int64_t(std::floor(t / DAY)); }

// The second modulo keeps days before 1970 in range: day -4 gives -1, then 6, a Sunday.
int weekday_of_day(int64_t day) { return int(((day + EPOCH_WEEKDAY) % 7 + 7) % 7); }

std::string_view name_of(std::string_view lang, std::string_view tr, std::string_view en) {
  return lang == "tr" ? tr : en;
}

}  // namespace

std::string_view reset_kind_text(ResetKind kind) {
  return kind == ResetKind::Daily ? "daily" : "weekly";
}

Json DailyItem::to_json() const {
  return Json{{"id", id}, {"kind", reset_kind_text(kind)}, {"max", max}, {"n", n}, {"name", name}};
}

// Shifts the clock so that a day begins at the reset, rounds down, then shifts back. For 100000 s,
// 74800 s falls on day 0, so the result is 25200 s.
double last_daily_reset(double now) {
  return double(day_of(now - RESET_OFFSET)) * DAY + RESET_OFFSET;
}

double last_weekly_reset(double now) {
  // Steps back over daily resets, at most six times, so the result keeps the reset's time of day.
  double t = last_daily_reset(now);
  while (utc_weekday(t) != WEEKLY_RESET_DAY) t -= DAY;
  return t;
}

std::string utc_iso(double unix_seconds) {
  const std::time_t t = std::time_t(std::floor(unix_seconds));
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "";
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

int utc_weekday(double unix_seconds) { return weekday_of_day(day_of(unix_seconds)); }

double next_occurrence(const EventDef& event, double now) {
  const int64_t today = day_of(now);
  // Day 7 is needed for an event held on one weekday whose start today has already passed.
  for (int64_t i = 0; i <= 7; ++i) {
    const int64_t day = today + i;
    const double at = double(day) * DAY + event.hour * 3600.0 + event.minute * 60.0;
    if (event.days[size_t(weekday_of_day(day))] && at > now) return at;
  }
  return now + 7 * DAY;
}

Dailies::Dailies(std::filesystem::path path, std::shared_ptr<Clock> clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : real_clock()) {
  std::optional<std::string> bytes = read_regular_file(path_);
  bool broken = false;
  doc_ = parse_settings(bytes.value_or(""), &broken);
  // The unreadable bytes are held until save(), which hands them to keep_broken_aside() before
  // replacing the file.
  if (broken) broken_ = std::move(bytes);
  // Both keys must exist from here on: count() and items() read them through a const document,
  // where operator[] cannot insert a missing key.
  if (!doc_.contains("done")) doc_["done"] = Json::object();
  if (!doc_.contains("hidden")) doc_["hidden"] = Json::array();
}

double Dailies::now_or(std::optional<double> now) const { return now ? *now : clock_->wall(); }

int Dailies::count(const DailyDef& def, double now) const {
  const Json& done = doc_["done"];
  if (!done.is_object()) return 0;
  auto it = done.find(def.id);
  if (it == done.end() || !it->is_object()) return 0;
  const std::string key =
      utc_iso(def.kind == ResetKind::Daily ? last_daily_reset(now) : last_weekly_reset(now));
  auto period = it->find("period");
  // A count from an earlier period is left in the document and read as zero until bump()
  // overwrites it.
  if (period == it->end() || !period->is_string() || period->get<std::string>() != key) return 0;
  auto n = it->find("n");
  if (n == it->end()) return 0;
  // The file can be edited by hand, so a value outside 0 to max is clamped and one that is no int
  // counts as zero.
  return std::clamp(json_as<int>(*n).value_or(0), 0, def.max);
}

std::vector<DailyItem> Dailies::items(std::string_view lang, std::optional<double> now) const {
  const double t = now_or(now);
  std::lock_guard lock(mu_);
  std::set<std::string> hidden;
  if (const Json& h = doc_["hidden"]; h.is_array())
    for (const Json& v : h)
      if (v.is_string()) hidden.insert(v.get<std::string>());
  std::vector<DailyItem> out;
  for (const DailyDef& d : DEFAULT_ITEMS) {
    if (hidden.count(std::string(d.id))) continue;
    out.push_back(
        {std::string(d.id), d.kind, d.max, count(d, t), std::string(name_of(lang, d.tr, d.en))});
  }
  return out;
}

bool Dailies::bump(std::string_view id, int delta, std::optional<double> now) {
  const auto def = std::find_if(DEFAULT_ITEMS.begin(), DEFAULT_ITEMS.end(),
                                [&](const DailyDef& d) { return d.id == id; });
  if (def == DEFAULT_ITEMS.end()) return false;
  const double t = now_or(now);
  std::lock_guard lock(mu_);
  int n = count(*def, t);
  if (delta > 0) {
    // With a maximum of 5, a step of 1 from 5 gives 6 % 6 = 0. The sum is made in 64 bits so a
    // large delta cannot overflow.
    n = int((int64_t(n) + delta) % (def->max + 1));
  } else {
    n = std::max(0, n + delta);
  }
  if (!doc_["done"].is_object()) doc_["done"] = Json::object();
  const double reset = def->kind == ResetKind::Daily ? last_daily_reset(t) : last_weekly_reset(t);
  doc_["done"][std::string(id)] = Json{{"period", utc_iso(reset)}, {"n", n}};
  save();
  return true;
}

Countdowns Dailies::countdowns(std::optional<double> now) const {
  const double t = now_or(now);
  return {last_daily_reset(t) + DAY - t, last_weekly_reset(t) + 7 * DAY - t};
}

std::vector<EventRow> Dailies::events(std::string_view lang, std::optional<double> now) const {
  const double t = now_or(now);
  std::vector<EventRow> out;
  for (const EventDef& e : DEFAULT_EVENTS) {
    const double at = next_occurrence(e, t);
    out.push_back({std::string(e.id), std::string(name_of(lang, e.tr, e.en)), at - t, at});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const EventRow& a, const EventRow& b) { return a.in < b.in; });
  return out;
}

std::vector<EventAlert> Dailies::event_alerts(std::string_view lang, std::optional<double> now) {
  std::vector<EventAlert> out;
  std::lock_guard lock(marks_mu_);
  for (const EventRow& e : events(lang, now)) {
    if (!(e.in > 0 && e.in <= EVENT_ALERT_MIN * 60.0)) continue;
    // The start second is part of the key, so next week's start of the same event alerts again,
    // while repeated calls before one start do not.
    if (!alerted_.emplace(e.id, int64_t(std::llround(e.at))).second) continue;
    // Never announces 0 minutes: 20 s rounds to 0 and is raised to 1.
    out.push_back({e.name, std::max(1, int(std::nearbyint(e.in / 60.0)))});
  }
  return out;
}

void Dailies::save() {
  // When this returns false the file is left alone and the new count lives only in memory.
  if (!keep_broken_aside(path_, broken_)) return;
  replace_file(path_, doc_.dump(1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

}  // namespace vantrel
