/*
 * Packs buffers of mixed runs and literals, then unpacks them with a decoder written out in the
 * test, so that the packer is checked without the library's own unpacking.
 */
#include "media/PackBits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace media;

namespace {

TEST(PackBits, RoundTripsRunsAndLiteralsWithinItsBound) {
  std::mt19937 rng(5);
  for (int n : {1, 2, 3, 127, 128, 129, 300, 1000}) {
    std::vector<uint8_t> src(n);
    for (int i = 0; i < n; ++i) src[i] = (rng() % 3 == 0) ? 7 : static_cast<uint8_t>(rng() % 4);
    std::vector<uint8_t> packed(PackBitsBound(n));
    const int64_t m = PackBits(src.data(), n, packed.data());
    ASSERT_LE(m, PackBitsBound(n));
    // Unpacked here by the rule itself.
    std::vector<uint8_t> out;
    for (int64_t i = 0; i < m;) {
      const uint8_t c = packed[i++];
      if (c < 128) {
        out.insert(out.end(), packed.begin() + i, packed.begin() + i + c + 1);
        i += c + 1;
      } else {
        ASSERT_NE(c, 128);
        // A count byte c above 128 means 257 - c copies of the next byte: 255 gives 2, 129 gives
        // 128.
        out.insert(out.end(), 257 - c, packed[i++]);
      }
    }
    EXPECT_EQ(out, src) << n;
  }
}

}  // namespace
