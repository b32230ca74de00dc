#include "components/VoiRamp.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/ParallelRows.h"

namespace dicom {
namespace {

std::atomic<bool> gEnabled{true};
std::atomic<bool> gWideEnabled{true};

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
  const __m256 f = _mm256_div_ps(
      _mm256_mul_ps(_mm256_set1_ps(255.0f), _mm256_cvtepi32_ps(_mm256_sub_epi32(c, low))), span);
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
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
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

// Windows up to 65535 wide take one multiply-add per sample instead of a division. For such a
// span the division's byte is the nearest integer to 255 d / span, halves upward (d = sample -
// low): its float steps are exact or land no nearer a half than 1 / (2 span) allows. The
// multiply-add uses s, the first float above 255 / span; where span * span * (s - 255 / span)
// < 1/2, every d * s for d in [1, span] lies above 255 d / span by less than 1 / (2 span), so
// rounding it to the nearest integer (done by the multiply-add itself, adding 2^23) gives the
// same byte, halves included. The level is then read from the float's bits. Outside the window
// the results keep their order and the packs saturate them to 0 and 255 as the clamp would.
constexpr float kTwo23 = 8388608.0f;
constexpr int32_t kTwo23Bits = 0x4B000000;

bool CpuHasFma() {
  static const bool has = __builtin_cpu_supports("fma") != 0;
  return has;
}

// The slope for [low, high], or 0 when the multiply-add cannot take the window.
float FmaSlope(int32_t low, int32_t high) {
  if (!CpuHasFma() || high <= low) return 0;
  const int64_t span = static_cast<int64_t>(high) - low;
  if (span > 65535) return 0;
  const double exact = 255.0 / static_cast<double>(span);
  float s = static_cast<float>(exact);
  if (static_cast<double>(s) <= exact) s = std::nextafter(s, 2.0f * s);
  const double over = static_cast<double>(s) - exact;
  if (!(over * static_cast<double>(span) * static_cast<double>(span) < 0.5)) return 0;
  // Every d * s (d from -low to 65535 - low) stays within 2^22, so d * s + 2^23 is positive
  // and its bits grow with it.
  const double reach = static_cast<double>(
      std::max<int64_t>(std::abs(int64_t{low}), std::abs(65535 - int64_t{low})));
  if (!(reach * s < 4194304.0)) return 0;
  return s;
}

struct FmaRamp {
  __m256i low;
  __m256 slope;
};

__attribute__((target("avx2,fma"))) inline void SetFmaRamp(int32_t low, float slope, FmaRamp* r) {
  r->low = _mm256_set1_epi32(low);
  r->slope = _mm256_set1_ps(slope);
}

// Eight samples in 32-bit lanes to the bits of 2^23 + their level (a float in [2^22, 2^23 +
// 2^22), whose bits order like its value).
__attribute__((target("avx2,fma"))) inline __m256i FmaLevelBits(const FmaRamp& r, __m256i v) {
  const __m256 d = _mm256_cvtepi32_ps(_mm256_sub_epi32(v, r.low));
  return _mm256_castps_si256(_mm256_fmadd_ps(d, r.slope, _mm256_set1_ps(kTwo23)));
}

// Sixteen big-endian samples to `bias - bits` in 16-bit lanes, in order, saturated: with bias
// 2^23's bits + 255, 255 minus the level.
__attribute__((target("avx2,fma"))) inline __m256i FmaLevels16(const FmaRamp& r, __m256i bias,
                                                               const uint8_t* src) {
  // Per 128-bit lane: samples 0-3 and 4-7 of its eight, byte-swapped into 32-bit lanes.
  const __m256i first =
      _mm256_setr_epi8(1, 0, -128, -128, 3, 2, -128, -128, 5, 4, -128, -128, 7, 6, -128, -128, 1, 0,
                       -128, -128, 3, 2, -128, -128, 5, 4, -128, -128, 7, 6, -128, -128);
  const __m256i second = _mm256_setr_epi8(9, 8, -128, -128, 11, 10, -128, -128, 13, 12, -128, -128,
                                          15, 14, -128, -128, 9, 8, -128, -128, 11, 10, -128, -128,
                                          13, 12, -128, -128, 15, 14, -128, -128);
  const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  return _mm256_packs_epi32(
      _mm256_sub_epi32(bias, FmaLevelBits(r, _mm256_shuffle_epi8(raw, first))),
      _mm256_sub_epi32(bias, FmaLevelBits(r, _mm256_shuffle_epi8(raw, second))));
}

__attribute__((target("avx2,fma"))) void Row8Fma(int32_t low, int32_t high, float slope,
                                                 const uint8_t* src, uint8_t* dst, int32_t count) {
  FmaRamp r;
  SetFmaRamp(low, slope, &r);
  const __m256i bias = _mm256_set1_epi32(kTwo23Bits + 255);
  int32_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m256i a = FmaLevels16(r, bias, src + 2 * x), b = FmaLevels16(r, bias, src + 2 * x + 32);
    // The unsigned byte pack is the clamp to the window.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
  }
  const float span = static_cast<float>(high - low);
  for (; x < count; ++x)
    dst[x] = RampByte((uint32_t{src[2 * x]} << 8) | src[2 * x + 1], low, high, span);
}

bool CpuHasAvx512() {
  static const bool has =
      __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  return has;
}

// The 512-bit form of the ramp's set-up: 32 big-endian 16-bit samples at a time.
struct Avx512Ramp {
  __m512i low, bias, first, second;
  __m512 slope, two23;
};

// Row8Fma with 512-bit registers where the processor has them: half the instructions per
// sample, the same steps. (GCC 12's 512-bit headers warn about their own placeholder values.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw,fma"))) inline Avx512Ramp MakeAvx512Ramp(int32_t low,
                                                                                 float slope) {
  Avx512Ramp r;
  r.low = _mm512_set1_epi32(low);
  r.slope = _mm512_set1_ps(slope);
  r.two23 = _mm512_set1_ps(kTwo23);
  r.bias = _mm512_set1_epi32(kTwo23Bits + 255);
  // The samples' two bytes swapped into the low half of each 32-bit lane.
  r.first = _mm512_broadcast_i32x4(
      _mm_setr_epi8(1, 0, -128, -128, 3, 2, -128, -128, 5, 4, -128, -128, 7, 6, -128, -128));
  r.second = _mm512_broadcast_i32x4(
      _mm_setr_epi8(9, 8, -128, -128, 11, 10, -128, -128, 13, 12, -128, -128, 15, 14, -128, -128));
  return r;
}

