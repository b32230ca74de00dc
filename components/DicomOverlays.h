#pragma once
// Overlay planes as images of their own: separate 1-bit planes (Overlay Data, rows packed without
// padding, the first pixel in bit 0) and planes embedded in the high bit of 16-bit pixel data.

#include <cstddef>
#include <cstdint>

#include "media/MediaTypes.h"

namespace dicom {

// Destination 1 or 33: eight pixels a byte, the first in the most significant bit; 8: one byte a
// pixel. A set overlay bit is drawn as 1 (0xFF) when `lastEntryBlack`, else complemented.
// bitsAllocated 1 reads `data` as packed bits (the frame starting at bit `firstBit`); 16 reads
// 16-bit values (little-endian unless bigEndianData) and takes bit `bitPosition`.
// Answers 0; -8972 for another bitsAllocated; -8962 for another destination; -8963 when `data`
// is shorter than the plane; -50 for a destination too small.
[[nodiscard]] media::OSErr ExtractOverlayPlane(const uint8_t* data, size_t size,
                                               uint32_t bitsAllocated, uint64_t firstBit,
                                               uint32_t bitPosition, bool bigEndianData,
                                               uint32_t width, uint32_t height, bool lastEntryBlack,
                                               int32_t destFormat, uint8_t* dst, size_t rowBytes,
                                               size_t dstSize);

}  // namespace dicom
