/*
 * Collects frame times per process and turns them into frame rates, lows and stutter counts. The
 * supervising thread runs the source, whose sink calls add_frame, while feed brings parsed text to
 * the same place; get copies one process's frames and hands them to stats. mu_ guards the frames,
 * the order of first sight and the error, and thread_mu_ guards just the thread handle. procs_ and
 * order_ hold the same process ids and have to change together.
 */
#include "systools/fps.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/thread.hpp"

namespace vantrel {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::set<std::string> ignored_names() {
  std::set<std::string> s = {"<error>",
                             "<unknown>",
                             "explorer.exe",
                             "presentmon.exe",
                             "searchhost.exe",
                             "textinputhost.exe",
                             "shellexperiencehost.exe",
                             "applicationframehost.exe",
                             "startmenuexperiencehost.exe",
                             "dwm.exe"};
  // The program's own windows present frames too.
  if (auto comm = read_regular_file("/proc/self/comm")) {
    std::string c = *comm;
    while (!c.empty() && c.back() == '\n') c.pop_back();
    if (!c.empty()) s.insert(lower(c));
  }
  // The kernel cuts comm to 15 characters, so the full executable name goes in as well.
  auto exe = executable_path();
  if (!exe.empty()) s.insert(lower(exe.filename().string()));
  return s;
}

}  // namespace

Json to_json(const FrameStats& s) {
  Json j;
  j["fps"] = s.fps;
  j["low1"] = s.low1;
  j["frametime"] = s.frametime;
  j["jank"] = s.jank;
  j["graph"] = s.graph;
  if (!s.app.empty()) j["app"] = s.app;
  return j;
}

// The fixed 8 ms margin decides below a mean of about 5.3 ms: a mean of 4 gives a limit of 12, a
// mean of 16 gives 40.
bool is_jank(double ms, double mean_ms) { return ms > std::max(2.5 * mean_ms, mean_ms + 8.0); }

std::optional<FrameStats> stats(const std::deque<Frame>& frames, double now) {
  std::vector<double> recent, all;
  all.reserve(frames.size());
  for (const Frame& f : frames) {
    all.push_back(f.ms);
    if (f.at >= now - FPS_WINDOW) recent.push_back(f.ms);
  }
  if (recent.size() < 2) return std::nullopt;
  FrameStats s;
  double rsum = 0;
  for (double v : recent) rsum += v;
  // Frames over their total time, not a mean of rates: 10 ms and 30 ms give 2000 / 40 = 50.
  s.fps = rsum > 0 ? 1000.0 * double(recent.size()) / rsum : 0.0;
  std::vector<double> sorted = all;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  // The slowest hundredth of the history, at least one frame: 250 frames give 2, and these lead
  // the descending order.
  const size_t n = std::max<size_t>(1, sorted.size() / 100);
  double top = 0;
  for (size_t i = 0; i < n; ++i) top += sorted[i];
  const double low1 = sorted.front() > 0 ? 1000.0 / (top / double(n)) : 0.0;
  // low1 covers the whole history but fps just the last second, so a recent slowdown could
  // otherwise put the low above the rate.
  s.low1 = std::min(low1, s.fps);
  s.frametime = rsum / double(recent.size());
  double asum = 0;
  for (double v : all) asum += v;
  const double mean = asum / double(all.size());
  for (double v : all) s.jank += is_jank(v, mean) ? 1 : 0;
  const size_t from = all.size() > FPS_GRAPH ? all.size() - FPS_GRAPH : 0;
  s.graph.assign(all.begin() + std::ptrdiff_t(from), all.end());
  return s;
}

FpsReader::FpsReader(std::unique_ptr<FrameSource> source, std::shared_ptr<Clock> clock, LogFn log)
    : source_(std::move(source)),
      clock_(std::move(clock)),
      log_(std::move(log)),
      ignore_(ignored_names()) {}

// Joins the thread before the members used by its sink are destroyed.
FpsReader::~FpsReader() { stop(); }

bool FpsReader::start() {
  if (!source_) {
    std::lock_guard lock(mu_);
    error_ = std::string(FPS_MISSING);
    return false;
  }
  std::lock_guard lock(thread_mu_);
  // A thread that ended on a source error is still joinable, so stop has to come before another
  // start.
  if (thread_.joinable()) return true;
  thread_ = start_thread("fps", log_, [this](std::stop_token stop) { supervise_(stop); });
  return true;
}

