#pragma once
// The program's coordinator. Owns the combat model, the trackers, the server tally and the option
// switches, routes every decoded event to them, keeps the program's clock (the wall clock live,
// the recording's time in replay), runs the half-second tick on the thread "merkez", and builds
// the state record of a view. Also holds the small user-facing state several windows share: the
// latest note and the latest alert.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "capture/flow_key.hpp"
#include "combat/analysis.hpp"
#include "combat/meter.hpp"
#include "combat/views.hpp"
#include "hub/servers.hpp"
#include "hub/switches.hpp"
#include "online/account.hpp"
#include "online/bossshare.hpp"
#include "online/crash.hpp"
#include "online/party.hpp"
#include "outputs/cards.hpp"
#include "outputs/clips.hpp"
#include "outputs/notify.hpp"
#include "outputs/presence.hpp"
#include "outputs/report_page.hpp"
#include "outputs/tts.hpp"
#include "platform/clock.hpp"
#include "platform/workers.hpp"
#include "protocol/events.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "trackers/bosses.hpp"
#include "trackers/buffs.hpp"
#include "trackers/dailies.hpp"
#include "trackers/history.hpp"
#include "trackers/lag.hpp"
#include "trackers/mechanics.hpp"
#include "trackers/records.hpp"
#include "trackers/runs.hpp"
#include "trackers/session.hpp"

namespace vantrel {

inline constexpr double TICK_SEC = 0.5;
inline constexpr const char* TIMERS_FILE = "zamanlayicilar.json";
inline constexpr const char* RECORDS_FILE = "rekorlar.json";
inline constexpr const char* HISTORY_FILE = "dovus_gecmisi.jsonl";
inline constexpr const char* VOICE_CACHE_DIR = "ses_onbellek";

inline constexpr double LOW_HP_REARM = 0.5;
inline constexpr double BUFF_WARN_SEC = 3.0;
inline constexpr double UNDER_ATTACK_COOLDOWN = 20.0;
// Damage taken longer ago than this is no attack under way.
inline constexpr double UNDER_ATTACK_RECENT = 1.5;
// Boss fights shorter than this go to neither the records nor the history.
inline constexpr double MIN_RECORD_SEC = 5.0;
inline constexpr double BANDWIDTH_EVERY = 2.0;
inline constexpr size_t BUFF_WARN_LIMIT = 20;

// A text with the hub time it was made at.
struct Stamped {
  double at = 0;
  std::string text;
  bool operator==(const Stamped&) const = default;
};

// The record state of a shown fight: the standing best (for a fight that beat its record, the
// one it beat) and whether this fight beats it.
struct RecordInfo {
  double best = 0;
  bool live_new = false;
  Json to_json() const;
};

enum class RankScope { Boss, All };

// Where the own DPS of a fight stands among the same class's samples.
struct ClassRank {
  double pct = 0;  // 0 to 1
  int64_t n = 0;
  RankScope scope = RankScope::Boss;
  CharClass cls = CharClass::GLADIATOR;
  bool operator==(const ClassRank&) const = default;
  Json to_json() const;
};

// Byte counters of the capture: everything received, and the game's own share.
struct TrafficCounters {
  uint64_t rx = 0;
  uint64_t game = 0;
};

// What a view shows at one moment: the one record the overlay draws and the JSON state is
// written from.
struct HubState {
  std::optional<FightSnapshot> fight;
  std::optional<RecordInfo> record;
  LagStatus lag;
  std::vector<BossTimerRow> timers;  // upcoming field bosses, TIMERS_LIMIT of them at most
  BuffView buffs;                    // BUFF_VIEW_LIMIT of each at most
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
  // Waits until the short jobs the ticks started have ended; false when `limit_s` seconds of
  // real time passed first.
  bool wait_idle(double limit_s = 30.0) const { return workers_.wait_idle(limit_s); }

