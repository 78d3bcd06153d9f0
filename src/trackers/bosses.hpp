#pragma once
// Field boss respawn timers: the last known state of every field boss, taken from the world map
// message, from the bosses' own spawns and deaths, and from timers other players share; saved to
// "zamanlayicilar.json" after every change, and turned into the count-down list and the two
// alerts of each respawn (five minutes ahead, and when the boss is up).

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "protocol/events.hpp"
#include "shell/json_fwd.hpp"

namespace vantrel {

struct FieldBoss {
  int64_t npc = 0;       // as in Spawn.npc
  int64_t world_id = 0;  // as in BossOnMap.world_id
  std::string_view name;
};

// Only these bosses are tracked. Three names occur twice: they are distinct bosses.
inline constexpr std::array<FieldBoss, 49> FIELD_BOSSES = {{
    {2100003, 101001, "Neikel of the East"},
    {2100040, 101002, "Rotten Kutar"},
    {2100050, 101003, "Kernon of the West"},
    {2100076, 101004, "Kusan the Mad Gladiator"},
    {2100077, 101005, "Ritualist Garshim"},
    {2100079, 101006, "Bodyguard Teegant"},
    {2100141, 101007, "Blooming Korin"},
    {2100177, 101008, "Furious Saursus"},
    {2100178, 101009, "Bloodfang Pnyn"},
    {2100582, 101010, "Heretic Layla"},
    {2100617, 101011, "Black Tentacle Lawa"},
    {2100661, 101012, "Phantasm Kasia"},
    {2100708, 101013, "Centurion Demiros"},
    {2100718, 101014, "Divine Ansas"},
    {2100876, 101015, "Harvest Manager Moshav"},
    {2100877, 101016, "Sentinel K'nash"},
    {2100988, 101017, "Scholar Aulla"},
    {2100989, 101018, "Forest Warrior Aullamu"},
    {2100991, 101019, "Chaser Taulo"},
    {2101016, 101020, "Researcher Setram"},
    {2101074, 101021, "Eternal Gartua"},
    {2101120, 101022, "Silent Dartan"},
    {2101122, 101023, "Soul Ruler Kashapa"},
    {2101131, 101024, "High Commander Lagta"},
    {2400017, 111001, "Melted Danar"},
    {2400074, 111002, "Black Warrior Aed"},
    {2400140, 111003, "Faithful Rajit"},
    {2400141, 111004, "Berserker Vargor"},
    {2400212, 111005, "Predator Garsan"},
    {2400223, 111006, "Blood Warrior Lannar"},
    {2400274, 111007, "Deceiver Trid"},
    {2400335, 111008, "Blue Wave Kelpina"},
    {2400353, 111009, "High Overseer Nutah"},
    {2400358, 111010, "Advisor Resana"},
    {2400419, 111011, "Special Operations Leader Linx"},
    {2400424, 111012, "Desecrator Newbold"},
    {2400425, 111013, "Specter Archon Axios"},
    {2400474, 111014, "Addicted Hardirun"},
    {2400504, 111015, "Executioner Barthien"},
    {2400593, 111016, "Drakan Battalion Weapon Guruta"},
    {2400607, 111017, "Veteran Shujakan"},
    {2400608, 111018, "Visionary Karuka"},
    {2400659, 111019, "Dark Shadow Vishwada"},
    {2400709, 111020, "Sharp Shylak"},
    {2400800, 111021, "Immortal Gartua"},
    {2400853, 111022, "High Commander Lagta"},
    {2400854, 111023, "Soul Ruler Kashapa"},
    {2400855, 111024, "Silent Dartan"},
    {2600068, 2001, "Argo, the Spirit King"},
}};

const FieldBoss* field_boss_by_world(int64_t world_id);
const FieldBoss* field_boss_by_npc(int64_t npc);

// The label shown beside a timer: "Verteron", "Abyss 1", "Abyss 2", else "".
std::string_view map_label(int64_t map_id);

// The game data's name of the boss's NPC, else the table's name; "Boss {world_id}" for a world id
// outside the table.
std::string boss_name(int64_t world_id);

inline constexpr double ALERT_BEFORE = 300;         // seconds before a return: the early alert
inline constexpr double LISTED_AFTER_RETURN = 900;  // a passed return time stays listed this long
inline constexpr double SPAWN_ALERT_WINDOW = 60;    // the spawn alert comes at most this late
inline constexpr size_t TIMERS_LIMIT = 12;

// One boss's state, as stored under its world id.
struct BossTimerEntry {
  bool up = false;
  int64_t time_ms = 0;  // came up (up) or returns (dead); 0 unknown
  int64_t seen_ms = 0;  // when this state was observed
  int64_t map = 0;
  int64_t server = 0;    // the player's own server when observed; 0 unknown
  bool shared = false;   // taken from the shared timers
  int64_t confirms = 0;  // reports behind a shared record (at least 1 when shared)
  bool operator==(const BossTimerEntry&) const = default;
};

struct BossTimerRow {
  int64_t id = 0;
  std::string name;
  bool up = false;              // up, or its return time has passed
  double in = 0;                // seconds until it returns; 0 when up
  std::optional<double> since;  // seconds since it came up or its return passed
  std::string map;
  Json to_json() const;
  bool operator==(const BossTimerRow&) const = default;
};
Json to_json(const std::vector<BossTimerRow>& rows);

class BossTimers {
 public:
  // Loads the state file; a missing, unreadable or malformed file gives an empty state.
  explicit BossTimers(std::filesystem::path path);
  BossTimers(const BossTimers&) = delete;
  BossTimers& operator=(const BossTimers&) = delete;

  // `now`: the event time, Unix seconds.
  void on_map(const BossMap& map, double now);
  void on_spawn(int64_t npc, double now);
  void on_death(int64_t npc, double now);
  // Takes the shared reports (the "bosses" list of the service's answer) that are newer than
  // ours or from another server; the number taken.
  int merge_shared(int64_t server, const Json& items, double now);

  // Up bosses first, in state order, then the rest by time left.
  std::vector<BossTimerRow> upcoming(double now, size_t limit = TIMERS_LIMIT) const;
  // Alert texts not raised before, in state order.
  std::vector<std::string> alerts(double now);

  // The player's current game server; 0 unknown.
  int64_t server() const { return server_.load(); }
  void set_server(int64_t server) { server_.store(server); }

  // The state, world id -> record, in insertion order.
  std::vector<std::pair<int64_t, BossTimerEntry>> entries() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  BossTimerEntry* find_(int64_t world_id);
  void put_(int64_t world_id, const BossTimerEntry& e);
  bool shown_(const BossTimerEntry& e) const;
  void save_() const;

  const std::filesystem::path path_;
  mutable std::mutex mu_;
  std::vector<std::pair<int64_t, BossTimerEntry>> state_;
  // (world id, return time, stage): 0 the early alert, 1 the spawn alert. Memory only.
  std::set<std::tuple<int64_t, int64_t, int>> raised_;
  std::atomic<int64_t> server_{0};
};

}  // namespace vantrel
