/*
 * Builds, checks and frees pixel maps and reads or writes their single pixels. Both constructors'
 * paths turn the format into its canonical code, size the pixel block from bounds and backing
 * scale, then let FillPixMap derive the remaining fields; the destructor undoes this. The pixel
 * calls pass a unit through Inside, PixelsOfUnit and PixelRow before touching memory, and colours
 * go through PixelValueToRGB and RGBToPixelValue on the way. A table of serials, shared by all
 * threads under one lock, is the only global state.
 */
#include "media/PixMap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "media/ByteOrder.h"
#include "media/PixMapSerial.h"

namespace media {

namespace {

// The serials given so far, by pixel map; a pixel map leaves the table as it dies, so that its
// address, used again, gets a new serial. Never destroyed: pixel maps die during exit too.
struct Serials {
  // Guards given and next; hold it for any access to either.
  std::mutex lock;
  std::unordered_map<const PixMap*, uint64_t> given;
  // Starts at 1 because PixMapSerial answers 0 for a null map. It only grows, so an erased serial
  // does not come back.
  uint64_t next = 1;
};
// The number of entries in the table, kept outside the lock so that ~PixMap can skip the lock
// while no map has a serial.
std::atomic<size_t> gSerialsGiven{0};

Serials& TheSerials() {
  static auto* serials = new Serials;
  return *serials;
}

}  // namespace

// The first call for a map enters it with the next number; later calls find that entry and answer
// the same number. try_emplace leaves an existing entry alone, so next moves on only when added is
// true.
uint64_t PixMapSerial(const PixMap* pm) {
  if (pm == nullptr) return 0;
  Serials& s = TheSerials();
  const std::lock_guard<std::mutex> hold(s.lock);
  auto [at, added] = s.given.try_emplace(pm, s.next);
  if (added) {
    ++s.next;
    gSerialsGiven.fetch_add(1, std::memory_order_relaxed);
  }
  return at->second;
}

// The one way in this file to set the private storage_, which decides whether the destructor frees
// pixels.
struct PixMapAccess {
  static void SetStorage(PixMap* pm, void* p) { pm->storage_ = p; }
};

PixMap::~PixMap() {
  // Relaxed order is enough: a map's own serial was counted before its destruction may begin, so
  // reading 0 means this map has no entry to erase.
  if (gSerialsGiven.load(std::memory_order_relaxed) != 0) {
    Serials& s = TheSerials();
    const std::lock_guard<std::mutex> hold(s.lock);
    // Erased while this object still occupies its address. Done after the memory was released, it
    // could remove the entry of a new map placed there.
    if (s.given.erase(this) != 0) gSerialsGiven.fetch_sub(1, std::memory_order_relaxed);
  }
  // storage_ is null for a map over the caller's pixels, and free ignores null, so those pixels
  // stay with the caller.
  std::free(storage_);
  DisposeCTab(pmTable);
}

// Maps store only what this returns, so 24 never reaches pixelFormat through the constructors, and
// the pixel code needs no case for it. 0 means unknown and becomes cDepthErr there.
OSType CanonicalPixelFormat(OSType f) {
  switch (f) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
    case 33:
    case 34:
    case 36:
    case 40:
    case k16GrayPixelFormat:
    case k48RGBPixelFormat:
    case k64ARGBPixelFormat:
      return f;
    case 24:
      return k32ARGBPixelFormat;
    default:
      return 0;
  }
}

// The 0 for unknown formats is relied on: PixelRowBytes turns it into -1 and IsValidPixMap refuses
// it.
int16_t QTGetPixelSize(OSType f) {
  switch (f) {
    case 1:
    case 33:
      return 1;
    case 2:
    case 34:
      return 2;
    case 4:
    case 36:
      return 4;
    case 8:
    case 40:
      return 8;
    case 16:
    case k16GrayPixelFormat:
      return 16;
    case 24:
    case 32:
      return 32;
    case k48RGBPixelFormat:
      return 48;
    case k64ARGBPixelFormat:
      return 64;
    default:
      return 0;
  }
}

bool IsIndexedPixelFormat(OSType f) {
  return f == 1 || f == 2 || f == 4 || f == 8 || IsGreyIndexedPixelFormat(f);
}