// 32 samples from `p` to 255 less their level, as signed 16-bit words (packed by 128-bit lane).
__attribute__((target("avx512f,avx512bw,fma"))) inline __m512i Avx512Complemented(
    const Avx512Ramp& r, const uint8_t* p) {
  auto complemented = [&](__m512i v) __attribute__((target("avx512f,avx512bw,fma"))) {
    const __m512 d = _mm512_cvtepi32_ps(_mm512_sub_epi32(v, r.low));
    return _mm512_sub_epi32(r.bias, _mm512_castps_si512(_mm512_fmadd_ps(d, r.slope, r.two23)));
  };
  const __m512i raw = _mm512_loadu_si512(p);
  return _mm512_packs_epi32(complemented(_mm512_shuffle_epi8(raw, r.first)),
                            complemented(_mm512_shuffle_epi8(raw, r.second)));
}

__attribute__((target("avx512f,avx512bw,fma"))) void Row8Avx512(int32_t low, int32_t high,
                                                                float slope, const uint8_t* src,
                                                                uint8_t* dst, int32_t count) {
  const Avx512Ramp r = MakeAvx512Ramp(low, slope);
  // The byte pack interleaves its two sources by 128-bit lane; this puts the quarters in order.
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  int32_t x = 0;
  for (; x + 64 <= count; x += 64) {
    const __m512i bytes = _mm512_packus_epi16(Avx512Complemented(r, src + 2 * x),
                                              Avx512Complemented(r, src + 2 * x + 64));
    _mm512_storeu_si512(dst + x, _mm512_permutexvar_epi64(order, bytes));
  }
  if (x < count) Row8Fma(low, high, slope, src + 2 * x, dst + x, count - x);
}
#pragma GCC diagnostic pop

