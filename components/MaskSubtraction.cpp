#include "components/MaskSubtraction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "components/DicomVR.h"

namespace dicom {

namespace {

float ReadValue(const uint8_t* base, size_t rowBytes, int bits, int64_t row, int64_t col) {
  const uint8_t* p = base + size_t(row) * rowBytes;
  if (bits == 8) return p[col];
  const uint8_t* q = p + 2 * size_t(col);
  return float(q[0] << 8 | q[1]);
}

void WriteValue(uint8_t* base, size_t rowBytes, int bits, int64_t row, int64_t col, int32_t v) {
  uint8_t* p = base + size_t(row) * rowBytes;
  if (bits == 8) {
    p[col] = uint8_t(v);
  } else {
    p[2 * size_t(col)] = uint8_t(v >> 8);
    p[2 * size_t(col) + 1] = uint8_t(v);
  }
}

}  // namespace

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

  const bool noShift = c.shiftX == 0 && c.shiftY == 0;
  const int64_t ix = int64_t(std::floor(c.shiftX)), iy = int64_t(std::floor(c.shiftY));
  const float fx = c.shiftX - float(ix), fy = c.shiftY - float(iy);
  const int64_t mw = c.maskWidth, mh = c.maskHeight;
  auto inside = [&](int64_t r, int64_t col) { return r >= 0 && r < mh && col >= 0 && col < mw; };
  // The mask value under live pixel (x, y); false where the pixel stays unchanged.
  auto maskAt = [&](int64_t x, int64_t y, float* m) {
    if (noShift) {
      if (x >= mw || y >= mh) return false;
      *m = ReadValue(c.mask, c.maskRowBytes, c.bits, y, x);
      return true;
    }
    const int64_t r0 = y - iy, c0 = x - ix;
    if (!inside(r0, c0) || !inside(r0, c0 - 1)) return false;
    auto M = [&](int64_t r, int64_t col) {
      return ReadValue(c.mask, c.maskRowBytes, c.bits, r, col);
    };
    if (c.shiftY == 0) {
      *m = M(r0, c0) * (1 - fx) + M(r0, c0 - 1) * fx;
      return true;
    }
    if (!inside(r0 - 1, c0) || !inside(r0 - 1, c0 - 1)) return false;
    *m = M(r0, c0) * (1 - fx) * (1 - fy) + M(r0, c0 - 1) * fx * (1 - fy) +
         M(r0 - 1, c0) * (1 - fx) * fy + M(r0 - 1, c0 - 1) * fx * fy;
    return true;
  };
  auto difference = [&](int64_t x, int64_t y, float m) {
    const float d = ReadValue(c.live, c.liveRowBytes, c.bits, y, x) - m;
    return c.mode == 3 ? std::fabs(d) : d;
  };
  auto forEach = [&](auto&& fn) {
    for (int64_t y = 0; y < int64_t(c.height); ++y)
      for (int64_t x = 0; x < int64_t(c.width); ++x) {
        float m;
        if (maskAt(x, y, &m)) fn(x, y, difference(x, y, m));
      }
  };

  double gain = 1, offset = 0;
  double low = stretch ? 0 : c.outputLow, high = stretch ? full : c.outputHigh;
  const double oLow = c.outputLow, oHigh = c.outputHigh;
  // The smallest and largest mask value.
  auto maskRange = [&](double* m0, double* m1) {
    *m0 = full;
    *m1 = 0;
    for (int64_t y = 0; y < mh; ++y)
      for (int64_t x = 0; x < mw; ++x) {
        const double v = ReadValue(c.mask, c.maskRowBytes, c.bits, y, x);
        *m0 = std::min(*m0, v);
        *m1 = std::max(*m1, v);
      }
    if (mh == 0 || mw == 0) *m0 = *m1 = 0;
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
      double dmin = std::numeric_limits<double>::max(), dmax = -dmin;
      forEach([&](int64_t, int64_t, float d) {
        dmin = std::min(dmin, double(d));
        dmax = std::max(dmax, double(d));
      });
      if (dmin > dmax) return 0;  // nothing to touch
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
  // Pixels read the mask only, so rewriting the live buffer pixel by pixel is safe.
  forEach([&](int64_t x, int64_t y, float d) {
    const double v = std::trunc(offset + gain * double(d));
    WriteValue(c.live, c.liveRowBytes, c.bits, y, x, int32_t(std::clamp(v, low, high)));
  });
  return 0;
}

}  // namespace dicom
