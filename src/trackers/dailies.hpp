#pragma once
// The daily and weekly checklist the player ticks off by hand, kept in "gunluk.json", and the
// calendar of the game's fixed-time events with an alert shortly before each. Counts belong to
// the period they were made in and read as zero once the game's reset has passed: every day at
// 07:00 UTC, weekly on Wednesday at 07:00 UTC. Everything here is UTC; local time never enters.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "shell/json.hpp"

namespace vantrel {

inline constexpr const char* DAILIES_FILE = "gunluk.json";
inline constexpr int DAILY_RESET_H = 7;  // DAILY_RESET, 07:00 UTC
inline constexpr int DAILY_RESET_M = 0;
inline constexpr int WEEKLY_RESET_DAY = 2;  // Wednesday, Monday = 0
inline constexpr int EVENT_ALERT_MIN = 10;

enum class ResetKind { Daily, Weekly };
std::string_view reset_kind_text(ResetKind kind);

struct DailyDef {
  std::string_view id;
  ResetKind kind;
  int max;
  std::string_view tr, en;
};

inline constexpr std::array<DailyDef, 10> DEFAULT_ITEMS = {{
    {"duty", ResetKind::Daily, 5, "Görevler (Duty Missions)", "Duty Missions"},
    {"nightmare", ResetKind::Daily, 2, "Nightmare zindanı", "Nightmare dungeon"},
    {"attendance", ResetKind::Daily, 1, "Günlük giriş ödülü", "Daily attendance reward"},
    {"invasion", ResetKind::Daily, 1, "Dimensional Invasion", "Dimensional Invasion"},
    {"shugo", ResetKind::Daily, 1, "Shugo Festival", "Shugo Festival"},
    {"ascension", ResetKind::Weekly, 3, "Ascension Trial", "Ascension Trial"},
    {"fissure", ResetKind::Weekly, 14, "Unknown Fissure (günlük zindan)",
     "Unknown Fissure (daily dungeon)"},
    {"expedition", ResetKind::Weekly, 7, "Expedition: Exploration", "Expedition: Exploration"},
    {"sanctuary", ResetKind::Weekly, 1, "Sanctuary Raid", "Sanctuary Raid"},
    {"abyss", ResetKind::Weekly, 7, "Abyss (7 saat)", "Abyss (7 hours)"},
}};

struct EventDef {
  std::string_view id;
  std::array<bool, 7> days;  // Monday first
  int hour, minute;          // UTC
  std::string_view tr, en;
};

inline constexpr std::array<EventDef, 3> DEFAULT_EVENTS = {{
    {"siege",
     {true, false, false, true, false, true, false},
     12,
     0,
     "Artifact Siege",
     "Artifact Siege"},
    {"siege_boss",
     {true, false, false, true, false, true, false},
     12,
     30,
     "Kuşatma bossları",
     "Siege bosses"},
    {"nahma",
     {false, false, false, false, true, false, true},
     12,
     0,
     "Guardian Lord Nahma",
     "Guardian Lord Nahma"},
}};

struct DailyItem {
  std::string id;
  ResetKind kind = ResetKind::Daily;
  int max = 0;
  int n = 0;  // in the current period
  std::string name;
  bool operator==(const DailyItem&) const = default;
  Json to_json() const;
};

struct EventRow {
  std::string id;
  std::string name;
  double in = 0;  // seconds to the next start
  double at = 0;  // the next start, Unix seconds
  bool operator==(const EventRow&) const = default;
};

struct Countdowns {
  double daily = 0;   // seconds to the next daily reset
  double weekly = 0;  // seconds to the next weekly reset
};

struct EventAlert {
  std::string name;
  int mins = 0;
  bool operator==(const EventAlert&) const = default;
};

// The reset at or before `now` (Unix seconds).
double last_daily_reset(double now);
double last_weekly_reset(double now);
// "2026-12-16T07:00:00+00:00".
std::string utc_iso(double unix_seconds);
// Monday = 0 of the UTC day holding `unix_seconds`.
int utc_weekday(double unix_seconds);
// The next start strictly after `now`; now + 7 days for an event on no weekday.
double next_occurrence(const EventDef& event, double now);

class Dailies {
 public:
  // Loads `path`; a missing or invalid file starts empty (an invalid one is kept beside it as
  // path + ".bozuk" before the first count replaces it). Without a time given, operations read
  // `clock`'s wall time.
  explicit Dailies(std::filesystem::path path, std::shared_ptr<Clock> clock = real_clock());
  Dailies(const Dailies&) = delete;
  Dailies& operator=(const Dailies&) = delete;

  // In table order, hidden ones left out. "tr" gives the Turkish names, anything else English.
  std::vector<DailyItem> items(std::string_view lang, std::optional<double> now = {}) const;
  // Steps one count: up by `delta` wrapping past the maximum to 0, or down to 0 at least; then
  // saves. False for an id outside the table.
  bool bump(std::string_view id, int delta = 1, std::optional<double> now = {});
  Countdowns countdowns(std::optional<double> now = {}) const;
  // Soonest first.
  std::vector<EventRow> events(std::string_view lang, std::optional<double> now = {}) const;
  // Each event start within EVENT_ALERT_MIN minutes, once per start for the life of the object.
  std::vector<EventAlert> event_alerts(std::string_view lang, std::optional<double> now = {});

  const std::filesystem::path& path() const { return path_; }

 private:
  double now_or(std::optional<double> now) const;
  int count(const DailyDef& def, double now) const;  // under mu_
  void save();                                       // under mu_

  const std::filesystem::path path_;
  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  Json doc_;
  std::optional<std::string> broken_;
  std::mutex marks_mu_;
  std::set<std::pair<std::string, int64_t>> alerted_;  // (event id, start second)
};

}  // namespace vantrel
