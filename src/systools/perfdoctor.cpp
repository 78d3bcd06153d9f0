/*
 * Examines the game's settings file and the display's refresh rate, and applies or takes back
 * single changes to that file. settings_path finds the file through the Wine prefix, checks
 * reports on it, apply notes the old values in state_ before recording an item as applied, and
 * revert writes them back. restore_ini_backup instead returns the whole file from the copy made at
 * the first change. mu_ guards state_; saved() and save_state_ take it themselves, so they are
 * called with no lock held.
 */
#include "systools/perfdoctor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.hpp"
#include "platform/systools.hpp"
#include "shell/localtime.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Text that ends in a break yields a last empty line, so joining the lines with the same break
// gives back the same text: "a\nb\n" becomes "a", "b" and "".
std::vector<std::string> split_lines(const std::string& text, const std::string& brk) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = text.find(brk, start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + brk.size();
  }
  return out;
}

// "[name]" (spaces around allowed) -> name.
std::optional<std::string> section_of(const std::string& line) {
  std::string t = trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return t.substr(1, t.size() - 2);
}

// Copies a file with its times, creating the target's folder.
bool copy_with_times(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (!ec) {
    // The time is part of the copy: when it cannot be read or set, the whole call reports failure.
    auto when = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, when, ec);
  }
  if (ec && error) *error = ec.message();
  return !ec;
}

}  // namespace

Ini read_ini(const fs::path& path) {
  Ini ini;
  auto bytes = read_regular_file(path);
  if (!bytes) return ini;
  std::string text = *bytes;
  // With the byte order mark left in, a header on the first line would not start with "[" and its
  // section would be missed.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::optional<std::string> section;
  size_t start = 0;
  // When the text ends in a line break, the last round sees an empty line and skips it; start then
  // lies past the end and the loop stops.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (auto s = section_of(line)) {
      section = *s;
      // Creates the section even if no key follows.
      ini[*section];
      continue;
    }
    // Keys ahead of the first header belong to no section and are dropped.
    if (!section || line.empty() || line[0] == ';') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The split is at the first "=", so a value may contain more of them. A repeated key keeps its
    // last value.
    ini[*section][trim(std::string_view(line).substr(0, eq))] =
        trim(std::string_view(line).substr(eq + 1));
  }
  return ini;
}

// Rewrites just the named keys and leaves other lines as they are. Keys a section lacks go to its
// end: "[A]", "x=1", "", "[B]" with x=2 and y=3 for A becomes "[A]", "x=2", "y=3", "", "[B]".
std::string apply_ini_changes(const std::string& text, const IniChanges& changes) {
  // One CRLF anywhere makes CRLF the break for both splitting and joining.
  const std::string brk = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::vector<std::string> lines = split_lines(text, brk);
  // Section -> keys still to write, in the order given.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> pending =
      changes;
  auto pending_of = [&](const std::string& s) -> std::vector<std::pair<std::string, std::string>>* {
    for (auto& [name, keys] : pending)
      if (name == s) return &keys;
    return nullptr;
  };
  std::vector<std::string> out;
  // Writes a section's leftover keys when the section ends. Blank lines at its end are taken off
  // first, so the new keys join the others, and one blank line is put back.
  auto flush = [&](const std::optional<std::string>& s) {
    if (!s) return;
    auto* keys = pending_of(*s);
    if (!keys || keys->empty()) return;
    while (!out.empty() && out.back().empty()) out.pop_back();
    for (auto& [k, v] : *keys) out.push_back(k + "=" + v);
    out.emplace_back();
    // Emptied so that a later header of the same name does not get these keys again.
    keys->clear();
  };
  std::vector<std::string> seen;
  std::optional<std::string> current;
  for (const std::string& line : lines) {
    if (auto s = section_of(line)) {
      flush(current);
      out.push_back(line);
      current = *s;
      seen.push_back(*s);
      continue;
    }
    if (current) {
      auto* keys = pending_of(*current);
      auto eq = line.find('=');
      // The name must match exactly, letter case included. A comment line containing "=" is
      // compared too, but its name would carry the ";".
      if (keys && !keys->empty() && eq != std::string::npos) {
        const std::string key = trim(std::string_view(line).substr(0, eq));
        auto it = std::find_if(keys->begin(), keys->end(),
                               [&](const auto& kv) { return kv.first == key; });
        if (it != keys->end()) {
          out.push_back(key + "=" + it->second);
          // What remains in the list is what flush still has to add.
          keys->erase(it);
          continue;
        }
      }
    }
    out.push_back(line);
  }
  // The last section has no header after it to trigger the flush.
  flush(current);
  // Sections the file does not have are appended in the order given; one with no keys to write
  // adds no header.
  for (auto& [name, keys] : pending) {
    if (keys.empty() || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    out.push_back("[" + name + "]");
    for (auto& [k, v] : keys) out.push_back(k + "=" + v);
    out.emplace_back();
    keys.clear();
  }
  std::string joined;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) joined += brk;
    joined += out[i];
  }
  return joined;
}

