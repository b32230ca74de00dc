#include "components/VoiRamp.h"

#include <immintrin.h>

#include <atomic>
#include <cstring>

namespace dicom {
namespace {

std::atomic<bool> gEnabled{true};

bool CpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

// One sample as the blitter's table holds it: the complemented display byte.
inline uint8_t RampByte(uint32_t v, int32_t low, int32_t high, float span) {
  int32_t c = static_cast<int32_t>(v);
  if (c < low) c = low;
  if (c > high) c = high;
  const float f = 255.0f * static_cast<float>(c - low) / span;
  int32_t u = static_cast<int32_t>(f);
  if (f - static_cast<float>(u) >= 0.5f) ++u;
  if (u > 255) u = 255;
  return static_cast<uint8_t>(255 - u);
}

// Eight samples (as 32-bit lanes) to their uncomplemented grey in 32-bit lanes. The steps and
// their order are those of RampByte: int to float, times 255, divided by the span, truncated,
// rounded half up, clamped to 255.
__attribute__((target("avx2"))) inline __m256i Grey8(__m256i v, __m256i low, __m256i high,
                                                     __m256 span) {
  const __m256i c = _mm256_min_epi32(_mm256_max_epi32(v, low), high);
  const __m256 f =
      _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(255.0f), _mm256_cvtepi32_ps(_mm256_sub_epi32(c, low))), span);
  __m256i u = _mm256_cvttps_epi32(f);
  const __m256 frac = _mm256_sub_ps(f, _mm256_cvtepi32_ps(u));
  const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
  u = _mm256_sub_epi32(u, up);  // the mask is -1 where it rounds up
  return _mm256_min_epi32(u, _mm256_set1_epi32(255));
}

// Sixteen big-endian samples from `src` as two sets of eight 32-bit lanes.
__attribute__((target("avx2"))) inline void Load16(const uint8_t* src, __m256i* a, __m256i* b) {
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0,
                                        3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i raw =
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), swap);
  *a = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(raw));
  *b = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(raw, 1));
}

__attribute__((target("avx2"))) void Row8Avx2(int32_t low, int32_t high, float span,
                                              const uint8_t* src, uint8_t* dst, int32_t count) {
  const __m256i lo = _mm256_set1_epi32(low), hi = _mm256_set1_epi32(high);
  const __m256 sp = _mm256_set1_ps(span);
  const __m256i all = _mm256_set1_epi32(255);
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    __m256i a, b;
    Load16(src + 2 * x, &a, &b);
    a = _mm256_sub_epi32(all, Grey8(a, lo, hi, sp));
    b = _mm256_sub_epi32(all, Grey8(b, lo, hi, sp));
    // 32 → 16 bits packs within 128-bit lanes: put the halves back in order before narrowing.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words),
                                           _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), bytes);
  }
  for (; x < count; ++x)
    dst[x] = RampByte((uint32_t{src[2 * x]} << 8) | src[2 * x + 1], low, high, span);
}

__attribute__((target("avx2"))) void Row32Avx2(int32_t low, int32_t high, float span,
                                               const uint8_t* src, uint8_t* dst, int32_t count) {
  const __m256i lo = _mm256_set1_epi32(low), hi = _mm256_set1_epi32(high);
  const __m256 sp = _mm256_set1_ps(span);
  // 0xFF in the first byte of each pixel, the grey in the other three.
  const __m256i spread = _mm256_set1_epi32(0x01010100);
  const __m256i alpha = _mm256_set1_epi32(0xFF);
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    __m256i a, b;
    Load16(src + 2 * x, &a, &b);
    a = _mm256_or_si256(_mm256_mullo_epi32(Grey8(a, lo, hi, sp), spread), alpha);
    b = _mm256_or_si256(_mm256_mullo_epi32(Grey8(b, lo, hi, sp), spread), alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x + 32), b);
  }
  for (; x < count; ++x) {
    const uint8_t g = static_cast<uint8_t>(
        255 - RampByte((uint32_t{src[2 * x]} << 8) | src[2 * x + 1], low, high, span));
    dst[4 * x] = 255;
    dst[4 * x + 1] = dst[4 * x + 2] = dst[4 * x + 3] = g;
  }
}

float SpanOf(int32_t low, int32_t high) {
  return static_cast<float>(static_cast<int64_t>(high) - low);
}

}  // namespace

bool VoiRampAvailable() { return gEnabled.load(std::memory_order_relaxed) && CpuHasAvx2(); }

void SetVoiRampEnabled(bool enabled) { gEnabled.store(enabled, std::memory_order_relaxed); }

bool VoiRampFits(int32_t low, int32_t high) {
  return high > low && low >= INT32_MIN + 65536;
}

void VoiRampRow8(int32_t low, int32_t high, const uint8_t* src, uint8_t* dst, int32_t count) {
  Row8Avx2(low, high, SpanOf(low, high), src, dst, count);
}

void VoiRampRow32(int32_t low, int32_t high, const uint8_t* src, uint8_t* dst, int32_t count) {
  Row32Avx2(low, high, SpanOf(low, high), src, dst, count);
}

}  // namespace dicom
