#pragma once
// The performance doctor: a short list of the game's own graphics settings (its
// "GameUserSettings.ini", found inside the game's compatibility prefix) that make it smoother,
// each fixed on request with a backup so that every fix can be undone, and the first copy of the
// file restored on request. The game rewrites the file when it exits, so nothing is written
// while it runs. Windows' own per-user game settings have no counterpart here: those rows say
// they are unavailable.

#include <array>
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
#include "platform/platform.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"

namespace vantrel {

inline constexpr std::string_view PERF_GAME_EXE = "aion2.exe";
inline constexpr std::string_view INI_NAME = "GameUserSettings.ini";
inline constexpr std::string_view SECTION_MAIN = "/Script/Engine.GameUserSettings";
inline constexpr std::string_view PERF_STATE_FILE = "performans_yedek.json";
inline constexpr std::array<std::string_view, 2> SCALABILITY_SECTIONS = {
    "ScalabilityGroups", "DefaultScalabilityGroups"};
inline constexpr std::array<std::string_view, 2> HEAVY_KEYS = {"sg.ShadowQuality",
                                                               "sg.GlobalIlluminationQuality"};
// The game's folders under its Windows user's local application data, tried in this order.
inline constexpr std::array<std::string_view, 3> SAVED_DIRS = {"Saved_Steam", "Saved",
                                                               "Saved_Purple"};

using Ini = std::map<std::string, std::map<std::string, std::string>>;
// Section -> (key, new text), in the order given.
using IniChanges =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// Section name -> (key -> value); a byte order mark is skipped, lines before the first section
// are ignored, a repeated key keeps its last value. Empty for a missing file.
Ini read_ini(const std::filesystem::path& path);
// Changes only the given lines and keeps every other byte (the file's line breaks too); keys
// that are missing are added at the end of their section, sections that are missing at the end
// of the file. Written through `path` + ".vantrel.tmp". False with `error` set on failure.
bool write_ini_values(const std::filesystem::path& path, const IniChanges& changes,
                      std::string* error = nullptr);
// The same on the text (the rules above), for tests and for the writer.
std::string apply_ini_changes(const std::string& text, const IniChanges& changes);

// "GameUserSettings.ini" inside a compatibility prefix: under
// drive_c/users/USER/AppData/Local/AION2/(Saved_Steam|Saved|Saved_Purple)/Config/Windows, the
// users tried as "steamuser", the desktop user, then the others by name.
std::optional<std::filesystem::path> settings_in_prefix(const std::filesystem::path& prefix);

struct CheckItem {
  std::string id;
  std::string level;  // "ok", "warn", "info", or "na" (this system has no such setting)
  std::string key;
  std::vector<TextArg> args;
  bool can_fix = false;
  bool fixed = false;
};

// An action's answer: a text key, or the system's message when a file operation failed.
struct PerfAnswer {
  std::string key;
  std::string error;
};

// What the doctor reads from the machine.
struct PerfHost {
  std::shared_ptr<ProcessSource> processes;
  // The compatibility prefix of a running process.
  std::function<std::optional<std::filesystem::path>(int pid)> prefix_of;
  // The primary display's refresh rate in hertz, when known.
  std::function<std::optional<double>()> refresh_rate;
  // The prefix seen last (kept in the settings), and where a newly seen one goes.
  std::function<std::optional<std::filesystem::path>()> load_prefix;
  std::function<void(const std::filesystem::path&)> save_prefix;
  std::shared_ptr<Clock> clock;
};
// The machine's own: /proc, the environment of the game's process.
PerfHost system_perf_host();

class PerfDoctor {
 public:
  // Loads the backup state from `backup_dir`; a missing or unreadable file gives an empty one.
  PerfDoctor(std::filesystem::path backup_dir, PerfHost host);

  bool game_running();
  // The settings file of the game's prefix (the running game's, else the last one seen).
  std::optional<std::filesystem::path> settings_path();
  // Whole hertz of the primary display; 60 when unknown.
  int refresh_rate();

  std::vector<CheckItem> checks();
  PerfAnswer apply(const std::string& id);
  PerfAnswer revert(const std::string& id);
  PerfAnswer restore_ini_backup();
  // A copy of the backup state ("performans_yedek.json").
  Json saved() const;
  // The vendor's tool exists only on Windows.
  static bool amd_software_present() { return false; }

 private:
  bool is_ini_item(const std::string& id) const;
  PerfAnswer save_state_();
  std::optional<int> game_pid_();

  const std::filesystem::path dir_;
  PerfHost host_;
  mutable std::mutex mu_;
  Json state_;
};

}  // namespace vantrel