// Changes an existing file and never creates one: an unreadable path is an error. The new text is
// complete in a temporary file before it takes the old one's place, so a failed write leaves the
// settings as they were.
bool write_ini_values(const fs::path& path, const IniChanges& changes, std::string* error) {
  auto bytes = read_regular_file(path);
  if (!bytes) {
    if (error) *error = "okunamadı: " + path.string();
    return false;
  }
  const std::string text = apply_ini_changes(*bytes, changes);
  // Kept in the same folder, because a rename cannot cross file systems.
  const fs::path tmp = path.string() + ".vantrel.tmp";
  {
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
      if (error) *error = std::string(std::strerror(errno)) + ": " + tmp.string();
      return false;
    }
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may reach the disk only at the close, so its result counts as part of the
    // write.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
      if (error) *error = "yazılamadı: " + tmp.string();
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    // The message is taken first, as the remove below overwrites ec.
    if (error) *error = ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

std::optional<fs::path> settings_in_prefix(const fs::path& prefix) {
  const fs::path users = prefix / "drive_c" / "users";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(users, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting makes the choice among several users repeatable.
  std::sort(names.begin(), names.end());
  std::vector<std::string> order;
  const char* me = std::getenv("USER");
  auto user = desktop_user();
  // "steamuser" is tried first, then the desktop user, then the rest by name. The USER variable
  // counts just when desktop_user gives nothing, and a name with no folder in the prefix is left
  // out.
  for (std::string first :
       {std::string("steamuser"), user ? user->name : std::string(me ? me : "")})
    if (!first.empty() && std::find(names.begin(), names.end(), first) != names.end() &&
        std::find(order.begin(), order.end(), first) == order.end())
      order.push_back(first);
  for (const auto& n : names)
    if (std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
  for (const auto& u : order) {
    // The user outranks the folder: all saved folders of one user are tried before the next user.
    for (std::string_view saved : SAVED_DIRS) {
      fs::path p = users / u / "AppData" / "Local" / "AION2" / std::string(saved) / "Config" /
                   "Windows" / std::string(INI_NAME);
      std::error_code e2;
      if (fs::is_regular_file(p, e2)) return p;
    }
  }
  return std::nullopt;
}

PerfHost system_perf_host() {
  PerfHost h;
  h.processes = system_processes();
  h.prefix_of = [](int pid) { return wine_prefix_of(pid); };
  h.clock = real_clock();
  return h;
}

PerfDoctor::PerfDoctor(fs::path backup_dir, PerfHost host)
    : dir_(std::move(backup_dir)), host_(std::move(host)) {
  // apply uses the clock without checking it, so it must be set here.
  if (!host_.clock) host_.clock = real_clock();
  state_ = Json::object();
  if (auto bytes = read_regular_file(dir_ / std::string(PERF_STATE_FILE))) {
    // The false argument makes bad JSON a discarded value instead of an exception; like any other
    // non-object it leaves the state empty.
    Json j = Json::parse(*bytes, nullptr, false);
    if (j.is_object()) state_ = std::move(j);
  }
}

std::optional<int> PerfDoctor::game_pid_() {
  if (!host_.processes) return std::nullopt;
  for (const ProcessEntry& p : host_.processes->list())
    for (const auto& n : p.names)
      if (lower(n) == PERF_GAME_EXE) return p.pid;
  return std::nullopt;
}

bool PerfDoctor::game_running() { return game_pid_().has_value(); }

// A running game's prefix wins and is remembered. The remembered one is what serves apply and
// revert, since both refuse to work while the game runs.
std::optional<fs::path> PerfDoctor::settings_path() {
  std::optional<fs::path> prefix;
  if (auto pid = game_pid_(); pid && host_.prefix_of) prefix = host_.prefix_of(*pid);
  if (prefix) {
    auto last = host_.load_prefix ? host_.load_prefix() : std::nullopt;
    // Saved just when it differs from the remembered prefix, so repeated checks do not write it
    // again.
    if (host_.save_prefix && last != prefix) host_.save_prefix(*prefix);
  } else if (host_.load_prefix) {
    prefix = host_.load_prefix();
  }
  if (!prefix) return std::nullopt;
  return settings_in_prefix(*prefix);
}

int PerfDoctor::refresh_rate() {
  auto hz = host_.refresh_rate ? host_.refresh_rate() : std::nullopt;
  // An unknown rate, or one of 1 or less, counts as 60; otherwise 59.94 is rounded to 60.
  if (!hz || *hz <= 1) return 60;
  return int(std::nearbyint(*hz));
}

Json PerfDoctor::saved() const {
  std::lock_guard lock(mu_);
  return state_;
}

bool PerfDoctor::is_ini_item(const std::string& id) const {
  return id == "vsync" || id == "fps_cap" || id == "heavy";
}

std::vector<CheckItem> PerfDoctor::checks() {
  const int hz = refresh_rate();
  // Three frames below the refresh rate but at least 30: 144 Hz gives 141, and 32 Hz gives 30.
  // apply computes the same number, so the two must change together.
  const int cap = std::max(30, hz - 3);
  const Json st = saved();
  // An entry under the item's id in the state is what marks it as applied.
  auto fixed = [&](const char* id) { return st.contains(id); };
  std::vector<CheckItem> out;
  if (auto path = settings_path()) {
    Ini ini = read_ini(*path);
    auto get = [&](std::string_view sec, std::string_view key) -> std::optional<std::string> {
      auto s = ini.find(std::string(sec));
      if (s == ini.end()) return std::nullopt;
      auto k = s->second.find(std::string(key));
      if (k == s->second.end()) return std::nullopt;
      return k->second;
    };
    // A missing key reads as off.
    const bool vsync_on = lower(get(SECTION_MAIN, "bUseVSync").value_or("False")) == "true";
    out.push_back({"vsync",
                   vsync_on ? "warn" : "ok",
                   vsync_on ? "pf_vsync_on" : "pf_vsync_off",
                   {},
                   vsync_on,
                   fixed("vsync")});
    double lim = 0;
    if (auto v = get(SECTION_MAIN, "FrameRateLimit")) {
      char* end = nullptr;
      double d = std::strtod(v->c_str(), &end);
      // The whole value has to be a finite number; "60fps", an empty value or "inf" leaves lim at
      // 0, which counts as no cap.
      if (end && end != v->c_str() && *end == '\0' && std::isfinite(d)) lim = d;
    }
    // A cap equal to the refresh rate still passes; one above it does not.
    const bool cap_ok = lim > 0 && lim <= hz;
    out.push_back({"fps_cap",
                   cap_ok ? "ok" : "warn",
                   cap_ok ? "pf_cap_ok" : "pf_cap_none",
                   {{"v", fmt::format("{:.0f}", std::nearbyint(lim))},
                    {"cap", std::to_string(cap)},
                    {"hz", std::to_string(hz)}},
                   !cap_ok,
                   fixed("fps_cap")});
    bool heavy = false;
    // One key at "4" is enough to raise the finding.
    for (std::string_view k : HEAVY_KEYS)
      if (trim(get("ScalabilityGroups", k).value_or("")) == "4") heavy = true;
    out.push_back({"heavy",
                   heavy ? "info" : "ok",
                   heavy ? "pf_heavy_max" : "pf_heavy_ok",
                   {},
                   heavy,
                   fixed("heavy")});
  } else {
    out.push_back({"ini", "warn", "pf_no_ini", {}, false, false});
  }
  // Windows' per-user game settings and its graphics preference have no counterpart here.
  out.push_back({"gpu", "na", "pf_gpu_na", {}, false, false});
  out.push_back({"dvr", "na", "pf_dvr_na", {}, false, false});
  out.push_back({"gamemode", "na", "pf_gm_na", {}, false, false});
  out.push_back({"amd", "info", "pf_amd_linux", {{"cap", std::to_string(cap)}}, false, false});
  return out;
}

PerfAnswer PerfDoctor::save_state_() {
  Json copy = saved();
  std::error_code ec;
  fs::create_directories(dir_, ec);
  // The old values come from the game's file and may not be valid UTF-8; the replace handler
  // substitutes such bytes where dump would otherwise throw.
  if (!replace_file(dir_ / std::string(PERF_STATE_FILE),
                    copy.dump(1, ' ', false, Json::error_handler_t::replace)))
    return {"", "yazılamadı: " + (dir_ / std::string(PERF_STATE_FILE)).string()};
  return {};
}

// Applies one item. The order matters: the old values are read and the whole file copied before
// anything is written, and the item is recorded once the write has succeeded. A failure before
// that leaves the item unapplied.
PerfAnswer PerfDoctor::apply(const std::string& id) {
  if (!is_ini_item(id)) {
    if (id == "gpu" || id == "dvr" || id == "gamemode") return {"sys_unavailable", ""};
    return {"pf_unknown", ""};
  }
  // Applying twice would record the already changed values as the old ones, so a second call
  // answers success and touches nothing.
  if (saved().contains(id)) return {"pf_applied", ""};
  if (game_running()) return {"pf_close_game", ""};
  auto path = settings_path();
  if (!path) return {"pf_no_ini", ""};
  Ini ini = read_ini(*path);
  // Null stands for a key the file did not have.
  auto old = [&](std::string_view sec, std::string_view key) -> Json {
    auto s = ini.find(std::string(sec));
    if (s == ini.end()) return nullptr;
    auto k = s->second.find(std::string(key));
    return k == s->second.end() ? Json(nullptr) : Json(k->second);
  };
  // Copied once, ahead of the first change, so later items keep pointing at the file from before
  // them all.
  if (!saved().contains("ini_backup")) {
    const fs::path copy = dir_ / ("GameUserSettings_" +
                                  local_time_text(host_.clock->wall(), "%Y%m%d_%H%M%S") + ".ini");
    std::string error;
    // Without the copy nothing is changed.
    if (!copy_with_times(*path, copy, &error)) return {"", error};
    std::lock_guard lock(mu_);
    state_["ini_backup"] = copy.string();
  }
  Json record = Json::object();
  IniChanges changes;
  if (id == "vsync") {
    record["bUseVSync"] = old(SECTION_MAIN, "bUseVSync");
    changes.push_back({std::string(SECTION_MAIN), {{"bUseVSync", "False"}}});
  } else if (id == "fps_cap") {
    record["FrameRateLimit"] = old(SECTION_MAIN, "FrameRateLimit");
    changes.push_back(
        {std::string(SECTION_MAIN),
         {{"FrameRateLimit", fmt::format("{}.000000", std::max(30, refresh_rate() - 3))}}});
  } else {
    for (std::string_view sec : SCALABILITY_SECTIONS) {
      Json keys = Json::object();
      std::vector<std::pair<std::string, std::string>> writes;
      for (std::string_view k : HEAVY_KEYS) {
        Json v = old(sec, k);
        // Just keys at "4" are lowered, to "3"; a "2" is recorded but not written.
        if (v.is_string() && v.get<std::string>() == "4") writes.push_back({std::string(k), "3"});
        keys[std::string(k)] = std::move(v);
      }
      record[std::string(sec)] = std::move(keys);
      if (!writes.empty()) changes.push_back({std::string(sec), std::move(writes)});
    }
  }
  std::string error;
  // With no key at "4" the file is left alone, yet the item is still recorded as applied.
  if (!changes.empty() && !write_ini_values(*path, changes, &error)) return {"", error};
  {
    std::lock_guard lock(mu_);
    state_[id] = std::move(record);
  }
  if (auto e = save_state_(); !e.error.empty()) return e;
  return {"pf_applied", ""};
}

PerfAnswer PerfDoctor::revert(const std::string& id) {
  // A private copy, so the iterator stays valid while state_ changes below.
  const Json st = saved();
  auto it = st.find(id);
  // "ini_backup" shares the state object with the items but holds a path, so it cannot be reverted
  // as one.
  if (it == st.end() || id == "ini_backup") return {"pf_nothing", ""};
  if (!is_ini_item(id)) {
    std::lock_guard lock(mu_);
    state_.erase(id);
  } else {
    if (game_running()) return {"pf_close_game", ""};
    auto path = settings_path();
    if (!path) return {"pf_no_ini", ""};
    IniChanges changes;
    auto back = [](const Json& rec) {
      std::vector<std::pair<std::string, std::string>> out;
      if (!rec.is_object()) return out;
      for (auto& [k, v] : rec.items())
        if (v.is_string()) out.push_back({k, v.get<std::string>()});
      return out;
    };
    // "heavy" was recorded as one object per section, while the other two items hold their key
    // directly and belong to SECTION_MAIN.
    if (id == "heavy") {
      for (std::string_view sec : SCALABILITY_SECTIONS)
        if (it->contains(std::string(sec))) {
          auto w = back((*it)[std::string(sec)]);
          if (!w.empty()) changes.push_back({std::string(sec), std::move(w)});
        }
    } else {
      auto w = back(*it);
      if (!w.empty()) changes.push_back({std::string(SECTION_MAIN), std::move(w)});
    }
    std::string error;
    if (!changes.empty() && !write_ini_values(*path, changes, &error)) return {"", error};
    // Reached after a successful write, so a failed revert keeps its record and can be tried
    // again.
    std::lock_guard lock(mu_);
    state_.erase(id);
  }
  if (auto e = save_state_(); !e.error.empty()) return e;
  return {"pf_reverted", ""};
}

PerfAnswer PerfDoctor::restore_ini_backup() {
  const Json st = saved();
  auto it = st.find("ini_backup");
  if (it == st.end() || !it->is_string()) return {"pf_nothing", ""};
  const fs::path copy = it->get<std::string>();
  std::error_code ec;
  // The state is kept even when the copy is gone, so single items can still be reverted.
  if (!fs::is_regular_file(copy, ec)) return {"pf_nothing", ""};
  auto path = settings_path();
  if (!path) return {"pf_nothing", ""};
  if (game_running()) return {"pf_close_game", ""};
  std::string error;
  if (!copy_with_times(copy, *path, &error)) return {"", error};
  {
    std::lock_guard lock(mu_);
    // The whole file is back, so the records of all three items no longer apply. Dropping
    // "ini_backup" too makes the next apply take a fresh copy.
    for (const char* k : {"vsync", "fps_cap", "heavy", "ini_backup"}) state_.erase(k);
  }
  if (auto e = save_state_(); !e.error.empty()) return e;
  return {"pf_reverted", ""};
}

}  // namespace vantrel
