/*
 * Averages 2 x 2 grey blocks in AVX2 steps of sixteen pixels, then finishes the row with a scalar
 * loop of the same rounding and byte order. The exported halving call does not test the processor,
 * so GreyHalvingAvailable must have returned true first.
 */
#include "media/GreyHalving.h"

#include <immintrin.h>

#include <bit>
#include <cstring>

namespace media {
namespace {

// The multiplication copies g into three bytes; g = 0x80 is stored as FF 80 80 80 on either byte
// order.
inline uint32_t Pixel(uint32_t g) {
  if constexpr (std::endian::native == std::endian::little)
    return 0x000000FFu | (g * 0x01010100u);
  else
    return 0xFF000000u | (g * 0x00010101u);
}

// The sum is at most 4 * 255 = 1020, so 1022 - sum cannot wrap; complemented, sums 0 and 1020 give
// 255 and 0.
inline uint32_t Mean(uint32_t sum, bool complemented) {
  return complemented ? (1022u - sum) >> 2 : (sum + 2u) >> 2;
}

__attribute__((target("avx2"))) void HalveAvx2(const uint8_t* a, const uint8_t* b, int32_t n,
                                               bool complemented, uint8_t* out) {
  const __m256i ones = _mm256_set1_epi8(1);
  // (sum + 2) >> 2, or (1022 - sum) >> 2: one subtraction from a constant picks the direction.
  const __m256i bias = _mm256_set1_epi16(complemented ? 1022 : 2);
  const __m256i alpha = _mm256_set1_epi16(0x00FF);
  int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 2 * k));
    const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 2 * k));
    // Each horizontal pair adds up to at most 510, so maddubs cannot saturate its signed 16-bit
    // lanes.
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(ra, ones), _mm256_maddubs_epi16(rb, ones));
    const __m256i g = complemented ? _mm256_srli_epi16(_mm256_sub_epi16(bias, sum), 2)
                                   : _mm256_srli_epi16(_mm256_add_epi16(sum, bias), 2);
    // Low half of each pixel: 0xFF, g; high half: g, g (little-endian words).
    const __m256i low = _mm256_or_si256(_mm256_slli_epi16(g, 8), alpha);
    const __m256i high = _mm256_or_si256(_mm256_slli_epi16(g, 8), g);
    const __m256i p0 = _mm256_unpacklo_epi16(low, high);  // pixels 0-3 | 8-11
    const __m256i p1 = _mm256_unpackhi_epi16(low, high);  // pixels 4-7 | 12-15
    // Unpacking stays within 128-bit lanes, so 0x20 gathers pixels 0-7 and 0x31 pixels 8-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k),
                        _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k + 32),
                        _mm256_permute2x128_si256(p0, p1, 0x31));
  }
  // Handles the last n % 16 pixels, where a full vector would run past the rows.
  for (; k < n; ++k) {
    const uint32_t px =
        Pixel(Mean(uint32_t{a[2 * k]} + a[2 * k + 1] + b[2 * k] + b[2 * k + 1], complemented));
    std::memcpy(out + 4 * int64_t{k}, &px, 4);
  }
}

}  // namespace

bool GreyHalvingAvailable() {
  static const bool has =
      std::endian::native == std::endian::little && __builtin_cpu_supports("avx2") != 0;
  return has;
}

void HalveGreyRowsTo32(const uint8_t* a, const uint8_t* b, int32_t n, bool complemented,
                       uint8_t* out) {
  HalveAvx2(a, b, n, complemented, out);
}

}  // namespace media
