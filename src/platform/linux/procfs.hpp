#pragma once
// Reading processes and TCP connections from a /proc tree. The root is a parameter so tests can
// read trees they build themselves.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.hpp"

namespace vantrel {

std::vector<ProcessEntry> read_processes(const std::filesystem::path& proc);

// net/tcp of `proc`, with the owners found through the socket links under PID/fd. Only the
// processes in `owners` are searched (all processes when it is empty). Nothing when net/tcp
// cannot be read.
std::optional<std::vector<TcpRow>> read_tcp_table(const std::filesystem::path& proc,
                                                  const std::vector<int>& owners);

// The parsers behind the readers, on the bytes of the files they read.
// The names of one process from its "comm" and "cmdline" files (either may be missing).
std::vector<std::string> process_names(std::optional<std::string_view> comm,
                                       std::optional<std::string_view> cmdline);
// The rows of a net/tcp text; `owner_of` maps socket inodes to their processes. Lines that do
// not read as a row are left out.
std::vector<TcpRow> parse_tcp_table(std::string_view text,
                                    const std::unordered_map<uint64_t, int>& owner_of);
// The inode of a descriptor link's target "socket:[N]"; nothing for any other target.
std::optional<uint64_t> socket_inode(std::string_view link_target);

// The table's state numbering from the kernel's (01 established ... 0B closing); 0 when unknown.
uint32_t tcp_state_from_kernel(unsigned kernel_state);

}  // namespace vantrel
