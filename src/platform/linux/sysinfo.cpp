// Load figures from the kernel's own files (/proc/stat, /proc/meminfo, the graphics driver's
// sysfs), the graphics vendor's tool where the driver has no such file, the compatibility
// prefix of a running game, and the user's temporary folder.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "platform/files.hpp"
#include "platform/systools.hpp"

namespace vantrel {
namespace fs = std::filesystem;

// Walks the null-separated entries. A later duplicate replaces an earlier one, and a non-empty
// WINEPREFIX wins over the Steam folder whatever their order. Steam's variable names the folder
// above the prefix, hence the added "pfx".
std::optional<fs::path> wine_prefix_from_environ(std::string_view env) {
  std::optional<std::string> wine, steam;
  size_t start = 0;
  while (start < env.size()) {
    size_t end = env.find('\0', start);
    // The last entry may lack its closing null; it then runs to the end of the text.
    if (end == std::string_view::npos) end = env.size();
    std::string_view var = env.substr(start, end - start);
    if (var.starts_with("WINEPREFIX=")) wine = std::string(var.substr(11));
    if (var.starts_with("STEAM_COMPAT_DATA_PATH=")) steam = std::string(var.substr(23));
    start = end + 1;
  }
  if (wine && !wine->empty()) return fs::path(*wine);
  if (steam && !steam->empty()) return fs::path(*steam) / "pfx";
  return std::nullopt;
}

std::optional<fs::path> wine_prefix_of(int pid, const fs::path& proc) {
  if (pid <= 0) return std::nullopt;
  auto env = read_regular_file(proc / std::to_string(pid) / "environ");
  if (!env) return std::nullopt;
  return wine_prefix_from_environ(*env);
}

std::optional<CpuTimes> read_cpu_times(const fs::path& proc) {
  auto text = read_regular_file(proc / "stat");
  if (!text) return std::nullopt;
  // Only the first line counts, the sum over all processors; a "cpu0" line would fail the label
  // test.
  std::istringstream in(text->substr(0, text->find('\n')));
  std::string label;
  in >> label;
  if (label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal; guest time is already inside user.
  uint64_t v[8] = {};
  // n counts the columns really read. Idle is the fourth, so fewer than four give no figure, while
  // missing later ones count as zero.
  int n = 0;
  while (n < 8 && in >> v[n]) ++n;
  if (n < 4) return std::nullopt;
  CpuTimes t;
  for (int i = 0; i < n; ++i) t.total += v[i];
  // Waiting for the disk counts as idle: "cpu 10 0 5 80 5" gives total 100 and idle 85. The
  // figures add up from boot, so a load needs the difference of two readings.
  t.idle = v[3] + (n > 4 ? v[4] : 0);
  return t;
}

std::optional<MemoryInfo> read_memory(const fs::path& proc) {
  auto text = read_regular_file(proc / "meminfo");
  if (!text) return std::nullopt;
  std::optional<uint64_t> total, avail;
  std::istringstream in(*text);
  std::string key;
  uint64_t kb = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    if (!(f >> key >> kb)) continue;
    if (key == "MemTotal:") total = kb;
    if (key == "MemAvailable:") avail = kb;
  }
  // A zero total is refused because it is the divisor below.
  if (!total || !avail || *total == 0) return std::nullopt;
  MemoryInfo m;
  const double gib = 1024.0 * 1024.0;  // kB per GiB
  // The values are unsigned, so the test keeps the difference from wrapping. With 16777216 kB in
  // total and 4194304 available, used is 12582912 kB: 75 percent, 12 of 16 GiB.
  const uint64_t used = *total > *avail ? *total - *avail : 0;
  m.pct = 100.0 * double(used) / double(*total);
  m.used_gib = double(used) / gib;
  m.total_gib = double(*total) / gib;
  return m;
}

namespace {

std::optional<double> number_file(const fs::path& p) {
  auto text = read_regular_file(p);
  if (!text) return std::nullopt;
  double v = 0;
  const char* b = text->data();
  const char* e = b + text->size();
  while (e > b && (e[-1] == '\n' || e[-1] == ' ')) --e;
  auto [q, ec] = std::from_chars(b, e, v);
  // The whole text must be one number; an empty file or trailing words give nothing.
  if (ec != std::errc() || q != e || b == e) return std::nullopt;
  return v;
}

}  // namespace

// Reports the highest figure over all cards. Load and memory are compared separately, so with two
// cards they may come from different ones. The vendor's tool is run only when no card has a busy
// file, which spares a child process on each reading.
GpuReading read_gpu(const fs::path& sys) {
  GpuReading g;
  std::error_code ec;
  for (fs::directory_iterator it(sys / "class" / "drm", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // card0, card1 ...; connectors (card0-DP-1) share the device folder.
    if (!name.starts_with("card") || name.find('-') != std::string::npos) continue;
    const fs::path dev = it->path() / "device";
    if (auto busy = number_file(dev / "gpu_busy_percent")) {
      g.busy = std::max(g.busy.value_or(0.0), std::clamp(*busy, 0.0, 100.0));
      g.source = "amdgpu";
      if (auto used = number_file(dev / "mem_info_vram_used"))
        g.vram_gib = std::max(g.vram_gib.value_or(0.0), *used / 1073741824.0);
    }
  }
  if (g.busy) return g;
  if (auto smi = find_on_path("nvidia-smi", std::getenv("PATH") ? std::getenv("PATH") : "")) {
    auto r = run_child(
        {smi->string(), "--query-gpu=utilization.gpu,memory.used", "--format=csv,noheader,nounits"},
        5);
    // A failed run is read as empty output, so the loop does nothing and the reading stays empty.
    std::istringstream in(r.exit_code == 0 ? r.out : "");
    std::string line;
    while (std::getline(in, line)) {
      auto comma = line.find(',');
      if (comma == std::string::npos) continue;
      double busy = 0, mib = 0;
      std::string a = line.substr(0, comma), b = line.substr(comma + 1);
      // With only spaces, find_first_not_of gives npos and erase empties the string, which the
      // number parser then refuses. "37, 2048" gives 37 percent and 2 GiB.
      a.erase(0, a.find_first_not_of(' '));
      b.erase(0, b.find_first_not_of(' '));
      auto [p, e1] = std::from_chars(a.data(), a.data() + a.size(), busy);
      auto [q, e2] = std::from_chars(b.data(), b.data() + b.size(), mib);
      if (e1 != std::errc()) continue;
      g.busy = std::max(g.busy.value_or(0.0), std::clamp(busy, 0.0, 100.0));
      // A memory field that is not a number leaves the load figure valid.
      if (e2 == std::errc()) g.vram_gib = std::max(g.vram_gib.value_or(0.0), mib / 1024.0);
      g.source = "nvidia-smi";
    }
  }
  return g;
}

std::optional<TempFolder> temp_folder() {
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const char* v = std::getenv(name);
    std::error_code ec;
    // A variable counts only when it names an existing folder; otherwise the next one is tried.
    if (v && *v && fs::is_directory(v, ec)) return TempFolder{v, true};
  }
  // A process running as root gets no /tmp fallback, only a folder named by its environment.
  if (::geteuid() == 0) return std::nullopt;
  return TempFolder{"/tmp", true};
}

}  // namespace vantrel
