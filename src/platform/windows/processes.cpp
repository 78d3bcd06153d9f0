// Processes through the Toolhelp snapshot and the TCP table through GetExtendedTcpTable. Neither
// opens a process handle, so both work without any right over the game's process.

// The system headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
// clang-format on

#include <cstring>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace vantrel {

namespace {

class SnapshotProcesses final : public ProcessSource {
 public:
  std::vector<ProcessEntry> list() override {
    std::vector<ProcessEntry> out;
    win::Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return out;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (bool ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
      out.push_back({static_cast<int>(e.th32ProcessID), {win::narrow(e.szExeFile)}});
    }
    return out;
  }
};

// Extra room for connections opened between the size query and the read.
constexpr DWORD TABLE_SLACK = 4096;

class ExtendedTcpTable final : public TcpTableSource {
 public:
  std::optional<std::vector<TcpRow>> rows(const std::vector<int>&) override {
    DWORD size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    std::vector<unsigned char> buf;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // A busy machine can open more connections between the calls than the slack holds: then
    // the table is asked for again with the size it now needs.
    for (int attempt = 0; attempt < 3 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
      size += TABLE_SLACK;
      buf.assign(size, 0);
      rc = GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    }
    if (rc != NO_ERROR) return std::nullopt;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    std::vector<TcpRow> out;
    out.reserve(table->dwNumEntries);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = table->table[i];
      TcpRow row;
      row.state = r.dwState;
      // Addresses are stored in wire order; a port is the low 16 bits, in wire order too.
      std::memcpy(row.local.data(), &r.dwLocalAddr, 4);
      std::memcpy(row.remote.data(), &r.dwRemoteAddr, 4);
      row.local_port = ntohs(static_cast<u_short>(r.dwLocalPort & 0xFFFF));
      row.remote_port = ntohs(static_cast<u_short>(r.dwRemotePort & 0xFFFF));
      row.pid = static_cast<int>(r.dwOwningPid);
      out.push_back(row);
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<ProcessSource> system_processes() { return std::make_shared<SnapshotProcesses>(); }
std::shared_ptr<TcpTableSource> system_tcp_table() { return std::make_shared<ExtendedTcpTable>(); }

}  // namespace vantrel
