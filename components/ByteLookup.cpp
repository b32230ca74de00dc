#include "components/ByteLookup.h"

#include <immintrin.h>

#include <atomic>

namespace dicom {
namespace {

std::atomic<ByteLookupPath> gWidest{ByteLookupPath::kVbmi};

ByteLookupPath ProcessorPath() {
  static const ByteLookupPath path =
      __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0
          ? ByteLookupPath::kVbmi
      : __builtin_cpu_supports("avx2") != 0 ? ByteLookupPath::kAvx2
                                            : ByteLookupPath::kBytewise;
  return path;
}

void LookUpScalar(const uint8_t* table, const uint8_t* in, uint8_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = table[in[i]];
}

// Sixteen 16-entry shuffles, one per block of the table: for block k the index minus 16 k,
// pushed up by 0x70 with saturation, keeps its low four bits below 16 and sets the top bit (the
// shuffle's zero) from 16 on; indices below 16 k have wrapped to 0xF0 and above, also zeroed.
__attribute__((target("avx2"))) void LookUpAvx2(const uint8_t* table, const uint8_t* in,
                                                uint8_t* out, int32_t count) {
  __m256i blocks[16];
  for (int k = 0; k < 16; ++k)
    blocks[k] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k)));
  const __m256i lift = _mm256_set1_epi8(0x70), step = _mm256_set1_epi8(16);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i result = _mm256_setzero_si256();
    for (int k = 0; k < 16; ++k) {
      result =
          _mm256_or_si256(result, _mm256_shuffle_epi8(blocks[k], _mm256_adds_epu8(index, lift)));
      index = _mm256_sub_epi8(index, step);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), result);
  }
  LookUpScalar(table, in + i, out + i, count - i);
}

// Two 128-entry permutes (the table's halves) and the index's top bit choosing between them.
// (GCC 12's 512-bit headers warn about their own placeholder values.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void LookUpVbmi(const uint8_t* table,
                                                                       const uint8_t* in,
                                                                       uint8_t* out,
                                                                       int32_t count) {
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  int32_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m512i x = _mm512_loadu_si512(in + i);
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
    _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
  }
  LookUpScalar(table, in + i, out + i, count - i);
}
#pragma GCC diagnostic pop

}  // namespace

void LookUpBytes(const uint8_t table[256], const uint8_t* in, uint8_t* out, int32_t count) {
  switch (CurrentByteLookupPath()) {
    case ByteLookupPath::kVbmi:
      LookUpVbmi(table, in, out, count);
      break;
    case ByteLookupPath::kAvx2:
      LookUpAvx2(table, in, out, count);
      break;
    case ByteLookupPath::kBytewise:
      LookUpScalar(table, in, out, count);
      break;
  }
}

void LimitByteLookupPath(ByteLookupPath widest) {
  gWidest.store(widest, std::memory_order_relaxed);
}

ByteLookupPath CurrentByteLookupPath() {
  const ByteLookupPath widest = gWidest.load(std::memory_order_relaxed);
  const ByteLookupPath own = ProcessorPath();
  return static_cast<int>(own) < static_cast<int>(widest) ? own : widest;
}

}  // namespace dicom
