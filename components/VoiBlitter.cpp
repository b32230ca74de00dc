/*
 * Maps stored grey samples to display pixels through a linear window or a supplied table. A blit
 * request arrives at VoiBlitterDispatch, passes through Requests to VoiBlitterBlit, which checks
 * formats and rectangles, locks both pixel maps, turns centre and width into bounds with
 * ComputeWindowBounds and runs the loop for that pair of formats. The 16-bit loops use the vector
 * ramp when it takes the window, otherwise a 65536-entry table kept per thread. The instance state
 * must hold mode 0 or 1, and for mode 1 a range as well, before a window can be computed.
 */
#include "components/VoiBlitter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "components/ByteLookup.h"
#include "components/ComponentFrame.h"
#include "components/VoiRamp.h"
#include "media/ComponentEntry.h"
#include "media/GWorld.h"

namespace dicom {
namespace {

// A window table larger than this is refused rather than allocated.
constexpr int64_t kMaxLutEntries = int64_t{1} << 26;

// Takes 64-bit input so that callers can do window arithmetic without overflow; the cast loses
// nothing as long as both bounds fit in 32 bits.
int32_t Clamp(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(std::min(std::max(v, lo), hi));
}

// Complemented ramp: entry 0 is 255 (black), entry n - 1 is 0, rounded half up in between. With n
// = 1024, i = 511 gives 127.375, so 127, stored as 128. The vector ramp repeats these float steps,
// so a change here has to be made there too or the two paths give different bytes.
uint8_t RampEntry(int64_t i, int64_t n) {
  // A single-entry window would divide by zero below; it is all black instead.
  if (n < 2) return 255;
  const float f = 255.0f * static_cast<float>(i) / static_cast<float>(n - 1);
  int32_t u = static_cast<int32_t>(f);
  if (f - static_cast<float>(u) >= 0.5f) ++u;
  if (u > 255) u = 255;
  return static_cast<uint8_t>(255 - u);
}

// Per 16-bit source value the display byte: the window clamps, the ramp or the supplied table
// maps. Built over the whole 16-bit domain so that no source value can index outside it.
media::OSErr BuildSourceTable(const LutSource& lut, uint8_t table[65536]) {
  if (lut.kind == 'UNKO') return media::codecUnimpErr;
  if (lut.kind != 'UNKP' && lut.kind != 'UNKQ') return media::codecConditionErr;
  if (lut.kind == 'UNKQ' && (lut.table == nullptr || lut.tableSize == 0)) return media::paramErr;
  // An inverted window collapses to the single value low. The bounds are widened to 64 bits
  // because high - low + 1 can exceed 32.
  const int64_t low = lut.low, high = std::max<int64_t>(lut.high, lut.low);
  const int64_t n = high - low + 1;
  auto entryFor = [&](int64_t v) -> uint8_t {
    const int64_t c = std::min(std::max(v, low), high);
    if (lut.kind == 'UNKP') return RampEntry(c - low, n);
    // The supplied table need not cover the window: an index before its start or past its end
    // takes its first or last entry. The check for an empty table above keeps this upper bound at
    // 0 or more.
    int64_t i = c - lut.tableLow;
    i = std::min<int64_t>(std::max<int64_t>(i, 0), static_cast<int64_t>(lut.tableSize) - 1);
    return lut.table[i];
  };
  // Below low and above high every value maps like the bound itself.
  const int32_t a = Clamp(low, 0, 65535), b = Clamp(high, 0, 65535);
  const uint8_t below = entryFor(low), above = entryFor(high);
  std::memset(table, below, static_cast<size_t>(a));
  for (int32_t v = a; v <= b; ++v) table[v] = entryFor(v);
  if (b < 65535) std::memset(table + b + 1, above, static_cast<size_t>(65535 - b));
  if (low > 65535) std::memset(table, below, 65536);
  if (high < 0) std::memset(table, above, 65536);
  return media::noErr;
}

// The source table of the last linear window on this thread: a viewer windows the same frame
// again and again with one window, so the table is kept rather than rebuilt per blit.
struct SourceTableCache {
  // True only while the table holds the ramp for exactly low and high below.
  bool valid = false;
  int32_t low = 0, high = 0;
  uint8_t table[65536];
};

// The pointer handed out belongs to this thread's cache and its contents last until the next call
// on the same thread, so use it before asking for another table.
media::OSErr SourceTableFor(const LutSource& lut, const uint8_t** table) {
  thread_local std::unique_ptr<SourceTableCache> cache;
  if (!cache) {
    // Allocated on a thread's first use, without throwing, so that a shortage of memory comes back
    // as an error code.
    cache.reset(new (std::nothrow) SourceTableCache);
    if (!cache) return media::memFullErr;
  }
  if (lut.kind == 'UNKP' && cache->valid && cache->low == lut.low && cache->high == lut.high) {
    *table = cache->table;
    return media::noErr;
  }
  // The build overwrites the cached bytes, so the old window must stop matching first; otherwise a
  // supplied table built here would later be served as that linear window.
  cache->valid = false;
  media::OSErr err = BuildSourceTable(lut, cache->table);
  if (err != media::noErr) return err;
  // Supplied tables are not remembered: the caller may change the bytes behind the same pointer,
  // and low and high alone would not show it.
  if (lut.kind == 'UNKP') {
    cache->valid = true;
    cache->low = lut.low;
    cache->high = lut.high;
  }
  *table = cache->table;
  return media::noErr;
}

// Zero width or height passes, and the loops then do nothing. Row bytes are not checked here; they
// are the caller's responsibility.
bool BlitArgsValid(int32_t width, int32_t height, const void* src, const void* dst) {
  return width >= 0 && height >= 0 && src != nullptr && dst != nullptr;
}

// A linear window is computed per sample when the processor allows: cheaper than building its
// table for one frame, and the same bytes.
bool UsesRamp(const LutSource& lut) {
  // VoiRampFits turns down windows with high <= low, and a low so far negative that sample - low
  // would overflow 32 bits; those go through the table.
  return lut.kind == 'UNKP' && VoiRampAvailable() && VoiRampFits(lut.low, lut.high);
}

}  // namespace

// Centre 100 and width 50 give 75..124. The width is read as unsigned, and the sums are made in 64
// bits so that extreme centres cannot wrap. Any mode but 0 and 1 is refused, including the initial
// 'UNKN'.
media::OSErr ComputeWindowBounds(const VoiBlitterState& state, int32_t centre, int32_t width,
                                 int32_t* low, int32_t* high) {
  const uint32_t w = static_cast<uint32_t>(width);
  int64_t lo = static_cast<int64_t>(centre) - static_cast<int64_t>(w >> 1);
  int64_t hi = lo + static_cast<int64_t>(w) - 1;
  if (state.mode == 1) {
    if (!state.rangeSet) return media::paramErr;
    lo = std::max<int64_t>(lo, state.rangeLow);
    hi = std::min<int64_t>(hi, state.rangeHigh);
  } else if (state.mode != 0) {
    return media::codecConditionErr;
  }
  // Widths 0 and 1, or a range that does not meet the window, would leave nothing to ramp over.
  // Centre 100 with width 1 becomes 100..101. The clamps below keep low under INT32_MAX, so high >
  // low holds for every successful result.
  if (hi <= lo) hi = lo + 1;
  *low = Clamp(lo, INT32_MIN, INT32_MAX - 1);
  *high = Clamp(hi, static_cast<int64_t>(*low) + 1, INT32_MAX);
  return media::noErr;
}

// The size is computed in 64 bits, since a full 32-bit window has 2^32 entries, and checked before
// allocating. lastIndex may be null.
media::OSErr BuildVoiLut(int32_t low, int32_t high, std::vector<uint8_t>* table,
                         int32_t* lastIndex) {
  if (table == nullptr || high < low) return media::paramErr;
  const int64_t n = static_cast<int64_t>(high) - low + 1;
  if (n > kMaxLutEntries) return media::memFullErr;
  try {
    table->assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    return media::memFullErr;
  }
  for (int64_t i = 0; i < n; ++i) (*table)[static_cast<size_t>(i)] = RampEntry(i, n);
  if (lastIndex != nullptr) *lastIndex = static_cast<int32_t>(n - 1);
  return media::noErr;
}

// Unlike RampEntry this table is plain, 0 for dark and 255 for bright, and it truncates instead of
// rounding: for 50..150, entry 100 is 127.5 and becomes 127.
void BuildWindowTable8(int32_t low, int32_t high, uint8_t table[256]) {
  const float scale = 255.0f / static_cast<float>(static_cast<int64_t>(high) - low);
  // Clamping to -1 rather than 0 keeps entry 0 on the ramp when low is negative, and lets a window
  // wholly below 0 turn every entry to 255.
  const int32_t a = Clamp(low, -1, 255), b = Clamp(high, -1, 255);
  for (int32_t i = 0; i < 256; ++i) {
    if (i <= a)
      table[i] = 0;
    else if (i <= b)
      table[i] = static_cast<uint8_t>(
          std::min(255.0f, static_cast<float>(static_cast<int64_t>(i) - low) * scale));
    else
      table[i] = 255;
  }
}

media::OSErr BlitGrey8(int32_t width, int32_t height, int32_t low, int32_t high, const uint8_t* src,
                       int64_t srcRowBytes, uint8_t* dst, int64_t dstRowBytes) {
  if (!BlitArgsValid(width, height, src, dst)) return media::paramErr;
  if (src == dst && dstRowBytes - width < srcRowBytes - width) return media::codecUnimpErr;
  uint8_t t[256], u[256];
  BuildWindowTable8(low, high, t);
  // The samples are complemented, the window table is not: complement the index going in and the
  // byte coming out. With window 50..150, stored 155 means 100, which maps to 127 and is stored as
  // 128.
  for (int s = 0; s < 256; ++s) u[s] = static_cast<uint8_t>(255 - t[255 - s]);
  for (int32_t y = 0; y < height; ++y)
    LookUpBytes(u, src + y * srcRowBytes, dst + y * dstRowBytes, width);
  return media::noErr;
}

// Writes complemented bytes, exactly as the table or ramp yields them. Each source row needs 2 *
// width bytes.
media::OSErr BlitGrey16To8(const LutSource& lut, int32_t width, int32_t height, const uint8_t* src,
                           int64_t srcRowBytes, uint8_t* dst, int64_t dstRowBytes) {
  if (!BlitArgsValid(width, height, src, dst)) return media::paramErr;
  if (UsesRamp(lut)) {
    VoiRampRect8(lut.low, lut.high, width, height, src, srcRowBytes, dst, dstRowBytes);
    return media::noErr;
  }
  const uint8_t* t = nullptr;
  media::OSErr err = SourceTableFor(lut, &t);
  if (err != media::noErr) return err;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = src + y * srcRowBytes;
    uint8_t* out = dst + y * dstRowBytes;
    int32_t x = 0;
    // Four samples per step from one 8-byte load.
    for (; x + 4 <= width; x += 4) {
      uint64_t four;
      // Copied rather than read through a cast pointer, because a row may start at any address.
      std::memcpy(&four, in + 2 * x, 8);
      four = __builtin_bswap64(four);  // big-endian samples, first sample in the top bits
      out[x] = t[(four >> 48) & 0xFFFF];
      out[x + 1] = t[(four >> 32) & 0xFFFF];
      out[x + 2] = t[(four >> 16) & 0xFFFF];
      out[x + 3] = t[four & 0xFFFF];
    }
    // The last 0 to 3 samples of the row, without reading past its end.
    for (; x < width; ++x) out[x] = t[(in[2 * x] << 8) | in[2 * x + 1]];
  }
  return media::noErr;
}

