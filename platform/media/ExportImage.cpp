/*
 * Turns a pixel map into tightly packed grey or RGB samples. Whether the result is grey is settled
 * once for the whole image, from the caller's colour choice and from whether the source holds only
 * greys; an indexed map is judged by its colour table. That decision fixes the channels and sample
 * size, hence the buffer size, and each row then takes the branch for its pixel format. The image
 * is built locally and moved to the caller at the end, so an error leaves the caller's image as it
 * was.
 */
#include "media/ExportImage.h"

#include <array>
#include <new>

namespace media {

ExportColour ExportColourForDepth(int32_t depth) {
  if (depth == 0) return ExportColour::kAsSource;
  if (depth == 8 || (depth >= 33 && depth <= 40)) return ExportColour::kGrey;
  return ExportColour::kColour;
}

namespace {

uint8_t Luma8(uint8_t r, uint8_t g, uint8_t b) {
  // The layer's one grey rule, on the 8-bit components widened to 16 bits.
  return Component16To8(
      Luminance16(RGBColor{Component8To16(r), Component8To16(g), Component8To16(b)}));
}

struct Rgb8 {
  uint8_t r = 0, g = 0, b = 0;
  bool IsGrey() const { return r == g && g == b; }
};

// Colours of every index of an indexed map, read once.
std::array<Rgb8, 256> IndexColours(const PixMap* pm) {
  std::array<Rgb8, 256> table{};
  // A 2-bit map gives 4 entries; the rest of the table stays black.
  const int32_t count = 1 << QTGetPixelSize(pm->pixelFormat);
  for (int32_t i = 0; i < count && i < 256; ++i) {
    const RGBColor c = PixelValueToRGB(pm, static_cast<uint64_t>(i));
    table[size_t(i)] = {Component16To8(c.red), Component16To8(c.green), Component16To8(c.blue)};
  }
  return table;
}

uint32_t IndexAt(const uint8_t* row, int32_t x, int32_t bits) {
  if (bits == 8) return row[x];
  const int32_t perByte = 8 / bits;
  // The leftmost pixel sits in the highest bits. With 2 bits and x = 5, the byte is row[1] and the
  // shift is 8 - 2 * (1 + 1) = 4, so bits 5 and 4 are taken.
  const int32_t shift = 8 - bits * (x % perByte + 1);
  return (row[x / perByte] >> shift) & ((1u << bits) - 1u);
}

}  // namespace

OSErr MakeExportImage(const PixMap* pm, ExportColour colour, bool allow16, ExportImage* out) {
  if (out == nullptr || !IsValidPixMap(pm)) return paramErr;
  const int32_t width = pm->bounds.right - pm->bounds.left;
  const int32_t height = pm->bounds.bottom - pm->bounds.top;
  const OSType format = pm->pixelFormat;
  const int64_t stride = pm->rowBytesFull;
  const auto* base = reinterpret_cast<const uint8_t*>(pm->baseAddr);

  const bool indexed = IsIndexedPixelFormat(format) || IsGreyIndexedPixelFormat(format);
  std::array<Rgb8, 256> table{};
  bool greySource = format == k16GrayPixelFormat || IsGreyIndexedPixelFormat(format);
  if (indexed) {
    table = IndexColours(pm);
    // One coloured entry makes the map a colour source, even if no pixel uses that entry.
    if (!greySource) {
      greySource = true;
      const int32_t count = 1 << QTGetPixelSize(format);
      for (int32_t i = 0; i < count && i < 256; ++i) greySource &= table[size_t(i)].IsGrey();
    }
  }
  const bool grey =
      colour == ExportColour::kGrey || (colour == ExportColour::kAsSource && greySource);
  const bool keep16 = grey && allow16 && format == k16GrayPixelFormat;

  ExportImage img;
  img.width = width;
  img.height = height;
  img.channels = grey ? 1 : 3;
  img.bitsPerSample = keep16 ? 16 : 8;
  try {
    img.samples.resize(img.RowBytes() * size_t(height));
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }

  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = base + stride * y;
    uint8_t* dst = img.samples.data() + img.RowBytes() * size_t(y);
    auto put = [&](int32_t x, Rgb8 c) {
      if (grey) {
        // Equal components pass through as they are, so a grey can't shift by rounding in the
        // luminance.
        dst[x] = c.IsGrey() ? c.r : Luma8(c.r, c.g, c.b);
      } else {
        dst[3 * x] = c.r;
        dst[3 * x + 1] = c.g;
        dst[3 * x + 2] = c.b;
      }
    };
    if (keep16) {
      // The source bytes are already most significant first, as the samples must be, so the row is
      // copied whole.
      std::copy(src, src + 2 * size_t(width), dst);
    } else if (format == k16GrayPixelFormat) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t g = Component16To8((uint32_t(src[2 * x]) << 8) | src[2 * x + 1]);
        put(x, {g, g, g});
      }
    } else if (format == k8IndexedGrayPixelFormat && grey) {
      // Decoded 8-bit grey holds 255 minus the level.
      for (int32_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>(255 - src[x]);
    } else if (indexed) {
      const int32_t bits = QTGetPixelSize(format);
      for (int32_t x = 0; x < width; ++x) put(x, table[IndexAt(src, x, bits)]);
    } else if (format == k32ARGBPixelFormat) {
      for (int32_t x = 0; x < width; ++x) put(x, {src[4 * x + 1], src[4 * x + 2], src[4 * x + 3]});
    } else {
      for (int32_t x = 0; x < width; ++x) {
        RGBColor c;
        (void)GetPixelRGB(pm, pm->bounds.left + x, pm->bounds.top + y, &c);  // always inside
        put(x, {Component16To8(c.red), Component16To8(c.green), Component16To8(c.blue)});
      }
    }
  }
  *out = std::move(img);
  return noErr;
}

}  // namespace media
