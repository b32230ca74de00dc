#pragma once
// The linear window ramp of the VOI blitter computed per sample instead of looked up in a
// 64 K table: big-endian 16-bit samples into complemented 8-bit grey or 32-bit grey pixels, the
// same byte for byte as the table the blitter builds (same float steps, same rounding). AVX2
// when the processor has it, chosen at run time; otherwise the caller keeps its table.

#include <cstdint>

namespace dicom {

// Whether this process may compute ramps with AVX2 (the processor has it and it is not turned
// off below).
bool VoiRampAvailable();
// Turns the AVX2 ramp off (the blitter then looks every sample up in its table) or back on.
void SetVoiRampEnabled(bool enabled);

// The window [low, high] with high > low, and low no lower than INT32_MIN + 65536 (so that every
// offset into the window fits 32 bits); false when the ramp cannot take it.
bool VoiRampFits(int32_t low, int32_t high);

// `count` samples at `src` (big-endian) into `dst`. Call only when VoiRampAvailable() and
// VoiRampFits(low, high).
void VoiRampRow8(int32_t low, int32_t high, const uint8_t* src, uint8_t* dst, int32_t count);
// 32-bit pixels: 0xFF, then the uncomplemented grey three times.
void VoiRampRow32(int32_t low, int32_t high, const uint8_t* src, uint8_t* dst, int32_t count);

}  // namespace dicom