media::OSErr BlitGrey16To32(const LutSource& lut, int32_t width, int32_t height, const uint8_t* src,
                            int64_t srcRowBytes, uint8_t* dst, int64_t dstRowBytes) {
  if (!BlitArgsValid(width, height, src, dst)) return media::paramErr;
  if (UsesRamp(lut)) {
    VoiRampRect32(lut.low, lut.high, width, height, src, srcRowBytes, dst, dstRowBytes);
    return media::noErr;
  }
  const uint8_t* t = nullptr;
  media::OSErr err = SourceTableFor(lut, &t);
  if (err != media::noErr) return err;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = src + y * srcRowBytes;
    uint8_t* out = dst + y * dstRowBytes;
    for (int32_t x = 0; x < width; ++x) {
      // The table is complemented but 32-bit pixels are plain, so the complement is undone here.
      const uint8_t g = static_cast<uint8_t>(255 - t[(in[2 * x] << 8) | in[2 * x + 1]]);
      out[4 * x] = 255;
      out[4 * x + 1] = g;
      out[4 * x + 2] = g;
      out[4 * x + 3] = g;
    }
  }
  return media::noErr;
}

// Depth in bits, used to turn a horizontal pixel offset into bytes.
int32_t PixelFormatDepth(media::OSType format) {
  if (format == kMixedPixelFormat) return 32;
  return media::QTGetPixelSize(format);
}

