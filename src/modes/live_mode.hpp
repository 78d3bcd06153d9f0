#pragma once
// The live console mode: rights, the recording, the hub and the live capture together, the
// console's event lines and status changes, and the orderly shutdown on an interrupt.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/pcap.hpp"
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

// `--konsol` (with `--kaydet`, `--sessiz`); `args` are the program's arguments without its name,
// handed to the elevated copy when the rights are missing. Returns the exit status.
int console_mode(const Options& o, const std::vector<std::string>& args);

}  // namespace vantrel
