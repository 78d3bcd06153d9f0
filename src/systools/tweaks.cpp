/*
 * Applies and undoes a list of system settings, keeping the values from before in a JSON file.
 * make_tweaks builds the list: one entry switches the power profile, the others write
 * registry-style values through a store chosen by root. A tweak's apply returns a record of the
 * old state, which Tweaks files under the tweak's id; revert hands that record back and drops it
 * once the tweak reports success. The DNS flush and the temporary-file cleanup stand beside this
 * and leave no backup.
 */
#include "systools/tweaks.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/files.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// These texts are also written into the backup, and revert passes the saved root and type back to
// the stores. Changing one breaks the match with backups already on disk.
constexpr const char* HKCU = "HKCU";
constexpr const char* HKLM = "HKLM";
constexpr const char* DWORD = "REG_DWORD";
constexpr const char* SZ = "REG_SZ";

// A number type keeps its number in the backup; everything else is text.
Json value_json(const std::string& value, const std::string& type) {
  if (type == DWORD) {
    // An unsigned 64-bit parse holds the largest value used below, 4294967295, which a signed
    // 32-bit number could not. Text that is not a number throws and is kept as a string, so the
    // old value is not lost.
    try {
      return Json(std::stoull(value));
    } catch (...) {
    }
  }
  return Json(value);
}

// Reverses value_json for the stores, which take text. A string is returned as it is because
// dump() would put quotes around it.
std::string value_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return v.dump();
}

// Compares root, key and name only. The saved old values may differ between two applies and must
// not make one place look like two.
bool same_place(const Json& a, const Json& b) {
  return a.is_array() && b.is_array() && a.size() >= 3 && b.size() >= 3 && a[0] == b[0] &&
         a[1] == b[1] && a[2] == b[2];
}

}  // namespace

// The layout is root, key, name, existed, old value, old type. A value of 1 that was present ends
// in true, 1, "REG_DWORD"; a missing one ends in false, null, null. There are six slots either
// way, because revert skips shorter entries.
Json backup_entry(const TweakTarget& t, const StoredValue& old) {
  Json e = Json::array({t.root, t.key, t.name, old.exists});
  if (old.exists) {
    e.push_back(value_json(old.value, old.type));
    e.push_back(old.type);
  } else {
    e.push_back(nullptr);
    e.push_back(nullptr);
  }
  return e;
}

RegTweak::RegTweak(std::string id, bool admin, std::string restart, std::vector<std::string> roots,
                   Targets targets, std::map<std::string, std::string> default_missing,
                   std::function<std::shared_ptr<ValueStore>(const std::string&)> store,
                   std::function<std::string()> none_why)
    : Tweak(std::move(id), "reg", admin, std::move(restart)),
      roots_(std::move(roots)),
      targets_(std::move(targets)),
      default_missing_(std::move(default_missing)),
      store_(std::move(store)),
      none_why_(std::move(none_why)) {}

std::optional<std::string> RegTweak::unavailable() {
  for (const auto& root : roots_)
    if (auto why = store_(root)->unavailable()) return why;
  // The target list has to be built before the reason is asked for: the mouse tweak fills in its
  // reason while listing. Without a none_why_ an empty list is not reported here, and apply
  // refuses it instead.
  if (none_why_ && targets_().empty()) return none_why_();
  return std::nullopt;
}

bool RegTweak::active() {
  auto ts = targets_();
  // With no targets the loop below would find no mismatch and report the tweak as on.
  if (ts.empty()) return false;
  for (const TweakTarget& t : ts) {
    auto store = store_(t.root);
    if (store->unavailable()) return false;
    StoredValue v = store->get(t.key, t.name);
    if (!v.exists) {
      // A missing value counts as its listed default. AutoGameModeEnabled, when absent, is taken
      // as "1" and matches its target, while an absent GameDVR_Enabled has no default and makes
      // its tweak read as off.
      auto d = default_missing_.find(t.name);
      if (d == default_missing_.end()) return false;
      v = {true, d->second, t.type};
    }
    if (v.value != t.value || v.type != t.type) return false;
  }
  return true;
}

