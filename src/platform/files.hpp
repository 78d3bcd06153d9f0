#pragma once
// Whole-file writes for the program's stores.

#include <filesystem>
#include <string_view>

namespace vantrel {

// Replaces the file at `path` with `bytes` in one step: writes `path` + ".tmp", then moves it over
// the file. A file without any write permission is left alone, like on systems where such a file
// cannot be replaced. False when nothing was replaced; the old file is then unchanged. Never
// throws.
bool replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantrel
