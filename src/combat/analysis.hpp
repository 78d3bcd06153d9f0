#pragma once
// Raw traces the meter's totals drop: hit points, the damage each player took lately, the own
// casts, activity times and buffs. From them: death recaps, hit point fractions and the report of
// the own play in one fight. Fed by the processing thread right after the meter; read by any.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "protocol/events.hpp"
#include "shell/json_fwd.hpp"

namespace vantrel {

class Meter;
struct Fight;

inline constexpr double RECAP_SEC = 10.0;
// Damage stamped this long after the death message still belongs to the recap.
inline constexpr double RECAP_AFTER = 0.5;
inline constexpr double IDLE_GAP = 2.0;
inline constexpr double MAX_BUFF_LEN = 300.0;
inline constexpr double MIN_CD = 4.0;

inline constexpr size_t MAX_TAKEN = 300;  // per player
inline constexpr size_t MAX_DEATHS = 30;
inline constexpr size_t MAX_CASTS = 20000;
inline constexpr size_t MAX_ACTS = 60000;
inline constexpr size_t MAX_SPANS = 20000;
inline constexpr size_t KEEP_SPANS = 10000;  // spans left after a compaction
// Players with a damage trace. Entity numbers are reused after map loads and a long session meets
// many players; the one whose latest entry is oldest goes first.
inline constexpr size_t MAX_TAKEN_PLAYERS = 256;
// Entities with known hit points, kept in two generations of this size: updating an entity keeps
// it in the young one, and the old one is forgotten when the young one fills.
inline constexpr size_t MAX_HP_ENTITIES = 4096;

inline constexpr size_t DEATH_ROWS = 25;
inline constexpr size_t DEATH_TOP = 3;
inline constexpr size_t MAX_SKILL_ROWS = 12;
inline constexpr size_t MAX_COOLDOWN_ROWS = 12;
inline constexpr size_t MAX_UPTIME_ROWS = 10;

// One damage entry taken by a player.
struct TakenEntry {
  double time = 0;
  int64_t source = 0;
  int64_t skill = 0;
  int64_t amount = 0;
  bool crit = false;
  bool periodic = false;
  bool operator==(const TakenEntry&) const = default;
};

// One own cast.
struct CastEntry {
  double time = 0;
  int64_t skill = 0;  // the skill code as it came
  int64_t cooldown_ms = 0;
  bool operator==(const CastEntry&) const = default;
};

// One own buff span.
struct BuffSpan {
  int64_t code = 0;
  double start = 0;
  std::optional<double> removed;
  std::optional<double> expected_end;
  bool operator==(const BuffSpan&) const = default;
};

struct DeathRow {
  double t = 0;  // seconds relative to the death, negative before it
  std::string who;
  std::string skill;
  int64_t amount = 0;
  bool crit = false;
  bool operator==(const DeathRow&) const = default;
};

struct DeathReport {
  int64_t entity = 0;
  std::string name;
  double at = 0;
  std::vector<DeathRow> rows;  // oldest first
  int64_t total = 0;
  std::optional<int64_t> max_hp;
  std::optional<std::string> killer;
  std::vector<std::pair<std::string, int64_t>> top;  // ("source · skill", amount), largest first
  bool operator==(const DeathReport&) const = default;
  Json to_json() const;
};

struct CooldownRow {
  std::string name;
  double cd = 0;  // seconds
  int64_t uses = 0;
  double ready_idle = 0;  // seconds
  int64_t missed = 0;
  double eff = 1.0;
  bool operator==(const CooldownRow&) const = default;
  Json to_json() const;
};

struct SkillCount {
  std::string name;
  int64_t count = 0;
  bool operator==(const SkillCount&) const = default;
};

struct BuffUptime {
  std::string name;
  double pct = 0;
  bool operator==(const BuffUptime&) const = default;
};

struct FightReport {
  std::vector<CooldownRow> cooldowns;
  double duration = 0;
  double idle = 0;
  double longest_gap = 0;
  double active = 0;
  int64_t casts = 0;
  double cpm = 0;
  std::vector<SkillCount> skills;
  std::vector<std::pair<double, int64_t>> timeline;  // (seconds since start, skill key)
  std::vector<BuffUptime> uptime;
  bool operator==(const FightReport&) const = default;
  Json to_json() const;
};

// Retained trace sizes, for watching memory over a long session.
struct AnalysisSizes {
  size_t hp = 0;
  size_t taken_players = 0;
  size_t taken_entries = 0;
  size_t deaths = 0;
  size_t casts = 0;
  size_t acts = 0;
  size_t buff_spans = 0;
  size_t open_buffs = 0;
};

// The cooldown rows of the own casts in [start, end].
std::vector<CooldownRow> cooldown_efficiency(const std::vector<CastEntry>& casts, double start,
                                             double end);

class Analysis {
 public:
  explicit Analysis(const Meter& meter);
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;

  // Call after the meter has seen the event. `me` is the meter's own entity at that time. Returns
  // the recap when the event is the own character's death.
  std::optional<DeathReport> on_event(const Event& event, double ts, std::optional<int64_t> me);

  // The own play in `fight`; `now` ends buffs that are still open.
  FightReport fight_report(const Fight& fight, double now) const;
  // The same for a fight from `start` whose latest activity is `last`.
  FightReport fight_report(double start, double last, double now) const;

  // Hit points ÷ maximum, clamped to 0..1; nothing when either is unknown or the maximum is 0.
  std::optional<double> hp_pct(std::optional<int64_t> entity) const;

  // Death recaps, newest first.
  std::vector<DeathReport> deaths() const;
  // The damage entries `entity` took, oldest first.
  std::vector<TakenEntry> taken(int64_t entity) const;
  // The latest of them, or nothing.
  std::optional<TakenEntry> latest_taken(int64_t entity) const;

  AnalysisSizes sizes() const;

 private:
  struct Gauge {
    std::optional<int64_t> hp;
    std::optional<int64_t> max_hp;
  };
  struct Window {
    std::vector<CastEntry> casts;
    std::vector<double> acts;
    std::vector<BuffSpan> spans;
  };

  void on_gauges(const Gauges& g);
  const Gauge* find_hp(int64_t entity) const;
  void add_taken(int64_t target, const TakenEntry& entry);
  void add_act(double ts);
  void add_cast(const CastEntry& c);
  void on_buff_applied(const BuffApplied& b, double ts);
  void on_buff_removed(const BuffRemoved& b, double ts);
  std::optional<DeathReport> on_death(int64_t entity, double ts, std::optional<int64_t> me);
  Window window(double start, double end) const;

  const Meter& meter_;
  mutable std::mutex mutex_;
  std::unordered_map<int64_t, Gauge> hp_;
  std::unordered_map<int64_t, Gauge> hp_old_;
  std::unordered_map<int64_t, std::deque<TakenEntry>> taken_;
  std::deque<DeathReport> deaths_;
  std::deque<CastEntry> casts_;
  std::deque<double> acts_;
  std::vector<BuffSpan> buffs_;
  std::unordered_map<int64_t, size_t> open_buffs_;  // instance -> position in buffs_
};

}  // namespace vantrel
