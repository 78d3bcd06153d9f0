#pragma once
// Field boss timers pooled between players of one game server through the maker's web service:
// each boss map the game sends and each field boss death are reported (server, map, boss ids and
// times, nothing about any player), and once a minute the server's pooled state is fetched and
// merged into the local timers. All network work runs on one background worker at a time; the
// feature shows nothing and logs nothing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/events.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "trackers/bosses.hpp"

namespace vantrel {

inline constexpr double FETCH_EVERY = 60;
inline constexpr double RESEND_SAME = 300;
inline constexpr double MAX_MAP_AGE = 600;
inline constexpr size_t MAX_PENDING_KILLS = 20;
// The pooled state of one server: a few hundred bosses at most.
inline constexpr size_t BOSSES_REPLY_MAX = 1u << 20;

class BossShare {
 public:
  // `settings` is the whole document ("share_bosses"); `site` empty: the service's origin in use.
  BossShare(SettingsSection settings, BossTimers& timers, LogFn log = {}, std::string site = {});
  // Stops and waits for a worker under way.
  ~BossShare();
  BossShare(const BossShare&) = delete;
  BossShare& operator=(const BossShare&) = delete;

  void bind(SettingsSection settings);
  // "share_bosses", default on.
  bool enabled() const;
  // The own game server, set by the hub before every tick; 0 while unknown.
  void set_server(int64_t server);
  int64_t server() const;

  void on_map(const BossMap& map, double ts);
  void on_boss_death(int64_t npc, double ts);
  // From the hub's tick, live only.
  void tick(double now);

  bool busy() const;
  // Waits until no worker runs (tests).
  bool wait_idle(double limit_s = 20) const;

  // The report of a boss map: keys "format", "server", "map", "observedAt", "bosses".
  static Json map_report(int64_t server, const BossMap& map, double ts);
  // The "bosses" array of a pooled-state answer body; nothing when the body is not a JSON object
  // with an array there.
  static std::optional<Json> pooled_bosses(std::string_view body);
  // The "bosses" array as JSON text with object keys sorted.
  static std::string change_signature(const Json& bosses);

 private:
  struct Work {
    std::optional<Json> report;
    int64_t map = 0;
    std::string signature;
    std::vector<Json> deaths;
    bool fetch = false;
    int64_t server = 0;
    double now = 0;
  };
  void work_(const Work& w, std::stop_token stop);

  mutable std::mutex settings_mu_;
  SettingsSection settings_;
  BossTimers& timers_;
  LogFn log_;
  std::string site_;
  std::atomic<int64_t> server_{0};

  std::mutex mu_;  // the pending map and deaths
  std::optional<std::pair<BossMap, double>> pending_map_;
  std::vector<std::pair<int64_t, double>> pending_kills_;

  // Read by tick and written by the worker, never both at once (the busy flag).
  std::map<int64_t, std::pair<std::string, double>> sent_;
  double last_fetch_ = 0;

  mutable std::mutex busy_mu_;
  mutable std::condition_variable busy_cv_;
  bool busy_ = false;
  std::jthread worker_;
};

}  // namespace vantrel
