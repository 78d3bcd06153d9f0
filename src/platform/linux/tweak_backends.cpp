// What the reversible tweaks change on Linux: the desktop's pointer acceleration (GNOME's
// settings, else the X input device property), the power profile service, and the DNS cache of
// systemd-resolved. Windows' registry has no counterpart here: its stores say so.

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/linux/procfs.hpp"
#include "platform/systools.hpp"

namespace vantrel {
namespace {

constexpr std::string_view MOUSE_SCHEMA = "org.gnome.desktop.peripherals.mouse";
constexpr std::string_view ACCEL_KEY = "accel-profile";
constexpr std::string_view ACCEL_PROP = "libinput Accel Profile Enabled";

// Line ends and spaces go from the back, spaces and tabs from the front; text made only of these
// becomes empty.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b);
}

// A program of the desktop session: run as the desktop user when this process is root for one.
ChildResult run_desktop(std::vector<std::string> argv, double timeout_s) {
  ChildSpec req;
  req.argv = std::move(argv);
  req.timeout_s = timeout_s;
  // Declared outside the branch because req keeps a pointer to it, so it must live until run_child
  // returns.
  std::vector<std::string> env;
  if (auto user = desktop_user()) {
    req.as_user = user;
    env = environment_for(*user);
    req.env = &env;
  }
  return run_child(req);
}

std::string path_env() {
  const char* p = std::getenv("PATH");
  return p ? p : "/usr/bin:/bin";
}

std::optional<std::string> tool(std::string_view name) {
  auto p = find_on_path(name, path_env());
  if (!p) return std::nullopt;
  return p->string();
}

Done done_of(const ChildResult& r) {
  Done d;
  // There is no exit code to judge in these cases, so the runner's own error is passed on.
  if (!r.started || r.timed_out) {
    d.error = r.error;
    return d;
  }
  d.ok = r.exit_code == 0;
  if (!d.ok) {
    // The message is the error output, else the normal output, else the exit code, so a failed
    // command always has some text.
    d.error = trimmed(r.err.empty() ? r.out : r.err);
    if (d.error.empty()) d.error = "çıkış kodu " + std::to_string(r.exit_code);
  }
  return d;
}

// Stands in for a store this system does not have: reads find nothing, writes fail with the
// reason, and deletes do nothing. Callers can thus use any store without a null check.
class Unavailable final : public ValueStore {
 public:
  explicit Unavailable(std::string why) : why_(std::move(why)) {}
  std::optional<std::string> unavailable() override { return why_; }
  StoredValue get(const std::string&, const std::string&) override { return {}; }
  Done set(const std::string&, const std::string&, const std::string&,
           const std::string&) override {
    return {false, "kullanılamıyor: " + why_};
  }
  void del(const std::string&, const std::string&) override {}

