#pragma once
// Reversible system tweaks for gaming and two one-shot cleanups. Before a change the old state of
// everything a tweak touches (or the fact that it did not exist) goes to the backup file
// "sistem_yedek.json", and undo returns exactly to it. Whether a tweak is in effect is always
// read live from the system. Tweaks that only Windows' registry holds say they are unavailable
// here; the mouse tweak writes the desktop's flat pointer acceleration, the power tweak the
// power profile service.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/systools.hpp"
#include "shell/json.hpp"

namespace vantrel {

inline constexpr std::string_view TWEAK_BACKUP_FILE = "sistem_yedek.json";

// One value a registry-style tweak wants: (root, key, value name, wanted value, type).
struct TweakTarget {
  std::string root, key, name, value, type;
};

// What the tweaks reach on this machine; the system's own by default, stand-ins in tests.
struct TweakHost {
  std::function<std::shared_ptr<ValueStore>(const std::string& root)> store;
  // The flat pointer acceleration targets of this desktop; `why` set when there are none.
  std::function<std::vector<PointerTarget>(std::string* why)> pointer_targets;
  std::shared_ptr<PowerProfiles> power;
  std::function<Done()> flush_dns;
  std::function<std::optional<TempFolder>()> temp_folder;
  std::shared_ptr<Clock> clock;
};
TweakHost system_tweak_host();

// Whether a tweak is in effect: nothing when it cannot be told; `unavailable` says why a tweak
// cannot work on this system at all.
struct TweakState {
  std::optional<bool> on;
  std::string unavailable;
};

class Tweak {
 public:
  Tweak(std::string id, std::string kind, bool admin, std::string restart)
      : id(std::move(id)), kind(std::move(kind)), admin(admin), restart(std::move(restart)) {}
  virtual ~Tweak() = default;

  const std::string id;
  const std::string kind;  // "reg" or "power"
  const bool admin;
  const std::string restart;  // "", "game" or "pc"

  virtual std::optional<std::string> unavailable() = 0;
  // A read error counts as not in effect.
  virtual bool active() = 0;
  // The backup record ({"reg": [...]} or {"scheme": ...}); an error leaves nothing changed.
  virtual std::optional<Json> apply(std::string& error) = 0;
  virtual Done revert(const Json& record) = 0;
};

class RegTweak : public Tweak {
 public:
  using Targets = std::function<std::vector<TweakTarget>()>;
  RegTweak(std::string id, bool admin, std::string restart, std::vector<std::string> roots,
           Targets targets, std::map<std::string, std::string> default_missing,
           std::function<std::shared_ptr<ValueStore>(const std::string&)> store,
           std::function<std::string()> none_why = {});

  std::vector<TweakTarget> targets() { return targets_(); }
  std::optional<std::string> unavailable() override;
  bool active() override;
  std::optional<Json> apply(std::string& error) override;
  Done revert(const Json& record) override;

 private:
  std::vector<std::string> roots_;
  Targets targets_;
  std::map<std::string, std::string> default_missing_;
  std::function<std::shared_ptr<ValueStore>(const std::string&)> store_;
  // Why computed targets came out empty.
  std::function<std::string()> none_why_;
};

// The power profile service: "performance" while the game runs.
class PowerTweak : public Tweak {
 public:
  explicit PowerTweak(std::shared_ptr<PowerProfiles> power);
  std::optional<std::string> unavailable() override;
  bool active() override;
  std::optional<Json> apply(std::string& error) override;
  Done revert(const Json& record) override;

 private:
  std::shared_ptr<PowerProfiles> power_;
};

inline constexpr std::string_view POWER_TARGET = "performance";
inline constexpr std::string_view POWER_FALLBACK = "balanced";

// Paths of the game's executables, for the graphics preference tweak.
using GamesFn = std::function<std::vector<std::string>()>;

// The table, in this order: gamemode, dvr, power, gpu, hags, mouse, tcpack, mmcss.
std::vector<std::unique_ptr<Tweak>> make_tweaks(const GamesFn& games, const TweakHost& host);

// Backup entry of a value: [root, key, name, existed, old value, old type].
Json backup_entry(const TweakTarget& t, const StoredValue& old);

class Tweaks {
 public:
  Tweaks(std::filesystem::path backup_path, GamesFn games = {},
         TweakHost host = system_tweak_host());

  std::map<std::string, TweakState> state();
  Tweak* by_id(const std::string& id);
  // "power plan", "no backup", "unavailable: ..." or the system's message on failure.
  Done apply(const std::string& id);
  Done revert(const std::string& id);
  Json backup() const;

  Done flush_dns();
  // Files older than `min_age_h` hours in the user's temporary folder: (count, bytes).
  std::pair<int64_t, int64_t> clean_temp(double min_age_h = 24);

 private:
  bool save_();

  const std::filesystem::path path_;
  TweakHost host_;
  std::vector<std::unique_ptr<Tweak>> tweaks_;
  mutable std::mutex mu_;
  Json backup_;
};

}  // namespace vantrel
