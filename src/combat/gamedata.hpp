#pragma once
// Read-only game data (skill, NPC, buff, dungeon and server names) and the lookups over it.
// Each file is read on the first lookup that needs it and kept for the whole run; a missing or
// broken file gives empty tables and every lookup falls back to numbers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vantrel {

// Address of the publisher's static assets; icons are ICON_HOST + ICON_PATH + icon + ".png".
// A build setting (CMake cache variable VANTREL_ICON_HOST); the default is a placeholder.
#ifndef VANTREL_ICON_HOST
#define VANTREL_ICON_HOST "https://assets.example.invalid"
#endif
inline constexpr std::string_view ICON_HOST = VANTREL_ICON_HOST;
inline constexpr std::string_view ICON_PATH = "/static-aion2-gamedata/resources/";

inline constexpr int64_t NPC_KIND_BOSS = 2;

// Largest JSON text of one data file, after unpacking for the ".gz" ones. Real files are a few
// MiB; a larger one is refused like a broken one instead of filling the memory.
inline constexpr size_t MAX_DATA_TEXT = size_t(64) << 20;
inline constexpr int64_t HEALER_CLASSES[] = {17, 18};  // Cleric, Chanter

struct NpcInfo {
  std::string name;
  bool boss = false;
  bool operator==(const NpcInfo&) const = default;
};

struct BuffInfo {
  std::string name;
  std::string icon;  // full address, empty without an icon
  bool operator==(const BuffInfo&) const = default;
};

struct Dungeon {
  std::string name;
  std::string difficulty;  // empty when the file gives none
};

// Where the files are looked for, in order: the folder of set_data_dir, else $VANTREL_DATA
// when set (only that), else "data" beside the running executable and "data" beside the
// executable's folder. `found` is the first that holds any of the files.
struct DataSearch {
  std::vector<std::filesystem::path> tried;
  std::optional<std::filesystem::path> found;
};
DataSearch find_data_dir();

// The folder the files are read from: the one found, else the first tried.
std::filesystem::path data_dir();

// The start-up line saying which data folder is used, or that none was found and where the
// program looked (names then show as numbers).
std::string data_dir_line();

// For tests only: read the tables from `dir` (or from data_dir() again when nothing is given)
// and forget everything loaded so far. Earlier results of heal_skills() and dungeons() stay
// valid. Meters built before the call may keep skill keys from the old tables.
void set_data_dir(std::optional<std::filesystem::path> dir);

std::optional<std::string> skill_name(int64_t code);
// The skill's name, else "Skill " + code.
std::string skill_label(int64_t code);
// The code under which a skill's unnamed or same-named variants are gathered.
int64_t skill_key(int64_t code);
std::optional<NpcInfo> npc_info(int64_t code);
// The server's name, else the id in decimal.
std::string server_name(int64_t id);
const std::unordered_set<int64_t>& heal_skills();
bool is_heal_skill(int64_t skill);
const std::map<int64_t, Dungeon>& dungeons();
// "Name" or "Name (difficulty)"; nothing for a map that is not a dungeon.
std::optional<std::string> dungeon_name(int64_t map_id);
BuffInfo buff_info(int64_t abnormal);

// Why the data files read so far gave empty tables, one "file: reason" text each (for example a
// ".gz" file that unpacks beyond MAX_DATA_TEXT). A missing file is not listed.
std::vector<std::string> data_file_errors();

// One data file's stored bytes (`file` is its name, e.g. "buffs.json.gz") through the loader's
// unpacking, JSON reading and table building, without touching the loaded tables: how many
// entries it gives, and why none when it is unusable. For the fuzz target and tests.
struct DataFileParse {
  size_t entries = 0;
  std::string error;
};
DataFileParse parse_data_file(std::string_view file, std::string_view bytes,
                              size_t max_text = MAX_DATA_TEXT);

}  // namespace vantrel
