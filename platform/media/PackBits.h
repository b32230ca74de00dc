#pragma once
// PackBits run-length compression, as PICT pixel data and other classic formats store it: a
// count byte n, then n + 1 literal bytes (n < 128) or one byte repeated 257 - n times (n > 128).

#include <cstdint>

namespace media {

// The most bytes PackBits can make of `size` bytes.
constexpr int64_t PackBitsBound(int64_t size) { return size + (size + 126) / 127; }

// Compresses `size` bytes into dst, which holds at least PackBitsBound(size) bytes; answers
// the bytes written. Runs are at most 128 bytes, as every reader expects.
int64_t PackBits(const uint8_t* src, int64_t size, uint8_t* dst);

}  // namespace media