// Mode 1 is accepted before a range is set, but windows then fail with paramErr until
// VoiBlitterSetWindowRange is called.
media::OSErr VoiBlitterSetMode(VoiBlitterState* s, int32_t mode) {
  if (s == nullptr || (mode != 0 && mode != 1)) return media::paramErr;
  s->mode = mode;
  return media::noErr;
}

media::OSErr VoiBlitterGetMode(VoiBlitterState* s, int32_t* mode) {
  if (s == nullptr || mode == nullptr) return media::paramErr;
  *mode = s->mode;
  return media::noErr;
}

// Has an effect on windows only in mode 1. Low may equal high.
media::OSErr VoiBlitterSetWindowRange(VoiBlitterState* s, int32_t low, int32_t high) {
  if (s == nullptr || low > high) return media::paramErr;
  s->rangeLow = low;
  s->rangeHigh = high;
  s->rangeSet = 1;
  return media::noErr;
}

// Answers noErr even for a null state or an unset range and then leaves the outputs untouched, so
// callers should preset them. Either output may be null.
media::OSErr VoiBlitterGetWindowRange(VoiBlitterState* s, int32_t* low, int32_t* high) {
  if (s != nullptr && s->rangeSet) {
    if (low != nullptr) *low = s->rangeLow;
    if (high != nullptr) *high = s->rangeHigh;
  }
  return media::noErr;
}

