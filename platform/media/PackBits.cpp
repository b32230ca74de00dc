#include "media/PackBits.h"

#include <cstring>

namespace media {

int64_t PackBits(const uint8_t* src, int64_t size, uint8_t* dst) {
  int64_t in = 0;
  int64_t out = 0;
  while (in < size) {
    // A run of three or more equal bytes is worth a repeat; shorter ones go into literals.
    int64_t run = 1;
    while (in + run < size && run < 128 && src[in + run] == src[in]) ++run;
    if (run >= 3) {
      dst[out++] = static_cast<uint8_t>(257 - run);
      dst[out++] = src[in];
      in += run;
      continue;
    }
    const int64_t start = in;
    int64_t count = 0;
    while (in < size && count < 128) {
      if (in + 2 < size && src[in] == src[in + 1] && src[in] == src[in + 2]) break;
      ++in;
      ++count;
    }
    dst[out++] = static_cast<uint8_t>(count - 1);
    std::memcpy(dst + out, src + start, static_cast<size_t>(count));
    out += count;
  }
  return out;
}

}  // namespace media