bool IsGreyIndexedPixelFormat(OSType f) { return f == 33 || f == 34 || f == 36 || f == 40; }

// Rounds the bits up to whole 32-bit words: 33 pixels of 1 bit give (33 + 31) / 32 = 2 words, 8
// bytes. The 64-bit product cannot overflow. An unknown format or a negative width gives -1.
int64_t PixelRowBytes(OSType f, int32_t width) {
  int64_t bits = QTGetPixelSize(f);
  if (bits == 0 || width < 0) return -1;
  return ((bits * width + 31) / 32) * 4;
}

namespace {

// Fills in the fields that follow from the format. rowBytesFull must be set before the call, since
// rowBytes is derived from it. On an error the map is left half filled, and the caller's
// unique_ptr destroys it.
OSErr FillPixMap(PixMap* pm, OSType f, const Rect& bounds, CTabHandle table) {
  pm->bounds = bounds;
  pm->pixelFormat = f;
  pm->pixelSize = QTGetPixelSize(f);
  if (IsIndexedPixelFormat(f)) {
    pm->pixelType = 0;
    pm->cmpCount = 1;
    pm->cmpSize = pm->pixelSize;
    if (table) {
      // The map disposes of its table when it dies, so it takes a copy and the caller keeps the
      // one passed in.
      pm->pmTable = CopyColorTable(table);
    } else {
      // Grey formats use their own code (33, 34, 36 or 40) as the table id, the others their
      // depth, so 8 and 40 get different tables at the same depth.
      int16_t id = IsGreyIndexedPixelFormat(f) ? static_cast<int16_t>(f)
                                               : static_cast<int16_t>(pm->pixelSize);
      pm->pmTable = GetCTable(id);
    }
    if (!pm->pmTable) return memFullErr;
  } else {
    pm->pixelType = 16;
    switch (f) {
      case 16:
        pm->cmpCount = 3;
        pm->cmpSize = 5;
        break;
      case 32:
        // Three components although a pixel has four bytes: the alpha byte is not counted here,
        // unlike in 'b64a'.
        pm->cmpCount = 3;
        pm->cmpSize = 8;
        break;
      case k16GrayPixelFormat:
        pm->cmpCount = 1;
        pm->cmpSize = 16;
        break;
      case k48RGBPixelFormat:
        pm->cmpCount = 3;
        pm->cmpSize = 16;
        break;
      default:
        pm->cmpCount = 4;
        pm->cmpSize = 16;
        break;
    }
  }
  // Keeps only 14 bits: a stride of 20000 (0x4E20) becomes 0x8E20, which no longer tells the real
  // stride. Address pixels with rowBytesFull.
  pm->rowBytes = static_cast<int16_t>(0x8000 | (pm->rowBytesFull & 0x3FFF));
  return noErr;
}

}  // namespace

// At a scale of 1.5, units 1, 2 and 3 end at pixels 2, 3 and 5. The clamp comes before the cast
// because converting a double outside the int32_t range is undefined.
int32_t ScaleToPixels(double backingScale, int32_t units) {
  const double edge = std::floor(units * backingScale + 0.5);
  return static_cast<int32_t>(std::clamp(edge, double{INT32_MIN}, double{INT32_MAX}));
}

