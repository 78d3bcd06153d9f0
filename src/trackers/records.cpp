/*
 * Keeps the best result for each character and boss in one JSON object, read once at construction
 * and written whole after each improvement. submit() rounds the result into an entry, compares it
 * with the stored one under mu_, replaces that and saves before releasing the lock. Both submit()
 * and best() read entries through RecordEntry::from_json(), so an entry it rejects counts as no
 * record.
 */
#include "trackers/records.hpp"

#include <cmath>
#include <utility>

#include "platform/files.hpp"
#include "shell/json.hpp"
#include "shell/localtime.hpp"
#include "shell/settings.hpp"

namespace vantrel {

namespace {

constexpr const char* DATE_PATTERN = "%Y-%m-%d %H:%M";

// On a missing key or a value of the wrong kind `out` is left untouched, which lets from_json()
// keep the defaults of optional members.
template <class T>
bool take(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end()) return false;
  std::optional<T> v = json_as<T>(*it);
  if (!v) return false;
  out = std::move(*v);
  return true;
}

}  // namespace

// In the default rounding mode 12.25 becomes 122.5, then 122, giving 12.2, while 12.75 becomes
// 127.5, then 128, giving 12.8.
double round1(double x) {
  // Past 2^52 a double has no tenths to round, and ten times it may not fit.
  if (!std::isfinite(x) || std::fabs(x) >= 4503599627370496.0) return x;
  return std::nearbyint(x * 10.0) / 10.0;
}

Json RecordEntry::to_json() const {
  return Json{{"char", char_name}, {"npc", npc},           {"boss", boss},     {"dps", dps},
              {"total", total},    {"duration", duration}, {"killed", killed}, {"date", date}};
}

std::optional<RecordEntry> RecordEntry::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  RecordEntry e;
  if (!take(j, "npc", e.npc) || !take(j, "dps", e.dps)) return std::nullopt;
  // The rest only describes the record; a file edited by hand keeps its records.
  take(j, "char", e.char_name);
  take(j, "boss", e.boss);
  take(j, "total", e.total);
  take(j, "duration", e.duration);
  take(j, "killed", e.killed);
  take(j, "date", e.date);
  return e;
}

Records::Records(std::filesystem::path path, std::shared_ptr<Clock> clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : real_clock()) {
  std::optional<std::string> bytes = read_regular_file(path_);
  bool broken = false;
  doc_ = parse_settings(bytes.value_or(""), &broken);
  // The unreadable file is kept aside before the first new record replaces it.
  if (broken) broken_ = std::move(bytes);
}

// The number follows the last bar, so keys stay distinct even when a name contains a bar itself:
// "Ada" and 4021 give "Ada|4021".
std::string Records::key(std::string_view char_name, int64_t npc) {
  std::string k(char_name);
  k += '|';
  k += std::to_string(npc);
  return k;
}

std::optional<RecordEntry> Records::best(std::string_view char_name, int64_t npc) const {
  std::lock_guard lock(mu_);
  auto it = doc_.find(key(char_name, npc));
  if (it == doc_.end()) return std::nullopt;
  return RecordEntry::from_json(*it);
}

std::optional<NewRecord> Records::submit(std::string_view char_name, int64_t npc,
                                         std::string_view boss, double dps, int64_t total,
                                         double duration, bool killed) {
  // A NaN would fail the comparison below and replace the record, and an infinity could never be
  // beaten.
  if (!std::isfinite(dps)) return std::nullopt;
  RecordEntry entry{std::string(char_name),
                    npc,
                    std::string(boss),
                    round1(dps),
                    total,
                    round1(duration),
                    killed,
                    local_time_text(clock_->wall(), DATE_PATTERN)};
  const std::string k = key(char_name, npc);
  std::lock_guard lock(mu_);
  NewRecord out;
  // An unreadable entry leaves `previous` empty, so the new result overwrites it and is reported
  // as a first record.
  if (auto it = doc_.find(k); it != doc_.end()) {
    out.previous = RecordEntry::from_json(*it);
    // The stored, rounded value against the new, unrounded one.
    if (out.previous && out.previous->dps >= dps) return std::nullopt;
  }
  // The store in memory changes before the write, so best() returns the new record even if the
  // file could not be replaced.
  doc_[k] = entry.to_json();
  save();
  return out;
}

// Called with mu_ held. The replace handler substitutes invalid UTF-8 in names, where dump() would
// otherwise throw.
void Records::save() {
  if (!keep_broken_aside(path_, broken_)) return;
  replace_file(path_, doc_.dump(1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

}  // namespace vantrel
