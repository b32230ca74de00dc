/*
 * Turns native colour samples or palette indices into packed destination pixels, one frame per
 * call. The frame readers share one pattern: check the pointers and formats, check that the
 * destination and then the source are big enough, and only after that run a loop with no bounds
 * tests of its own. In the RGB and YBR paths each sample first goes through the bit layout, where
 * one is given, and the 8-bit ones then meet in PutPixel, which does the optional YBR conversion.
 * Palettes take two steps: segmented tables are expanded once into plain entries, and ApplyPalette
 * then looks up every index. No state is kept between calls.
 */
#include "components/DicomColorPaths.h"

#include <algorithm>
#include <cmath>

#include "components/DicomGreyPaths.h"
#include "components/DicomVR.h"

namespace dicom {

namespace {

// The last row needs only its pixels, not a whole stride. With width 3, height 2, 4-byte pixels
// and rowBytes 16, 16 + 12 = 28 bytes are enough. An empty frame fits anywhere, and returning
// early for it also keeps height - 1 from wrapping.
bool DestFits(uint32_t width, uint32_t height, size_t pixelBytes, size_t rowBytes, size_t dstSize) {
  if (width == 0 || height == 0) return true;
  if (rowBytes < size_t(width) * pixelBytes) return false;
  return uint64_t(rowBytes) * (height - 1) + uint64_t(width) * pixelBytes <= dstSize;
}

// Mode 1 shifts right, mode 2 masks, and other modes leave the sample alone. The count is cut to
// 0..7, so a shift of 4 turns 0xF0 into 0x0F.
uint8_t Lay(uint8_t v, BitLayout layout) {
  if (layout.mode == 1) return uint8_t(v >> (layout.shiftOrMask & 7));
  if (layout.mode == 2) return uint8_t(v & layout.shiftOrMask);
  return v;
}

// The 16-bit form of Lay, with the shift count cut to 0..15 instead.
uint16_t Lay16(uint16_t v, BitLayout layout) {
  if (layout.mode == 1) return uint16_t(v >> (layout.shiftOrMask & 15));
  if (layout.mode == 2) return uint16_t(v & layout.shiftOrMask);
  return v;
}

uint8_t Clamp255(double v) {
  const double t = std::trunc(v);
  return uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
}

// Writes the three samples of a pixel into a destination pixel.
void PutPixel(uint8_t* px, uint32_t pixelBytes, uint8_t a, uint8_t b, uint8_t c, bool ybr,
              uint8_t extra) {
  uint8_t rgb[3] = {a, b, c};
  if (ybr) YbrFullToRgb(a, b, c, rgb);
  size_t o = 0;
  // The extra byte comes first, so the colour starts at offset 1 in a 4-byte pixel and at offset 0
  // in a 3-byte one.
  if (pixelBytes == 4) px[o++] = extra;
  px[o] = rgb[0];
  px[o + 1] = rgb[1];
  px[o + 2] = rgb[2];
}

// Tables of at most 8 bits keep their value in the low byte of the 16-bit entry, so taking the
// high byte there would lose it.
uint8_t High8(const PaletteLut& lut, uint16_t v) {
  return lut.bits > 8 ? uint8_t(v >> 8) : uint8_t(v);
}

}  // namespace

void YbrFullToRgb(uint8_t y, uint8_t cb, uint8_t cr, uint8_t rgb[3]) {
  // Chroma is centred on 128, so Cb = Cr = 128 gives grey. For y 100, cb 128, cr 228 the results
  // are 240.2, 28.586 and 100, stored as 240, 28 and 100.
  const double Y = y, Cb = double(cb) - 128, Cr = double(cr) - 128;
  rgb[0] = Clamp255(Y + 1.402 * Cr);
  rgb[1] = Clamp255(Y - 0.34414 * Cb - 0.71414 * Cr);
  rgb[2] = Clamp255(Y + 1.772 * Cb);
}

media::OSErr ReadInterleavedColour8(const uint8_t* src, size_t size, uint32_t width,
                                    uint32_t height, BitLayout layout, bool ybrFull,
                                    uint32_t pixelBytes, uint8_t* dst, size_t rowBytes,
                                    size_t dstSize) {
  if (src == nullptr || dst == nullptr || (pixelBytes != 3 && pixelBytes != 4))
    return media::paramErr;
  if (!DestFits(width, height, pixelBytes, rowBytes, dstSize)) return media::paramErr;
  // Source rows are packed without padding, so the frame needs exactly this many bytes; a longer
  // buffer is accepted and its tail ignored.
  if (uint64_t(width) * height * 3 > size) return media::codecSizeErr;
  const uint8_t extra = layout.mode == 0 ? 0xFF : 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + size_t(y) * width * 3;
    uint8_t* row = dst + size_t(y) * rowBytes;
    for (uint32_t x = 0; x < width; ++x, s += 3)
      PutPixel(row + size_t(x) * pixelBytes, pixelBytes, Lay(s[0], layout), Lay(s[1], layout),
               Lay(s[2], layout), ybrFull, extra);
  }
  return 0;
}

