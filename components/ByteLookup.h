#pragma once
// Bytes mapped through a 256-entry table: 64 at a time with AVX-512 VBMI, 32 at a time with AVX2,
// whichever the processor has (chosen at run time), one at a time otherwise.

#include <cstdint>

namespace dicom {

// out[i] = table[in[i]] for `count` bytes; `in` and `out` may be the same bytes.
void LookUpBytes(const uint8_t table[256], const uint8_t* in, uint8_t* out, int32_t count);

enum class ByteLookupPath { kBytewise, kAvx2, kVbmi };

// The widest path LookUpBytes may take (for tests and benchmarks; kVbmi, the default, allows all).
void LimitByteLookupPath(ByteLookupPath widest);
// The path LookUpBytes takes in this process now.
ByteLookupPath CurrentByteLookupPath();

}  // namespace dicom
