#pragma once
// Copying pixels between any two pixel maps, with scaling, transfer modes, a mask region and
// colour matching.
//
// Rules (these are what callers rely on):
// - The source rectangle is in the source's bounds coordinates, the destination rectangle and
//   the mask region in the destination's. Between maps with a backing scale (PixMap.h) the
//   rectangles are placed on the maps' pixel blocks first and everything below counts in
//   pixels of the blocks: a source is resampled straight to the destination's resolution. Source
//   rectangle S maps onto destination rectangle D; destination pixel k (counted from D.left) takes
//   source column S.left + k * |S| / |D| (integer division) in the fast quality. Pixels whose
//   source lies outside the source's bounds, and pixels outside the destination's bounds, are left
//   alone: nothing is ever read or written outside either pixel map.
// - Averaging quality (any mode with ditherCopy, 64, set; ditherCopy alone is a source copy)
//   gives each destination pixel the area-weighted mean of the source pixels it covers,
//   rounded to nearest. At equal sizes both qualities are the same. Colours are not dithered:
//   the result is the nearest colour of the destination's table.
// - Colour matching: an indexed destination takes the entry nearest to each colour (for a
//   grey table: the entry nearest to the colour's luminance); between two indexed maps with
//   equal tables the index values are copied unchanged.
// - 16-bit to 8-bit components: round(v / 257), halves upward, on every path ('b16g' to 8-bit
//   grey and to 32-bit; 'b48r' and 'b64a' to 32-bit). See PixMap.h.
// - Colourising: a 1-bit source in srcCopy / notSrcCopy takes the fore colour for black and
//   the back colour for white (the current port's colours). In the "or", "xor" and "bic"
//   modes a source pixel counts as set when its luminance is below one half: srcOr paints the
//   fore colour there, srcBic the back colour, srcXor inverts the destination; the not...
//   variants use the unset pixels. Unset pixels leave the destination unchanged.
// - blend: dst = (src * w + dst * (65535 - w)) / 65535 per component, w = the port's op colour.
//   addPin, addOver, subPin, addMax, subOver, adMin and transparent follow their classic
//   definitions with the op colour as the pin limit and the back colour as transparent.
// - The alpha byte of 32-bit pixels is ignored; a conversion into 32 bits writes 0xFF there,
//   and a plain copy from 32 bits to 32 bits keeps the four bytes as they were.

#include "media/GWorld.h"
#include "media/PixMap.h"
#include "media/Region.h"

namespace media {

enum : int16_t {
  srcCopy = 0,
  srcOr = 1,
  srcXor = 2,
  srcBic = 3,
  notSrcCopy = 4,
  notSrcOr = 5,
  notSrcXor = 6,
  notSrcBic = 7,
  patCopy = 8,
  patOr = 9,
  patXor = 10,
  patBic = 11,
  notPatCopy = 12,
  notPatOr = 13,
  notPatXor = 14,
  notPatBic = 15,
  blend = 32,
  addPin = 33,
  addOver = 34,
  subPin = 35,
  transparent = 36,
  addMax = 37,
  adMax = 37,
  subOver = 38,
  adMin = 39,
  grayishTextOr = 49,
  hilite = 50,
  hilitetransfermode = 50,
  ditherCopy = 64,
};

enum class CopyQuality { kFast, kAveraging };

struct CopyColors {
  RGBColor fore{0, 0, 0};
  RGBColor back{0xFFFF, 0xFFFF, 0xFFFF};
  RGBColor op{0, 0, 0};
  RGBColor hilite{0, 0, 0xFFFF};
};

// The drawing layer's copy: colours from the current port; clipped to the mask region and,
// when dst is the current port's pixel map, to the port's clip and visible regions. Null
// rectangles default to the whole source and the whole destination. Answers paramErr for a
// missing or malformed pixel map (IsValidPixMap) or an unknown mode, noErr otherwise (also
// when nothing falls inside).
[[nodiscard]] OSErr CopyBits(const PixMap* src, PixMap* dst, const Rect* srcRect,
                             const Rect* dstRect, int16_t mode, RgnHandle maskRgn);
// The same with everything explicit: clip (destination coordinates) or null, quality and
// colours. CopyBits is this with the current port's state; the decompression path uses it.
[[nodiscard]] OSErr CopyPixels(const PixMap* src, PixMap* dst, const Rect* srcRect,
                               const Rect* dstRect, int16_t mode, const Region* clip,
                               CopyQuality quality, const CopyColors& colors);
// CopyBits from a 16-bit grey ('b16g') source with the pixel of every sample ready-made:
// sample s becomes the 32-bit pixel pixels[s] (65536 entries, bytes A, R, G, B in memory
// order). Only a srcCopy into a 32-bit map: any other copy, or one into a port that records a
// picture, draws nothing and answers paramErr.
// `rows`, when given, converts the rows of a copy at equal size instead (each row's samples,
// big-endian, into its pixels); it must give pixels[s] for every sample s. With rows, pixels
// may be null for a copy at equal size (any other answers paramErr).
struct SampleRowConverter {
  void (*convert)(const void* context, const uint8_t* samples, uint8_t* pixels, int32_t count);
  const void* context;
};
[[nodiscard]] OSErr CopyBitsThroughPixels(const PixMap* src, const uint32_t* pixels, PixMap* dst,
                                          const Rect* srcRect, const Rect* dstRect, int16_t mode,
                                          RgnHandle maskRgn,
                                          const SampleRowConverter* rows = nullptr);
// Paints a region (destination coordinates, clipped to the pixel map) with a pen mode, the
// fore colour as the pen's colour (see QuickDraw.h for the modes). On a map with a backing
// scale every unit of the region paints all its pixels.
[[nodiscard]] OSErr PaintPixels(PixMap* dst, const Region& area, int16_t penMode,
                                const CopyColors& colors);
// Mixes a coverage mask (0..255 per pixel, w x h, rows `stride` bytes apart) whose top-left
// pixel lands on (left, top) into dst, inside clip, in a text mode (see QuickDraw.h). On a map
// with a backing scale the mask's pixels are the map's own: (left, top) is a pixel of its block,
// while clip stays in its bounds coordinates.
[[nodiscard]] OSErr CompositeCoverage(PixMap* dst, const Region& clip, int32_t left, int32_t top,
                                      const uint8_t* coverage, int32_t w, int32_t h, int32_t stride,
                                      int16_t textMode, const CopyColors& colors);
namespace detail {
// CompositeCoverage through the loop that serves every pixel format, for checking that the
// quicker 32-bit path gives the same bytes.
[[nodiscard]] OSErr CompositeCoverageAnyFormat(PixMap* dst, const Region& clip, int32_t left,
                                               int32_t top, const uint8_t* coverage, int32_t w,
                                               int32_t h, int32_t stride, int16_t textMode,
                                               const CopyColors& colors);
}  // namespace detail
}  // namespace media
