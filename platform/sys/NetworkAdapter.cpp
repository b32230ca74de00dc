/*
 * Walks the system's interface list for link-layer addresses and picks the first usable one.
 * ListAdapters copies names and addresses into its own entries before the system's list is freed,
 * and PickAdapterAddress works on those entries alone.
 */
#include "sys/NetworkAdapter.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace sys {

std::vector<AdapterEntry> ListAdapters() {
  std::vector<AdapterEntry> adapters;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return adapters;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs gives an interface one entry per address, some without any; the AF_PACKET entry
    // is the one with the hardware address.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    // An address can be longer than the sll_addr array, so the cap keeps the copy inside it.
    const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
    AdapterEntry entry;
    entry.name = a->ifa_name != nullptr ? a->ifa_name : "";
    entry.address.assign(link->sll_addr, link->sll_addr + length);
    entry.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    adapters.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return adapters;
}

bool PickAdapterAddress(const std::vector<AdapterEntry>& adapters, uint8_t out[6]) {
  std::memset(out, 0, 6);
  for (const AdapterEntry& a : adapters) {
    if (a.loopback || a.address.size() < 6) continue;
    if (std::all_of(a.address.begin(), a.address.begin() + 6, [](uint8_t b) { return b == 0; }))
      continue;
    std::memcpy(out, a.address.data(), 6);
    return true;
  }
  return false;
}

bool ReadAdapterAddress(uint8_t out[6]) { return PickAdapterAddress(ListAdapters(), out); }

}  // namespace sys
