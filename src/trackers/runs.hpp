#pragma once
// Dungeon runs timed like a speedrun: a run starts when a dungeon map loads and ends with the
// next other map; every boss killed on the way is a split. Runs with a kill are kept in
// "zindan_kosulari.json"; the fastest stored run of the same dungeon with the same number of
// kills is the personal best each live split is compared with.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/json_fwd.hpp"

namespace vantrel {

inline constexpr const char* RUNS_FILE = "zindan_kosulari.json";
inline constexpr size_t MAX_RUNS = 500;
// A second load of the live run's map sooner than this is the same loading screen.
inline constexpr double RUN_RELOAD_SEC = 5.0;
inline constexpr size_t RUNS_RECENT = 15;

struct RunSplit {
  std::string boss;
  double t = 0;  // seconds from entry to the kill, one decimal
  bool operator==(const RunSplit&) const = default;
};

// One stored run.
struct DungeonRun {
  int64_t map = 0;
  std::string name;
  std::string date;  // start in local time, "%Y-%m-%d %H:%M"
  double start = 0;  // Unix seconds, one decimal
  double time = 0;   // entry to the last kill
  std::vector<RunSplit> splits;
  int64_t deaths = 0;
  int64_t damage = 0;
  bool pb = false;
  std::optional<double> prev_pb;

  bool operator==(const DungeonRun&) const = default;
  Json to_json() const;
  // Nothing for an element that is not a run.
  static std::optional<DungeonRun> from_json(const Json& j);
};

// The run under way, in memory only.
struct CurrentRun {
  int64_t map = 0;
  std::string name;
  double start = 0;
  double last_load = 0;
  std::vector<RunSplit> splits;
  int64_t deaths = 0;
  int64_t damage = 0;
};

struct LiveSplit {
  std::string boss;
  double t = 0;
  std::optional<double> delta;  // against the reference run's split of the same index
  bool operator==(const LiveSplit&) const = default;
};

struct LiveRunView {
  std::string name;
  double elapsed = 0;
  std::vector<LiveSplit> splits;
  int64_t deaths = 0;
  std::optional<double> pb;       // the reference run's time
  std::vector<double> pb_splits;  // its split times
  bool operator==(const LiveRunView&) const = default;
};

struct RunBest {
  std::string name;
  int64_t bosses = 0;
  double time = 0;
  std::string date;
  int64_t runs = 0;  // stored runs of that dungeon, any boss count
  bool operator==(const RunBest&) const = default;
};

struct RunsView {
  std::optional<LiveRunView> live;
  std::vector<DungeonRun> recent;  // newest first
  std::vector<RunBest> pbs;        // by name
  Json to_json() const;
};

class Runs {
 public:
  // Names a map that is a dungeon; nothing for any other map.
  using DungeonNamer = std::function<std::optional<std::string>(int64_t map)>;

  // Loads `path` (missing or invalid: no runs). `namer` defaults to the game data's dungeon names.
  explicit Runs(std::filesystem::path path, DungeonNamer namer = {});
  Runs(const Runs&) = delete;
  Runs& operator=(const Runs&) = delete;

  // A map load; returns the run it finished, if any.
  std::optional<DungeonRun> on_map(int64_t map_id, double ts);
  // A boss fight ended with a kill; `ts` is its last activity, `my_damage` the player's damage.
  void on_boss_kill(const std::string& boss, double ts, int64_t my_damage);
  void on_my_death();

  RunsView view(double now) const;
  std::optional<CurrentRun> current() const;
  // Runs finished since the program started, in finishing order.
  std::vector<DungeonRun> session() const;
  // Every stored run, oldest first.
  std::vector<DungeonRun> stored() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::optional<DungeonRun> finish_();
  const DungeonRun* reference_(int64_t map, size_t splits) const;
  void save_() const;

  const std::filesystem::path path_;
  const DungeonNamer namer_;
  mutable std::mutex mu_;
  std::vector<DungeonRun> runs_;
  std::vector<DungeonRun> session_;
  std::optional<CurrentRun> live_;
};

}  // namespace vantrel
