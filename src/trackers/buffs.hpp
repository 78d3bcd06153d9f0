#pragma once
// The own character's timed buffs and the own skills' cooldowns, in memory only, and one view of
// both sorted by time left. Buff end times come on the server's clock and are moved onto the
// local one with the lag monitor's offset; every stack of a buff is its own instance, so the live
// instances of one buff id are its stack count. Cooldowns are kept per skill key, so the variants
// of one skill share one entry.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/events.hpp"
#include "shell/json_fwd.hpp"

namespace vantrel {

inline constexpr double MAX_BUFF_SEC = 1800;  // a buff with more left is not tracked
inline constexpr int64_t MIN_CD_MS = 1500;    // a shorter cooldown is not tracked
inline constexpr size_t BUFF_VIEW_LIMIT = 10;

struct BuffRow {
  int64_t id = 0;  // the buff id
  std::string name;
  std::string icon;  // an address, or ""
  int64_t stacks = 0;
  double left = 0;    // until the longest-lasting instance ends
  double length = 0;  // full duration of the first live instance
  bool operator==(const BuffRow&) const = default;
};

struct CooldownTimer {
  int64_t id = 0;  // the skill key
  std::string name;
  double left = 0;
  double total = 0;
  bool operator==(const CooldownTimer&) const = default;
};

struct BuffView {
  std::vector<BuffRow> buffs;
  std::vector<CooldownTimer> cooldowns;
  Json to_json() const;
};

class BuffTracker {
 public:
  // `me`: the own character's entity, absent while unknown. Times are local Unix seconds;
  // `server_offset_ms` is the server clock minus the local clock, absent before the first tick.
  void on_buff(const BuffApplied& e, std::optional<int64_t> me, double arrival,
               std::optional<double> server_offset_ms);
  void on_removed(const BuffRemoved& e, std::optional<int64_t> me);
  void on_cast(const Cast& e, std::optional<int64_t> me, double arrival);
  void on_cd_update(const CooldownUpdate& e, double arrival);
  void clear();
  // Drops everything that has ended by `now`, then lists the rest.
  BuffView view(double now, size_t limit = BUFF_VIEW_LIMIT);

 private:
  struct Instance {
    int64_t abnormal = 0;
    double end = 0;
    double length = 0;
  };
  struct Cooldown {
    int64_t skill = 0;  // the raw code of the cast or update that made the entry
    double end = 0;
    double total = 0;
  };
  void remove_instance_(int64_t instance);

  std::mutex mu_;
  // Keyed by instance id and by skill key, in insertion order.
  std::vector<std::pair<int64_t, Instance>> buffs_;
  std::vector<std::pair<int64_t, Cooldown>> cooldowns_;
};

}  // namespace vantrel
