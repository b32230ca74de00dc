#pragma once
// Digital mask subtraction: a mask image, optionally moved by a sub-pixel shift, subtracted from
// a freshly decoded grey frame in place, the difference rescaled into the frame's value range.

#include <cstddef>
#include <cstdint>

#include "media/MediaTypes.h"

namespace dicom {

struct SubtractionContext {
  int bits = 16;  // 8 or 16; 16-bit frame and mask values are big-endian
  uint32_t width = 0, height = 0;
  uint32_t maskWidth = 0, maskHeight = 0;
  float shiftX = 0, shiftY = 0;
  uint8_t* live = nullptr;  // the frame, overwritten with the result
  size_t liveRowBytes = 0;
  const uint8_t* mask = nullptr;
  size_t maskRowBytes = 0;
  int32_t outputLow = 0, outputHigh = 0;  // the frame's value range
  // The values the frame's pixels can hold (mode 5 keeps its results inside them).
  int32_t representableLow = 0, representableHigh = 65535;
  // 0, 1 (live − mask), 3 (|live − mask|), 4; 5: live − mask about the middle of the mask's
  // values, unscaled, the same mapping for every frame against one mask.
  int32_t mode = 1;
  uint32_t flags = 0;        // bit 0: stretch to the full range
  bool rangesGiven = false;  // mode 4's ranges below were set
  uint16_t rangeOutLow = 0, rangeOutHigh = 0, rangeInLow = 0, rangeInHigh = 0;
  // The smallest and largest mask value (modes 0 and 5), when the caller measured them before
  // (MaskValueRange): a mask used for many frames is then read once for its range.
  bool maskRangeGiven = false;
  float maskLow = 0, maskHigh = 0;
};

// The smallest and largest value of the mask in `context` (bits, maskWidth, maskHeight, mask,
// maskRowBytes); 0 and 0 for an empty mask.
void MaskValueRange(const SubtractionContext& context, float* low, float* high);

// How many times a mask has been read for its value range, since the program started.
uint64_t MaskRangePassCount();

// Answers 0 (also when the shift moves the mask wholly off the frame, which leaves it unchanged);
// -8962 for another mode or depth; -8972 for row bytes too small; -50 for mode 4 without
// ranges or missing buffers. Results are clamped into the range they are scaled to.
[[nodiscard]] media::OSErr SubtractMask(const SubtractionContext& context);

}  // namespace dicom
