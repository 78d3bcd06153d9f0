#pragma once
// The program's coordinator. Owns the combat model, the trackers, the server tally and the option
// switches, routes every decoded event to them, keeps the program's clock (the wall clock live,
// the recording's time in replay), runs the half-second tick on the thread "merkez", and builds
// the state record of a view. Also holds the small user-facing state several windows share: the
// latest note and the latest alert.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "capture/pipeline.hpp"
#include "combat/analysis.hpp"
#include "combat/meter.hpp"
#include "combat/views.hpp"
#include "hub/servers.hpp"
#include "hub/switches.hpp"
#include "platform/clock.hpp"
#include "protocol/events.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "trackers/lag.hpp"

namespace vantrel {

inline constexpr double TICK_SEC = 0.5;

// A text with the hub time it was made at.
struct Stamped {
  double at = 0;
  std::string text;
  bool operator==(const Stamped&) const = default;
};

// The record state of a shown fight.
struct RecordInfo {
  double best = 0;
  bool live_new = false;
  Json to_json() const;
};

// What a view shows at one moment: the one record the overlay draws and the JSON state is
// written from.
struct HubState {
  std::optional<FightSnapshot> fight;
  std::optional<RecordInfo> record;
  LagStatus lag;
  // Upcoming field bosses and the own buff view.
  Json timers = Json::array();
  Json buffs = {{"buffs", Json::array()}, {"cooldowns", Json::array()}};
  double now = 0;
  std::optional<double> target_hp;
  Json to_json() const;
};

class Hub {
 public:
  // `root` is the data folder the components keep their files in (the program folder live, the
  // replay folder otherwise). `live` picks the hub time (the wall time of `clock`, else the
  // recording's); `voice` is the default of the "voice" switch. The tick thread sleeps on
  // `clock`, and the lag monitor reads it.
  Hub(std::filesystem::path root, LogFn log, bool live = true, bool voice = true,
      std::shared_ptr<Clock> clock = real_clock());
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Takes over the sections of the settings document the hub's components own, inserting the
  // missing ones with their defaults. Called once, after the document is loaded.
  void bind_settings(Settings& settings);

  // One decoded event, stamped with its capture time. Called from one thread.
  void on_event(const Event& event, double ts);
  // One server-to-client TCP segment notice.
  void on_segment(const FlowKey& key, double ts, bool has_data, bool lost);

  // The wall clock live; the latest event time in replay.
  double now() const;

  // The tick thread: the first tick comes TICK_SEC after start, then one every TICK_SEC.
  void start();
  void stop();
  // One pass of the timed duties.
  void tick();

  // Speaks a text when a speaker exists and the "voice" switch is on. Never blocks.
  void say(std::string_view text);
  void note(std::string text);
  void alert(std::string text);
  std::optional<Stamped> last_note() const;
  std::optional<Stamped> last_alert() const;

  // The current place's name.
  std::string zone_label() const;
  // The state of `view` now, its rows measuring `metric`.
  HubState state(const View& view = {}, Metric metric = Metric::DPS);
  // The main target's hit point fraction of the snapshot's fight, or nothing.
  std::optional<double> target_hp(const std::optional<FightSnapshot>& snapshot) const;

  // Buff codes the user wants a warning for; saved with the settings once bound.
  std::vector<int64_t> watched_buffs() const;
  void set_watched_buffs(const std::vector<int64_t>& codes);

  StatRows stat_rows() const;
  std::optional<int64_t> map_id() const;

  // Where NPC deaths are heard before the meter ends the fight (npc code, time).
  using NpcDeathListener = std::function<void(int64_t npc, double ts)>;
  void set_npc_death_listener(NpcDeathListener listener);
  // An extra duty at the end of every tick (hub time).
  using TickListener = std::function<void(double now)>;
  void set_tick_listener(TickListener listener);

  // Whether the game's window is in front; asked from the tick thread. Without a check set, yes.
  using ForegroundCheck = std::function<bool()>;
  void set_foreground_check(ForegroundCheck check);
  bool game_foreground() const;

  const std::filesystem::path& root() const { return root_; }
  bool live() const { return live_; }
  Meter& meter() { return meter_; }
  const Meter& meter() const { return meter_; }
  LagMonitor& lag() { return lag_; }
  const LagMonitor& lag() const { return lag_; }
  Analysis& analysis() { return analysis_; }
  const Analysis& analysis() const { return analysis_; }
  // The own server id.
  const ServerTally& servers() const { return servers_; }
  Switches& switches() { return switches_; }
  const Switches& switches() const { return switches_; }

 private:
  void run_ticks(std::stop_token stop);
  void route(const Event& event, double ts, std::optional<int64_t> me);
  void count_kill(const Kill& k, std::optional<int64_t> me);

  const std::filesystem::path root_;
  const LogFn log_;
  const bool live_;
  const std::shared_ptr<Clock> clock_;

  // Built in this order.
  Meter meter_;
  LagMonitor lag_;
  Analysis analysis_;
  ServerTally servers_;
  Switches switches_;

  // The hub's own small fields. Held only while a whole value is read or replaced, never across
  // a component call.
  mutable std::mutex mu_;
  SettingsSection watched_buffs_;
  StatRows stat_rows_;
  std::optional<int64_t> map_id_;
  std::optional<Stamped> last_note_;
  std::optional<Stamped> alert_;
  NpcDeathListener npc_death_listener_;
  TickListener tick_listener_;
  ForegroundCheck foreground_check_;

  std::mutex thread_mu_;
  std::jthread thread_;
};

}  // namespace vantrel