std::optional<Json> RegTweak::apply(std::string& error) {
  if (auto why = unavailable()) {
    error = "kullanılamıyor: " + *why;
    return std::nullopt;
  }
  auto ts = targets_();
  if (ts.empty()) {
    error =
        "kullanılamıyor: " + (none_why_ ? none_why_() : std::string("değiştirilecek değer yok"));
    return std::nullopt;
  }
  Json entries = Json::array();
  std::vector<std::pair<TweakTarget, StoredValue>> done;
  for (const TweakTarget& t : ts) {
    auto store = store_(t.root);
    // The old value must be read before set() replaces it; both the rollback and the backup entry
    // depend on it.
    StoredValue old = store->get(t.key, t.name);
    Done d = store->set(t.key, t.name, t.value, t.type);
    if (!d.ok) {
      // Nothing half done stays: what this attempt wrote goes back first.
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        // Undone newest first. Values that existed get their old text and type back, and values
        // this attempt created are deleted.
        auto s = store_(it->first.root);
        if (it->second.exists)
          s->set(it->first.key, it->first.name, it->second.value, it->second.type);
        else
          s->del(it->first.key, it->first.name);
      }
      error = d.error;
      return std::nullopt;
    }
    done.push_back({t, old});
    entries.push_back(backup_entry(t, old));
  }
  return Json{{"reg", entries}};
}

Done RegTweak::revert(const Json& record) {
  auto it = record.find("reg");
  if (it == record.end() || !it->is_array()) return {false, "no backup"};
  Done result{true, ""};
  // Entries are undone in the reverse of the order they were saved. Malformed ones are skipped,
  // and a failed write does not stop the rest: the last such error is what the caller gets.
  for (auto e = it->rbegin(); e != it->rend(); ++e) {
    if (!e->is_array() || e->size() < 6 || !(*e)[0].is_string() || !(*e)[1].is_string() ||
        !(*e)[2].is_string())
      continue;
    auto store = store_((*e)[0].get<std::string>());
    const std::string key = (*e)[1], name = (*e)[2];
    if ((*e)[3] == true) {
      const std::string type = (*e)[5].is_string() ? (*e)[5].get<std::string>() : "";
      Done d = store->set(key, name, value_text((*e)[4]), type);
      if (!d.ok) result = d;
    } else {
      store->del(key, name);
    }
  }
  return result;
}

PowerTweak::PowerTweak(std::shared_ptr<PowerProfiles> power)
    : Tweak("power", "power", false, ""), power_(std::move(power)) {}

std::optional<std::string> PowerTweak::unavailable() {
  if (!power_) return std::string("güç profili hizmeti yok");
  return power_->unavailable();
}

bool PowerTweak::active() { return power_ && power_->current() == POWER_TARGET; }

std::optional<Json> PowerTweak::apply(std::string& error) {
  if (auto why = unavailable()) {
    error = "kullanılamıyor: " + *why;
    return std::nullopt;
  }
  // An unknown current profile is saved as an empty string, which revert answers with
  // POWER_FALLBACK.
  const std::string before = power_->current().value_or("");
  auto list = power_->list();
  if (std::find(list.begin(), list.end(), POWER_TARGET) == list.end()) {
    error = "power plan";
    return std::nullopt;
  }
  Done d = power_->set(std::string(POWER_TARGET));
  if (!d.ok) {
    error = d.error;
    return std::nullopt;
  }
  return Json{{"scheme", before}};
}

Done PowerTweak::revert(const Json& record) {
  if (auto why = unavailable()) return {false, "kullanılamıyor: " + *why};
  std::string scheme;
  if (auto it = record.find("scheme"); it != record.end() && it->is_string()) scheme = *it;
  // The saved profile may no longer be offered, so it is checked against the present list before
  // use.
  auto list = power_->list();
  if (scheme.empty() || std::find(list.begin(), list.end(), scheme) == list.end())
    scheme = POWER_FALLBACK;
  return power_->set(scheme);
}

TweakHost system_tweak_host() {
  TweakHost h;
  h.store = [](const std::string& root) { return system_value_store(root); };
  h.pointer_targets = [](std::string* why) { return flat_pointer_targets(why); };
  h.power = system_power_profiles();
  h.flush_dns = [] { return flush_dns_cache(); };
  h.temp_folder = [] { return temp_folder(); };
  h.clock = real_clock();
  return h;
}

