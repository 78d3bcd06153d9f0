#pragma once
// The live console mode: rights, the recording, the hub and the live capture together, the
// console's event lines and status changes, and the orderly shutdown on an interrupt. Also the
// start and the live session both live modes share.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/live.hpp"
#include "capture/pcap.hpp"
#include "hub/app.hpp"
#include "platform/clock.hpp"
#include "protocol/events.hpp"
#include "shell/cli.hpp"
#include "shell/log.hpp"

namespace vantrel {

// The console line of an event, or nothing for kinds the console does not show.
std::optional<std::string> describe(const Event& e);

// "%Y%m%d_%H%M%S.pcap" of the local time `unix_time`.
std::string recording_name(double unix_time);
// The marker file beside a recording: ".pcap" replaced by ".isaret.txt".
std::string marker_path(const std::string& recording);

// A new recording in "kayitlar" under `dir`, named by the wall time of `clock` now; nothing (and
// a log line) when it cannot be created, and the run goes on without it. `path` (when given)
// receives its path.
std::unique_ptr<PcapWriter> open_recording(const std::filesystem::path& dir, const LogFn& log,
                                           std::shared_ptr<Clock> clock = real_clock(),
                                           std::string* path = nullptr);

// The elevated copy of a relaunch gives up root for the user who asked for it
// (drop_to_desktop_user); call it before a live mode makes anything. Returns the exit status
// when the drop was due and failed (the reason on standard error), nothing when the run goes on.
std::optional<int> drop_elevated_start();

// Asks for the capture right by starting the program again elevated, and logs what happened
// when no elevated run took place, with the command that grants the right for good.
void relaunch_as_admin(const std::vector<std::string>& args, const LogFn& log);

// What a live mode runs on once it has started.
struct LiveStart {
  std::filesystem::path dir;  // the program folder
  std::shared_ptr<Clock> clock;
  LogFn log;
};

// The start both live modes share: the elevated copy of a relaunch gives up root, then the log
// opens with the data folder line, and without the capture right the program is started again
// elevated. Nothing when the run ends here, with `status` its exit status.
std::optional<LiveStart> start_live(const std::vector<std::string>& args, int& status);

// The firewall rule, the recording (with `--kaydet`), the hub and the live capture, wired: each
// event goes to the hub, then to `tap`, and the hub's bandwidth estimate reads the capture's
// counters. Made after the stop signals are blocked, so every thread
// it starts inherits the mask.
class LiveSession {
 public:
  using Tap = std::function<void(const Event& event, double ts)>;
  LiveSession(const LiveStart& start, const Options& o, Tap tap = {});
  ~LiveSession();
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // The capture, then the hub's tick; logs the start.
  void start();
  // Stops the hub and the capture, closes the recording and logs the closing counts.
  void finish();

  Hub& hub() { return hub_; }
  LiveCapture& capture() { return capture_; }
  // The recording's path, or nothing when there is none.
  std::optional<std::string> recording() const;

 private:
  LogFn log_;
  std::string recording_path_;
  std::unique_ptr<PcapWriter> recorder_;
  Hub hub_;
  Tap tap_;
  LiveCapture capture_;  // last: its threads feed the members above
};

// `--konsol` (with `--kaydet`, `--sessiz`): the elevated copy of a relaunch first gives up root,
// then the log is opened. `args` are the program's arguments without its name, handed to the
// elevated copy when the rights are missing. Returns the exit status.
int console_mode(const Options& o, const std::vector<std::string>& args);

}  // namespace vantrel
