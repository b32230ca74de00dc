// The mixed path of the DICOM decompressor: 16-bit frames whose values below the palette's first
// entry are grey and the others palette colour ('DMXD').

#include <algorithm>
#include <cmath>
#include <new>

#include "components/DicomDecompressorParts.h"
#include "components/DicomPaletteLuts.h"
#include "components/DicomPixelInfo.h"
#include "components/VoiBlitter.h"
#include "media/ByteOrder.h"

namespace dicom::decompressor {

// Turns a native 16-bit frame into 32-bit words that each hold either a grey value or a palette
// colour. Samples below the red table's first value go to grey, the others through the palette to
// colour, where a non-zero entry marks a colour pixel. Padding, rescale, shift to non-negative,
// statistics and the 16-bit clamp then run in that order on the grey pixels. The words go straight
// to the destination, or with kOptionApplyWindow through a packed buffer that BlitMixedTo32 draws
// with the window.
media::OSErr MixedPath(DecompressorState* s, media::ImageSubCodecDecompressRecord* drp) {
  GreyFrameState& g = s->grey;
  DicomPixelInfo& px = g.pixels;
  if (s->destFormat != 32 || px.codecClass != kCodecNative || px.bitsAllocated != 16)
    return media::codecUnimpErr;
  if (px.bigEndianData > 1) return media::codecBadDataErr;
  auto* dst = reinterpret_cast<uint8_t*>(drp->baseAddr);
  const int64_t rowBytes = drp->rowBytes;
  const uint32_t w = s->width, h = s->height;
  if (dst == nullptr || rowBytes < int64_t{w} * 4) return media::paramErr;
  if (media::OSErr err = CheckPalette(s->palette); err != media::noErr) return err;
  if (media::OSErr err = BeginGreyFrame(&g, 4); err != media::noErr) return err;
  g.sampleClass = 1;
  const size_t n = size_t(w) * h;
  if (s->frameSize < n * 2) return media::codecSizeErr;
  const int64_t first = s->palette.red.firstValue;
  // A count of 0 means 65536 entries, which the 16-bit field of a DICOM palette descriptor cannot
  // hold.
  const int64_t entries = s->palette.red.entries == 0 ? 65536 : s->palette.red.entries;
  std::vector<int32_t> grey;
  std::vector<uint32_t> colour;  // 0 for grey pixels, else 0xFF, R, G, B
  try {
    grey.resize(n);
    colour.resize(n);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  const bool big = px.bigEndianData == 1;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = s->frameData + 2 * i;
    const uint16_t raw = media::Get16(p, big);
    const int32_t v = px.pixelRepresentation == 1 ? static_cast<int16_t>(raw) : raw;
    if (v < first) {
      grey[i] = v;
    } else {
      // Values past the table take its last entry: with first 1000 and 256 entries, 1300 gives
      // min(300, 255) = 255.
      const auto e = static_cast<size_t>(std::min<int64_t>(v - first, entries - 1));
      // The 0xFF top byte keeps even a black entry non-zero, so colour[i] == 0 holds for grey
      // pixels only.
      colour[i] = 0xFF000000u | uint32_t{PaletteByte(s->palette.red, e)} << 16 |
                  uint32_t{PaletteByte(s->palette.green, e)} << 8 | PaletteByte(s->palette.blue, e);
    }
  }
  g.frameDecoded = true;
  if (g.workingSigned == static_cast<int32_t>('UNKN'))
    g.workingSigned = g.rangeKnown && px.smallestValue < 0 ? 1 : 0;
  auto eachGrey = [&](auto&& fn) {
    for (size_t i = 0; i < n; ++i)
      if (colour[i] == 0) fn(grey[i]);
  };
  // The range is measured without the padding value, which is then replaced by the end that
  // displays black: the lowest value, or the highest for MONOCHROME1. If the grey pixels are all
  // padding, lo stays above hi and both values and range are left alone.
  if (px.paddingState == 1) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    eachGrey([&](int32_t v) {
      if (v == px.paddingValue) return;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    });
    if (lo <= hi) {
      px.smallestValue = lo;
      px.largestValue = hi;
      g.rangeKnown = true;
      const int32_t replacement = px.photometric == kMonochrome1 ? hi : lo;
      eachGrey([&](int32_t& v) {
        if (v == px.paddingValue) v = replacement;
      });
    }
    px.paddingState = 2;
  }
  if (px.rescaleKind == 2) return media::codecUnimpErr;
  if (px.rescaleKind != 0 && px.rescaleKind != 1) return media::codecBadDataErr;
  if (px.rescaleKind == 1 && !(px.rescaleSlope == 1.0f && px.rescaleIntercept == 0.0f)) {
    const double slope = px.rescaleSlope, intercept = px.rescaleIntercept;
    auto f = [&](int64_t v) -> int64_t {
      // A slope of 1 adds the intercept rounded half up, so -1024.5 becomes -1024. Other slopes
      // truncate towards zero: slope 0.5 and intercept 0 turn -3 into -1.
      if (slope == 1.0) return v + static_cast<int64_t>(std::floor(intercept + 0.5));
      return static_cast<int64_t>(std::trunc(intercept + slope * static_cast<double>(v)));
    };
    auto limit = [](int64_t v) {
      // Half the int32 range on either side lets highest - lowest below fit in 32 bits even at
      // both extremes.
      return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
    };
    int64_t minimum = INT64_MAX;
    eachGrey([&](int32_t& v) {
      v = limit(f(v));
      minimum = std::min<int64_t>(minimum, v);
    });
    const int64_t a = f(g.lowest), b = f(g.highest);
    // A negative slope swaps the ends of the range, so they are sorted again.
    g.lowest = limit(std::min(a, b));
    g.highest = limit(std::max(a, b));
    minimum = std::min<int64_t>(minimum, g.lowest);
    g.workingSigned = minimum < 0 ? 1 : 0;
  }
  g.signedAfterModality = g.workingSigned;
  if (g.workingSigned == 1) {
    // Moves the lowest possible value to 0. With a range of -1024..3071, -1024 becomes 0, highest
    // becomes 4095 and shift keeps -1024 for the way back to file values.
    const int32_t sub = g.lowest;
    eachGrey([&](int32_t& v) { v -= sub; });
    if (g.rangeKnown) {
      px.smallestValue -= sub;
      px.largestValue -= sub;
    }
    g.highest -= sub;
    g.lowest = 0;
    g.shift = sub;
    g.workingSigned = 0;
  }
  g.signedDelivered = g.workingSigned;
  g.notComplemented = 1;
  g.invertBase = g.highest + 2 * g.shift;
  if (s->options & kOptionStatistics) {
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    eachGrey([&](int32_t v) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    });
    // A frame of colour pixels only has no grey statistics, which is not an error.
    if (lo <= hi) {
      g.min16 = static_cast<uint16_t>(std::clamp(lo, 0, 65535));
      g.max16 = static_cast<uint16_t>(std::clamp(hi, 0, 65535));
      g.statisticsComputed = true;
    }
  }
  // Runs after the statistics; a larger value would spill out of the lower 16 bits that hold grey.
  eachGrey([&](int32_t& v) { v = std::clamp(v, 0, 65535); });

  // The words themselves: grey values in the lower 16 bits (top byte 0), colour 0xFFRRGGBB,
  // little-endian.
  auto writeWords = [&](uint8_t* base, int64_t stride) {
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* out = base + y * stride;
      for (uint32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const uint32_t word = colour[i] != 0 ? colour[i] : static_cast<uint32_t>(grey[i]);
        out[4 * x] = static_cast<uint8_t>(word);
        out[4 * x + 1] = static_cast<uint8_t>(word >> 8);
        out[4 * x + 2] = static_cast<uint8_t>(word >> 16);
        out[4 * x + 3] = static_cast<uint8_t>(word >> 24);
      }
    }
  };
  if ((s->options & kOptionApplyWindow) == 0) {
    writeWords(dst, rowBytes);
    return media::noErr;
  }
  // An error here counts only when the file gives no window of its own, since otherwise width and
  // centre are replaced anyway.
  media::OSErr err = BuildWindowState(s, kMixedPixelFormat);
  if (px.windowValid) {
    s->window.width = px.windowWidth;
    s->window.centre = static_cast<float>(FileToDelivered(g, px.windowCenter));
  } else if (err != media::noErr) {
    return err;
  }
  int32_t low = 0, high = 0;
  if ((err = WindowToValueRange(g, static_cast<int32_t>(s->window.centre),
                                static_cast<int32_t>(s->window.width), &low, &high)) !=
      media::noErr)
    return err;
  std::vector<uint8_t> words;
  try {
    words.resize(n * 4);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  writeWords(words.data(), int64_t{w} * 4);
  return BlitMixedTo32(low, high, static_cast<int32_t>(w), static_cast<int32_t>(h), words.data(),
                       int64_t{w} * 4, dst, rowBytes);
}

}  // namespace dicom::decompressor
