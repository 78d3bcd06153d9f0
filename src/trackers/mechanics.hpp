#pragma once
// Boss mechanics learned from the traffic: every skill a boss is seen to use is counted per boss
// in "mekanikler.json", and the player may attach a warning text to a dangerous one. The next
// time that boss uses it, the text comes back for the banner and the voice. Saves are throttled;
// the hub's tick flushes what is pending, so a change reaches the disk within about a tick.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.hpp"
#include "shell/json.hpp"

namespace vantrel {

class Meter;

inline constexpr const char* MECHANICS_FILE = "mekanikler.json";
// The same rule fires at most once within this time (event time).
inline constexpr double DEBOUNCE = 2.5;
// Unforced saves are at least this far apart (wall clock).
inline constexpr double MECHANICS_SAVE_EVERY = 10.0;

inline constexpr std::array<std::string_view, 7> PRESETS_TR = {
    "Kaç!", "Arkasına geç!", "Toplan!", "Dağıl!", "Kes onu!", "Kalkan aç!", "Zıpla!"};
inline constexpr std::array<std::string_view, 7> PRESETS_EN = {
    "Dodge!", "Get behind!", "Stack!", "Spread!", "Interrupt!", "Shield up!", "Jump!"};
// The ready-made warnings of a language; English for any language without its own.
const std::array<std::string_view, 7>& presets(std::string_view lang);

struct MechBoss {
  int64_t npc = 0;
  std::string name;
  int skills = 0;  // distinct skills seen
  bool operator==(const MechBoss&) const = default;
};

struct MechSkill {
  int64_t skill = 0;
  std::string name;
  int64_t count = 0;
  std::optional<std::string> rule;
  bool operator==(const MechSkill&) const = default;
};

class Mechanics {
 public:
  // Loads `path` (missing or invalid: empty; an invalid one is kept as path + ".bozuk" before
  // the first save replaces it). The save throttle reads `clock`'s wall time.
  explicit Mechanics(std::filesystem::path path, std::shared_ptr<Clock> clock = real_clock());
  Mechanics(const Mechanics&) = delete;
  Mechanics& operator=(const Mechanics&) = delete;

  // A cast: counted when its actor is an NPC the game data marks as a boss; the warning to
  // raise when a rule on that skill is on and did not fire within DEBOUNCE.
  std::optional<std::string> on_cast(int64_t actor, int64_t skill, double ts, const Meter& meter);
  // The same for a boss's NPC code known already.
  std::optional<std::string> on_boss_cast(int64_t npc, int64_t skill, double ts);

  // The boss seen most recently first.
  std::vector<MechBoss> bosses() const;
  // Skills with a rule first, then by use count, highest first; ties in the file's order.
  std::vector<MechSkill> skills(int64_t npc) const;
  // A non-empty text sets the rule, an empty one removes it; saved at once.
  void set_rule(int64_t npc, int64_t skill, std::string_view text);
  // Writes pending changes now.
  void flush();

  const std::filesystem::path& path() const { return path_; }

 private:
  void save(bool force);  // under mu_

  const std::filesystem::path path_;
  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  Json doc_;
  std::optional<std::string> broken_;
  std::unordered_map<std::string, double> fired_;  // rule key -> event time it last fired
  std::atomic<bool> dirty_{false};
  double last_save_ = -1e18;  // wall time of the last successful save
};

}  // namespace vantrel
