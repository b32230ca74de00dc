#include "components/MaskSubtraction.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "components/DicomVR.h"
#include "media/ParallelRows.h"

namespace dicom {

namespace {

// The pixels the subtraction touches form a rectangle: rows y0..y1-1, columns x0..x1-1 of the
// live frame. Row by row, the difference at each of its pixels is computed as one expression,
// the same for every pixel, so that a row's loop runs without a test per pixel.
struct Touched {
  int64_t y0 = 0, y1 = 0, x0 = 0, x1 = 0;
};

// The row loops are built for AVX2 too (chosen at run time), which takes 8 differences and 4
// mapped values at a time; the arithmetic is the same, one rounding per operation.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define OSTREL_SUBTRACT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OSTREL_SUBTRACT_CLONES
#endif

template <int Bits>
inline float Value(const uint8_t* row, int64_t col) {
  if constexpr (Bits == 8) {
    return row[col];
  } else {
    uint16_t v;
    std::memcpy(&v, row + 2 * col, 2);
    return float(__builtin_bswap16(v));
  }
}

// The differences d = live - mask (|d| in mode 3) of row y over the touched columns into `out`.
template <int Bits>
inline __attribute__((always_inline)) void RowDifferences(const SubtractionContext& c,
                                                          const Touched& t, int64_t y, int64_t ix,
                                                          int64_t iy, float fx, float fy,
                                                          float* __restrict out) {
  const bool noShift = c.shiftX == 0 && c.shiftY == 0;
  const uint8_t* live = c.live + size_t(y) * c.liveRowBytes + t.x0 * (Bits / 8);
  const int64_t n = t.x1 - t.x0;
  if (noShift) {
    const uint8_t* mask = c.mask + size_t(y) * c.maskRowBytes + t.x0 * (Bits / 8);
    for (int64_t i = 0; i < n; ++i) out[i] = Value<Bits>(live, i) - Value<Bits>(mask, i);
  } else if (c.shiftY == 0) {
    // Mask column c0 = x - ix and the one before it, for x = x0 + i.
    const uint8_t* mask = c.mask + size_t(y - iy) * c.maskRowBytes + (t.x0 - ix) * (Bits / 8);
    const uint8_t* before = mask - Bits / 8;
    const float a = 1 - fx;
    for (int64_t i = 0; i < n; ++i)
      out[i] = Value<Bits>(live, i) - (Value<Bits>(mask, i) * a + Value<Bits>(before, i) * fx);
  } else {
    const uint8_t* mask = c.mask + size_t(y - iy) * c.maskRowBytes + (t.x0 - ix) * (Bits / 8);
    const uint8_t* before = mask - Bits / 8;
    const uint8_t* above = mask - c.maskRowBytes;
    const uint8_t* aboveBefore = above - Bits / 8;
    const float a = 1 - fx, b = 1 - fy;
    for (int64_t i = 0; i < n; ++i)
      out[i] = Value<Bits>(live, i) -
               (Value<Bits>(mask, i) * a * b + Value<Bits>(before, i) * fx * b +
                Value<Bits>(above, i) * a * fy + Value<Bits>(aboveBefore, i) * fx * fy);
  }
  if (c.mode == 3)
    for (int64_t i = 0; i < n; ++i) out[i] = std::fabs(out[i]);
}

template <int Bits>
OSTREL_SUBTRACT_CLONES void RangeOfRows(const SubtractionContext& c, const Touched& t,
                                        int64_t first, int64_t last, int64_t ix, int64_t iy,
                                        float fx, float fy, float* row, float* dmin, float* dmax) {
  float lo = std::numeric_limits<float>::max(), hi = -lo;
  const int64_t n = t.x1 - t.x0;
  for (int64_t y = first; y < last; ++y) {
    RowDifferences<Bits>(c, t, y, ix, iy, fx, fy, row);
    for (int64_t i = 0; i < n; ++i) {
      lo = std::min(lo, row[i]);
      hi = std::max(hi, row[i]);
    }
  }
  *dmin = lo;
  *dmax = hi;
}

// Each difference mapped: truncate(offset + gain x d), clamped (low <= high).
template <int Bits>
OSTREL_SUBTRACT_CLONES void WriteRows(const SubtractionContext& c, const Touched& t, int64_t first,
                                      int64_t last, int64_t ix, int64_t iy, float fx, float fy,
                                      double gain, double offset, double low, double high,
                                      float* row) {
  const int64_t n = t.x1 - t.x0;
  for (int64_t y = first; y < last; ++y) {
    RowDifferences<Bits>(c, t, y, ix, iy, fx, fy, row);
    uint8_t* out = c.live + size_t(y) * c.liveRowBytes + t.x0 * (Bits / 8);
    for (int64_t i = 0; i < n; ++i) {
      const double v = std::min(std::max(std::trunc(offset + gain * double(row[i])), low), high);
      const auto w = int32_t(v);
      if constexpr (Bits == 8) {
        out[i] = uint8_t(w);
      } else {
        const uint16_t stored = __builtin_bswap16(uint16_t(w));
        std::memcpy(out + 2 * i, &stored, 2);
      }
    }
  }
}

// Rows are shared out to the processors in parts of at least this many pixels.
constexpr int64_t kPartPixels = 64 * 1024;

// The smallest and largest of mask rows first..last-1, columns 0..width-1.
template <int Bits>
OSTREL_SUBTRACT_CLONES std::pair<float, float> MaskRowsRange(const SubtractionContext& c,
                                                             int64_t width, int64_t first,
                                                             int64_t last) {
  float lo = Bits == 8 ? 255.0f : 65535.0f, hi = 0;
  for (int64_t y = first; y < last; ++y) {
    const uint8_t* row = c.mask + size_t(y) * c.maskRowBytes;
    for (int64_t x = 0; x < width; ++x) {
      const float v = Value<Bits>(row, x);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  return {lo, hi};
}

std::atomic<uint64_t> gMaskRangePasses{0};

}  // namespace

void MaskValueRange(const SubtractionContext& c, float* low, float* high) {
  const int64_t mw = c.maskWidth, mh = c.maskHeight;
  if (mh == 0 || mw == 0 || c.mask == nullptr) {
    *low = *high = 0;
    return;
  }
  gMaskRangePasses.fetch_add(1, std::memory_order_relaxed);
  // Read as the row loops read the frame, and shared out like them.
  float lo = c.bits == 8 ? 255.0f : 65535.0f, hi = 0;
  std::mutex combine;
  const int32_t minRows = int32_t(std::max<int64_t>(1, kPartPixels / mw));
  media::ParallelRows(0, int32_t(mh), minRows, [&](int32_t first, int32_t last) {
    const auto [a, b] =
        c.bits == 8 ? MaskRowsRange<8>(c, mw, first, last) : MaskRowsRange<16>(c, mw, first, last);
    const std::lock_guard<std::mutex> hold(combine);
    lo = std::min(lo, a);
    hi = std::max(hi, b);
  });
  *low = lo;
  *high = hi;
}

uint64_t MaskRangePassCount() { return gMaskRangePasses.load(std::memory_order_relaxed); }

media::OSErr SubtractMask(const SubtractionContext& c) {
  if (c.live == nullptr || c.mask == nullptr) return media::paramErr;
  if (c.bits != 8 && c.bits != 16) return media::codecUnimpErr;
  if (!std::isfinite(c.shiftX) || !std::isfinite(c.shiftY)) return 0;
  if (c.shiftX > float(c.width) || c.shiftY > float(c.height) || -c.shiftX > float(c.maskWidth) ||
      -c.shiftY > float(c.maskHeight))
    return 0;
  const size_t bpp = c.bits / 8;
  if (c.liveRowBytes < bpp * c.width || c.maskRowBytes < bpp * c.maskWidth)
    return media::codecConditionErr;
  const double full = c.bits == 8 ? 255.0 : 65535.0;
  const bool stretch = (c.flags & 1) != 0;

  // Where the mask (moved by the shift, with its neighbours for the interpolation) lies under
  // the frame.
  const bool noShift = c.shiftX == 0 && c.shiftY == 0;
  const int64_t ix = int64_t(std::floor(c.shiftX)), iy = int64_t(std::floor(c.shiftY));
  const float fx = c.shiftX - float(ix), fy = c.shiftY - float(iy);
  const int64_t w = c.width, h = c.height, mw = c.maskWidth, mh = c.maskHeight;
  Touched t;
  if (noShift) {
    t = {0, std::min(h, mh), 0, std::min(w, mw)};
  } else {
    // Mask row y - iy and column x - ix with the column before it; with a vertical shift the
    // row above it too.
    const int64_t rowFrom = c.shiftY == 0 ? 0 : 1;
    t = {std::max<int64_t>(0, iy + rowFrom), std::min(h, iy + mh), std::max<int64_t>(0, ix + 1),
         std::min(w, ix + mw)};
  }
  const bool any = t.y1 > t.y0 && t.x1 > t.x0;
  const int64_t width = any ? t.x1 - t.x0 : 0;
  const int32_t minRows = int32_t(std::max<int64_t>(1, kPartPixels / std::max<int64_t>(1, width)));
  const auto rows = [&](auto&& fn) {
    if (!any) return;
    media::ParallelRows(int32_t(t.y0), int32_t(t.y1), minRows, [&](int32_t first, int32_t last) {
      std::vector<float> row(static_cast<size_t>(width));
      fn(first, last, row.data());
    });
  };

  double gain = 1, offset = 0;
  double low = stretch ? 0 : c.outputLow, high = stretch ? full : c.outputHigh;
  const double oLow = c.outputLow, oHigh = c.outputHigh;
  auto maskRange = [&](double* m0, double* m1) {
    float lo = c.maskLow, hi = c.maskHigh;
    if (!c.maskRangeGiven) MaskValueRange(c, &lo, &hi);
    *m0 = lo;
    *m1 = hi;
  };
  switch (c.mode) {
    case 0: {
      double m0 = 0, m1 = 0;
      maskRange(&m0, &m1);
      if (stretch) {
        gain = 1;
        offset = m1 * full / (m1 - m0 + full);
      } else {
        const double den = (oHigh - oLow) + (m1 - m0);
        if (den == 0) return 0;
        gain = (oLow - oHigh) / den;
        offset = (oHigh * m1 - oLow * m0) / den;
        // With a negative gain the difference range runs downwards; the clamp takes both ends.
      }
      break;
    }
    case 1:
    case 3: {
      if (!any) return 0;  // nothing to touch
      float lo = std::numeric_limits<float>::max(), hi = -lo;
      std::mutex combine;
      rows([&](int32_t first, int32_t last, float* row) {
        float a = 0, b = 0;
        if (c.bits == 8)
          RangeOfRows<8>(c, t, first, last, ix, iy, fx, fy, row, &a, &b);
        else
          RangeOfRows<16>(c, t, first, last, ix, iy, fx, fy, row, &a, &b);
        const std::lock_guard<std::mutex> hold(combine);
        lo = std::min(lo, a);
        hi = std::max(hi, b);
      });
      const double dmin = lo, dmax = hi;
      const double r = dmax - dmin;
      if (r == 0 && c.mode == 1) {
        // One difference everywhere (the mask frame against itself): the frame shows the
        // subtraction's zero, the middle grey of its range, not the range's end, which 8-bit
        // frames (held as 255 less the grey) would show as white.
        gain = 0;
        offset = (low + high) / 2 + 0.5;
      } else if (r == 0) {
        gain = 1;
        offset = 0;
      } else if (stretch) {
        gain = full / r;
        offset = -full * dmin / r + 0.5;
      } else {
        gain = (oHigh - oLow) / r;
        offset = (oLow * dmax - oHigh * dmin) / r + 0.5;
      }
      break;
    }
    case 5: {
      // Unchanged tissue (no difference) keeps one grey in every frame, whatever the contrast
      // that arrives elsewhere in the frame: no frame is stretched on its own differences.
      double m0 = 0, m1 = 0;
      maskRange(&m0, &m1);
      gain = 1;
      offset = (m0 + m1) / 2 + 0.5;
      low = c.representableLow;
      high = c.representableHigh;
      break;
    }
    case 4: {
      if (!c.rangesGiven) return media::paramErr;
      const double r = double(c.rangeInHigh) - double(c.rangeInLow);
      if (r == 0) return media::paramErr;
      gain = stretch ? full / r : (double(c.rangeOutHigh) - double(c.rangeOutLow)) / r;
      offset = 0;
      if (!stretch) {
        low = c.rangeOutLow;
        high = c.rangeOutHigh;
      }
      break;
    }
    default:
      return media::codecUnimpErr;
  }
  if (low > high) std::swap(low, high);
  low = std::max(low, 0.0);
  high = std::min(high, full);
  // Pixels read the mask only, so rewriting the live buffer in place is safe.
  rows([&](int32_t first, int32_t last, float* row) {
    if (c.bits == 8)
      WriteRows<8>(c, t, first, last, ix, iy, fx, fy, gain, offset, low, high, row);
    else
      WriteRows<16>(c, t, first, last, ix, iy, fx, fy, gain, offset, low, high, row);
  });
  return 0;
}

}  // namespace dicom
