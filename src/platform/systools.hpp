#pragma once
// What the system tools ask of the machine: network facts and the two network settings, the
// game's compatibility prefix, processor, memory and graphics load, frame times, and the stores
// and switches the reversible tweaks change. Each is an interface with its Linux backend in
// linux/; where this system has nothing that does the job, the backend says "unavailable" with
// the reason and never makes a value up.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"

namespace vantrel {

// ---- Commands that need the network-administration right

// How an administrator command went.
struct AdminRun {
  enum Kind {
    RAN,        // it ran (child holds its own result)
    NO_HELPER,  // the right is missing and no elevation helper is installed: nobody was asked
    REFUSED,    // the user dismissed the helper's request
    FAILED,     // the helper got no permission or could not be started (error says why)
  } kind = FAILED;
  ChildResult child;
  std::string error;
};

// Where administrator commands go: straight to the command when this process holds the right
// already, else through the elevation helper (pkexec), one argument-exact command per request.
struct AdminRunner {
  bool direct = false;
  std::optional<std::filesystem::path> helper;
};
// Direct when the process has CAP_NET_ADMIN; else pkexec when it is installed.
AdminRunner system_admin_runner();
// `argv[0]` is looked up in the system folders (never the caller's PATH) and handed over as a
// full path.
AdminRun run_admin(const AdminRunner& runner, const std::vector<std::string>& argv,
                   double timeout_s);
// The program's folders for administrator tools.
inline constexpr std::string_view ADMIN_PATH = "/usr/sbin:/usr/bin:/sbin:/bin";

// ---- Network

struct NetAdapter {
  std::string name;   // the interface ("eth0", "wlan0")
  std::string desc;   // the driver, when the system says
  std::string speed;  // link speed as text ("1 Gbps"), "" when unknown
  std::string guid;   // the identifier the settings act on: the interface name here
  bool wifi = false;
  std::optional<int> signal;  // Wi-Fi signal, percent
};

struct RouteHop {
  int hop = 0;
  std::optional<double> ms;  // mean of the answered probes
  std::optional<std::string> ip;
};

struct PingRun {
  int sent = 0;
  std::vector<double> replies;  // ms, in arrival order
};

// A change of a network setting.
struct NetChange {
  bool ok = false;
  AdminRun::Kind kind = AdminRun::RAN;  // why it failed, when it did
  std::string error;                    // the system's text
};

// TCP quick acknowledgement on the route that carries the game server.
struct QuickAckState {
  bool found = false;  // a route to the server was found
  std::string route;   // that route as the system prints it (also the backup)
  bool on = false;     // it carries "quickack 1"
};

class NetTools {
 public:
  virtual ~NetTools() = default;
  // The interface that carries `local_ip` (or, when given, the route to `server_ip`).
  virtual std::optional<NetAdapter> adapter_for(const std::string& local_ip,
                                                const std::string& server_ip) = 0;
  virtual std::vector<RouteHop> traceroute(const std::string& ip) = 0;
  virtual PingRun ping(const std::string& ip, int count) = 0;

  virtual QuickAckState quickack(const std::string& server_ip) = 0;
  // On: the route gets "quickack 1". Off: the route given back (a route printed by quickack()
  // earlier), else the current route without it.
  virtual NetChange set_quickack(const std::string& server_ip, bool on,
                                 const std::optional<std::string>& old_route) = 0;

