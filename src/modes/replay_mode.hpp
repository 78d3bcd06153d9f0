#pragma once
// Replay without windows: a capture file fed as fast as possible into a hub with its tick thread
// running, and the hub's state record once the file is exhausted.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/log.hpp"

namespace vantrel {

// The replay data folder under the program folder.
std::filesystem::path replay_root(const std::filesystem::path& program_dir);

// Builds the hub on `root` (created with its parents when missing), replays `file` into it and
// returns the final `HubState` as JSON. Throws CaptureFileError when the file cannot be read or
// is not a capture file.
nlohmann::ordered_json replay_state(const std::string& file, const std::filesystem::path& root,
                                    bool voice, LogFn log);

}  // namespace vantrel
