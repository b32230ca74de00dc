#pragma once
// Colour decoding: RGB and YBR samples into 24-bit, 32-bit (0xFF/0, R, G, B) or 48-bit big-endian
// ('b48r') pixels, and palette colour with its lookup tables (segmented ones expanded).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "components/DicomErrors.h"
#include "components/DicomGreyPaths.h"
#include "media/MediaTypes.h"

namespace dicom {

// R = Y + 1.402 (Cr − 128), G = Y − 0.34414 (Cb − 128) − 0.71414 (Cr − 128),
// B = Y + 1.772 (Cb − 128), each truncated toward zero and limited to 0..255.
void YbrFullToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t rgb[3]);

// Native 8-bit three-sample frames into pixels of pixelBytes 3 or 4 (4: an extra first byte,
// 0xFF in mode 0, else 0). Planar reads three planes one after the other. ybrFull converts
// YBR_FULL samples to RGB. Answers 0, -8963 (media::codecSizeErr) when `size` holds less than the
// frame, -50 for a bad destination.
[[nodiscard]] media::OSErr ReadInterleavedColour8(const uint8_t* src, size_t size, uint32_t width,
                                                  uint32_t height, BitLayout layout, bool ybrFull,
                                                  uint32_t pixelBytes, uint8_t* dst,
                                                  size_t rowBytes, size_t dstSize);
[[nodiscard]] media::OSErr ReadPlanarColour8(const uint8_t* src, size_t size, uint32_t width,
                                             uint32_t height, BitLayout layout, bool ybrFull,
                                             uint32_t pixelBytes, uint8_t* dst, size_t rowBytes,
                                             size_t dstSize);
// Native YBR_FULL_422: each pair of pixels is stored as Y1 Y2 Cb Cr (an odd width keeps a last
// pair's second Y unused); the output is RGB.
[[nodiscard]] media::OSErr ReadYbrFull422(const uint8_t* src, size_t size, uint32_t width,
                                          uint32_t height, uint32_t pixelBytes, uint8_t* dst,
                                          size_t rowBytes, size_t dstSize);
// Native 16-bit colour, interleaved, into 'b48r' (three big-endian 16-bit components).
[[nodiscard]] media::OSErr ReadInterleavedColour16(const uint8_t* src, size_t size, uint32_t width,
                                                   uint32_t height, bool bigEndianData,
                                                   BitLayout layout, uint8_t* dst, size_t rowBytes,
                                                   size_t dstSize);

// One channel of a palette: the descriptor {entries (0 meaning 65536), first value mapped, bits
// per entry} and its 16-bit entries.
struct PaletteLut {
  uint32_t entries = 0;
  int32_t firstValue = 0;
  uint32_t bits = 16;
  std::vector<uint16_t> data;
};

struct Palette {
  PaletteLut red, green, blue;
};

// Checks that a palette is usable: three channels of equal entry counts and first values, each
// holding its entries. -8962 otherwise.
[[nodiscard]] media::OSErr CheckPalette(const Palette& palette);

// Expands Segmented Palette Color Lookup Table Data (16-bit words) into `entries` values.
// Opcodes 0 discrete, 1 linear (rounded half up), 2 indirect (offset in words, low word first,
// the high word's top bit ignored; only opcodes 0 and 1 inside). -8962 for another opcode, a
// segment outside the data or a result of another length.
[[nodiscard]] media::OSErr ExpandSegmentedLut(const uint16_t* words, size_t count, uint32_t entries,
                                              std::vector<uint16_t>* out);

// Indices (1 or 2 bytes, 2-byte ones in the given byte order) through the palette into 32-bit
// pixels 0xFF, R, G, B (8-bit values: the high byte of 16-bit entries) or 'b48r' pixels. An index
// below the first value takes entry 0; at or beyond first + entries the last entry.
[[nodiscard]] media::OSErr ApplyPalette(const Palette& palette, const uint8_t* indices, size_t size,
                                        uint32_t indexBytes, bool bigEndianIndices, uint32_t width,
                                        uint32_t height, media::FourCC destFormat, uint8_t* dst,
                                        size_t rowBytes, size_t dstSize);

}  // namespace dicom
