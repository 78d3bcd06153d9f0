// The /proc parsers on arbitrary text: the TCP table's lines, a process's comm and cmdline, a
// descriptor link's target. No crash, and whatever they read back is well formed.
//
// Input: the whole of it is read as a net/tcp text and as a link target; split at its first FF
// byte it is a comm file and a cmdline file (no FF: only a comm file).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/linux/procfs.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  static const std::unordered_map<uint64_t, int> owners = {{12345, 100}, {1, 7}};
  for (const TcpRow& r : parse_tcp_table(text, owners)) {
    check(r.state <= 11);
    check(parse_ipv4(ipv4_text(r.local)) == r.local);
    check(parse_ipv4(ipv4_text(r.remote)) == r.remote);
    check(r.pid == 0 || r.pid == 100 || r.pid == 7);
  }

  if (socket_inode(text)) {
    check(text.size() > 9 && text.starts_with("socket:[") && text.ends_with("]"));
    check(text.substr(8, text.size() - 9).find_first_not_of("0123456789") ==
          std::string_view::npos);
  }

  auto cut = text.find('\xFF');
  std::string_view comm = text.substr(0, cut);
  std::optional<std::string_view> cmdline;
  if (cut != std::string_view::npos) cmdline = text.substr(cut + 1);
  auto names = process_names(comm, cmdline);
  check(names.size() <= 2);
  for (const std::string& name : names) check(!name.empty());
  const bool from_comm = comm.find_first_not_of("\r\n") != std::string_view::npos;
  if (from_comm) check(!names.empty() && names[0].back() != '\n' && names[0].back() != '\r');
  if (names.size() == 2) check(names[0] != names[1]);
  // A name taken from the first argument is its last path component, cut at the argument's end.
  if (names.size() == 2 || (names.size() == 1 && !from_comm))
    check(names.back().find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
  return 0;
}
