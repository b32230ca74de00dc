#include "components/ByteLookup.h"

#include <immintrin.h>

#include <atomic>

namespace dicom {
namespace {

std::atomic<bool> gWideEnabled{true};

bool CpuHasVbmi() {
  static const bool has = __builtin_cpu_supports("avx512bw") != 0 &&
                          __builtin_cpu_supports("avx512vbmi") != 0;
  return has;
}

void LookUpScalar(const uint8_t* table, const uint8_t* in, uint8_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = table[in[i]];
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
  if (ByteLookupWide())
    LookUpVbmi(table, in, out, count);
  else
    LookUpScalar(table, in, out, count);
}

void SetByteLookupWideEnabled(bool enabled) {
  gWideEnabled.store(enabled, std::memory_order_relaxed);
}

bool ByteLookupWide() { return gWideEnabled.load(std::memory_order_relaxed) && CpuHasVbmi(); }

}  // namespace dicom
