/*
 * Arithmetic and state helpers for drawing. Rectangle fitting finds the scale first and rounds the
 * size from it; centring is a separate step that keeps the size. Grey mapping takes two calls that
 * must agree on their range: NewGreyRampTable builds a locked table, and a Remap form then indexes
 * it by pixel value minus first.
 */
#include "imaging/zut_DrawingHelpers.h"

#include <algorithm>
#include <cstring>

#include "imaging/zut_ComponentLists.h"
#include "media/ByteOrder.h"
#include "media/QuickDraw.h"

using namespace media;

// The scale is the smallest of 1.0 and the two side ratios, so both sides fit. A 400 x 200 source
// in a 100 x 100 frame has ratios 0.25 and 0.5, takes 0.25 and becomes 100 x 50.
void ScaleRectToFit(const Rect& frame, const Rect& source, Rect* out, bool center, Fixed* factor) {
  const int16_t fw = static_cast<int16_t>(frame.right - frame.left);
  const int16_t fh = static_cast<int16_t>(frame.bottom - frame.top);
  const int16_t sw = static_cast<int16_t>(source.right - source.left);
  const int16_t sh = static_cast<int16_t>(source.bottom - source.top);
  Fixed f = std::min({fixed1, FixRatio(fw, sw), FixRatio(fh, sh)});
  int32_t w = sw;
  int32_t h = sh;
  if (f != fixed1) {
    w = FixRound(FixMul(f, Long2Fix(sw)));
    h = FixRound(FixMul(f, Long2Fix(sh)));
  }
  if (out) {
    *out = MakeRect(frame.top, frame.left, frame.top + h, frame.left + w);
    if (center) CenterRectInRect(frame, out);
  }
  if (factor) *factor = f;
}

void CenterRectInRect(const Rect& frame, Rect* rect) {
  if (!rect) return;
  const int32_t rw = RectWidth(*rect);
  const int32_t rh = RectHeight(*rect);
  // Halving in fixed point keeps the half for FixRound: 49 spare pixels give 24.5 and an offset of
  // 25. A rectangle larger than the frame has a negative difference and overhangs it.
  const int32_t left = frame.left + FixRound(FixDiv(Long2Fix(RectWidth(frame) - rw), Long2Fix(2)));
  const int32_t top = frame.top + FixRound(FixDiv(Long2Fix(RectHeight(frame) - rh), Long2Fix(2)));
  *rect = MakeRect(top, left, top + rh, left + rw);
}

void FitSizeForResolution(int16_t sourceWidth, int16_t sourceHeight, Fixed hRes, Fixed vRes,
                          int16_t maxWidth, int16_t maxHeight, int16_t* outWidth,
                          int16_t* outHeight) {
  Rect s = MakeRect(0, 0, sourceHeight, sourceWidth);
  if (hRes != vRes) {
    // FixMul of a plain integer by a fixed ratio gives a plain integer. With hRes 144 and vRes 72
    // the ratio is 0.5, so a width of 1000 becomes 500 and the height stays.
    if (vRes < hRes)
      s.right = static_cast<int16_t>(FixMul(sourceWidth, FixDiv(vRes, hRes)));
    else
      s.bottom = static_cast<int16_t>(FixMul(sourceHeight, FixDiv(hRes, vRes)));
  }
  Rect out;
  ScaleRectToFit(MakeRect(0, 0, maxHeight, maxWidth), s, &out, false, nullptr);
  if (outWidth) *outWidth = static_cast<int16_t>(RectWidth(out));
  if (outHeight) *outHeight = static_cast<int16_t>(RectHeight(out));
}

void ClampRectTo16Bit(const Rect32& in, Rect* out) {
  if (!out) return;
  // The range is symmetric, so a clamped side can be negated and still fit 16 bits.
  auto clamp = [](int32_t v) { return static_cast<int16_t>(std::clamp(v, -32767, 32767)); };
  *out = Rect{clamp(in.top), clamp(in.left), clamp(in.bottom), clamp(in.right)};
}

OSErr NewGreyRampTable(Handle* table, int32_t first, int32_t last) {
  return NewGreyRampTable(table, first, last, first, last);
}