 private:
  std::string why_;
};

// Here key is the schema and name is the setting inside it. The program is looked up again on each
// call, so nothing is cached between them.
class GSettingsStore final : public ValueStore {
 public:
  std::optional<std::string> unavailable() override {
    auto g = tool("gsettings");
    if (!g) return "gsettings bulunamadı";
    // Listing the keys tests both needs at once: the command fails when the schema is not
    // installed, and the output shows whether this version of it has the acceleration key.
    auto r = run_desktop({*g, "list-keys", std::string(MOUSE_SCHEMA)}, 10);
    if (r.exit_code != 0 || r.out.find(ACCEL_KEY) == std::string::npos)
      return "masaüstünde " + std::string(MOUSE_SCHEMA) + " " + std::string(ACCEL_KEY) + " yok";
    return std::nullopt;
  }
  StoredValue get(const std::string& key, const std::string& name) override {
    auto g = tool("gsettings");
    if (!g) return {};
    auto r = run_desktop({*g, "get", key, name}, 10);
    if (r.exit_code != 0) return {};
    // Every key of a schema has a value, its default when nobody set one.
    return {true, trimmed(r.out), "gsettings"};
  }
  // The value is in the notation gsettings itself prints, quotes included, such as 'flat'. What
  // get returned can therefore be written back unchanged.
  Done set(const std::string& key, const std::string& name, const std::string& value,
           const std::string&) override {
    auto g = tool("gsettings");
    if (!g) return {false, "gsettings bulunamadı"};
    return done_of(run_desktop({*g, "set", key, name, value}, 10));
  }
  // Reset removes the user's value, so the schema's default applies again. The outcome is not
  // reported.
  void del(const std::string& key, const std::string& name) override {
    if (auto g = tool("gsettings")) run_desktop({*g, "reset", key, name}, 10);
  }
};

// "⎜   ↳ Logitech USB Optical Mouse    	id=10	[slave  pointer  (2)]"
std::vector<std::string> pointer_names(const std::string& listing) {
  std::vector<std::string> out;
  std::istringstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    // The two spaces are as xinput prints them; the test leaves out master devices and keyboards.
    if (line.find("slave  pointer") == std::string::npos) continue;
    auto id = line.find("\tid=");
    if (id == std::string::npos) continue;
    std::string name = line.substr(0, id);
    // The tree drawing before the name is not ASCII; the name starts after it.
    size_t b = 0;
    // b moves past each non-ASCII byte and blank until the first plain character stops the loop.
    // In the example above, two three-byte signs and four blanks give b = 10, where "Logitech"
    // starts. Later non-ASCII bytes stay in the name.
    for (size_t i = 0; i < name.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      if (c >= 0x80 || c == ' ' || c == '\t') b = i + 1;
      if (c < 0x80 && c != ' ' && c != '\t') break;
    }
    name = trimmed(name.substr(b));
    // Devices are addressed by name, so a name listed twice is kept once.
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

// Here key is a device name and name is a property of it. The "pointer:" prefix limits the lookup
// to pointers, because one piece of hardware may also be listed as a keyboard under the same name.
class XInputStore final : public ValueStore {
 public:
  std::optional<std::string> unavailable() override {
    if (!std::getenv("DISPLAY")) return "X oturumu yok (DISPLAY boş)";
    if (!tool("xinput")) return "xinput bulunamadı";
    return std::nullopt;
  }
  std::vector<std::string> keys() override {
    auto x = tool("xinput");
    if (!x) return {};
    auto r = run_desktop({*x, "list"}, 10);
    return r.exit_code == 0 ? pointer_names(r.out) : std::vector<std::string>{};
  }
  StoredValue get(const std::string& key, const std::string& name) override {
    auto x = tool("xinput");
    if (!x) return {};
    auto r = run_desktop({*x, "list-props", "pointer:" + key}, 10);
    if (r.exit_code != 0) return {};
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      // The lines are indented, so they are trimmed before the comparison. The " (" after the name
      // keeps a longer one, such as the same property with "Default" at its end, from matching.
      line = trimmed(line);
      // "libinput Accel Profile Enabled (287):	1, 0"
      if (!line.starts_with(name + " (")) continue;
      // The value starts after the closing bracket and colon, two characters on: the line above
      // gives "1, 0".
      auto colon = line.find("):");
      if (colon == std::string::npos) continue;
      return {true, trimmed(line.substr(colon + 2)), "xinput"};
    }
    return {};
  }
  Done set(const std::string& key, const std::string& name, const std::string& value,
           const std::string&) override {
    auto x = tool("xinput");
    if (!x) return {false, "xinput bulunamadı"};
    std::vector<std::string> argv{*x, "set-prop", "pointer:" + key, name};
    std::istringstream in(value);
    std::string part;
    // xinput wants each element as its own argument, so "0, 1" is passed as "0" and "1". This is
    // the reverse of the list that get returns.
    while (std::getline(in, part, ',')) {
      part = trimmed(part);
      if (!part.empty()) argv.push_back(part);
    }
    return done_of(run_desktop(argv, 10));
  }
  // A device property always exists while the device does.
  void del(const std::string&, const std::string&) override {}
};

class LinuxPowerProfiles final : public PowerProfiles {
 public:
  std::optional<std::string> unavailable() override {
    if (!tool("powerprofilesctl"))
      return "powerprofilesctl bulunamadı (power-profiles-daemon kurulu değil)";
    // The tool can be installed while the service behind it is not running, so a real query is
    // made.
    auto r = run_desktop({*tool("powerprofilesctl"), "get"}, 30);
    if (r.exit_code != 0) {
      std::string why = trimmed(r.err.empty() ? r.out : r.err);
      return "güç profili hizmeti cevap vermiyor" + (why.empty() ? "" : ": " + why);
    }
    return std::nullopt;
  }
  std::optional<std::string> current() override {
    auto t = tool("powerprofilesctl");
    if (!t) return std::nullopt;
    auto r = run_desktop({*t, "get"}, 30);
    if (r.exit_code != 0) return std::nullopt;
    return trimmed(r.out);
  }
  std::vector<std::string> list() override {
    auto t = tool("powerprofilesctl");
    if (!t) return {};
    auto r = run_desktop({*t, "list"}, 30);
    std::vector<std::string> out;
    std::istringstream in(r.exit_code == 0 ? r.out : "");
    std::string line;
    while (std::getline(in, line)) {
      // "* performance:" / "  balanced:"; the details below are indented further.
      if (!line.starts_with("* ") && !line.starts_with("  ")) continue;
      // The first two characters are the marker column: "* performance:" leaves "performance:".
      // The test above guarantees that they exist.
      std::string s = trimmed(line.substr(2));
      // A third blank means a detail line below a profile, not a profile name.
      if (line.size() > 2 && line[2] == ' ') continue;
      // The first character outside the allowed set must be the final colon, so "balanced:"
      // passes, while a line with a space or capital letter in it is refused.
      if (s.size() > 1 && s.back() == ':' &&
          s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") == s.size() - 1)
        out.push_back(s.substr(0, s.size() - 1));
    }
    return out;
  }
  Done set(const std::string& profile) override {
    auto t = tool("powerprofilesctl");
    if (!t) return {false, "powerprofilesctl bulunamadı"};
    return done_of(run_desktop({*t, "set", profile}, 30));
  }
};

}  // namespace

// Picks the store by the root's name and never returns null: an unknown root gives a store whose
// reason names it.
std::shared_ptr<ValueStore> system_value_store(const std::string& root) {
  if (root == "gsettings") return std::make_shared<GSettingsStore>();
  if (root == "xinput") return std::make_shared<XInputStore>();
  if (root == "HKCU" || root == "HKLM")
    return std::make_shared<Unavailable>("Windows kayıt defteri Linux'ta yok");
  return std::make_shared<Unavailable>("bilinmeyen depo: " + root);
}

// Lists what must be written to get flat acceleration. On GNOME one setting covers every mouse, so
// it is tried first; otherwise each X pointer gets its own target. An empty list comes with a
// reason in why, if the caller passed one.
std::vector<PointerTarget> flat_pointer_targets(std::string* why) {
  const char* desk = std::getenv("XDG_CURRENT_DESKTOP");
  // The variable can hold several names, as in "ubuntu:GNOME", so it is searched instead of
  // compared.
  const bool gnome = desk && std::string_view(desk).find("GNOME") != std::string_view::npos;
  auto gs = system_value_store("gsettings");
  if (gnome && !gs->unavailable())
    return {
        {"gsettings", std::string(MOUSE_SCHEMA), std::string(ACCEL_KEY), "'flat'", "gsettings"}};
  auto xi = system_value_store("xinput");
  if (auto no = xi->unavailable()) {
    if (why) *why = gnome ? *gs->unavailable() : "masaüstü GNOME değil ve " + *no;
    return {};
  }
  std::vector<PointerTarget> out;
  for (const std::string& dev : xi->keys()) {
    StoredValue v = xi->get(dev, std::string(ACCEL_PROP));
    // Pointers without the libinput property have no profile to switch and are left out.
    if (!v.exists) continue;
    // Two switches (adaptive, flat) or three (adaptive, flat, custom): flat alone on.
    const size_t n = size_t(std::count(v.value.begin(), v.value.end(), ',')) + 1;
    // The new value must have as many switches as the device shows: "1, 0" has one comma, so n is
    // 2 and "0, 1" stays as it is; "1, 0, 0" gives n = 3 and "0, 1, 0".
    std::string flat = "0, 1";
    for (size_t i = 2; i < n; ++i) flat += ", 0";
    out.push_back({"xinput", dev, std::string(ACCEL_PROP), flat, "xinput"});
  }
  if (out.empty() && why) *why = "ivme profili olan bir fare yok (libinput)";
  return out;
}

std::shared_ptr<PowerProfiles> system_power_profiles() {
  return std::make_shared<LinuxPowerProfiles>();
}

Done flush_dns_cache() {
  // Both spellings are needed below: the kernel cuts a process name to 15 bytes, which turns
  // "systemd-resolved" into "systemd-resolve", while the command line can supply the full name.
  bool resolved = false;
  for (const auto& p : read_processes("/proc"))
    for (const auto& n : p.names)
      if (n == "systemd-resolve" || n == "systemd-resolved") resolved = true;
  if (!resolved) return {false, "kullanılamıyor: systemd-resolved çalışmıyor"};
  auto t = tool("resolvectl");
  if (!t) return {false, "kullanılamıyor: resolvectl bulunamadı"};
  // Run directly and not through run_desktop, because the cache belongs to a system service and
  // not to the desktop session.
  return done_of(run_child({*t, "flush-caches"}, 10));
}

}  // namespace vantrel
