#pragma once
// The hardware address of the machine's network adapter, as unique identifiers made on this
// machine take it in.

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

struct AdapterEntry {
  std::string name;
  std::vector<uint8_t> address;  // the link-layer address, of its own length
  bool loopback = false;
};

// The link-layer addresses of the machine's interfaces, in the order the system lists them.
std::vector<AdapterEntry> ListAdapters();

// The first 6 bytes of the first adapter whose address holds at least 6 bytes; loopback
// interfaces and all-zero addresses are passed over, as they name no adapter. False (and the
// output cleared) when there is none.
bool PickAdapterAddress(const std::vector<AdapterEntry>& adapters, uint8_t out[6]);

// PickAdapterAddress over ListAdapters.
bool ReadAdapterAddress(uint8_t out[6]);

}  // namespace sys