std::vector<std::unique_ptr<Tweak>> make_tweaks(const GamesFn& games, const TweakHost& host) {
  // Wraps an unchanging list as a function, the form RegTweak expects, and keeps its own copy of
  // the list.
  auto fixed = [](std::vector<TweakTarget> ts) { return [ts] { return ts; }; };
  std::vector<std::unique_ptr<Tweak>> out;
  out.push_back(std::make_unique<RegTweak>(
      "gamemode", false, "", std::vector<std::string>{HKCU},
      fixed({{HKCU, "Software\\Microsoft\\GameBar", "AutoGameModeEnabled", "1", DWORD},
             {HKCU, "Software\\Microsoft\\GameBar", "AllowAutoGameMode", "1", DWORD}}),
      std::map<std::string, std::string>{{"AutoGameModeEnabled", "1"}, {"AllowAutoGameMode", "1"}},
      host.store));
  out.push_back(std::make_unique<RegTweak>(
      "dvr", false, "game", std::vector<std::string>{HKCU},
      fixed({{HKCU, "System\\GameConfigStore", "GameDVR_Enabled", "0", DWORD},
             {HKCU, "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR", "AppCaptureEnabled",
              "0", DWORD}}),
      std::map<std::string, std::string>{}, host.store));
  out.push_back(std::make_unique<PowerTweak>(host.power));
  out.push_back(std::make_unique<RegTweak>(
      "gpu", false, "game", std::vector<std::string>{HKCU},
      [games] {
        std::vector<TweakTarget> ts;
        if (!games) return ts;
        // Runs at each use, so the targets follow the current list of games. The game's path is
        // itself the value name, and paths that are not regular files now are left out.
        for (const std::string& p : games()) {
          std::error_code ec;
          if (fs::is_regular_file(p, ec))
            ts.push_back({HKCU, "Software\\Microsoft\\DirectX\\UserGpuPreferences", p,
                          "GpuPreference=2;", SZ});
        }
        return ts;
      },
      std::map<std::string, std::string>{}, host.store));
  out.push_back(std::make_unique<RegTweak>(
      "hags", true, "pc", std::vector<std::string>{HKLM},
      fixed(
          {{HKLM, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers", "HwSchMode", "2", DWORD}}),
      std::map<std::string, std::string>{}, host.store));
  // The desktop's own flat acceleration profile; which store holds it is found at each use.
  auto pointer = host.pointer_targets;
  // Shared by the two functions below: listing the targets may write a reason here, and the second
  // function returns it when the list came out empty.
  auto why = std::make_shared<std::string>();
  out.push_back(std::make_unique<RegTweak>(
      "mouse", false, "", std::vector<std::string>{},
      [pointer, why] {
        std::vector<TweakTarget> ts;
        if (!pointer) return ts;
        for (const PointerTarget& p : pointer(why.get()))
          ts.push_back({p.root, p.key, p.name, p.value, p.type});
        return ts;
      },
      std::map<std::string, std::string>{}, host.store,
      [why] {
        return why->empty() ? std::string("masaüstünde fare ivmesi ayarı bulunamadı") : *why;
      }));
  // The interfaces' TCP values live in the registry, which is enumerated for them.
  out.push_back(std::make_unique<RegTweak>(
      "tcpack", true, "game", std::vector<std::string>{HKLM},
      [store = host.store] {
        std::vector<TweakTarget> ts;
        auto s = store(HKLM);
        if (s->unavailable()) return ts;
        const std::string base =
            "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
        for (const std::string& sub : s->keys()) {
          const std::string key = base + "\\" + sub;
          StoredValue dhcp = s->get(key, "DhcpIPAddress");
          StoredValue ip = s->get(key, "IPAddress");
          auto usable = [](const StoredValue& v) {
            return v.exists && !v.value.empty() && v.value != "0.0.0.0";
          };
          if (usable(dhcp) || usable(ip)) {
            ts.push_back({HKLM, key, "TcpAckFrequency", "1", DWORD});
            ts.push_back({HKLM, key, "TCPNoDelay", "1", DWORD});
          }
        }
        return ts;
      },
      std::map<std::string, std::string>{}, host.store));
  out.push_back(std::make_unique<RegTweak>(
      "mmcss", true, "pc", std::vector<std::string>{HKLM},
      fixed({{HKLM, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile",
              "NetworkThrottlingIndex", "4294967295", DWORD},
             {HKLM, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile",
              "SystemResponsiveness", "10", DWORD}}),
      std::map<std::string, std::string>{}, host.store));
  return out;
}

Tweaks::Tweaks(fs::path backup_path, GamesFn games, TweakHost host)
    : path_(std::move(backup_path)), host_(std::move(host)) {
  if (!host_.clock) host_.clock = real_clock();
  // Built from host_, since the host parameter has already been moved from.
  tweaks_ = make_tweaks(games, host_);
  backup_ = Json::object();
  if (auto bytes = read_regular_file(path_)) {
    // Parsing with exceptions turned off gives a discarded value for broken text. That is not an
    // object, so the backup then stays empty.
    Json j = Json::parse(*bytes, nullptr, false);
    if (j.is_object()) backup_ = std::move(j);
  }
}

Tweak* Tweaks::by_id(const std::string& id) {
  for (auto& t : tweaks_)
    if (t->id == id) return t.get();
  return nullptr;
}

std::map<std::string, TweakState> Tweaks::state() {
  std::map<std::string, TweakState> out;
  for (auto& t : tweaks_) {
    TweakState s;
    if (auto why = t->unavailable())
      s.unavailable = *why;
    else
      s.on = t->active();
    out[t->id] = s;
  }
  return out;
}

Json Tweaks::backup() const {
  std::lock_guard lock(mu_);
  return backup_;
}

bool Tweaks::save_() {
  // Works on a copy, so that mu_ is not held during the file write. The replace handler keeps
  // invalid UTF-8 in a saved value from making dump() throw.
  Json copy = backup();
  return replace_file(path_, copy.dump(1, ' ', false, Json::error_handler_t::replace));
}

Done Tweaks::apply(const std::string& id) {
  Tweak* t = by_id(id);
  if (!t) return {false, "bilinmeyen ayar: " + id};
  std::string error;
  auto record = t->apply(error);
  if (!record) return {false, error};
  {
    std::lock_guard lock(mu_);
    auto it = backup_.find(id);
    // Only the first apply stores a whole record. A repeated apply of the power tweak keeps the
    // first saved profile, and a repeated registry apply adds only places not yet known, such as a
    // game installed since.
    if (it == backup_.end()) {
      Json entry = Json::object();
      entry["at"] = int64_t(std::floor(host_.clock->wall()));
      for (auto& [k, v] : record->items()) entry[k] = v;
      backup_[id] = std::move(entry);
    } else if (t->kind == "reg" && it->contains("reg") && (*it)["reg"].is_array()) {
      // The values from before the first apply always win.
      Json& stored = (*it)["reg"];
      for (const Json& e : (*record)["reg"]) {
        bool known = false;
        for (const Json& s : stored) known = known || same_place(s, e);
        if (!known) stored.push_back(e);
      }
    }
  }
  if (!save_()) return {false, "yazılamadı: " + path_.string()};
  return {true, ""};
}

Done Tweaks::revert(const std::string& id) {
  Tweak* t = by_id(id);
  if (!t) return {false, "bilinmeyen ayar: " + id};
  Json record;
  {
    std::lock_guard lock(mu_);
    auto it = backup_.find(id);
    if (it == backup_.end()) return {false, "no backup"};
    // Copied out so that the lock is not held while the tweak writes to the system.
    record = *it;
  }
  Done d = t->revert(record);
  // On failure the backup entry stays, so the revert can be tried again.
  if (!d.ok) return d;
  {
    std::lock_guard lock(mu_);
    backup_.erase(id);
  }
  if (!save_()) return {false, "yazılamadı: " + path_.string()};
  return {true, ""};
}

Done Tweaks::flush_dns() {
  if (!host_.flush_dns) return {false, "kullanılamıyor"};
  return host_.flush_dns();
}

// Deletes old regular files below the temporary folder and returns how many went and the sum of
// their sizes in bytes. With min_age_h at 24 the cutoff lies 86400 seconds back, and a file
// modified exactly then is kept.
std::pair<int64_t, int64_t> Tweaks::clean_temp(double min_age_h) {
  std::pair<int64_t, int64_t> out{0, 0};
  auto folder = host_.temp_folder ? host_.temp_folder() : std::nullopt;
  if (!folder) return out;
  std::error_code ec;
  if (!fs::is_directory(folder->path, ec)) return out;
  const double cutoff = host_.clock->wall() - min_age_h * 3600.0;
  const uid_t me = ::geteuid();
  std::vector<fs::path> dirs;
  std::vector<fs::path> todo{folder->path};
  while (!todo.empty()) {
    fs::path dir = todo.back();
    todo.pop_back();
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path p = it->path();
      // Skipping a dot name that is a directory also leaves everything below it alone.
      if (p.filename().string().starts_with(".")) continue;
      struct stat st {};
      // lstat describes a symbolic link itself, not what it points to. A link is then neither a
      // directory nor a regular file, so it is not followed or removed.
      if (::lstat(p.c_str(), &st) != 0) continue;
      if (folder->owner_only && st.st_uid != me) continue;
      if (S_ISDIR(st.st_mode)) {
        dirs.push_back(p);
        todo.push_back(p);
        continue;
      }
      if (!S_ISREG(st.st_mode)) continue;
      const double mtime = double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
      if (mtime >= cutoff) continue;
      if (::unlink(p.c_str()) == 0) {
        ++out.first;
        out.second += int64_t(st.st_size);
      }
    }
    ec.clear();
  }
  // A directory's path is longer than its parent's, so sorting by length puts children first.
  // rmdir refuses a directory that still holds something, which leaves those with kept files in
  // place. The top folder is not in the list.
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() > b.string().size();
  });
  for (const fs::path& d : dirs) ::rmdir(d.c_str());
  return out;
}

}  // namespace vantrel
