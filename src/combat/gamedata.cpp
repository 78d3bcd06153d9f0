/*
 * Answers name and code lookups from tables built out of four optional data files. A lookup goes
 * through cached(), which on first use picks the folder, reads the file under a size cap, unpacks
 * gzip, parses the JSON and publishes the table through an atomic pointer; later lookups take no
 * lock. One mutex guards building, the folder override, the replaced tables and the error list.
 * Problems never reach the caller as exceptions from a lookup's table build: the table is empty
 * and the lookup falls back. parse_data_file runs the same decoding and building on given bytes
 * and leaves this shared state alone.
 */
#include "combat/gamedata.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/platform.hpp"
#include "shell/i18n.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// One file feeds all three maps. skill_base leads from a skill code to another code whose name can
// stand in for it.
struct GameTables {
  std::unordered_map<int64_t, std::string> skills;
  std::unordered_map<int64_t, int64_t> skill_base;
  std::unordered_map<int64_t, NpcInfo> npcs;
};
struct BuffTables {
  std::unordered_map<int64_t, std::pair<std::string, std::string>> buffs;  // name, icon string
};
struct HealTables {
  std::unordered_set<int64_t> heal;
};
struct DungeonTables {
  std::map<int64_t, Dungeon> dungeons;
};
struct ServerTables {
  std::unordered_map<int64_t, std::string> servers;
};

// The shift rounds down, so 1.5 MiB prints as "1 MiB".
std::string mib(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The file's bytes, at most `limit` of them. Nothing when it does not exist (running without
// data files is allowed); `error` tells any other failure.
std::optional<std::string> read_file(const fs::path& path, size_t limit, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // A file that is plainly absent leaves `error` empty. One that exists but will not open, or
    // whose existence cannot be determined, is reported.
    std::error_code ec;
    if (fs::exists(path, ec) || ec) error = "okunamadı";
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  // The last, partly filled block sets the stream's fail state, so gcount() is tested as well;
  // without it the tail of the file would be lost. The read after that yields 0 bytes and ends the
  // loop.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<size_t>(in.gcount()));
    // Checked after each block, so the text held in memory exceeds the limit by at most one
    // buffer.
    if (data.size() > limit) {
      error = "dosya " + mib(limit) + " sınırından büyük";
      return std::nullopt;
    }
  }
  if (in.bad()) {
    error = "okunamadı";
    return std::nullopt;
  }
  return data;
}

// Whole gzip member, or nothing (with `error`) when the stream is not gzip, is cut short, fails
// its check or unpacks to more than `limit` bytes.
std::optional<std::string> gunzip(std::string_view in, size_t limit, std::string& error) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of the zlib
  // format.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    error = "gzip açılamadı";
    return std::nullopt;
  }
  // zlib's input pointer is not const by default, but inflate only reads through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  // zlib counts input in a uInt; the clamp keeps a larger size from wrapping round to a small one.
  zs.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  // The whole input is handed over at once, so each further round only provides fresh output
  // space. Any code other than Z_OK ends the loop, the normal end of the stream included.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // The size is checked per block, so a small file that unpacks enormously stops soon after the
    // limit instead of being unpacked in full.
    if (out.size() > limit) {
      inflateEnd(&zs);
      error = "açılmış hali " + mib(limit) + " sınırını aşıyor";
      return std::nullopt;
    }
  }
  inflateEnd(&zs);
  // Z_BUF_ERROR here means the input ended before the stream did.
  if (rc != Z_STREAM_END) {
    error = "gzip akışı bozuk";
    return std::nullopt;
  }
  return out;
}

bool is_gz(std::string_view file) { return file.ends_with(".gz"); }

