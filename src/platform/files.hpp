#pragma once
// Whole-file writes for the program's stores.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel {

// Replaces the file at `path` with `bytes` in one step: writes `path` + ".tmp", then moves it over
// the file. A file without any write permission is left alone, like on systems where such a file
// cannot be replaced. False when nothing was replaced; the old file is then unchanged. Never
// throws.
bool replace_file(const std::filesystem::path& path, std::string_view bytes);

// The bytes of a regular file; nothing when it is missing, cannot be read or is not a regular
// file (a pipe is never waited on, a device never read). Never throws.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// A new folder only the current user can use, named `prefix` and random characters, in the
// system's temporary folder; empty with `error` set when none could be made.
std::filesystem::path make_temp_dir(std::string_view prefix, std::error_code& error);

}  // namespace vantrel
