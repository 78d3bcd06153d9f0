#pragma once
// The two run modes with the overlay window: a capture file replayed into it, and the live
// capture. Both run the window on the calling thread until it closes, then shut down in order.

#include <optional>
#include <string>
#include <vector>

#include "shell/cli.hpp"

namespace vantrel {

// The one line to print when no window can open here (no display, or one that does not answer),
// in the saved language; nothing when a display is usable. Creates nothing.
std::optional<std::string> no_display_line();

// Both modes first refuse to start without a usable display: the line on standard error, exit
// status 1, nothing made.

// `--oynat FILE`: the hub on the replay folder, the file fed from a worker thread (paced unless
// `--hizli`), the overlay showing the replay's progress, or the error that ended it. After the
// last packet the recording's time goes on. Returns the exit status.
int replay_window_mode(const Options& o, int argc, char** argv);

// No mode option: the elevated copy of a relaunch giving up root before any file is made, rights
// and relaunch, the recording with `--kaydet`, the hub and the live
// capture, the overlay, and the shutdown once it closes. `args` are the program's arguments
// without its name, for the elevated copy.
int live_window_mode(const Options& o, const std::vector<std::string>& args, int argc, char** argv);

}  // namespace vantrel