namespace {

// A pixel map without a format code is known by its depth, which is why the callers compare
// against plain numbers such as 8 and 32.
media::OSType FormatOf(media::PixMapHandle pm) {
  media::OSType f = media::GetPixMapPixelFormat(pm);
  return f != 0 ? f : static_cast<media::OSType>(pm->pixelSize);
}

// Also rejects inverted rectangles, so the width and height passed on to the loops are never
// negative; empty ones pass.
bool RectInside(const media::Rect& r, const media::Rect& bounds) {
  return r.top >= bounds.top && r.left >= bounds.left && r.bottom <= bounds.bottom &&
         r.right <= bounds.right && r.bottom >= r.top && r.right >= r.left;
}

}  // namespace

// An empty size succeeds before the pointers are looked at. Source and destination must not
// overlap, since the first output byte is written before the first input byte of a colour pixel is
// read.
media::OSErr BlitMixedTo32(int32_t low, int32_t high, int32_t width, int32_t height,
                           const uint8_t* src, int64_t srcRowBytes, uint8_t* dst,
                           int64_t dstRowBytes) {
  if (width <= 0 || height <= 0) return media::noErr;
  if (src == nullptr || dst == nullptr || high < low) return media::paramErr;
  // Grey words hold 0..65535: a window wholly outside that range needs no ramp, every grey
  // value then lies at one end of it.
  std::vector<uint8_t> ramp;
  // Equal clamped bounds also cover low == high. Skipping the table here avoids a large or refused
  // allocation for a window that no grey value falls inside.
  if (std::clamp(low, 0, 65535) < std::clamp(high, 0, 65535)) {
    if (media::OSErr err = BuildVoiLut(low, high, &ramp, nullptr); err != media::noErr) return err;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = src + y * srcRowBytes;
    uint8_t* out = dst + y * dstRowBytes;
    for (int32_t x = 0; x < width; ++x, in += 4, out += 4) {
      if (in[3] != 0) {
        out[0] = 0xFF;
        out[1] = in[2];
        out[2] = in[1];
        out[3] = in[0];
        continue;
      }
      // Byte 2 of a grey word is ignored. Without a ramp, window 70000..80000 clamps every value
      // to low, giving 0, while -200..-100 clamps to high, giving 255.
      const int32_t v = std::clamp<int32_t>(in[0] | in[1] << 8, low, high);
      const uint8_t g =
          ramp.empty() ? (v > low ? 255 : 0) : static_cast<uint8_t>(255 - ramp[size_t(v - low)]);
      out[0] = 0xFF;
      out[1] = out[2] = out[3] = g;
    }
  }
  return media::noErr;
}