  // Whether the program's marking table is in place; nothing when it cannot be read.
  virtual std::optional<bool> qos_state() = 0;
  // On: marks the packets to `servers` with DSCP 46 (expedited forwarding). Off: removes the
  // program's table.
  virtual NetChange set_qos(bool on, const std::vector<std::string>& servers) = 0;
};

std::shared_ptr<NetTools> system_net_tools(AdminRunner runner = system_admin_runner());
// The name of the program's own marking table.
inline constexpr std::string_view QOS_TABLE = "vantrel_aion2";

// ---- The game under a compatibility layer

// The compatibility prefix of a running process from its environment: WINEPREFIX, else
// STEAM_COMPAT_DATA_PATH + "/pfx". Nothing when neither is set or the environment is unreadable.
std::optional<std::filesystem::path> wine_prefix_of(int pid,
                                                    const std::filesystem::path& proc = "/proc");
// The same from the bytes of an environ file (NUL-separated).
std::optional<std::filesystem::path> wine_prefix_from_environ(std::string_view environ);

// ---- Load

struct CpuTimes {
  uint64_t idle = 0;   // idle and waiting for input/output
  uint64_t total = 0;  // every state
};
std::optional<CpuTimes> read_cpu_times(const std::filesystem::path& proc = "/proc");

struct MemoryInfo {
  double pct = 0;  // in use, percent of the total
  double used_gib = 0;
  double total_gib = 0;
};
std::optional<MemoryInfo> read_memory(const std::filesystem::path& proc = "/proc");

struct GpuReading {
  std::optional<double> busy;      // percent, the busiest card
  std::optional<double> vram_gib;  // the largest video memory use among cards
  std::string source;              // "amdgpu", "nvidia-smi" or "" when nothing reports
};
// The driver's sysfs (amdgpu's gpu_busy_percent and mem_info_vram_used), else `nvidia-smi` when
// it is on PATH, else nothing.
GpuReading read_gpu(const std::filesystem::path& sys = "/sys");

// ---- Frame times

// Where frame times are handed: one frame of process `pid` (named `app`) that took `ms`,
// presented at monotonic time `at`.
struct FrameTimeSink {
  std::function<void(int pid, const std::string& app, double ms, double at)> frame;
  // The reader's error: "" when frames can come, "missing" when the source is not producing
  // any, "format" for an unexpected log layout.
  std::function<void(const std::string& error)> error;
};

struct SourceExit {
  std::optional<int> code;  // the tool's exit status, when a tool ended
  std::string error;        // set when the source could not run at all (the loop then ends)
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Delivers frames until `stop` is requested or the source ends; says how it ended.
  virtual SourceExit run(std::stop_token stop, const FrameTimeSink& sink) = 0;
  // The log line for an end that is not a stop ("... kapandi ...").
  virtual std::string name() const = 0;
};

// MangoHud's frame-time logs: follows the newest CSV log in `folder` (MangoHud's output_folder)
// and hands over the frames of each batch it writes, timed by the log's own clock.
std::unique_ptr<FrameSource> mangohud_source(std::filesystem::path folder,
                                             std::shared_ptr<Clock> clock, LogFn log);
// Where MangoHud's example configuration puts its logs: "mangologs" in the home folder.
std::filesystem::path mangohud_default_folder();

// ---- Stores the reversible tweaks change

struct StoredValue {
  bool exists = false;
  std::string value;
  std::string type;  // the store's type name ("REG_DWORD", "REG_SZ", "gsettings", "xinput")
};

struct Done {
  bool ok = false;
  std::string error;  // the system's text, or "unavailable: ..." for a store this system lacks
};

// One place that keeps named values under keys: the registry roots on Windows, the desktop's
// settings ("gsettings") and the X input device properties ("xinput") here.
class ValueStore {
 public:
  virtual ~ValueStore() = default;
  // The reason the store cannot be used here; nothing when it can.
  virtual std::optional<std::string> unavailable() = 0;
  // Any error reads as absent.
  virtual StoredValue get(const std::string& key, const std::string& name) = 0;
  virtual Done set(const std::string& key, const std::string& name, const std::string& value,
                   const std::string& type) = 0;
  // Errors (an absent value) are ignored.
  virtual void del(const std::string& key, const std::string& name) = 0;
  // The keys below which values may be set (the pointer devices for "xinput").
  virtual std::vector<std::string> keys() { return {}; }
};

// The store under a root name: "HKCU", "HKLM", "gsettings", "xinput". Unknown names give a store
// that is unavailable.
std::shared_ptr<ValueStore> system_value_store(const std::string& root);

// The pointer acceleration setting of this desktop: the target the mouse tweak writes, read
// live. Empty when neither the desktop nor the X input layer offers one; `why` says why.
struct PointerTarget {
  std::string root, key, name, value, type;
};
std::vector<PointerTarget> flat_pointer_targets(std::string* why = nullptr);

// The power profile service (power-profiles-daemon through powerprofilesctl).
class PowerProfiles {
 public:
  virtual ~PowerProfiles() = default;
  virtual std::optional<std::string> unavailable() = 0;
  virtual std::optional<std::string> current() = 0;  // nothing when it cannot be read
  virtual std::vector<std::string> list() = 0;
  virtual Done set(const std::string& profile) = 0;
};
std::shared_ptr<PowerProfiles> system_power_profiles();

// Empties the system's DNS cache: `resolvectl flush-caches` when systemd-resolved runs,
// otherwise unavailable with the reason.
Done flush_dns_cache();

// The user's temporary folder: TMPDIR, else TEMP, else TMP when it names an existing folder;
// else /tmp for an ordinary user; nothing for root without one of them (a system's shared
// folder is no one user's). `owner_only`: only the user's own files may go.
struct TempFolder {
  std::filesystem::path path;
  bool owner_only = false;
};
std::optional<TempFolder> temp_folder();

}  // namespace vantrel
