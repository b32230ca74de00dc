#pragma once
// The linear window ramp of the VOI blitter computed per sample instead of looked up in a
// 64 K table: big-endian 16-bit samples into complemented 8-bit grey or 32-bit grey pixels, the
// same byte for byte as the table the blitter builds. AVX2 (with FMA for windows up to 65535
// wide where it is exact, and AVX-512 for those) when the processor has it, chosen at run
// time; otherwise the caller keeps its table.

#include <cstdint>

namespace dicom {

// Whether this process may compute ramps with AVX2 (the processor has it and it is not turned
// off below).
bool VoiRampAvailable();
// Turns the AVX2 ramp off (the blitter then looks every sample up in its table) or back on.
void SetVoiRampEnabled(bool enabled);
// Turns the 512-bit registers off (the 256-bit paths are taken instead) or back on.
void SetVoiRampWideEnabled(bool enabled);

// The window [low, high] with high > low, and low no lower than INT32_MIN + 65536 (so that every
// offset into the window fits 32 bits); false when the ramp cannot take it.
bool VoiRampFits(int32_t low, int32_t high);

// Which way 8-bit grey for [low, high] is computed here: "512-bit multiply-add", "256-bit
// multiply-add", "256-bit division", or "table" (the blitter's 64 K table).
const char* VoiRampPathName(int32_t low, int32_t high);

// A rectangle of samples at `src` (big-endian) into `dst`, rows `srcRowBytes` and `dstRowBytes`
// apart. Call only when VoiRampAvailable() and VoiRampFits(low, high).
void VoiRampRect8(int32_t low, int32_t high, int32_t width, int32_t height, const uint8_t* src,
                  int64_t srcRowBytes, uint8_t* dst, int64_t dstRowBytes);
// 32-bit pixels: 0xFF, then the uncomplemented grey three times.
void VoiRampRect32(int32_t low, int32_t high, int32_t width, int32_t height, const uint8_t* src,
                   int64_t srcRowBytes, uint8_t* dst, int64_t dstRowBytes);

// The rows of VoiRampRect32 for one window, their way chosen once: for a caller that converts
// rows of its own choosing.
struct VoiRampRow32 {
  void (*row)(int32_t low, int32_t high, float factor, const uint8_t* src, uint8_t* dst,
              int32_t count) = nullptr;
  int32_t low = 0;
  int32_t high = 0;
  float factor = 0;
  void Run(const uint8_t* src, uint8_t* dst, int32_t count) const;
};
// Call only when VoiRampAvailable() and VoiRampFits(low, high).
VoiRampRow32 PrepareVoiRampRow32(int32_t low, int32_t high);

}  // namespace dicom
