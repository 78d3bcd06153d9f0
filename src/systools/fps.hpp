#pragma once
// The frame-rate reader: frame times of every presenting process from a frame source (MangoHud's
// logs here), the last 10 seconds kept per process, and frame statistics on request. A
// supervising thread runs the source and starts it again when it ends, waiting longer after
// each quick end.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "platform/systools.hpp"
#include "shell/json.hpp"

namespace vantrel {

inline constexpr double FPS_HISTORY = 10.0;  // seconds of frames kept per process
inline constexpr double FPS_WINDOW = 1.0;    // window of the current frame rate
inline constexpr double FPS_STALE = 2.0;     // a process without a newer frame has stopped
inline constexpr double FPS_FORGET = 30.0;   // prune forgets processes this long silent
inline constexpr size_t FPS_GRAPH = 120;
inline constexpr double FPS_RESTART_FIRST = 2.0;
inline constexpr double FPS_RESTART_MAX = 60.0;
inline constexpr double FPS_LONG_RUN = 60.0;
// The reader's error while the source produces nothing: the strip says how to switch it on.
inline constexpr std::string_view FPS_MISSING = "missing";

struct FrameStats {
  double fps = 0;
  double low1 = 0;       // 1 % low, never above fps
  double frametime = 0;  // mean of the last second, ms
  int jank = 0;          // stutter frames in the history
  std::vector<double> graph;
  std::string app;
};
Json to_json(const FrameStats& s);

struct Frame {
  double at = 0;  // monotonic seconds
  double ms = 0;
};

// Nothing with fewer than two frames in the last second.
std::optional<FrameStats> stats(const std::deque<Frame>& frames, double now);
// Whether a frame time is one of the history's stutters.
bool is_jank(double ms, double mean_ms);

class FpsReader {
 public:
  FpsReader(std::unique_ptr<FrameSource> source, std::shared_ptr<Clock> clock, LogFn log);
  ~FpsReader();
  FpsReader(const FpsReader&) = delete;
  FpsReader& operator=(const FpsReader&) = delete;

  // Starts the supervising thread; false (with the error) when there is no source.
  bool start();
  void stop();

  std::optional<FrameStats> get(int pid, double now);
  // One CSV line of a per-frame tool, split at commas, with the columns of the application, the
  // process id and the milliseconds between presents.
  void feed(const std::vector<std::string>& parts, size_t ia, size_t ip, size_t im, double now);
  void add_frame(int pid, const std::string& app, double ms, double at);
  void prune(double now);

  std::string error() const;
  // (pid, application) of the processes whose newest frame is newer than `max_age`, in the
  // order they were first seen.
  std::vector<std::pair<int, std::string>> presenting(double now, double max_age) const;

 private:
  struct ProcFrames {
    std::string app;
    std::deque<Frame> frames;
    double last = 0;
  };
  void supervise_(std::stop_token stop);

  std::unique_ptr<FrameSource> source_;
  std::shared_ptr<Clock> clock_;
  LogFn log_;
  std::set<std::string> ignore_;
  mutable std::mutex mu_;
  std::map<int, ProcFrames> procs_;
  std::vector<int> order_;
  std::string error_;
  std::mutex thread_mu_;
  std::jthread thread_;
};

}  // namespace vantrel
