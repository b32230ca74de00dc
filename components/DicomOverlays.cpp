/*
 * Copies one overlay plane, from packed bits or from one bit of 16-bit values, into a 1-bit or
 * 8-bit image. Formats and sizes are checked before the first write, so a refused call leaves the
 * destination unchanged.
 */
#include "components/DicomOverlays.h"

#include <cstring>

#include "components/DicomGreyPaths.h"
#include "components/DicomVR.h"
#include "media/ByteOrder.h"

namespace dicom {

media::OSErr ExtractOverlayPlane(const uint8_t* data, size_t size, uint32_t bitsAllocated,
                                 uint64_t firstBit, uint32_t bitPosition, bool bigEndianData,
                                 uint32_t width, uint32_t height, bool lastEntryBlack,
                                 int32_t destFormat, uint8_t* dst, size_t rowBytes,
                                 size_t dstSize) {
  if (data == nullptr || dst == nullptr) return media::paramErr;
  if (bitsAllocated != 1 && bitsAllocated != 16) return media::codecConditionErr;
  if (bitsAllocated == 16 && bitPosition > 15) return media::codecConditionErr;
  const bool packed = destFormat == 1 || destFormat == 33;
  if (!packed && destFormat != 8) return media::codecUnimpErr;
  if (width == 0 || height == 0) return 0;
  const size_t needRow = packed ? (size_t(width) + 7) / 8 : width;
  // The last row needs no padding: 3 rows of 2 needed bytes at rowBytes 4 take 10 bytes, not 12.
  if (rowBytes < needRow || uint64_t(rowBytes) * (height - 1) + needRow > dstSize)
    return media::paramErr;
  const uint64_t pixels = uint64_t(width) * height;
  if (bitsAllocated == 1) {
    // The first test keeps the subtraction in the second from wrapping.
    if (firstBit > uint64_t(size) * 8 || pixels > uint64_t(size) * 8 - firstBit)
      return media::codecSizeErr;
  } else if (pixels > size / 2) {
    return media::codecSizeErr;
  }
  auto bitAt = [&](uint64_t i) -> bool {
    if (bitsAllocated == 1) {
      // Bits run on across rows: at width 10 and firstBit 0, row 1 starts at bit 10, which is bit
      // 2 of byte 1.
      const uint64_t b = firstBit + i;
      return (data[b >> 3] >> (b & 7)) & 1;
    }
    const uint8_t* p = data + 2 * i;
    const uint16_t v = media::Get16(p, bigEndianData);
    return (v >> bitPosition) & 1;
  };
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = dst + size_t(y) * rowBytes;
    // Packed pixels are only OR-ed in, so the row must start clear. Bytes beyond needRow are not
    // touched.
    if (packed) std::memset(row, 0, needRow);
    for (uint32_t x = 0; x < width; ++x) {
      const bool on = bitAt(uint64_t(y) * width + x) == lastEntryBlack;
      if (packed) {
        if (on) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else {
        row[x] = on ? 0xFF : 0;
      }
    }
  }
  return 0;
}

}  // namespace dicom