// The JSON document in a data file's stored bytes, or a discarded value (with `error`).
json decode(std::string_view file, std::string_view raw, size_t limit, std::string& error) {
  std::optional<std::string> text;
  if (is_gz(file)) {
    text = gunzip(raw, limit, error);
    if (!text) return json(json::value_t::discarded);
    raw = *text;
  } else if (raw.size() > limit) {
    error = "dosya " + mib(limit) + " sınırından büyük";
    return json(json::value_t::discarded);
  }
  // The last argument turns parse exceptions off, so bad JSON comes back as a discarded value.
  json doc = json::parse(raw, nullptr, false);
  if (doc.is_discarded()) error = "geçerli JSON değil";
  return doc;
}

// Why files gave empty tables, by file name; guarded by the load mutex.
std::map<std::string, std::string> g_errors;

// The file's JSON document, or a discarded value for any failure. Caller holds the load mutex.
json load_json(const fs::path& dir, const std::string& file) {
  // A missing file leaves `error` empty and so adds no entry to g_errors, yet the result is
  // discarded just the same and builds an empty table.
  std::string error;
  json doc(json::value_t::discarded);
  if (auto raw = read_file(dir / file, MAX_DATA_TEXT, error))
    doc = decode(file, *raw, MAX_DATA_TEXT, error);
  if (!error.empty()) g_errors[file] = error;
  return doc;
}

// The whole text must be one decimal number that fits: "120" and "-5" pass, while "", "12a", "+5"
// and an overflowing number give nothing.
std::optional<int64_t> parse_code(const std::string& s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Only numbers written as integers count; 3.0 is a floating-point value in the parsed JSON and is
// refused.
std::optional<int64_t> as_int(const json& j) {
  if (j.is_number_integer()) return j.get<int64_t>();
  return std::nullopt;
}

// The result points into `obj` and lives no longer than it does. A member of another type is
// treated like a missing one.
const json* member(const json& obj, const char* key, json::value_t type) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->type() != type) return nullptr;
  return &*it;
}

// f(code, value) for each member of the object `obj` whose key is a code; nothing for a null
// or a value that is no object.
template <class F>
void for_each_code(const json* obj, F&& f) {
  if (!obj || !obj->is_object()) return;
  // Different keys can give the same code, such as "007" and "7". Keys come in sorted order and
  // the builders use emplace, so "007" is met first and its value stays.
  for (auto& [k, v] : obj->items())
    if (auto code = parse_code(k)) f(*code, v);
}

GameTables build_game(const json& doc) {
  GameTables t;
  for_each_code(member(doc, "skills", json::value_t::object), [&](int64_t code, const json& v) {
    // Empty names are left out, so a name found in this table is never empty and the fallbacks of
    // find_skill_name get their turn.
    if (v.is_string() && !v.get_ref<const std::string&>().empty())
      t.skills.emplace(code, v.get<std::string>());
  });
  for_each_code(member(doc, "skill_base", json::value_t::object), [&](int64_t code, const json& v) {
    if (auto to = as_int(v)) t.skill_base.emplace(code, *to);
  });
  for_each_code(member(doc, "npcs", json::value_t::object), [&](int64_t code, const json& v) {
    // An NPC is exactly [name, kind]; an entry of any other shape is skipped without affecting the
    // rest.
    if (!v.is_array() || v.size() != 2 || !v[0].is_string()) return;
    if (auto kind = as_int(v[1]))
      t.npcs.emplace(code, NpcInfo{v[0].get<std::string>(), *kind == NPC_KIND_BOSS});
  });
  return t;
}

BuffTables build_buffs(const json& doc) {
  BuffTables t;
  for_each_code(&doc, [&](int64_t code, const json& v) {
    // Elements after the second are ignored. Either text may be empty, which buff_info handles.
    if (!v.is_array() || v.size() < 2 || !v[0].is_string() || !v[1].is_string()) return;
    t.buffs.emplace(code, std::make_pair(v[0].get<std::string>(), v[1].get<std::string>()));
  });
  return t;
}

HealTables build_heal(const json& doc) {
  HealTables t;
  if (const json* heal = member(doc, "heal_skills", json::value_t::array)) {
    for (const json& v : *heal)
      if (auto code = as_int(v)) t.heal.insert(*code);
  }
  return t;
}

