#pragma once
// What happened since the program started: fights, boss fights and kills, the player's damage,
// healing and damage taken, time in combat, deaths, new records, the best boss fight and the
// bosses killed. The session window shows it; the session card is drawn from its view.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "combat/views.hpp"
#include "trackers/runs.hpp"

namespace vantrel {

// A boss fight this short never becomes the session's best fight.
inline constexpr double SESSION_BEST_MIN_SEC = 5.0;

struct SessionBest {
  std::string boss;
  double dps = 0;
  bool operator==(const SessionBest&) const = default;
};

struct SessionView {
  double start = 0;
  double elapsed = 0;
  int64_t fights = 0;
  int64_t bosses = 0;
  int64_t kills = 0;
  int64_t damage = 0;
  int64_t heal = 0;
  int64_t taken = 0;
  double active = 0;
  double avg_dps = 0;
  int64_t deaths = 0;
  int64_t records = 0;
  std::optional<SessionBest> best;
  std::vector<std::string> killed;  // in kill order, repeats included
  std::vector<DungeonRun> runs;
  Json to_json() const;
};

class Session {
 public:
  // `start` is the local Unix time the session began; 0 leaves it to the first event.
  explicit Session(double start);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  double start() const;
  void set_start(double start);
  // Sets the start to `ts` when there is none yet; cheap once it is set.
  void start_at(double ts);

  // A finished fight, the player's row in it (if any), and whether it beat an earlier record.
  void on_fight(const FightSnapshot& snap, const SnapshotRow* mine, bool record);
  void on_death();

  SessionView view(double now, std::vector<DungeonRun> runs = {}) const;

 private:
  mutable std::mutex mu_;
  std::atomic<bool> started_{false};
  double start_ = 0;
  int64_t fights_ = 0, bosses_ = 0, kills_ = 0;
  int64_t damage_ = 0, heal_ = 0, taken_ = 0;
  double active_ = 0;
  int64_t deaths_ = 0, records_ = 0;
  std::optional<SessionBest> best_;
  std::vector<std::string> killed_;
};

}  // namespace vantrel
