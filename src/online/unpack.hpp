#pragma once
// A strict reader of gzip-compressed tar archives (ustar, with GNU long names and pax path
// records) for release archives. It writes only inside the folder it is given: every entry name
// is checked, folders are entered without following links, and an archive that names anything
// outside (an absolute path, "..", a link that leads out), a device, a pipe or an unknown entry
// kind is refused as a whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

struct UnpackLimits {
  uint64_t max_total = 2ull << 30;  // bytes of all files together
  uint64_t max_entries = 100000;
  uint64_t max_meta = 1u << 20;  // bytes of one long name or pax record
};

struct Unpacked {
  bool ok = false;
  std::string error;  // why the archive was refused
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Unpacks `archive` into `dest`, an existing folder. On failure what was written stays for the
// caller to remove with the folder.
Unpacked unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest,
                       const UnpackLimits& limits = {});

// The release's "install" program in an unpacked folder: "install" at its top, else in its only
// top-level folder; a regular, executable file, not a link. Nothing otherwise.
std::optional<std::filesystem::path> installer_program(const std::filesystem::path& dir);

}  // namespace vantrel