void FpsReader::stop() {
  // Moved out under the lock and joined outside it, so thread_mu_ is not held while the source
  // winds down.
  std::jthread t;
  {
    std::lock_guard lock(thread_mu_);
    t = std::move(thread_);
  }
  if (t.joinable()) {
    t.request_stop();
    t.join();
  }
}

void FpsReader::supervise_(std::stop_token stop) {
  FrameTimeSink sink;
  sink.frame = [this](int pid, const std::string& app, double ms, double at) {
    add_frame(pid, app, ms, at);
  };
  sink.error = [this](const std::string& e) {
    std::lock_guard lock(mu_);
    error_ = e;
  };
  double delay = FPS_RESTART_FIRST;
  while (!stop.stop_requested()) {
    const double began = clock_->monotonic();
    SourceExit end = source_->run(stop, sink);
    // An error from the source is final: it is kept for error() and the loop ends. An exit without
    // one leads to a restart.
    if (!end.error.empty()) {
      std::lock_guard lock(mu_);
      error_ = end.error;
      return;
    }
    if (stop.stop_requested()) return;
    if (log_)
      log_(source_->name() + " kapandi (kod " +
           (end.code ? std::to_string(*end.code) : std::string()) + "); yeniden baslatiliyor");
    const double ran = clock_->monotonic() - began;
    // Doubled before the wait, so quick ends wait 4, 8, 16, 32 and then 60 seconds; a run longer
    // than a minute brings the wait back to 2.
    delay = ran > FPS_LONG_RUN ? FPS_RESTART_FIRST : std::min(delay * 2.0, FPS_RESTART_MAX);
    clock_->sleep_for(delay, stop);
  }
}

void FpsReader::add_frame(int pid, const std::string& app, double ms, double at) {
  // Written as a negated range so that NaN is refused too.
  if (!(ms > 0 && ms < 5000)) return;
  std::lock_guard lock(mu_);
  auto it = procs_.find(pid);
  if (it == procs_.end()) {
    // Names are checked just at a process's first frame; after that the pid alone finds the entry,
    // which keeps its first name.
    if (ignore_.count(lower(app))) return;
    it = procs_.emplace(pid, ProcFrames{app, {}, at}).first;
    order_.push_back(pid);
  }
  ProcFrames& p = it->second;
  p.frames.push_back({at, ms});
  // Age is measured from the frame just added, not from the clock, so a silent process keeps its
  // frames until prune.
  p.last = at;
  while (!p.frames.empty() && p.frames.front().at < at - FPS_HISTORY) p.frames.pop_front();
}

void FpsReader::feed(const std::vector<std::string>& parts, size_t ia, size_t ip, size_t im,
                     double now) {
  if (ia >= parts.size() || ip >= parts.size() || im >= parts.size()) return;
  int pid = 0;
  double ms = 0;
  const std::string& a = parts[ip];
  const std::string& b = parts[im];
  auto [p, e1] = std::from_chars(a.data(), a.data() + a.size(), pid);
  auto [q, e2] = std::from_chars(b.data(), b.data() + b.size(), ms);
  // Both numbers must fill their whole field: "12 " or an empty field drops the line.
  if (e1 != std::errc() || p != a.data() + a.size() || e2 != std::errc() ||
      q != b.data() + b.size())
    return;
  add_frame(pid, parts[ia], ms, now);
}

std::optional<FrameStats> FpsReader::get(int pid, double now) {
  std::deque<Frame> frames;
  std::string app;
  {
    // The frames are copied so that sorting them does not hold up add_frame.
    std::lock_guard lock(mu_);
    auto it = procs_.find(pid);
    if (it == procs_.end() || it->second.frames.empty() || now - it->second.last > FPS_STALE)
      return std::nullopt;
    frames = it->second.frames;
    app = it->second.app;
  }
  auto s = stats(frames, now);
  if (s) s->app = app;
  return s;
}

void FpsReader::prune(double now) {
  std::lock_guard lock(mu_);
  for (auto it = procs_.begin(); it != procs_.end();) {
    if (now - it->second.last > FPS_FORGET) {
      // Leaving the pid in order_ would list it twice if the process presented again.
      order_.erase(std::remove(order_.begin(), order_.end(), it->first), order_.end());
      it = procs_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string FpsReader::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

std::vector<std::pair<int, std::string>> FpsReader::presenting(double now, double max_age) const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<int, std::string>> out;
  for (int pid : order_) {
    auto it = procs_.find(pid);
    if (it != procs_.end() && now - it->second.last < max_age) out.push_back({pid, it->second.app});
  }
  return out;
}

}  // namespace vantrel