__attribute__((target("avx2,fma"))) void Row32Fma(int32_t low, int32_t high, float slope,
                                                  const uint8_t* src, uint8_t* dst, int32_t count) {
  FmaRamp r;
  SetFmaRamp(low, slope, &r);
  const __m256i bias = _mm256_set1_epi32(kTwo23Bits + 255);
  const __m256i alpha = _mm256_set1_epi16(0x00FF), top = _mm256_set1_epi16(255);
  const __m256i zero = _mm256_setzero_si256();
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    const __m256i complemented =
        _mm256_min_epi16(_mm256_max_epi16(FmaLevels16(r, bias, src + 2 * x), zero), top);
    const __m256i g = _mm256_sub_epi16(top, complemented);
    const __m256i shifted = _mm256_slli_epi16(g, 8);
    // Little-endian words: 0xFF then g, and g twice.
    const __m256i lowWords = _mm256_or_si256(shifted, alpha),
                  highWords = _mm256_or_si256(shifted, g);
    const __m256i p0 = _mm256_unpacklo_epi16(lowWords, highWords);  // pixels 0-3 | 8-11
    const __m256i p1 = _mm256_unpackhi_epi16(lowWords, highWords);  // pixels 4-7 | 12-15
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x),
                        _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x + 32),
                        _mm256_permute2x128_si256(p0, p1, 0x31));
  }
  const float span = static_cast<float>(high - low);
  for (; x < count; ++x) {
    const uint8_t g = static_cast<uint8_t>(
        255 - RampByte((uint32_t{src[2 * x]} << 8) | src[2 * x + 1], low, high, span));
    dst[4 * x] = 255;
    dst[4 * x + 1] = dst[4 * x + 2] = dst[4 * x + 3] = g;
  }
}

// Row32Fma with 512-bit registers, as Row8Avx512.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw,fma"))) void Row32Avx512(int32_t low, int32_t high,
                                                                 float slope, const uint8_t* src,
                                                                 uint8_t* dst, int32_t count) {
  const Avx512Ramp r = MakeAvx512Ramp(low, slope);
  const __m512i alpha = _mm512_set1_epi16(0x00FF), top = _mm512_set1_epi16(255);
  const __m512i zero = _mm512_setzero_si512();
  // The word unpacks work within 128-bit lanes: these put pixels 0-15 and 16-31 in order.
  const __m512i firstHalf = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i secondHalf = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  int32_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m512i c = Avx512Complemented(r, src + 2 * x);
    const __m512i g = _mm512_sub_epi16(top, _mm512_min_epi16(_mm512_max_epi16(c, zero), top));
    const __m512i shifted = _mm512_slli_epi16(g, 8);
    const __m512i lowWords = _mm512_or_si512(shifted, alpha),
                  highWords = _mm512_or_si512(shifted, g);
    const __m512i p0 = _mm512_unpacklo_epi16(lowWords, highWords);
    const __m512i p1 = _mm512_unpackhi_epi16(lowWords, highWords);
    _mm512_storeu_si512(dst + 4 * x, _mm512_permutex2var_epi64(p0, firstHalf, p1));
    _mm512_storeu_si512(dst + 4 * x + 64, _mm512_permutex2var_epi64(p0, secondHalf, p1));
  }
  if (x < count) Row32Fma(low, high, slope, src + 2 * x, dst + 4 * x, count - x);
}
#pragma GCC diagnostic pop

float SpanOf(int32_t low, int32_t high) {
  return static_cast<float>(static_cast<int64_t>(high) - low);
}

}  // namespace

bool VoiRampAvailable() { return gEnabled.load(std::memory_order_relaxed) && CpuHasAvx2(); }

