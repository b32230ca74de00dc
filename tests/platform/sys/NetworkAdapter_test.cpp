/*
 * Checks which hardware address is picked from a list of adapters, and that the output is zeroed
 * when none fits.
 */
#include "sys/NetworkAdapter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sys::AdapterEntry;

TEST(NetworkAdapter, TakesTheFirstAdapterWithASixByteAddress) {
  uint8_t out[6] = {9, 9, 9, 9, 9, 9};
  const std::vector<AdapterEntry> adapters = {
      {"lo", {0, 0, 0, 0, 0, 0}, true},
      {"tun0", {1, 2, 3, 4}, false},
      {"eth0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, false},
      {"eth1", {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F}, false},
  };
  // The loopback entry and the four-byte address are passed over, and eth0 wins over eth1 by
  // coming first.
  ASSERT_TRUE(sys::PickAdapterAddress(adapters, out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6),
            (std::vector<uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
}

TEST(NetworkAdapter, NoAdapterLeavesTheAddressZero) {
  // The nines show that a failed pick really writes zeros.
  uint8_t out[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_FALSE(sys::PickAdapterAddress(
      {{"lo", {0, 0, 0, 0, 0, 0}, true}, {"dummy", {0, 0, 0, 0, 0, 0}, false}}, out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(6, 0));
}

TEST(NetworkAdapter, MachineListAnswersWithoutFailing) {
  uint8_t out[6];
  const bool found = sys::ReadAdapterAddress(out);
  // Whether an adapter exists depends on the machine, so only the failure case has a fixed result.
  if (!found) {
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(6, 0));
  }
}

}  // namespace
