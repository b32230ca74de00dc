#pragma once
// Pixel maps: a block of pixels with its bounds, row stride, pixel format and colour table.
//
// Formats and byte order in memory:
//   1, 2, 4, 8        indexed through the colour table; sub-byte pixels packed with pixel 0
//                     in the top bits of its byte
//   33, 34, 36, 40    the same depths (format - 32) indexed through the standard grey tables,
//                     index 0 white: decoded 8-bit grey holds 255 minus the grey level
//   16                direct 5-5-5, one 16-bit big-endian word per pixel: x RRRRR GGGGG BBBBB
//   32 (and 24)       four bytes A, R, G, B; the alpha byte is ignored when drawing, and every
//                     conversion into 32 bits writes 0xFF there
//   'b16g'            16-bit grey, most significant byte first, 65535 white
//   'b48r'            16-bit R, G, B, each most significant byte first
//   'b64a'            16-bit A, R, G, B, each most significant byte first
//
// Every path between 16-bit and 8-bit components ('b16g' to 8-bit grey, indexed or 32-bit;
// 'b48r'/'b64a' to 32-bit) uses one rule: an 8-bit level is round(v / 257), halves upward,
// i.e. (v * 255 + 32767) / 65535; an 8-bit level c widens to c * 257. A colour becomes grey
// by its luminance (19595 R + 38470 G + 7471 B + 32768) >> 16 on 16-bit components, which
// leaves grey colours unchanged.
//
// Pixel maps for dense screens. A pixel map may hold more pixels than its bounds have units: a
// backing scale of s puts s pixels along each side of every unit (a window on a screen of
// device pixel ratio 2 draws into a world of its size in the screen's logical units, whose
// pixels are the screen's own). The bounds, and every coordinate that drawing, clipping, copying
// and the single-pixel calls take, stay in units; a coordinate x, counted from the bounds' left
// (top) edge, falls on the edge floor(x * s + 1/2) between the pixels of the map's block (its
// rows of pixels, counted from 0), so rectangles that meet in units meet in pixels and nothing
// drifts. A copy computes its destination in pixels: a source is resampled straight to the
// block's resolution. A map without a scale (1) is as it always was: its block is its bounds.

#include <cstdint>
#include <memory>

#include "media/ColorTable.h"
#include "media/Fixed.h"
#include "media/Geometry.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"

namespace media {

using OSType = FourCC;
using QDErr = OSErr;

enum : OSType {
  k1MonochromePixelFormat = 0x00000001,
  k2IndexedPixelFormat = 0x00000002,
  k4IndexedPixelFormat = 0x00000004,
  k8IndexedPixelFormat = 0x00000008,
  k16BE555PixelFormat = 0x00000010,
  k24RGBPixelFormat = 0x00000018,  // stored as 32
  k32ARGBPixelFormat = 0x00000020,
  k1IndexedGrayPixelFormat = 0x00000021,
  k2IndexedGrayPixelFormat = 0x00000022,
  k4IndexedGrayPixelFormat = 0x00000024,
  k8IndexedGrayPixelFormat = 0x00000028,
  k16GrayPixelFormat = 'b16g',
  k48RGBPixelFormat = 'b48r',
  k64ARGBPixelFormat = 'b64a',
};

// Pixel state bits (GetPixelsState / SetPixelsState).
using GWorldFlags = int32_t;
enum : GWorldFlags {
  pixelsPurgeable = 1 << 6,
  pixelsLocked = 1 << 7,
};

struct PixMap {
  Ptr baseAddr = nullptr;
  // The classic 16-bit field: the low 14 bits of the stride, top bit set for a pixel map.
  // The real stride is rowBytesFull (GetPixRowBytes).
  int16_t rowBytes = 0;
  Rect bounds;
  int16_t pmVersion = 0;
  int16_t packType = 0;
  int32_t packSize = 0;
  Fixed hRes = 72 << 16;
  Fixed vRes = 72 << 16;
  int16_t pixelType = 0;  // 0 indexed, 16 direct
  int16_t pixelSize = 0;  // bits per pixel
  int16_t cmpCount = 0;
  int16_t cmpSize = 0;
  OSType pixelFormat = 0;
  CTabHandle pmTable = nullptr;  // owned by the pixel map
  int64_t rowBytesFull = 0;
  GWorldFlags pixelsState = 0;
  double backingScale = 1.0;  // pixels per unit along each side (see above)

  PixMap() = default;
  ~PixMap();
  PixMap(const PixMap&) = delete;
  PixMap& operator=(const PixMap&) = delete;