DungeonTables build_dungeons(const json& doc) {
  DungeonTables t;
  for_each_code(member(doc, "dungeons", json::value_t::object), [&](int64_t id, const json& v) {
    const json* name = member(v, "name", json::value_t::string);
    // The name is required and the difficulty optional. An empty name is stored, but dungeon_name
    // gives nothing for it.
    if (!name) return;
    Dungeon d{name->get<std::string>(), {}};
    if (const json* diff = member(v, "difficulty", json::value_t::string))
      d.difficulty = diff->get<std::string>();
    t.dungeons.emplace(id, std::move(d));
  });
  return t;
}

ServerTables build_servers(const json& doc) {
  ServerTables t;
  for_each_code(&doc, [&](int64_t id, const json& v) {
    if (v.is_string()) t.servers.emplace(id, v.get<std::string>());
  });
  return t;
}

constexpr const char* GAME_FILE = "oyun_verisi.json.gz";
constexpr const char* BUFFS_FILE = "buffs.json.gz";
constexpr const char* MAPS_FILE = "maps.json";
constexpr const char* SERVERS_FILE = "servers.json";

GameTables load_game(const fs::path& dir) { return build_game(load_json(dir, GAME_FILE)); }
BuffTables load_buffs(const fs::path& dir) { return build_buffs(load_json(dir, BUFFS_FILE)); }
// The heal and dungeon tables come from the same file. Each is cached on its own, so the file is
// read once for each table.
HealTables load_heal(const fs::path& dir) { return build_heal(load_json(dir, MAPS_FILE)); }
DungeonTables load_dungeons(const fs::path& dir) {
  return build_dungeons(load_json(dir, MAPS_FILE));
}
ServerTables load_servers(const fs::path& dir) {
  return build_servers(load_json(dir, SERVERS_FILE));
}

// Loading state shared by the five tables. Lookups read an atomic pointer; the first reader
// builds the table under the mutex. Replaced tables are kept (not freed) so references handed
// out earlier stay valid.
std::mutex g_load_mutex;
std::optional<fs::path> g_dir_override;  // guarded by g_load_mutex
// Pointers to const void let tables of different types share one list while each keeps its proper
// deleter. The list grows with each set_data_dir call that replaces loaded tables.
std::vector<std::shared_ptr<const void>> g_retired;