void SetVoiRampEnabled(bool enabled) { gEnabled.store(enabled, std::memory_order_relaxed); }

void SetVoiRampWideEnabled(bool enabled) { gWideEnabled.store(enabled, std::memory_order_relaxed); }

bool VoiRampFits(int32_t low, int32_t high) { return high > low && low >= INT32_MIN + 65536; }

const char* VoiRampPathName(int32_t low, int32_t high) {
  if (!VoiRampAvailable() || !VoiRampFits(low, high)) return "table";
  if (FmaSlope(low, high) <= 0) return "256-bit division";
  return gWideEnabled.load(std::memory_order_relaxed) && CpuHasAvx512() ? "512-bit multiply-add"
                                                                        : "256-bit multiply-add";
}

namespace {

using RampRow = void (*)(int32_t low, int32_t high, float slopeOrSpan, const uint8_t* src,
                         uint8_t* dst, int32_t count);

// One output depth's rows: 512-bit and 256-bit multiply-add, and the division fallback.
RampRow ChooseRampRow(RampRow wideRow, RampRow fmaRow, RampRow divideRow, int32_t low, int32_t high,
                      float* factor) {
  const float slope = FmaSlope(low, high);
  const bool wide = gWideEnabled.load(std::memory_order_relaxed) && CpuHasAvx512();
  *factor = slope <= 0 ? SpanOf(low, high) : slope;
  return slope <= 0 ? divideRow : wide ? wideRow : fmaRow;
}

void RampRect(RampRow wideRow, RampRow fmaRow, RampRow divideRow, int32_t low, int32_t high,
              int32_t width, int32_t height, const uint8_t* src, int64_t srcRowBytes, uint8_t* dst,
              int64_t dstRowBytes) {
  float factor = 0;
  const RampRow row = ChooseRampRow(wideRow, fmaRow, divideRow, low, high, &factor);
  // A window drag ramps the whole frame at every mouse step.
  media::ParallelRows(
      0, height, media::PixelPartRows(width, height), [&](int32_t first, int32_t last) {
        for (int32_t y = first; y < last; ++y)
          row(low, high, factor, src + y * srcRowBytes, dst + y * dstRowBytes, width);
      });
}

}  // namespace

void VoiRampRect8(int32_t low, int32_t high, int32_t width, int32_t height, const uint8_t* src,
                  int64_t srcRowBytes, uint8_t* dst, int64_t dstRowBytes) {
  RampRect(Row8Avx512, Row8Fma, Row8Avx2, low, high, width, height, src, srcRowBytes, dst,
           dstRowBytes);
}

void VoiRampRect32(int32_t low, int32_t high, int32_t width, int32_t height, const uint8_t* src,
                   int64_t srcRowBytes, uint8_t* dst, int64_t dstRowBytes) {
  RampRect(Row32Avx512, Row32Fma, Row32Avx2, low, high, width, height, src, srcRowBytes, dst,
           dstRowBytes);
}

void VoiRampRow32::Run(const uint8_t* src, uint8_t* dst, int32_t count) const {
  // The widest step takes 32 samples; the rest goes through a padded copy, since the one-by-one
  // tail divides for every sample.
  const int32_t whole = count & ~31;
  if (whole > 0) row(low, high, factor, src, dst, whole);
  if (whole == count) return;
  uint8_t in[64] = {};
  uint8_t out[128];
  std::memcpy(in, src + 2 * int64_t{whole}, 2 * size_t(count - whole));
  row(low, high, factor, in, out, 32);
  std::memcpy(dst + 4 * int64_t{whole}, out, 4 * size_t(count - whole));
}

VoiRampRow32 PrepareVoiRampRow32(int32_t low, int32_t high) {
  VoiRampRow32 r;
  r.row = ChooseRampRow(Row32Avx512, Row32Fma, Row32Avx2, low, high, &r.factor);
  r.low = low;
  r.high = high;
  return r;
}

}  // namespace dicom