media::OSErr ReadPlanarColour8(const uint8_t* src, size_t size, uint32_t width, uint32_t height,
                               BitLayout layout, bool ybrFull, uint32_t pixelBytes, uint8_t* dst,
                               size_t rowBytes, size_t dstSize) {
  if (src == nullptr || dst == nullptr || (pixelBytes != 3 && pixelBytes != 4))
    return media::paramErr;
  if (!DestFits(width, height, pixelBytes, rowBytes, dstSize)) return media::paramErr;
  // Samples of one plane. Pixel i has its three components at i, plane + i and 2 * plane + i.
  const size_t plane = size_t(width) * height;
  if (uint64_t(plane) * 3 > size) return media::codecSizeErr;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = dst + size_t(y) * rowBytes;
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = size_t(y) * width + x;
      PutPixel(row + size_t(x) * pixelBytes, pixelBytes, Lay(src[i], layout),
               Lay(src[plane + i], layout), Lay(src[2 * plane + i], layout), ybrFull, 0xFF);
    }
  }
  return 0;
}

media::OSErr ReadYbrFull422(const uint8_t* src, size_t size, uint32_t width, uint32_t height,
                            uint32_t pixelBytes, uint8_t* dst, size_t rowBytes, size_t dstSize) {
  if (src == nullptr || dst == nullptr || (pixelBytes != 3 && pixelBytes != 4))
    return media::paramErr;
  if (!DestFits(width, height, pixelBytes, rowBytes, dstSize)) return media::paramErr;
  // Rounded up, since an odd width still stores a whole last pair: width 5 takes 3 pairs, or 12
  // bytes a row.
  const size_t pairs = (size_t(width) + 1) / 2;
  if (uint64_t(pairs) * 4 * height > size) return media::codecSizeErr;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + size_t(y) * pairs * 4;
    uint8_t* row = dst + size_t(y) * rowBytes;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* pair = s + size_t(x / 2) * 4;
      // Both pixels of a pair share its Cb and Cr; the low bit of x picks the Y. Pixel 3 reads
      // pair 1 and its second Y.
      PutPixel(row + size_t(x) * pixelBytes, pixelBytes, pair[x & 1], pair[2], pair[3], true, 0xFF);
    }
  }
  return 0;
}

media::OSErr ReadInterleavedColour16(const uint8_t* src, size_t size, uint32_t width,
                                     uint32_t height, bool bigEndianData, BitLayout layout,
                                     uint8_t* dst, size_t rowBytes, size_t dstSize) {
  if (src == nullptr || dst == nullptr) return media::paramErr;
  if (!DestFits(width, height, 6, rowBytes, dstSize)) return media::paramErr;
  if (uint64_t(width) * height * 6 > size) return media::codecSizeErr;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + size_t(y) * width * 6;
    uint8_t* row = dst + size_t(y) * rowBytes;
    // Counts samples, not pixels, as all three components are treated alike.
    for (size_t i = 0; i < size_t(width) * 3; ++i) {
      const uint16_t v = bigEndianData ? uint16_t(s[2 * i] << 8 | s[2 * i + 1])
                                       : uint16_t(s[2 * i + 1] << 8 | s[2 * i]);
      const uint16_t o = Lay16(v, layout);
      // The output is big-endian whatever the input order. Little-endian bytes 34 12 are read as
      // 0x1234; a shift of 4 makes 0x0123, written as 01 23.
      row[2 * i] = uint8_t(o >> 8);
      row[2 * i + 1] = uint8_t(o);
    }
  }
  return 0;
}

// Equal counts and first values let ApplyPalette use a single entry number for all three channels,
// and the size test keeps that number inside each table. Entries beyond the count are allowed and
// ignored; bit depths may differ.
media::OSErr CheckPalette(const Palette& p) {
  const PaletteLut* luts[3] = {&p.red, &p.green, &p.blue};
  for (const PaletteLut* l : luts) {
    const uint32_t n = l->entries == 0 ? 65536 : l->entries;
    if (l->entries != p.red.entries || l->firstValue != p.red.firstValue)
      return media::codecUnimpErr;
    if (l->data.size() < n) return media::codecUnimpErr;
  }
  return 0;
}

