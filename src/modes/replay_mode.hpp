#pragma once
// Replay of a capture file into a hub: behind the window, fed from a worker thread while the
// overlay shows its progress; without windows, as fast as possible, ending in the hub's state.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "modes/replay.hpp"
#include "shell/json_fwd.hpp"
#include "shell/log.hpp"

namespace vantrel {

class Hub;

// A batch consumer that hands the hub each event and segment note in order.
BatchSink hub_sink(Hub& hub);

// The replay data folder under the program folder.
std::filesystem::path replay_root(const std::filesystem::path& program_dir);

// Builds the hub on `root` (created with its parents when missing), replays `file` into it and
// returns the final `HubState` as JSON. Throws CaptureFileError when the file cannot be read or
// is not a capture file.
Json replay_state(const std::string& file, const std::filesystem::path& root, bool voice,
                  LogFn log);

// `--oynat FILE --hizli` without a display: the data folder line on standard error, then the
// hub's final state (replay_state on the replay folder) on standard output. A file that cannot
// be read, or a replay folder that cannot be made: the error on standard error and status 1.
int fast_replay_mode(const std::string& file, bool voice);

// `file` fed into the hub on the thread "oynatma", paced on `clock` to the recording unless
// `fast`. Once the file is exhausted the recording's time goes on at the clock's pace. A file that
// cannot be read ends the replay with its error, on standard error and in `status`. Destroying the
// worker stops and joins the thread, so it goes before the hub.
class ReplayWorker {
 public:
  // An error that escapes the replay's own handling goes to `log`.
  ReplayWorker(Hub& hub, std::string file, bool fast, LogFn log = {},
               std::shared_ptr<Clock> clock = real_clock());
  ~ReplayWorker();
  ReplayWorker(const ReplayWorker&) = delete;
  ReplayWorker& operator=(const ReplayWorker&) = delete;

  // For the footer: the error that ended the replay, else the key st_replay_done once the file
  // is exhausted, st_replay before.
  std::string status() const;
  void stop();

 private:
  void run(std::stop_token stop);

  Hub& hub_;
  const std::string file_;
  const bool fast_;
  const LogFn log_;
  const std::shared_ptr<Clock> clock_;
  ReplayProgress progress_;
  mutable std::mutex mu_;
  std::optional<std::string> error_;
  std::jthread thread_;  // last: started once everything it reads exists
};

}  // namespace vantrel
