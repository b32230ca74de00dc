#pragma once
// Halving two rows of 8-bit grey into 32-bit pixels, sixteen destination pixels per step with
// AVX2 when the processor has it. Each destination pixel is the mean of a 2 x 2 block, halves
// rounded up: g = (sum + 2) / 4 for a rising ramp, and (1022 - sum) / 4 for the complemented
// one (255 is black), written as bytes 0xFF, g, g, g.

#include <cstdint>

namespace media {

// Whether HalveGreyRowsTo32 may be called in this process.
bool GreyHalvingAvailable();

// `n` destination pixels from the 2n bytes at `a` and at `b` (the block's two rows) into `out`.
void HalveGreyRowsTo32(const uint8_t* a, const uint8_t* b, int32_t n, bool complemented,
                       uint8_t* out);

}  // namespace media