// The output is cleared first and filled as segments are read, so after an error it may hold part
// of a table.
media::OSErr ExpandSegmentedLut(const uint16_t* words, size_t count, uint32_t entries,
                                std::vector<uint16_t>* out) {
  if (out == nullptr || (words == nullptr && count != 0)) return media::paramErr;
  out->clear();
  const uint32_t want = entries == 0 ? 65536 : entries;
  // Each segment adds at most 65535 values; stopping at `want` bounds the work and the memory.
  auto add = [&](uint16_t v) {
    // A value too many is refused rather than dropped, which makes an overlong table an error.
    if (out->size() >= want) return false;
    out->push_back(v);
    return true;
  };
  // The lambda receives itself as `self` in order to recurse. Indirect segments recurse with
  // allowIndirect false, so nesting stops at one level and data cannot loop through itself. `pos`
  // is a reference, so the caller's position moves along.
  auto run = [&](size_t& pos, size_t end, bool allowIndirect, auto& self) -> media::OSErr {
    while (pos < end) {
      if (end - pos < 2) return media::codecUnimpErr;
      const uint16_t op = words[pos], n = words[pos + 1];
      pos += 2;
      if (op == 0) {
        if (end - pos < n) return media::codecUnimpErr;
        for (uint32_t i = 0; i < n; ++i)
          if (!add(words[pos + i])) return media::codecUnimpErr;
        pos += n;
      } else if (op == 1) {
        // A linear segment starts from the last value written, so it cannot be the first.
        if (end - pos < 1 || out->empty()) return media::codecUnimpErr;
        const double from = out->back(), to = words[pos++];
        // Starts at 1 because the starting value is already in the table. From 10 to 20 with n 4
        // this adds 13, 15, 18 and 20. With n 0 nothing is added and no division takes place.
        for (uint32_t i = 1; i <= n; ++i)
          if (!add(uint16_t(std::floor(from + (to - from) * i / n + 0.5))))
            return media::codecUnimpErr;
      } else if (op == 2 && allowIndirect) {
        if (end - pos < 2) return media::codecUnimpErr;
        const size_t offset = size_t(words[pos]) | size_t(words[pos + 1] & 0x7FFF) << 16;
        pos += 2;
        if (offset >= count) return media::codecUnimpErr;
        size_t inner = offset;
        // Here n counts segments to replay, not values.
        for (uint32_t s = 0; s < n; ++s) {
          // One segment at a time: its extent is what the next header says.
          if (count - inner < 2) return media::codecUnimpErr;
          // A discrete segment spans its two header words plus its values; a linear one spans
          // three words. Other opcodes are also given three, but the nested run refuses them.
          const size_t segEnd = words[inner] == 0 ? inner + 2 + words[inner + 1] : inner + 3;
          if (segEnd > count) return media::codecUnimpErr;
          // The call leaves `inner` at segEnd, where the next segment begins. A replayed linear
          // segment starts from the current end of the output, so it can expand differently than
          // it did at its original place.
          const media::OSErr err = self(inner, segEnd, false, self);
          if (err != 0) return err;
        }
      } else {
        return media::codecUnimpErr;
      }
    }
    return 0;
  };
  size_t pos = 0;
  const media::OSErr err = run(pos, count, true, run);
  if (err != 0) return err;
  return out->size() == want ? 0 : media::codecUnimpErr;
}

media::OSErr ApplyPalette(const Palette& palette, const uint8_t* indices, size_t size,
                          uint32_t indexBytes, bool bigEndianIndices, uint32_t width,
                          uint32_t height, media::FourCC destFormat, uint8_t* dst, size_t rowBytes,
                          size_t dstSize) {
  if (indices == nullptr || dst == nullptr) return media::paramErr;
  if (indexBytes != 1 && indexBytes != 2) return media::codecUnimpErr;
  const media::OSErr check = CheckPalette(palette);
  if (check != 0) return check;
  const bool wide = destFormat == media::MakeFourCC("b48r");
  if (!wide && destFormat != 32) return media::codecUnimpErr;
  const size_t pixelBytes = wide ? 6 : 4;
  if (!DestFits(width, height, pixelBytes, rowBytes, dstSize)) return media::paramErr;
  if (uint64_t(width) * height * indexBytes > size) return media::codecSizeErr;
  // Signed 64-bit arithmetic lets an index below the first value go negative instead of wrapping.
  // The red channel can speak for all three after CheckPalette.
  const int64_t first = palette.red.firstValue;
  const int64_t n = palette.red.entries == 0 ? 65536 : palette.red.entries;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = dst + size_t(y) * rowBytes;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* s = indices + (size_t(y) * width + x) * indexBytes;
      const int64_t v = indexBytes == 1    ? s[0]
                        : bigEndianIndices ? (s[0] << 8 | s[1])
                                           : (s[1] << 8 | s[0]);
      // With first value 10 and 256 entries, index 5 gives entry 0, index 12 gives entry 2 and
      // index 300 gives entry 255.
      const size_t e = size_t(std::clamp<int64_t>(v - first, 0, n - 1));
      uint8_t* px = row + size_t(x) * pixelBytes;
      if (wide) {
        const uint16_t c[3] = {palette.red.data[e], palette.green.data[e], palette.blue.data[e]};
        const PaletteLut* l[3] = {&palette.red, &palette.green, &palette.blue};
        for (int k = 0; k < 3; ++k) {
          // Each component carries eight significant bits in its high byte: a 16-bit entry 0xABCD
          // is written as AB 00.
          px[2 * k] = High8(*l[k], c[k]);
          px[2 * k + 1] = 0;
        }
      } else {
        px[0] = 0xFF;
        px[1] = High8(palette.red, palette.red.data[e]);
        px[2] = High8(palette.green, palette.green.data[e]);
        px[3] = High8(palette.blue, palette.blue.data[e]);
      }
    }
  }
  return 0;
}

}  // namespace dicom