std::optional<fs::path> env_dir() {
  const char* v = std::getenv("VANTREL_DATA");
  // A variable set to nothing counts as not set.
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

// A folder without any of the files is no data folder, even when it exists.
bool holds_data(const fs::path& dir) {
  // The error_code overload makes an unreachable path count as "not a file" instead of throwing.
  std::error_code ec;
  for (const char* file : {"oyun_verisi.json.gz", "buffs.json.gz", "maps.json", "servers.json"})
    if (fs::is_regular_file(dir / file, ec)) return true;
  return false;
}

// Caller holds g_load_mutex.
DataSearch locked_search() {
  // An override or the environment variable shuts out the later places even when its folder holds
  // no data. Each branch adds at least one folder, and locked_data_dir relies on `tried` never
  // being empty.
  DataSearch s;
  if (g_dir_override) {
    s.tried.push_back(*g_dir_override);
  } else if (auto env = env_dir()) {
    s.tried.push_back(*env);
  } else {
    const fs::path exe = executable_path();
    if (exe.empty()) {
      s.tried.push_back(fs::path("data"));
    } else {
      // Installed and copied programs have "data" beside them; the build tree has it one up.
      s.tried.push_back(exe.parent_path() / "data");
      s.tried.push_back(exe.parent_path().parent_path() / "data");
    }
  }
  for (const fs::path& dir : s.tried) {
    if (holds_data(dir)) {
      s.found = dir;
      break;
    }
  }
  return s;
}

fs::path locked_data_dir() {
  DataSearch s = locked_search();
  return s.found ? *s.found : s.tried.front();
}

// Readers go through `ptr`; `owner` keeps the table alive and is touched only under g_load_mutex.
template <class T>
struct Cache {
  std::atomic<const T*> ptr{nullptr};
  std::shared_ptr<const T> owner;
};

Cache<GameTables> g_game;
Cache<BuffTables> g_buffs;
Cache<HealTables> g_heal;
Cache<DungeonTables> g_dungeons;
Cache<ServerTables> g_servers;

template <class T, class Build>
const T& cached(Cache<T>& c, Build build) {
  if (const T* p = c.ptr.load(std::memory_order_acquire)) return *p;
  std::lock_guard lock(g_load_mutex);
  // Another thread may have built the table while this one waited for the mutex. The mutex already
  // orders the accesses, so a relaxed load is enough.
  if (const T* p = c.ptr.load(std::memory_order_relaxed)) return *p;
  T built;
  try {
    built = build(locked_data_dir());
  } catch (...) {
    // The empty table is published like any other, so a failed file is not tried again until
    // set_data_dir.
    built = T{};  // a file of the wrong shape reads as empty
  }
  c.owner = std::make_shared<const T>(std::move(built));
  // The release store pairs with the acquire load above: a thread that sees the pointer also sees
  // the finished table.
  c.ptr.store(c.owner.get(), std::memory_order_release);
  return *c.owner;
}

template <class T>
void retire(Cache<T>& c) {
  if (c.owner) g_retired.push_back(c.owner);
  c.owner.reset();
  c.ptr.store(nullptr, std::memory_order_release);
}

const GameTables& game() { return cached(g_game, load_game); }

// Rounds down to a multiple of 10000: 12345678 gives 12340000. The remainder takes the sign of a
// negative code, so it is shifted into 0..9999 first: -5 gives -10000.
int64_t base_code(int64_t code) {
  int64_t r = code % 10000;
  if (r < 0) r += 10000;
  return code - r;
}

const std::string* own_name(const GameTables& t, int64_t code) {
  auto it = t.skills.find(code);
  return it == t.skills.end() ? nullptr : &it->second;
}

// Tries the code itself, then the code skill_base names for it, then the rounded base. Code 0 is
// never looked up as a name at any step.
const std::string* find_skill_name(const GameTables& t, int64_t code) {
  if (code != 0)
    if (const std::string* n = own_name(t, code)) return n;
  auto b = t.skill_base.find(code);
  if (b != t.skill_base.end() && b->second != 0)
    if (const std::string* n = own_name(t, b->second)) return n;
  int64_t base = base_code(code);
  if (base != 0)
    if (const std::string* n = own_name(t, base)) return n;
  return nullptr;
}

}  // namespace

DataSearch find_data_dir() {
  std::lock_guard lock(g_load_mutex);
  return locked_search();
}

fs::path data_dir() {
  std::lock_guard lock(g_load_mutex);
  return locked_data_dir();
}

std::string data_dir_line() {
  DataSearch s = find_data_dir();
  if (s.found) return t("data_dir_used", {{"p", s.found->string()}});
  std::string tried;
  for (const fs::path& dir : s.tried) tried += (tried.empty() ? "" : ", ") + dir.string();
  return t("data_dir_none", {{"p", tried}});
}

void set_data_dir(std::optional<fs::path> dir) {
  // The folder and all tables change under one lock, so no table can be built from the old folder
  // in between. A thread that already holds a table goes on reading the retired one.
  std::lock_guard lock(g_load_mutex);
  g_dir_override = std::move(dir);
  retire(g_game);
  retire(g_buffs);
  retire(g_heal);
  retire(g_dungeons);
  retire(g_servers);
  g_errors.clear();
}

std::vector<std::string> data_file_errors() {
  std::lock_guard lock(g_load_mutex);
  std::vector<std::string> out;
  for (const auto& [file, error] : g_errors) out.push_back(file + ": " + error);
  return out;
}

