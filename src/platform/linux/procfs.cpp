/*
 * Turns a /proc tree into process entries and TCP rows. The readers walk folders and load small
 * files, then pass the text to parsers that never touch the file system. A connection gets its
 * owner by joining two sources on the socket inode: the links under PID/fd give inode to pid, and
 * the table gives an inode for each row. Processes may end during the walk, so an entry that
 * cannot be read is passed over instead of failing the whole reading. The two classes at the end
 * tie the readers to the real /proc.
 */
#include "platform/linux/procfs.hpp"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

#include "platform/bytes.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// The whole name must be a positive number that fits an int: "1234" gives 1234, while "self",
// "12a" and "0" give nothing.
std::optional<int> parse_pid(const std::string& name) {
  int pid = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || p != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Streams to the end instead of asking for the size first, because files under /proc report a size
// of zero. An empty file gives an empty string; a file that does not open gives nothing.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Cuts after the last separator of either kind: "/usr/bin/x" gives "x" and "C:\g\a.exe" gives
// "a.exe". A path that ends in a separator gives an empty name, which the caller drops.
std::string image_name(std::string_view arg0) {
  auto cut = arg0.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? arg0 : arg0.substr(cut + 1));
}

template <class T>
bool parse_hex(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

// "0100007F:0050": the address as the kernel prints its 32-bit value (little-endian hosts put
// the first octet in the low byte), the port in plain hex.
bool parse_endpoint(std::string_view s, Ipv4& addr, uint16_t& port) {
  auto colon = s.find(':');
  // Exactly eight address digits are required, which also rejects a missing colon and the longer
  // IPv6 form.
  if (colon != 8) return false;
  uint32_t v = 0;
  if (!parse_hex(s.substr(0, 8), v) || !parse_hex(s.substr(9), port)) return false;
  // Low byte first undoes the kernel's printing: "0100007F" is stored as 7F 00 00 01, which is
  // 127.0.0.1.
  store_le32(addr.data(), v);
  return true;
}

void map_sockets(const fs::path& proc_pid, int pid, std::unordered_map<uint64_t, int>& out) {
  std::error_code ec;
  // If the fd folder cannot be opened, because the process ended or belongs to someone else, ec is
  // set and the loop does not run.
  for (fs::directory_iterator it(proc_pid / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code lec;
    std::string target = fs::read_symlink(it->path(), lec).string();
    if (lec) continue;
    // emplace keeps the first pid seen for an inode, so a socket shared after a fork belongs to
    // whichever process was walked first.
    if (auto inode = socket_inode(target)) out.emplace(*inode, pid);
  }
}

}  // namespace

uint32_t tcp_state_from_kernel(unsigned k) {
  // Kernel: 1 established, 2 syn-sent, 3 syn-recv, 4 fin-wait1, 5 fin-wait2, 6 time-wait,
  // 7 close, 8 close-wait, 9 last-ack, 10 listen, 11 closing.
  static constexpr uint32_t MAP[12] = {0, 5, 3, 4, 6, 7, 11, 1, 8, 10, 2, 9};
  // The kernel number is the index: 1 (established) gives 5 and 10 (listen) gives 2. Values past
  // the end of the array give 0, the same as slot 0.
  return k < 12 ? MAP[k] : 0;
}

std::optional<uint64_t> socket_inode(std::string_view target) {
  if (!target.starts_with("socket:[") || !target.ends_with("]")) return std::nullopt;
  // Nine is the eight characters of the prefix plus the closing bracket: "socket:[4026]" has 13
  // characters, so 4 digits remain. The shortest text that gets here is "socket:[]", so the
  // subtraction cannot wrap.
  std::string_view digits = target.substr(8, target.size() - 9);
  uint64_t inode = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return inode;
}

std::vector<std::string> process_names(std::optional<std::string_view> comm,
                                       std::optional<std::string_view> cmdline) {
  std::vector<std::string> names;
  if (comm) {
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\r')) comm->remove_suffix(1);
    if (!comm->empty()) names.emplace_back(*comm);
  }
  if (cmdline && !cmdline->empty()) {
    // The arguments are separated by null bytes, so the first one is the program. It adds the full
    // name where the kernel has cut comm to 15 bytes, and is left out when both agree.
    std::string name = image_name(cmdline->substr(0, cmdline->find('\0')));
    if (!name.empty() && (names.empty() || names[0] != name)) names.push_back(name);
  }
  return names;
}

std::vector<TcpRow> parse_tcp_table(std::string_view text,
                                    const std::unordered_map<uint64_t, int>& owner_of) {
  std::vector<TcpRow> rows;
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::istringstream f(line);
    std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode_s;
    if (!(f >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode_s))
      continue;
    TcpRow r;
    unsigned kstate = 0;
    uint64_t inode = 0;
    if (!parse_endpoint(local, r.local, r.local_port) ||
        !parse_endpoint(remote, r.remote, r.remote_port) || !parse_hex(st, kstate))
      continue;
    auto [p, ec] = std::from_chars(inode_s.data(), inode_s.data() + inode_s.size(), inode);
    if (ec != std::errc()) continue;
    r.state = tcp_state_from_kernel(kstate);
    // Inode 0 marks a connection that no descriptor holds any more, such as one in time-wait, so
    // it is never looked up. A row without a known owner is still kept.
    if (auto o = owner_of.find(inode); inode != 0 && o != owner_of.end()) r.pid = o->second;
    rows.push_back(r);
  }
  return rows;
}

std::vector<ProcessEntry> read_processes(const fs::path& proc) {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    auto pid = parse_pid(it->path().filename().string());
    if (!pid) continue;
    auto comm = read_file(it->path() / "comm");
    auto cmdline = read_file(it->path() / "cmdline");
    ProcessEntry e{*pid, process_names(comm, cmdline)};
    // A process that ended between the listing and the reads has no names; leave it out.
    if (!e.names.empty()) out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::vector<TcpRow>> read_tcp_table(const fs::path& proc,
                                                  const std::vector<int>& owners) {
  // The table is read before the descriptor links, so a socket closed in between leaves a row
  // without an owner.
  auto text = read_file(proc / "net" / "tcp");
  if (!text) return std::nullopt;

  std::unordered_map<uint64_t, int> owner_of;
  if (owners.empty()) {
    std::error_code ec;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec))
      if (auto pid = parse_pid(it->path().filename().string()))
        map_sockets(it->path(), *pid, owner_of);
  } else {
    for (int pid : owners) map_sockets(proc / std::to_string(pid), pid, owner_of);
  }
  return parse_tcp_table(*text, owner_of);
}

namespace {

class ProcProcesses final : public ProcessSource {
 public:
  std::vector<ProcessEntry> list() override { return read_processes("/proc"); }
};

class ProcTcpTable final : public TcpTableSource {
 public:
  std::optional<std::vector<TcpRow>> rows(const std::vector<int>& owners) override {
    return read_tcp_table("/proc", owners);
  }
};

}  // namespace

std::shared_ptr<ProcessSource> system_processes() { return std::make_shared<ProcProcesses>(); }
std::shared_ptr<TcpTableSource> system_tcp_table() { return std::make_shared<ProcTcpTable>(); }

}  // namespace vantrel
