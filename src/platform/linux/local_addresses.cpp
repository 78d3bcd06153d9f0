// The interfaces' IPv4 addresses, as the system lists them.

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.hpp"

namespace vantrel {
namespace {

class LinuxLocalAddresses final : public LocalAddressSource {
 public:
  std::optional<std::vector<Ipv4>> up_addresses() override {
    ifaddrs* list = nullptr;
    // No value means the listing failed; an empty vector means it worked but no address qualified.
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<Ipv4> out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // An interface without an address has a null ifa_addr, so that is tested before the family
      // is read.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
      Ipv4 a;
      // sin_addr is in network order, so a[0] is the first octet: 192 for 192.168.1.5.
      std::memcpy(a.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      // Also drops 127.x addresses set on an ordinary interface, and repeats of an address already
      // listed.
      if (a[0] == 127 || std::find(out.begin(), out.end(), a) != out.end()) continue;
      out.push_back(a);
    }
    ::freeifaddrs(list);
    return out;
  }
};

}  // namespace

std::shared_ptr<LocalAddressSource> system_local_addresses() {
  return std::make_shared<LinuxLocalAddresses>();
}

}  // namespace vantrel