  // Speaks a text when a speaker exists and the "voice" switch is on. Never blocks.
  void say(std::string_view text);
  // The spoken form of a number in the active language ("12 bin", "2,5 milyon").
  static std::string say_number(double x);
  void note(std::string text);
  void alert(std::string text);
  std::optional<Stamped> last_note() const;
  std::optional<Stamped> last_alert() const;
  // The latest alert with the number of alerts raised so far: two alerts alike at the same time
  // are still two.
  std::pair<uint64_t, std::optional<Stamped>> numbered_alert() const;

  // The current place's name.
  std::string zone_label() const;
  // The state of `view` now, its rows measuring `metric`.
  HubState state(const View& view = {}, Metric metric = Metric::DPS);
  // The main target's hit point fraction of the snapshot's fight, or nothing.
  std::optional<double> target_hp(const std::optional<FightSnapshot>& snapshot) const;
  // The record state of a fight snapshot: nothing without a boss code or a stored best.
  std::optional<RecordInfo> record_info(const std::optional<FightSnapshot>& snapshot) const;
  // The own DPS among the same class's earlier samples, on this boss or else on all.
  std::optional<ClassRank> class_rank(const std::optional<FightSnapshot>& snapshot) const;
  // The own character's name, or "Ben" while it is unknown.
  std::string my_char() const;

  // The own death's recap waiting for the death window; taking it clears it.
  std::optional<DeathReport> take_pending_death();
  // Smoothed download rate of everything but the game, bytes per second.
  double other_rate() const;
  // Where the bandwidth estimate reads the capture's counters (live mode); none stops it.
  using TrafficSource = std::function<TrafficCounters()>;
  void set_traffic_source(TrafficSource source);

  // The folders of result cards and fight reports in the data folder.
  std::filesystem::path card_dir() const { return root_ / "kartlar"; }
  std::filesystem::path report_dir() const { return root_ / "raporlar"; }
  // The report page of `fight` (the live fight when null) written into report_dir and opened in
  // the browser when asked; fails with the text rp_none without a fight. Runs on the caller.
  report_page::Written export_report(std::shared_ptr<const Fight> fight = nullptr,
                                     bool open_it = true);
  // The result card of `snapshot` into card_dir, put on the clipboard. Blocks for the browser:
  // callers run it on a worker.
  cards::Made make_card(const std::optional<FightSnapshot>& snapshot);
  // The report of `fight` uploaded to the maker's service; the link, or why it failed. Blocks
  // for the upload: callers run it on a worker.
  report_page::Shared share_report(std::shared_ptr<const Fight> fight,
                                   CredentialProtector& protector);
  // The session summary with this run's dungeon runs as a PNG card in card_dir, put on the
  // clipboard. Blocks for the browser: callers run it on a worker.
  cards::Made session_card();

  // The record line a card of `snapshot` shows: set by this fight, or the standing best.
  std::optional<cards::CardRecord> card_record(const std::optional<FightSnapshot>& snapshot) const;
  // Waits until the tick's background jobs (kill cards, alert sounds) are done.
  bool wait_jobs(double limit_s = 60.0) const { return workers_.wait_idle(limit_s); }

  // Buff codes the user wants a warning for; saved with the settings once bound.
  std::vector<int64_t> watched_buffs() const;
  void set_watched_buffs(const std::vector<int64_t>& codes);

  StatRows stat_rows() const;
  // The stat calculator's values the game's stat table gives.
  std::vector<std::pair<std::string, double>> stat_defaults() const;
  std::optional<int64_t> map_id() const;