 private:
  friend struct PixMapAccess;
  void* storage_ = nullptr;  // the pixels when this pixel map owns them
};

using PixMapHandle = PixMap*;

// The largest pixel block of one pixel map: a world of 32767 x 32767 32-bit pixels is refused.
constexpr int64_t kMaxPixelBytes = int64_t{1} << 31;

// Bits per pixel of a format; 0 for a format this layer does not know.
int16_t QTGetPixelSize(OSType pixelFormat);
// The canonical format for a format or depth code (24 gives 32, 0 gives 0).
OSType CanonicalPixelFormat(OSType pixelFormatOrDepth);
bool IsIndexedPixelFormat(OSType pixelFormat);
bool IsGreyIndexedPixelFormat(OSType pixelFormat);
// Bytes per row for a width, padded to a multiple of 4; -1 when too large.
int64_t PixelRowBytes(OSType pixelFormat, int32_t width);

// The largest backing scale a pixel map takes.
constexpr double kMaxBackingScale = 8.0;
// Where a length of `units` ends in pixels at a backing scale: floor(units * scale + 1/2).
int32_t ScaleToPixels(double backingScale, int32_t units);
// The pixels a map needs for its bounds at a scale; false when the scale is not a number in
// (0, kMaxBackingScale], or, for a scale other than 1, when a side would pass 32767 pixels.
bool PixelBlockSize(const Rect& bounds, double backingScale, int32_t* width, int32_t* height);

// Makes a pixel map that owns zero-filled pixels, backingScale pixels per unit (see above).
// Indexed formats get a copy of table, or the standard table of their depth when table is null.
// Errors: paramErr for a null out pointer, bounds with a zero or negative side or a scale that
// PixelBlockSize refuses, cDepthErr for an unknown format, memFullErr when the pixels would
// exceed kMaxPixelBytes or cannot be allocated.
[[nodiscard]] OSErr NewPixMapForFormat(PixMapHandle* out, OSType pixelFormat, const Rect* bounds,
                                       CTabHandle table, double backingScale = 1.0);
// Makes a pixel map over pixels the caller owns and keeps alive (rowBytes >= the bytes of a row
// of the pixel block).
[[nodiscard]] OSErr NewPixMapFromPtr(PixMapHandle* out, OSType pixelFormat, const Rect* bounds,
                                     CTabHandle table, Ptr baseAddr, int64_t rowBytes,
                                     double backingScale = 1.0);
void DisposePixMap(PixMapHandle pm);

bool LockPixels(PixMapHandle pm);
void UnlockPixels(PixMapHandle pm);
GWorldFlags GetPixelsState(PixMapHandle pm);
void SetPixelsState(PixMapHandle pm, GWorldFlags state);
void AllowPurgePixels(PixMapHandle pm);
void NoPurgePixels(PixMapHandle pm);
Ptr GetPixBaseAddr(PixMapHandle pm);
int32_t GetPixRowBytes(PixMapHandle pm);
int64_t QTGetPixMapHandleRowBytes(PixMapHandle pm);
int16_t GetPixDepth(PixMapHandle pm);
Rect* GetPixBounds(PixMapHandle pm, Rect* bounds);
OSType GetPixMapPixelFormat(PixMapHandle pm);
// 1 for a null map.
double GetPixMapBackingScale(const PixMap* pm);
// The rectangle r of pm's coordinates (its whole bounds when null) in its pixel block, whose
// top-left pixel is (0, 0); for a map without a scale, r moved by the bounds' top-left corner.
// Sides beyond 16 bits are clamped.
Rect GetPixelBlockRect(const PixMap* pm, const Rect* r = nullptr);

// True when the pixel map has pixels, non-empty bounds, a known format whose pixel size it
// reports, a backing scale PixelBlockSize takes, and rows long enough for its block: what every
// pixel operation checks first.
bool IsValidPixMap(const PixMap* pm);

// Single pixels, at (h, v) in the pixel map's bounds coordinates. The value is the raw pixel
// (an index, or the bits of a direct pixel as one number: 32-bit 0xAARRGGBB, 'b64a'
// 0xAAAARRRRGGGGBBBB). Outside the bounds: false / nothing. With a backing scale a unit holds
// several pixels: the getters read its top-left one, the setters set all of them.
bool GetPixelValue(const PixMap* pm, int32_t h, int32_t v, uint64_t* value);
bool SetPixelValue(PixMap* pm, int32_t h, int32_t v, uint64_t value);
bool GetPixelRGB(const PixMap* pm, int32_t h, int32_t v, RGBColor* rgb);
bool SetPixelRGB(PixMap* pm, int32_t h, int32_t v, const RGBColor& rgb);
// The colour of a raw value, and the value that best shows a colour, in pm's format.
RGBColor PixelValueToRGB(const PixMap* pm, uint64_t value);
uint64_t RGBToPixelValue(const PixMap* pm, const RGBColor& rgb);

// The conversion rules above, for callers that convert pixels themselves.
inline uint8_t Component16To8(uint32_t v) {
  return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}
inline uint16_t Component8To16(uint32_t c) { return static_cast<uint16_t>(c * 257u); }
inline uint16_t Luminance16(const RGBColor& c) {
  return static_cast<uint16_t>((19595u * c.red + 38470u * c.green + 7471u * c.blue + 32768u) >> 16);
}

}  // namespace media
