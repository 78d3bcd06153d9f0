/*
 * Turns raw processor, memory and graphics readings into one record and refreshes it on a
 * background thread while somebody wants it. Named users come and go through want(): the first
 * starts the thread, the last one leaving ends it. Each step looks for the game among the
 * presenting programs, joins its frame statistics with the system load and publishes the result
 * for snapshot(). run_mu_ guards the running parts and mu_ the published record; where both are
 * held, run_mu_ is taken first.
 */
#include "systools/sysmon.hpp"

#include <algorithm>
#include <exception>

#include "platform/thread.hpp"

namespace vantrel {

SysMon::SysMon(SysMonHost host) : host_(std::move(host)) {}

// The counters are running totals, so the load comes from the difference between two calls. A
// total going from 1000 to 1200 with idle going from 800 to 900 gives 1 - 100/200, or 50 percent.
// A failed read keeps the older reading, so the next result spans a longer interval.
std::optional<double> SysMon::cpu() {
  auto now = host_.cpu ? host_.cpu() : std::nullopt;
  if (!now) return std::nullopt;
  auto before = last_;
  last_ = now;
  if (!before || now->total <= before->total) return std::nullopt;
  const double total = double(now->total - before->total);
  const double idle = now->idle >= before->idle ? double(now->idle - before->idle) : 0.0;
  return std::clamp((1.0 - idle / total) * 100.0, 0.0, 100.0);
}

std::optional<RamSample> SysMon::ram() {
  auto m = host_.memory ? host_.memory() : std::nullopt;
  if (!m) return std::nullopt;
  return RamSample{m->pct, m->used_gib, m->total_gib};
}

SysSample SysMon::sample(int /*pid*/) {
  SysSample s;
  s.cpu = cpu();
  s.ram = ram();
  if (host_.gpu) {
    GpuReading g = host_.gpu();
    s.gpu = g.busy;
    s.vram = g.vram_gib;
  }
  // No driver here reports a single process's share of the graphics engines: "gpu_app" stays
  // absent rather than guessed.
  return s;
}

Json to_json(const PerfSnapshot& s) {
  Json j = Json::object();
  if (!s.sampled) return j;
  auto opt = [](const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); };
  j["fps"] = s.fps ? to_json(*s.fps) : Json(nullptr);
  j["cpu"] = opt(s.cpu);
  if (s.ram)
    j["ram"] = Json{{"pct", s.ram->pct}, {"used", s.ram->used}, {"total", s.ram->total}};
  else
    j["ram"] = nullptr;
  j["gpu"] = opt(s.gpu);
  j["gpu_app"] = opt(s.gpu_app);
  j["vram"] = opt(s.vram);
  j["error"] = s.error;
  j["game"] = s.game;
  return j;
}

bool is_game_app(std::string_view app) {
  std::string low(app);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return low == MONITOR_GAME_EXE || low == MONITOR_GAME_EXE.substr(0, MONITOR_GAME_EXE.size() - 4);
}

PerfMonitor::PerfMonitor(LogFn log, std::shared_ptr<Clock> clock, ReaderFactory reader,
                         SysFactory sys, Report report)
    : log_(std::move(log)),
      clock_(std::move(clock)),
      make_reader_(std::move(reader)),
      make_sys_(sys ? std::move(sys) : SysFactory([] { return std::make_unique<SysMon>(); })),
      report_(std::move(report)) {}

PerfMonitor::~PerfMonitor() { stop(); }

bool PerfMonitor::active() const {
  std::lock_guard lock(mu_);
  return active_;
}

PerfSnapshot PerfMonitor::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

void PerfMonitor::want(const std::string& who, bool on) {
  bool start = false, halt = false;
  {
    std::lock_guard lock(run_mu_);
    const bool was = !users_.empty();
    if (on)
      users_.insert(who);
    else
      users_.erase(who);
    start = !was && !users_.empty();
    halt = was && users_.empty();
  }
  // Called after the lock is released: both functions lock run_mu_ themselves, and one thread
  // cannot take a std::mutex twice.
  if (start) start_();
  if (halt) halt_();
}

void PerfMonitor::stop() {
  {
    std::lock_guard lock(run_mu_);
    users_.clear();
  }
  halt_();
}

void PerfMonitor::start_() {
  std::lock_guard lock(run_mu_);
  if (thread_.joinable()) return;
  reader_ = make_reader_ ? make_reader_() : nullptr;
  // A reader that fails to start is kept. The load is still sampled, and sample() copies the
  // reader's error into the record.
  if (reader_ && !reader_->start() && log_) log_("FPS olcumu baslamadi: " + reader_->error());
  sys_ = make_sys_();
  game_pid_ = 0;
  {
    std::lock_guard l2(mu_);
    active_ = true;
  }
  thread_ = start_thread("perfmon", log_, [this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      try {
        sample(clock_->monotonic());
      } catch (const std::exception& e) {
        if (log_) log_(std::string("performans olcum hatasi: ") + e.what());
        if (report_) report_("perfmon", e.what());
        clock_->sleep_for(PERF_ERROR_PAUSE, stop);
      }
      clock_->sleep_for(PERF_PERIOD, stop);
    }
  });
}

void PerfMonitor::halt_() {
  std::jthread thread;
  std::unique_ptr<FpsReader> reader;
  std::unique_ptr<SysMon> sys;
  {
    // The lock covers only taking the parts out. Joining under it could deadlock, because the
    // thread needs run_mu_ inside sample(); a step that gets the lock late finds sys_ null and
    // returns.
    std::lock_guard lock(run_mu_);
    thread = std::move(thread_);
    reader = std::move(reader_);
    sys = std::move(sys_);
    game_pid_ = 0;
  }
  if (thread.joinable()) {
    thread.request_stop();
    thread.join();
  }
  if (reader) reader->stop();
  // Cleared after the join, so that a last step cannot overwrite the empty record.
  std::lock_guard lock(mu_);
  data_ = PerfSnapshot{};
  active_ = false;
}

void PerfMonitor::sample(double now) {
  std::lock_guard lock(run_mu_);
  if (!sys_) return;
  PerfSnapshot next;
  next.sampled = true;
  if (reader_) {
    reader_->prune(now);
    // A process once found is kept while the reader has figures for it; otherwise the presenting
    // programs are searched again.
    if (game_pid_ == 0 || !reader_->get(game_pid_, now)) {
      game_pid_ = 0;
      for (const auto& [pid, app] : reader_->presenting(now, FPS_STALE))
        if (is_game_app(app)) {
          game_pid_ = pid;
          break;
        }
    }
    if (game_pid_) next.fps = reader_->get(game_pid_, now);
    next.error = reader_->error();
  }
  SysSample s = sys_->sample(game_pid_);
  next.cpu = s.cpu;
  next.ram = s.ram;
  next.gpu = s.gpu;
  next.gpu_app = s.gpu_app;
  next.vram = s.vram;
  next.game = game_pid_ != 0;
  std::lock_guard l2(mu_);
  data_ = std::move(next);
}

}  // namespace vantrel
