#pragma once
// Bytes mapped through a 256-entry table, 64 at a time with AVX-512 VBMI where the processor has
// it (chosen at run time), one at a time otherwise.

#include <cstdint>

namespace dicom {

// out[i] = table[in[i]] for `count` bytes; `in` and `out` may be the same bytes.
void LookUpBytes(const uint8_t table[256], const uint8_t* in, uint8_t* out, int32_t count);

// Turns the wide path off (every byte looked up on its own) or back on; for tests.
void SetByteLookupWideEnabled(bool enabled);
// Whether LookUpBytes takes the wide path in this process now.
bool ByteLookupWide();

}  // namespace dicom
