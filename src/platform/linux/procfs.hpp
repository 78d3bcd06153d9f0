#pragma once
// Reading processes and TCP connections from a /proc tree. The root is a parameter so tests can
// read trees they build themselves.

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/platform.hpp"

namespace vantrel {

std::vector<ProcessEntry> read_processes(const std::filesystem::path& proc);

// net/tcp of `proc`, with the owners found through the socket links under PID/fd. Only the
// processes in `owners` are searched (all processes when it is empty). Nothing when net/tcp
// cannot be read.
std::optional<std::vector<TcpRow>> read_tcp_table(const std::filesystem::path& proc,
                                                  const std::vector<int>& owners);

// The table's state numbering from the kernel's (01 established ... 0B closing); 0 when unknown.
uint32_t tcp_state_from_kernel(unsigned kernel_state);

}  // namespace vantrel