// A discarded document builds empty tables, so a failure shows as 0 entries with the reason in
// `error`. A file name not listed here is decoded too but counts no entries.
DataFileParse parse_data_file(std::string_view file, std::string_view bytes, size_t max_text) {
  DataFileParse r;
  json doc = decode(file, bytes, max_text, r.error);
  if (file == GAME_FILE) {
    GameTables t = build_game(doc);
    r.entries = t.skills.size() + t.skill_base.size() + t.npcs.size();
  } else if (file == BUFFS_FILE) {
    r.entries = build_buffs(doc).buffs.size();
  } else if (file == MAPS_FILE) {
    r.entries = build_heal(doc).heal.size() + build_dungeons(doc).dungeons.size();
  } else if (file == SERVERS_FILE) {
    r.entries = build_servers(doc).servers.size();
  }
  return r;
}

std::optional<std::string> skill_name(int64_t code) {
  if (const std::string* n = find_skill_name(game(), code)) return *n;
  return std::nullopt;
}

std::string skill_label(int64_t code) {
  if (const std::string* n = find_skill_name(game(), code)) return *n;
  return "Skill " + std::to_string(code);
}

// Suppose 12340000 is named "Slash". Then 12340050 maps to 12340000 when it has no name of its own
// or is also "Slash", but keeps its own code when it is named "Burn". If no name can be found for
// the base, the code stays as it is.
int64_t skill_key(int64_t code) {
  const GameTables& t = game();
  int64_t base = base_code(code);
  const std::string* base_name = find_skill_name(t, base);
  if (!base_name) return code;
  const std::string* mine = own_name(t, code);
  if (!mine || *mine == *base_name) return base;
  return code;
}

std::optional<NpcInfo> npc_info(int64_t code) {
  const GameTables& t = game();
  auto it = t.npcs.find(code);
  if (it == t.npcs.end()) return std::nullopt;
  return it->second;
}

std::string server_name(int64_t id) {
  const ServerTables& t = cached(g_servers, load_servers);
  auto it = t.servers.find(id);
  if (it == t.servers.end() || it->second.empty()) return std::to_string(id);
  return it->second;
}

const std::unordered_set<int64_t>& heal_skills() { return cached(g_heal, load_heal).heal; }

bool is_heal_skill(int64_t skill) {
  // The millions tell the class, so 17123456 gives 17 and counts as a heal without loading the
  // table. Other skills are matched by base code, which lets 12340050 match a listed 12340000.
  int64_t cls = skill / 1000000;
  for (int64_t healer : HEALER_CLASSES)
    if (cls == healer) return true;
  return heal_skills().count(base_code(skill)) > 0;
}

const std::map<int64_t, Dungeon>& dungeons() { return cached(g_dungeons, load_dungeons).dungeons; }

std::optional<std::string> dungeon_name(int64_t map_id) {
  const auto& all = dungeons();
  auto it = all.find(map_id);
  if (it == all.end() || it->second.name.empty()) return std::nullopt;
  const Dungeon& d = it->second;
  // "normal" is left out of the label, as is a missing difficulty.
  if (!d.difficulty.empty() && d.difficulty != "normal") return d.name + " (" + d.difficulty + ")";
  return d.name;
}

BuffInfo buff_info(int64_t abnormal) {
  const BuffTables& t = cached(g_buffs, load_buffs);
  auto fallback = "Buff " + std::to_string(abnormal);
  BuffInfo out;
  auto it = t.buffs.find(abnormal);
  if (it != t.buffs.end()) {
    out.name = it->second.first;
    if (!it->second.second.empty())
      out.icon = std::string(ICON_HOST) + std::string(ICON_PATH) + it->second.second + ".png";
  }
  // For a buff without a name of its own, dropping the last digit gives a skill code to try:
  // 123400501 leads to 12340050. An icon already found is kept whichever way the name is obtained.
  if (out.name.empty() && abnormal >= 10000000)
    if (auto n = skill_name(abnormal / 10)) out.name = *n;
  if (out.name.empty()) out.name = std::move(fallback);
  return out;
}

}  // namespace vantrel