bool PixelBlockSize(const Rect& bounds, double backingScale, int32_t* width, int32_t* height) {
  // Written to refuse NaN too.
  if (!(backingScale > 0 && backingScale <= kMaxBackingScale)) return false;
  // Scale 1 skips the limits below, empty bounds included, so callers test EmptyRect themselves.
  // Either out pointer may be null.
  if (backingScale == 1.0) {
    if (width) *width = RectWidth(bounds);
    if (height) *height = RectHeight(bounds);
    return true;
  }
  const int32_t w = ScaleToPixels(backingScale, RectWidth(bounds));
  const int32_t h = ScaleToPixels(backingScale, RectHeight(bounds));
  // A small scale can round a side away: 1 unit at 0.25 gives floor(0.75) = 0 pixels, which is
  // refused. The upper limit keeps block coordinates within the 16 bits of a Rect.
  if (w <= 0 || h <= 0 || w > 32767 || h > 32767) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

OSErr NewPixMapForFormat(PixMapHandle* out, OSType pixelFormat, const Rect* bounds,
                         CTabHandle table, double backingScale) {
  if (!out) return paramErr;
  *out = nullptr;
  if (!bounds || EmptyRect(bounds)) return paramErr;
  int32_t width = 0, height = 0;
  if (!PixelBlockSize(*bounds, backingScale, &width, &height)) return paramErr;
  OSType f = CanonicalPixelFormat(pixelFormat);
  if (f == 0) return cDepthErr;
  // For bounds of 100 by 50 units at scale 2 in 32-bit pixels, width is 200, stride 800 and total
  // 80000 bytes.
  int64_t stride = PixelRowBytes(f, width);
  int64_t total = stride * height;
  if (stride <= 0 || total > kMaxPixelBytes) return memFullErr;
  auto pm = std::make_unique<PixMap>();
  void* pixels = std::calloc(static_cast<size_t>(total), 1);
  if (!pixels) return memFullErr;
  // Handed over before FillPixMap can fail, so that the early return below frees the pixels
  // through the destructor.
  PixMapAccess::SetStorage(pm.get(), pixels);
  pm->baseAddr = static_cast<Ptr>(pixels);
  pm->rowBytesFull = stride;
  pm->backingScale = backingScale;
  OSErr err = FillPixMap(pm.get(), f, *bounds, table);
  if (err) return err;
  *out = pm.release();
  return noErr;
}

OSErr NewPixMapFromPtr(PixMapHandle* out, OSType pixelFormat, const Rect* bounds, CTabHandle table,
                       Ptr baseAddr, int64_t rowBytes, double backingScale) {
  if (!out) return paramErr;
  *out = nullptr;
  if (!bounds || EmptyRect(bounds) || !baseAddr) return paramErr;
  int32_t width = 0;
  if (!PixelBlockSize(*bounds, backingScale, &width, nullptr)) return paramErr;
  OSType f = CanonicalPixelFormat(pixelFormat);
  if (f == 0) return cDepthErr;
  // The bytes a row really uses, without the padding of PixelRowBytes: 33 pixels of 1 bit need 5,
  // not 8. A negative stride fails the test too.
  int64_t need = (int64_t{QTGetPixelSize(f)} * width + 7) / 8;
  if (rowBytes < need) return paramErr;
  auto pm = std::make_unique<PixMap>();
  // storage_ stays null, which marks the pixels as the caller's. Only the stride is checked, so
  // the buffer must hold as many rows as the scaled height asks for.
  pm->baseAddr = baseAddr;
  pm->rowBytesFull = rowBytes;
  pm->backingScale = backingScale;
  OSErr err = FillPixMap(pm.get(), f, *bounds, table);
  if (err) return err;
  *out = pm.release();
  return noErr;
}

void DisposePixMap(PixMapHandle pm) { delete pm; }

bool LockPixels(PixMapHandle pm) {
  if (!pm || !pm->baseAddr) return false;
  // A single bit, not a count: one UnlockPixels undoes any number of locks.
  pm->pixelsState |= pixelsLocked;
  return true;
}

void UnlockPixels(PixMapHandle pm) {
  if (pm) pm->pixelsState &= ~pixelsLocked;
}

GWorldFlags GetPixelsState(PixMapHandle pm) { return pm ? pm->pixelsState : 0; }

void SetPixelsState(PixMapHandle pm, GWorldFlags state) {
  // Bits other than these two are dropped. Setting pixelsPurgeable here releases nothing; baseAddr
  // stays as it is.
  if (pm) pm->pixelsState = state & (pixelsLocked | pixelsPurgeable);
}

void AllowPurgePixels(PixMapHandle pm) {
  if (pm) pm->pixelsState |= pixelsPurgeable;
}

void NoPurgePixels(PixMapHandle pm) {
  if (pm) pm->pixelsState &= ~pixelsPurgeable;
}

Ptr GetPixBaseAddr(PixMapHandle pm) { return pm ? pm->baseAddr : nullptr; }

int32_t GetPixRowBytes(PixMapHandle pm) {
  if (!pm) return 0;
  // Limited to INT32_MAX instead of wrapping; QTGetPixMapHandleRowBytes gives the full stride.
  return pm->rowBytesFull > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pm->rowBytesFull);
}