OSErr NewGreyRampTable(Handle* table, int32_t first, int32_t last, int32_t from, int32_t to) {
  if (!table) return paramErr;
  // The old table goes before the range is checked, so after paramErr *table is null and no longer
  // the former table.
  if (*table) {
    DisposeHandle(*table);
    *table = nullptr;
  }
  // A single-entry ramp would divide by zero; the callers pass a stored value range.
  if (last <= first || from < first || to > last || from > to) return paramErr;
  const int64_t span = int64_t{last} - first;
  const int64_t skipped = int64_t{from} - first;
  const int64_t n = int64_t{to} - from + 1;
  Handle h = nullptr;
  if (const OSErr err = NewHandleAnyHeap(n * 2, &h); err != noErr) return err;
  HLock(h);
  auto* entries = reinterpret_cast<uint16_t*>(*h);
  // This is 65535 * position / span rounded to nearest, by doubling first and halving last. For
  // 0..2 the middle entry is (131070 / 2 + 1) / 2 = 32768. The product outgrows 32 bits from
  // position 16385, hence int64_t.
  for (int64_t i = 0; i < n; ++i)
    entries[i] = static_cast<uint16_t>(((skipped + i) * 131070 / span + 1) / 2);
  *table = h;
  return noErr;
}

namespace {

template <bool kSwapped>
void Remap(void* pixels, int32_t width, int32_t rows, int64_t stride, Handle table, int32_t first,
           int32_t last) {
  if (!pixels || !table || !*table || width <= 0 || rows <= 0) return;
  const int64_t entries = GetHandleSize(table) / 2;
  const auto* lut = reinterpret_cast<const uint16_t*>(*table);
  auto* base = static_cast<uint8_t*>(pixels);
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* p = base + y * stride;
    for (int32_t x = 0; x < width; ++x, p += 2) {
      int32_t v;
      if constexpr (kSwapped)
        v = media::GetBE16(p);
      else
        v = static_cast<int16_t>(media::GetLE16(p));
      uint16_t out;
      if (v < first)
        out = 0;
      else if (v > last)
        out = 65535;
      else {
        const int64_t i = int64_t{v} - first;
        // A table shorter than first..last gives the top value past its end: with 3 entries and
        // first 100, value 105 has index 5 and becomes 65535.
        out = i < entries ? lut[i] : 65535;
      }
      if constexpr (kSwapped) {
        p[0] = static_cast<uint8_t>(out >> 8);
        p[1] = static_cast<uint8_t>(out);
      } else {
        p[0] = static_cast<uint8_t>(out);
        p[1] = static_cast<uint8_t>(out >> 8);
      }
    }
  }
}

}  // namespace

void RemapPixels16ThroughTable(void* pixels, int32_t width, int32_t rows, int64_t stride,
                               Handle table, int32_t first, int32_t last) {
  Remap<false>(pixels, width, rows, stride, table, first, last);
}

void RemapPixels16SwappedThroughTable(void* pixels, int32_t width, int32_t rows, int64_t stride,
                                      Handle table, int32_t first, int32_t last) {
  Remap<true>(pixels, width, rows, stride, table, first, last);
}

TextStateSaver::TextStateSaver() {
  GrafPtr port = GetQDPort();
  font_ = port->txFont;
  size_ = port->txSize;
  style_ = port->txFace;
  mode_ = port->txMode;
}

// The Text calls act on the current port, so a scope that changes ports must return to the one the
// constructor read before this runs.
TextStateSaver::~TextStateSaver() {
  TextFont(font_);
  TextSize(size_);
  TextFace(static_cast<Style>(style_));
  TextMode(mode_);
}

// Lambdas without captures convert to the plain function pointers of the tables. Each field starts
// null, so an operation added to a table needs its default here as well.
PictMemoryTables DefaultPictMemoryTables() {
  PictMemoryTables t;
  t.pointers.newPtr = [](Size s) { return NewPtr(s); };
  t.pointers.newPtrClear = [](Size s) { return NewPtrClear(s); };
  t.pointers.ptrSize = [](Ptr p) { return GetPtrSize(p); };
  t.pointers.disposePtr = [](Ptr p) { DisposePtr(p); };
  t.pointers.memError = [] { return MemError(); };
  t.handles.newHandle = [](Size s) { return NewHandle(s); };
  t.handles.newHandleClear = [](Size s) { return NewHandleClear(s); };
  t.handles.setHandleSize = [](Handle h, Size s) { SetHandleSize(h, s); };
  t.handles.handleSize = [](Handle h) { return GetHandleSize(h); };
  t.handles.lock = [](Handle h) { HLock(h); };
  t.handles.unlock = [](Handle h) { HUnlock(h); };
  t.handles.disposeHandle = [](Handle h) { DisposeHandle(h); };
  t.handles.memError = [] { return MemError(); };
  return t;
}