media::OSErr VoiBlitterBlit(VoiBlitterState* s, int32_t centre, int32_t width,
                            media::PixMapHandle src, media::PixMapHandle dst,
                            const media::Rect* srcRect, const media::Rect* dstRect) {
  if (s == nullptr || src == nullptr || dst == nullptr || srcRect == nullptr || dstRect == nullptr)
    return media::paramErr;
  // Pixels are copied one to one, so both rectangles must have the same size; nothing is scaled.
  const int32_t w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
  if (w != dstRect->right - dstRect->left || h != dstRect->bottom - dstRect->top)
    return media::paramErr;
  const media::OSType sf = FormatOf(src), df = FormatOf(dst);
  const bool dst8 = df == 8 || df == 40;
  enum { kGrey8, kGrey16To8, kGrey16To32, kMixed } pair;
  if ((sf == 8 || sf == 40) && dst8)
    pair = kGrey8;
  else if (sf == kGrey16PixelFormat && dst8)
    pair = kGrey16To8;
  else if (sf == kGrey16PixelFormat && df == 32)
    pair = kGrey16To32;
  else if (sf == kMixedPixelFormat && df == 32)
    pair = kMixed;
  else
    return media::codecUnimpErr;
  // Rectangles outside the pixel maps would address memory the maps do not own.
  if (!RectInside(*srcRect, src->bounds) || !RectInside(*dstRect, dst->bounds))
    return media::paramErr;

  // The locks are objects of this scope and so outlive the blit loops; the base addresses are read
  // after they are taken.
  const media::PixelsStateSaver srcLock(src), dstLock(dst);
  media::OSErr err = media::noErr;
  if (!srcLock.locked() || !dstLock.locked()) err = media::codecConditionErr;
  const media::Ptr sb = media::GetPixBaseAddr(src), db = media::GetPixBaseAddr(dst);
  if (err == media::noErr && (sb == nullptr || db == nullptr)) err = media::codecConditionErr;
  if (err == media::noErr) {
    const int64_t srb = media::QTGetPixMapHandleRowBytes(src);
    const int64_t drb = media::QTGetPixMapHandleRowBytes(dst);
    // Rectangles are in the coordinates of the map's bounds, which need not start at 0. With
    // bounds.left 10 and a rectangle starting at 14, a 32-bit format skips 4 * 32 / 8 = 16 bytes.
    const uint8_t* sp = reinterpret_cast<const uint8_t*>(sb) +
                        (srcRect->top - src->bounds.top) * srb +
                        (srcRect->left - src->bounds.left) * PixelFormatDepth(sf) / 8;
    uint8_t* dp = reinterpret_cast<uint8_t*>(db) + (dstRect->top - dst->bounds.top) * drb +
                  (dstRect->left - dst->bounds.left) * PixelFormatDepth(df) / 8;
    int32_t low = 0, high = 0;
    err = ComputeWindowBounds(*s, centre, width, &low, &high);
    if (err == media::noErr) {
      LutSource lut;
      // This request offers the linear window alone; a supplied table can be used by calling the
      // 16-bit blits directly.
      lut.kind = 'UNKP';
      lut.low = low;
      lut.high = high;
      switch (pair) {
        case kGrey8:
          err = BlitGrey8(w, h, low, high, sp, srb, dp, drb);
          break;
        case kGrey16To8:
          err = BlitGrey16To8(lut, w, h, sp, srb, dp, drb);
          break;
        case kGrey16To32:
          err = BlitGrey16To32(lut, w, h, sp, srb, dp, drb);
          break;
        case kMixed:
          err = BlitMixedTo32(low, high, w, h, sp, srb, dp, drb);
          break;
      }
    }
  }
  return err;
}

// Direction 1 turns *value into *display, 0 goes back. With plain 0, maximum 4095 and offset 24,
// value 100 becomes 4095 - 124 = 3971, and 3971 returns to 100. The format matters only when the
// values are complemented.
media::OSErr VoiBlitterMapValue(VoiBlitterState* s, int32_t direction, media::OSType format,
                                int32_t plain, int32_t maximum, int32_t offset, int32_t* value,
                                float* display) {
  if (s == nullptr || value == nullptr || display == nullptr || (direction != 0 && direction != 1))
    return media::paramErr;
  const bool complemented = plain == 0;
  if (complemented && format != 40 && format != kMixedPixelFormat && format != kGrey16PixelFormat)
    return media::codecBadDataErr;
  if (direction == 1) {
    const float v = static_cast<float>(static_cast<int64_t>(*value) + offset);
    *display = complemented ? static_cast<float>(maximum) - v : v;
  } else {
    // The fraction is cut off toward zero, so a display value between two steps does not round to
    // the nearer one.
    const float f = complemented ? static_cast<float>(maximum) - *display : *display;
    *value = static_cast<int32_t>(f) - offset;
  }
  return media::noErr;
}