int64_t QTGetPixMapHandleRowBytes(PixMapHandle pm) { return pm ? pm->rowBytesFull : 0; }

int16_t GetPixDepth(PixMapHandle pm) { return pm ? pm->pixelSize : 0; }

Rect* GetPixBounds(PixMapHandle pm, Rect* bounds) {
  if (bounds) *bounds = pm ? pm->bounds : Rect{};
  return bounds;
}

OSType GetPixMapPixelFormat(PixMapHandle pm) { return pm ? pm->pixelFormat : 0; }

double GetPixMapBackingScale(const PixMap* pm) { return pm ? pm->backingScale : 1.0; }

Rect GetPixelBlockRect(const PixMap* pm, const Rect* r) {
  if (!pm) return Rect{};
  const Rect& b = pm->bounds;
  const Rect& in = r ? *r : b;
  const double s = pm->backingScale;
  // Differences are taken in 32 bits, as two 16-bit coordinates can lie up to 65535 apart. With a
  // left bound of 10 and scale 2, a left edge of 15 becomes pixel 10. The result is not clipped to
  // the block, so a rectangle starting before the bounds gives negative edges.
  return MakeRect(Clamp16(ScaleToPixels(s, int32_t{in.top} - b.top)),
                  Clamp16(ScaleToPixels(s, int32_t{in.left} - b.left)),
                  Clamp16(ScaleToPixels(s, int32_t{in.bottom} - b.top)),
                  Clamp16(ScaleToPixels(s, int32_t{in.right} - b.left)));
}

bool IsValidPixMap(const PixMap* pm) {
  if (!pm || !pm->baseAddr || EmptyRect(&pm->bounds)) return false;
  // Refuses 24, whose canonical code is 32, and unknown codes. A format of 0 passes this line and
  // is stopped by the pixel size test below.
  if (CanonicalPixelFormat(pm->pixelFormat) != pm->pixelFormat) return false;
  if (pm->pixelSize == 0 || pm->pixelSize != QTGetPixelSize(pm->pixelFormat)) return false;
  int32_t width = 0;
  if (!PixelBlockSize(pm->bounds, pm->backingScale, &width, nullptr)) return false;
  return pm->rowBytesFull >= (int64_t{pm->pixelSize} * width + 7) / 8;
}

namespace {

// Row v and column h of the pixel block.
uint8_t* PixelRow(const PixMap* pm, int32_t v) {
  return reinterpret_cast<uint8_t*>(pm->baseAddr) + int64_t{v} * pm->rowBytesFull;
}

// The gate for the single-pixel calls: PixelsOfUnit and PixelRow do no checks of their own. Right
// and bottom edges are outside.
bool Inside(const PixMap* pm, int32_t h, int32_t v) {
  return IsValidPixMap(pm) && h >= pm->bounds.left && h < pm->bounds.right && v >= pm->bounds.top &&
         v < pm->bounds.bottom;
}

// The pixels of unit (h, v), inside the map: columns [x0, x1) and rows [y0, y1) of the block,
// at least one of each.
struct UnitPixels {
  int32_t x0, x1, y0, y1;
};
UnitPixels PixelsOfUnit(const PixMap* pm, int32_t h, int32_t v) {
  const double s = pm->backingScale;
  const int32_t dh = h - pm->bounds.left, dv = v - pm->bounds.top;
  if (s == 1.0) return UnitPixels{dh, dh + 1, dv, dv + 1};
  int32_t w = 0, rows = 0;
  (void)PixelBlockSize(pm->bounds, s, &w, &rows);  // valid: the map was checked
  UnitPixels u{ScaleToPixels(s, dh), ScaleToPixels(s, dh + 1), ScaleToPixels(s, dv),
               ScaleToPixels(s, dv + 1)};
  // Below a scale of 1 a unit may own no pixel. Bounds 2 units wide at 0.5 have a block 1 pixel
  // wide; unit 1 starts at pixel 1, is pulled back to 0 and so shares that pixel with unit 0. This
  // must precede the clamps below, which need x0 + 1 <= w and y0 + 1 <= rows.
  u.x0 = std::min(u.x0, w - 1);
  u.y0 = std::min(u.y0, rows - 1);
  u.x1 = std::clamp(u.x1, u.x0 + 1, w);
  u.y1 = std::clamp(u.y1, u.y0 + 1, rows);
  return u;
}

// Both round to the nearest level and undo each other: level 1 widens to 2114, which narrows back
// to 1. The products fit in 32 bits.
uint16_t Widen5(uint32_t c) { return static_cast<uint16_t>((c * 65535u + 15u) / 31u); }
uint32_t Narrow5(uint32_t v) { return (v * 31u + 32767u) / 65535u; }

}  // namespace

