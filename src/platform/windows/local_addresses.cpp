// The adapters' IPv4 addresses, as the IP helper lists them.

// The system headers need this order.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.hpp"

namespace vantrel {
namespace {

class WinLocalAddresses final : public LocalAddressSource {
 public:
  // An empty list means no usable address; nullopt means the query itself failed.
  std::optional<std::vector<Ipv4>> up_addresses() override {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // On overflow the call writes the size it needs into size, and the next round grows the buffer
    // to it. Adapters can appear between two calls, hence more than one retry, but at most three
    // calls in all.
    for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
      buf.resize(size);
      rc = GetAdaptersAddresses(
          AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
          nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
    }
    if (rc != NO_ERROR && rc != ERROR_NO_DATA) return std::nullopt;
    std::vector<Ipv4> out;
    if (rc == ERROR_NO_DATA) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
      if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
        const sockaddr* sa = u->Address.lpSockaddr;
        if (!sa || sa->sa_family != AF_INET) continue;
        Ipv4 ip;
        std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        if (ip[0] == 127 || std::find(out.begin(), out.end(), ip) != out.end()) continue;
        out.push_back(ip);
      }
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<LocalAddressSource> system_local_addresses() {
  return std::make_shared<WinLocalAddresses>();
}

}  // namespace vantrel