// Gives the plain table of BuildWindowTable8, not the complemented one BlitGrey8 derives from it.
// The table must have room for 256 bytes and is left alone on error.
media::OSErr VoiBlitterApplyWindow8(VoiBlitterState* s, int32_t centre, int32_t width,
                                    uint8_t* table) {
  if (s == nullptr || table == nullptr) return media::paramErr;
  int32_t low = 0, high = 0;
  media::OSErr err = ComputeWindowBounds(*s, centre, width, &low, &high);
  if (err != media::noErr) return err;
  BuildWindowTable8(low, high, table);
  return media::noErr;
}

namespace {

// The requests as the blitter answers them, over one instance's state.
struct Requests final : VoiBlitterRequests {
  explicit Requests(VoiBlitterState* state) : s(state) {}
  media::ComponentResult VoiBlitterSetMode(int32_t mode) override {
    // The dicom:: qualifier is needed here and below: inside the class the method's own name hides
    // the free function.
    return dicom::VoiBlitterSetMode(s, mode);
  }
  media::ComponentResult VoiBlitterGetMode(int32_t* mode) override {
    return dicom::VoiBlitterGetMode(s, mode);
  }
  media::ComponentResult VoiBlitterSetWindowRange(int32_t low, int32_t high) override {
    return dicom::VoiBlitterSetWindowRange(s, low, high);
  }
  media::ComponentResult VoiBlitterGetWindowRange(int32_t* low, int32_t* high) override {
    return dicom::VoiBlitterGetWindowRange(s, low, high);
  }
  media::ComponentResult VoiBlitterBlit(int32_t centre, int32_t width, media::PixMapHandle src,
                                        media::PixMapHandle dst, const media::Rect* srcRect,
                                        const media::Rect* dstRect) override {
    return dicom::VoiBlitterBlit(s, centre, width, src, dst, srcRect, dstRect);
  }
  media::ComponentResult VoiBlitterMapValue(int32_t direction, media::OSType format, int32_t plain,
                                            int32_t maximum, int32_t offset, int32_t* value,
                                            float* display) override {
    return dicom::VoiBlitterMapValue(s, direction, format, plain, maximum, offset, value, display);
  }
  media::ComponentResult VoiBlitterApplyWindow8(int32_t centre, int32_t width,
                                                uint8_t* table) override {
    return dicom::VoiBlitterApplyWindow8(s, centre, width, table);
  }

  // Not owned, and null when the range is asked for without storage.
  VoiBlitterState* s;
};

media::ComponentResult Dispatch(Requests& component, const media::ComponentParameters& params) {
  using Component = Requests;
  using Interface = VoiBlitterRequests;
  switch (params.what) {
// The cases come from the same list as the request numbers and the interface's methods, which
// keeps the three in step.
#define VOI_BLITTER_REQUEST MEDIA_REQUEST_CASE
#include "components/VoiBlitter.def"
    default:
      return media::badComponentSelector;
  }
}

}  // namespace

media::ComponentResult VoiBlitterDispatch(const media::ComponentParameters& params, void* storage) {
  // The upper bound 6 in canDo is written by hand, as is the last request named in the range check
  // below; a request added to the list needs both adjusted.
  static const media::ComponentEntryTraits<VoiBlitterState> traits = {
      .version = static_cast<int32_t>(kVoiBlitterVersion),
      .noMemory = kNotAvailableErr,
      .canDo = [](const VoiBlitterState*, int16_t what) { return what >= 0 && what <= 6; }};
  bool handled = false;
  const media::ComponentResult standard =
      media::StandardComponentRequest(traits, params, storage, &handled);
  // Requests answered by the standard handler end here, before storage is used as a state.
  if (handled) return standard;
  auto* s = static_cast<VoiBlitterState*>(storage);
  Requests requests(s);
  // Asked even without storage: the request answers for itself.
  if (params.what == kVoiBlitterGetWindowRangeSelect) return Dispatch(requests, params);
  // Checked ahead of the storage, so an unknown request number gets badComponentSelector even when
  // there is no instance.
  if (params.what < 0 || params.what > kVoiBlitterApplyWindow8Select)
    return media::badComponentSelector;
  if (s == nullptr) return media::paramErr;
  return Dispatch(requests, params);
}

media::Component RegisterVoiBlitter() {
  static const ComponentRegistration kReg{
      kVoiBlitterType,      'DICM', 'OST ', 0, kVoiBlitterVersion, "DICOM VOI Blitter",
      "Blits DICOM images."};
  media::Component c = nullptr;
  (void)RegisterMediaComponent(kReg, VoiBlitterDispatch, &c);  // null tells the failure
  return c;
}

}  // namespace dicom