  // Where NPC deaths are heard, after the boss timers and before the meter ends the fight (npc
  // code, time).
  using NpcDeathListener = std::function<void(int64_t npc, double ts)>;
  void set_npc_death_listener(NpcDeathListener listener);
  // Hears every text handed to the speaker, with its language.
  using SpeechListener = std::function<void(const std::string& text, const std::string& lang)>;
  void set_speech_listener(SpeechListener listener);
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
  BuffTracker& buffs() { return buffs_; }
  BossTimers& timers() { return timers_; }
  const BossTimers& timers() const { return timers_; }
  Analysis& analysis() { return analysis_; }
  const Analysis& analysis() const { return analysis_; }
  Records& records() { return records_; }
  History& history() { return history_; }
  const History& history() const { return history_; }
  Runs& runs() { return runs_; }
  const Runs& runs() const { return runs_; }
  Session& session() { return session_; }
  const Session& session() const { return session_; }
  Notifier& notifier() { return notifier_; }
  Presence& presence() { return presence_; }
  BossShare& share() { return share_; }
  CrashReporter& crash() { return crash_; }
  Account& account() { return account_; }
  PartyInfo& party() { return party_; }
  Mechanics& mechanics() { return mechanics_; }
  Dailies& dailies() { return dailies_; }
  ClipSaver& clips() { return clips_; }
  // None when the hub was built without voice.
  Speaker* speaker() { return speaker_.get(); }
  // The own server id.
  const ServerTally& servers() const { return servers_; }
  Switches& switches() { return switches_; }
  const Switches& switches() const { return switches_; }

 private:
  void run_ticks(std::stop_token stop);
  void route(const Event& event, double ts, std::optional<int64_t> me);
  void count_kill(const Kill& k, std::optional<int64_t> me);

  // Fight completion and the tick's alerts.
  void finish_fights(double now);
  void fight_done(const Fight& fight);
  // The boss work of a finished boss fight; true when it beat an earlier personal record.
  bool boss_done(const Fight& fight, const FightSnapshot& snap, const SnapshotRow* mine);
  void own_death(const DeathReport& report);
  void run_done(const DungeonRun& run);
  void bandwidth(double now);
  void low_hp_alert(double now);
  void under_attack_alert(double now);
  void buff_alerts(double now);
  void presence_update();
  void event_alerts(double now);

  const std::filesystem::path root_;
  const LogFn log_;
  const bool live_;
  const std::shared_ptr<Clock> clock_;

  // Built in this order.
  Meter meter_;
  LagMonitor lag_;
  BuffTracker buffs_;
  Analysis analysis_;
  BossTimers timers_;
  Records records_;
  History history_;
  Runs runs_;
  Session session_;
  BossShare share_;
  CrashReporter crash_;
  Account account_;
  Mechanics mechanics_;
  Dailies dailies_;
  Notifier notifier_;
  ClipSaver clips_;
  Presence presence_;
  PartyInfo party_;
  std::unique_ptr<Speaker> speaker_;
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
  uint64_t alerts_ = 0;
  NpcDeathListener npc_death_listener_;
  TickListener tick_listener_;
  SpeechListener speech_listener_;
  ForegroundCheck foreground_check_;
  TrafficSource traffic_;
  std::unordered_set<int64_t> processed_;
  std::unordered_map<int64_t, double> record_fights_;
  std::optional<DeathReport> pending_death_;
  // Kill cards: one made at a time, the newest kill waiting behind it.
  struct KillCard {
    FightSnapshot shot;
    std::optional<cards::CardRecord> record;
    std::string text;
  };
  bool card_running_ = false;
  std::optional<KillCard> card_waiting_;
  void queue_kill_card(KillCard card);
  void make_kill_card(KillCard& card);
  double other_rate_ = 0;

  // Alert bookkeeping, touched by the tick alone.
  struct Baseline {
    double at = 0;  // 0 before the first sample
    TrafficCounters counters;
  } baseline_;
  bool low_hp_armed_ = true;
  std::set<std::pair<int64_t, int64_t>> buff_warned_;  // (buff, rounded end second)
  double last_under_attack_ = 0;
  bool sound_unavailable_logged_ = false;
  // A presence update still waiting on the chat client; the next tick does not add another.
  std::atomic<bool> presence_busy_{false};

  std::mutex thread_mu_;
  std::jthread thread_;
  // Short jobs of the tick (the alert sound); they end before everything above.
  Workers workers_;
};

}  // namespace vantrel
