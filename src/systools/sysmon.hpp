#pragma once
// Processor, memory and graphics load (`SysMon`), and the performance monitor that runs while a
// window shows it: the frame-rate reader plus a sampling thread that twice a second finds the
// game among the presenting processes and keeps one record the windows read when they redraw.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/systools.hpp"
#include "shell/json.hpp"
#include "systools/fps.hpp"

namespace vantrel {

inline constexpr std::string_view MONITOR_GAME_EXE = "aion2.exe";
inline constexpr double PERF_PERIOD = 0.5;
inline constexpr double PERF_ERROR_PAUSE = 3.0;

struct RamSample {
  double pct = 0;
  double used = 0;   // GiB
  double total = 0;  // GiB
};

struct SysSample {
  std::optional<double> cpu;  // none on the first sample
  std::optional<RamSample> ram;
  std::optional<double> gpu;
  std::optional<double> vram;
  std::optional<double> gpu_app;
};

// Where the load figures come from; the kernel's files by default.
struct SysMonHost {
  std::function<std::optional<CpuTimes>()> cpu = [] { return read_cpu_times(); };
  std::function<std::optional<MemoryInfo>()> memory = [] { return read_memory(); };
  std::function<GpuReading()> gpu = [] { return read_gpu(); };
};

class SysMon {
 public:
  explicit SysMon(SysMonHost host = {});
  // `pid` 0: none.
  SysSample sample(int pid);
  std::optional<double> cpu();
  std::optional<RamSample> ram();

 private:
  SysMonHost host_;
  std::optional<CpuTimes> last_;
};

struct PerfSnapshot {
  bool sampled = false;  // false: the empty record (before the first sample, after a halt)
  std::optional<FrameStats> fps;
  std::optional<double> cpu;
  std::optional<RamSample> ram;
  std::optional<double> gpu, gpu_app, vram;
  std::string error;
  bool game = false;
};
Json to_json(const PerfSnapshot& s);

// Whether an application name is the game's (its image name, with or without ".exe").
bool is_game_app(std::string_view app);

class PerfMonitor {
 public:
  using ReaderFactory = std::function<std::unique_ptr<FpsReader>()>;
  using SysFactory = std::function<std::unique_ptr<SysMon>()>;
  // Where a sampling error is reported besides the log (the crash reporter), with its place.
  using Report = std::function<void(std::string_view where, std::string_view error)>;

  PerfMonitor(LogFn log, std::shared_ptr<Clock> clock, ReaderFactory reader, SysFactory sys = {},
              Report report = {});
  ~PerfMonitor();
  PerfMonitor(const PerfMonitor&) = delete;
  PerfMonitor& operator=(const PerfMonitor&) = delete;

  // A window ("fps", "panel") needs the data, or no longer. The first user starts the monitor,
  // the last one leaving halts it.
  void want(const std::string& who, bool on);
  bool active() const;
  PerfSnapshot snapshot() const;
  // Forgets every user and halts.
  void stop();
  // One sampling step at monotonic time `now`.
  void sample(double now);

 private:
  void start_();
  void halt_();

  const LogFn log_;
  const std::shared_ptr<Clock> clock_;
  const ReaderFactory make_reader_;
  const SysFactory make_sys_;
  const Report report_;

  // The running stretch: touched by want/stop and by the sampling thread it joins first.
  std::mutex run_mu_;
  std::set<std::string> users_;
  std::unique_ptr<FpsReader> reader_;
  std::unique_ptr<SysMon> sys_;
  std::jthread thread_;
  int game_pid_ = 0;

  mutable std::mutex mu_;
  PerfSnapshot data_;
  bool active_ = false;
};

}  // namespace vantrel
