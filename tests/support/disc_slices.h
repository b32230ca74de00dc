#pragma once
// The samples of a generated slice stack that several window and grid tests show: a ramp
// across, and a bright disc in the middle whose radius grows with the slice.

#include <cstdint>
#include <vector>

namespace testdata {

// Slice s (from 0) of a size x size stack: 12-bit values, the disc at 3800.
inline std::vector<int32_t> DiscSliceSamples(int s, int size = 64) {
  std::vector<int32_t> samples;
  samples.reserve(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int dx = x - size / 2, dy = y - size / 2;
      const bool disc = dx * dx + dy * dy <= (4 + s) * (4 + s);
      samples.push_back(disc ? 3800 : x * 40 + y * 10);
    }
  }
  return samples;
}

}  // namespace testdata