bool GetPixelValue(const PixMap* pm, int32_t h, int32_t v, uint64_t* value) {
  if (!Inside(pm, h, v) || !value) return false;
  const UnitPixels at = PixelsOfUnit(pm, h, v);
  const uint8_t* row = PixelRow(pm, at.y0);
  const int64_t x = at.x0;
  switch (pm->pixelSize) {
    case 1:
    case 2:
    case 4: {
      // With 2-bit pixels, x = 5 starts at bit 10: byte 1, shift 8 - 2 - 2 = 4, so the value is in
      // bits 5 and 4 of that byte.
      int b = pm->pixelSize;
      int64_t bit = x * b;
      int shift = 8 - b - static_cast<int>(bit & 7);
      *value = (row[bit >> 3] >> shift) & ((1u << b) - 1);
      return true;
    }
    case 8:
      *value = row[x];
      return true;
    case 16:
      *value = GetBE16(row + 2 * x);
      return true;
    case 32: {
      const uint8_t* p = row + 4 * x;
      *value = (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | p[3];
      return true;
    }
    case 48: {
      const uint8_t* p = row + 6 * x;
      *value = (uint64_t{GetBE16(p)} << 32) | (uint64_t{GetBE16(p + 2)} << 16) | GetBE16(p + 4);
      return true;
    }
    case 64: {
      const uint8_t* p = row + 8 * x;
      *value = (uint64_t{GetBE16(p)} << 48) | (uint64_t{GetBE16(p + 2)} << 32) |
               (uint64_t{GetBE16(p + 4)} << 16) | GetBE16(p + 6);
      return true;
    }
    default:
      return false;
  }
}

namespace {

// The inverse of the reads in GetPixelValue; the two must keep the same layout. x counts pixels of
// the block, not units, and is not checked.
void SetBlockPixel(PixMap* pm, uint8_t* row, int64_t x, uint64_t value) {
  switch (pm->pixelSize) {
    case 1:
    case 2:
    case 4: {
      int b = pm->pixelSize;
      int64_t bit = x * b;
      int shift = 8 - b - static_cast<int>(bit & 7);
      uint8_t mask = static_cast<uint8_t>(((1u << b) - 1) << shift);
      uint8_t& byte = row[bit >> 3];
      // Neighbours in the byte are kept and excess bits of value dropped: with 4-bit pixels,
      // writing 0x1A at x = 1 changes only the low half, to 0xA.
      byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
      return;
    }
    case 8:
      row[x] = static_cast<uint8_t>(value);
      return;
    case 16:
      PutBE16(row + 2 * x, static_cast<uint16_t>(value));
      return;
    case 32: {
      uint8_t* p = row + 4 * x;
      p[0] = static_cast<uint8_t>(value >> 24);
      p[1] = static_cast<uint8_t>(value >> 16);
      p[2] = static_cast<uint8_t>(value >> 8);
      p[3] = static_cast<uint8_t>(value);
      return;
    }
    case 48: {
      uint8_t* p = row + 6 * x;
      PutBE16(p, static_cast<uint16_t>(value >> 32));
      PutBE16(p + 2, static_cast<uint16_t>(value >> 16));
      PutBE16(p + 4, static_cast<uint16_t>(value));
      return;
    }
    case 64: {
      uint8_t* p = row + 8 * x;
      PutBE16(p, static_cast<uint16_t>(value >> 48));
      PutBE16(p + 2, static_cast<uint16_t>(value >> 32));
      PutBE16(p + 4, static_cast<uint16_t>(value >> 16));
      PutBE16(p + 6, static_cast<uint16_t>(value));
      return;
    }
    default:
      return;
  }
}

}  // namespace

bool SetPixelValue(PixMap* pm, int32_t h, int32_t v, uint64_t value) {
  if (!Inside(pm, h, v) || pm->pixelSize > 64) return false;
  const UnitPixels at = PixelsOfUnit(pm, h, v);
  // At scale 2 this writes 4 pixels, so that GetPixelValue, which reads only the top-left one,
  // agrees with what is seen.
  for (int32_t y = at.y0; y < at.y1; ++y) {
    uint8_t* row = PixelRow(pm, y);
    for (int32_t x = at.x0; x < at.x1; ++x) SetBlockPixel(pm, row, x, value);
  }
  return true;
}

RGBColor PixelValueToRGB(const PixMap* pm, uint64_t value) {
  if (!pm) return RGBColor{};
  switch (pm->pixelFormat) {
    case 16:
      return RGBColor{Widen5((value >> 10) & 31), Widen5((value >> 5) & 31), Widen5(value & 31)};
    case 32:
      return RGBColor{Component8To16((value >> 16) & 0xFF), Component8To16((value >> 8) & 0xFF),
                      Component8To16(value & 0xFF)};
    case k16GrayPixelFormat: {
      auto g = static_cast<uint16_t>(value);
      return RGBColor{g, g, g};
    }
    case k48RGBPixelFormat:
    case k64ARGBPixelFormat:
      // Serves both formats: the casts keep the low 48 bits and drop the alpha of 'b64a'.
      return RGBColor{static_cast<uint16_t>(value >> 32), static_cast<uint16_t>(value >> 16),
                      static_cast<uint16_t>(value)};
    default:
      // Indices past the end of a short table give a default RGBColor instead of reading outside
      // it.
      if (pm->pmTable && value < pm->pmTable->ctTable.size())
        return pm->pmTable->ctTable[value].rgb;
      return RGBColor{};
  }
}

uint64_t RGBToPixelValue(const PixMap* pm, const RGBColor& c) {
  if (!pm) return 0;
  switch (pm->pixelFormat) {
    case 16:
      // Full red gives 31 << 10 = 0x7C00; the top bit stays 0.
      return (Narrow5(c.red) << 10) | (Narrow5(c.green) << 5) | Narrow5(c.blue);
    case 32:
      return 0xFF000000u | (uint32_t{Component16To8(c.red)} << 16) |
             (uint32_t{Component16To8(c.green)} << 8) | Component16To8(c.blue);
    case k16GrayPixelFormat:
      return Luminance16(c);
    case k48RGBPixelFormat:
      return (uint64_t{c.red} << 32) | (uint64_t{c.green} << 16) | c.blue;
    case k64ARGBPixelFormat:
      return (uint64_t{0xFFFF} << 48) | (uint64_t{c.red} << 32) | (uint64_t{c.green} << 16) |
             c.blue;
    default: {
      if (!pm->pmTable) return 0;
      // With a grey table the colour is reduced to its luminance first, so the search compares
      // grey with grey: pure red is looked up as 19595 in each component.
      if (IsGreyTable(pm->pmTable)) {
        uint16_t y = Luminance16(c);
        return static_cast<uint64_t>(NearestColorIndex(pm->pmTable, RGBColor{y, y, y}));
      }
      return static_cast<uint64_t>(NearestColorIndex(pm->pmTable, c));
    }
  }
}

bool GetPixelRGB(const PixMap* pm, int32_t h, int32_t v, RGBColor* rgb) {
  uint64_t value = 0;
  if (!rgb || !GetPixelValue(pm, h, v, &value)) return false;
  *rgb = PixelValueToRGB(pm, value);
  return true;
}

bool SetPixelRGB(PixMap* pm, int32_t h, int32_t v, const RGBColor& rgb) {
  // Tested before the conversion so that a point outside costs no search of the colour table.
  if (!Inside(pm, h, v)) return false;
  return SetPixelValue(pm, h, v, RGBToPixelValue(pm, rgb));
}

}  // namespace media
