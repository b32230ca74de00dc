#include "components/MaskSubtraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "components/DicomVR.h"

namespace {

struct Images {
  std::vector<uint8_t> live, mask;
  dicom::SubtractionContext ctx;
};

// 8×3 8-bit: live(x, y) = 10x + y + 50, mask(x, y) = x.
Images Make8() {
  Images im;
  im.live.resize(8 * 3);
  im.mask.resize(8 * 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) {
      im.live[y * 8 + x] = uint8_t(10 * x + y + 50);
      im.mask[y * 8 + x] = uint8_t(x);
    }
  auto& c = im.ctx;
  c.bits = 8;
  c.width = c.maskWidth = 8;
  c.height = c.maskHeight = 3;
  c.live = im.live.data();
  c.liveRowBytes = 8;
  c.mask = im.mask.data();
  c.maskRowBytes = 8;
  c.outputLow = 0;
  c.outputHigh = 255;
  c.mode = 1;
  return im;
}

TEST(MaskSubtraction, ShiftLeftByThreeLeavesTheRightEdgeAndStretches) {
  Images im = Make8();
  const auto before = im.live;
  im.ctx.shiftX = -3;
  im.ctx.flags = 1;
  ASSERT_EQ(dicom::SubtractMask(im.ctx), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 5; x < 8; ++x) EXPECT_EQ(im.live[y * 8 + x], before[y * 8 + x]) << x << "," << y;
  // d = 9x + y + 47 over x < 5: 47..85 stretched onto 0..255, rounded.
  EXPECT_EQ(im.live[0], 0);
  EXPECT_EQ(im.live[1], 60);  // 255 × 9 / 38 + 0.5 = 60.9
  EXPECT_EQ(im.live[2 * 8 + 4], 255);
}

TEST(MaskSubtraction, ResultsAreClampedNotWrapped) {
  Images im = Make8();
  im.ctx.mode = 4;
  im.ctx.flags = 1;
  im.ctx.rangesGiven = true;
  im.ctx.rangeInLow = 0;
  im.ctx.rangeInHigh = 10;  // gain 25.5: every difference here (50..127) runs far past 255
  ASSERT_EQ(dicom::SubtractMask(im.ctx), 0);
  for (uint8_t v : im.live) ASSERT_EQ(v, 255);
  // 16-bit, negative differences clamp to 0.
  std::vector<uint8_t> live = {0x00, 0x05, 0x00, 0x10}, mask = {0x00, 0x09, 0x00, 0x01};
  dicom::SubtractionContext c;
  c.bits = 16;
  c.width = c.maskWidth = 2;
  c.height = c.maskHeight = 1;
  c.live = live.data();
  c.liveRowBytes = 4;
  c.mask = mask.data();
  c.maskRowBytes = 4;
  c.mode = 4;
  c.flags = 1;
  c.rangesGiven = true;
  c.rangeInLow = 0;
  c.rangeInHigh = 1;
  ASSERT_EQ(dicom::SubtractMask(c), 0);
  EXPECT_EQ(live, (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF}));
}

TEST(MaskSubtraction, RefusalsAndOutOfRangeShifts) {
  Images im = Make8();
  const auto before = im.live;
  im.ctx.shiftX = 9;  // past the frame: unchanged, no error
  EXPECT_EQ(dicom::SubtractMask(im.ctx), 0);
  im.ctx.shiftX = -9;
  EXPECT_EQ(dicom::SubtractMask(im.ctx), 0);
  EXPECT_EQ(im.live, before);
  im.ctx.shiftX = 0;
  im.ctx.mode = 2;
  EXPECT_EQ(dicom::SubtractMask(im.ctx), media::codecUnimpErr);
  im.ctx.mode = 4;
  EXPECT_EQ(dicom::SubtractMask(im.ctx), media::paramErr);
  im.ctx.mode = 1;
  im.ctx.maskRowBytes = 7;
  EXPECT_EQ(dicom::SubtractMask(im.ctx), media::codecConditionErr);
  im.ctx.maskRowBytes = 8;
  im.ctx.bits = 12;
  EXPECT_EQ(dicom::SubtractMask(im.ctx), media::codecUnimpErr);
  EXPECT_EQ(im.live, before);
}

TEST(MaskSubtraction, FractionalShiftInterpolatesBetweenNeighbours) {
  Images im = Make8();
  im.ctx.shiftX = 0.5f;  // mask at x − 0.5: (x−1 + x) / 2 over the mask ramp = x − 0.5
  im.ctx.mode = 4;
  im.ctx.rangesGiven = true;
  im.ctx.rangeInLow = 0;
  im.ctx.rangeInHigh = 255;
  im.ctx.flags = 1;  // gain 1
  const auto before = im.live;
  ASSERT_EQ(dicom::SubtractMask(im.ctx), 0);
  EXPECT_EQ(im.live[0], before[0]);  // x − 1 lies outside the mask
  EXPECT_EQ(im.live[3], 77);         // 80 − 2.5 truncated
}

}  // namespace

namespace {

// The mask frame subtracted from itself is the subtraction's zero everywhere: the middle of
// the frame's range, in 8 bits (held as 255 less the grey, where the range's low end would
// show white) and in 16 bits.
TEST(MaskSubtraction, AFrameLessItselfIsTheMiddleOfItsRange) {
  Images im = Make8();
  im.live = im.mask;
  im.ctx.live = im.live.data();
  im.ctx.outputLow = 20;
  im.ctx.outputHigh = 221;
  ASSERT_EQ(dicom::SubtractMask(im.ctx), 0);
  for (uint8_t v : im.live) ASSERT_EQ(v, 121);  // (20 + 221) / 2, rounded

  std::vector<uint8_t> live = {0x03, 0xE8, 0x0B, 0xB9, 0x07, 0xD0};  // 1000, 3001, 2000
  const std::vector<uint8_t> mask = live;
  dicom::SubtractionContext c;
  c.bits = 16;
  c.width = c.maskWidth = 3;
  c.height = c.maskHeight = 1;
  c.live = live.data();
  c.liveRowBytes = 6;
  c.mask = mask.data();
  c.maskRowBytes = 6;
  c.outputLow = 1000;
  c.outputHigh = 3001;
  c.mode = 1;
  ASSERT_EQ(dicom::SubtractMask(c), 0);
  EXPECT_EQ(live, (std::vector<uint8_t>{0x07, 0xD1, 0x07, 0xD1, 0x07, 0xD1}));  // 2001
}

}  // namespace

namespace {

// Two frames of a run against one mask: the background is the mask itself, and a band of
// columns darkens as contrast arrives. The background keeps one value in both frames (the middle
// of the mask's values), and the band lies below it by its difference, held inside the values
// the frame can hold.
TEST(MaskSubtraction, AboutTheMaskEveryFrameOfARunHasOneMapping) {
  std::vector<uint8_t> mask(8 * 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) mask[y * 8 + x] = uint8_t(100 + x);  // 100..107: middle 104
  const struct {
    int contrast;  // how much darker the band (x = 3) is than the mask
    int band;      // the band's result
  } frames[] = {{0, 104}, {20, 84}, {90, 14}, {99, 10}};
  for (const auto& f : frames) {
    SCOPED_TRACE(f.contrast);
    std::vector<uint8_t> live = mask;
    for (int y = 0; y < 2; ++y) live[y * 8 + 3] = uint8_t(mask[y * 8 + 3] - f.contrast);
    dicom::SubtractionContext c;
    c.bits = 8;
    c.width = c.maskWidth = 8;
    c.height = c.maskHeight = 2;
    c.live = live.data();
    c.liveRowBytes = 8;
    c.mask = mask.data();
    c.maskRowBytes = 8;
    // The frame's own range differs from frame to frame; it decides nothing here.
    c.outputLow = *std::min_element(live.begin(), live.end());
    c.outputHigh = *std::max_element(live.begin(), live.end());
    c.representableLow = 10;
    c.representableHigh = 250;
    c.mode = 5;
    ASSERT_EQ(dicom::SubtractMask(c), 0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(live[y * 8 + x], x == 3 ? f.band : 104) << x << "," << y;
  }

  // 16 bits: a difference above the middle, and one that would pass the top.
  const std::vector<uint8_t> mask16 = {0x03, 0xE8, 0x07, 0xD0};  // 1000, 2000: middle 1500
  std::vector<uint8_t> live16 = {0x04, 0x4C, 0x13, 0x88};        // 1100, 5000
  dicom::SubtractionContext c;
  c.bits = 16;
  c.width = c.maskWidth = 2;
  c.height = c.maskHeight = 1;
  c.live = live16.data();
  c.liveRowBytes = 4;
  c.mask = mask16.data();
  c.maskRowBytes = 4;
  c.representableLow = 0;
  c.representableHigh = 4095;
  c.mode = 5;
  ASSERT_EQ(dicom::SubtractMask(c), 0);
  EXPECT_EQ(live16, (std::vector<uint8_t>{0x06, 0x40, 0x0F, 0xFF}));  // 1600, 4095
}

// The subtraction written out pixel by pixel from its definition: the mask value under each live
// pixel interpolated from its neighbours (pixels without all of them inside the mask stay), the
// differences' range, then each difference mapped through gain and offset, truncated and
// clamped. For modes 1, 3 and 4.
std::vector<uint8_t> Reference(const dicom::SubtractionContext& c, std::vector<uint8_t> live,
                               const std::vector<uint8_t>& mask) {
  const int bpp = c.bits / 8;
  auto at = [&](const std::vector<uint8_t>& b, size_t rowBytes, int64_t y, int64_t x) {
    const size_t i = size_t(y) * rowBytes + size_t(x) * bpp;
    return bpp == 1 ? float(b[i]) : float(b[i] << 8 | b[i + 1]);
  };
  const int64_t mw = c.maskWidth, mh = c.maskHeight;
  auto in = [&](int64_t y, int64_t x) { return y >= 0 && y < mh && x >= 0 && x < mw; };
  const int64_t ix = int64_t(std::floor(c.shiftX)), iy = int64_t(std::floor(c.shiftY));
  const float fx = c.shiftX - float(ix), fy = c.shiftY - float(iy);
  std::vector<float> d(size_t(c.width) * c.height);
  std::vector<bool> touched(d.size());
  for (int64_t y = 0; y < c.height; ++y)
    for (int64_t x = 0; x < c.width; ++x) {
      float m = 0;
      const int64_t r = y - iy, k = x - ix;
      if (c.shiftX == 0 && c.shiftY == 0) {
        if (!in(y, x)) continue;
        m = at(mask, c.maskRowBytes, y, x);
      } else if (c.shiftY == 0) {
        if (!in(r, k) || !in(r, k - 1)) continue;
        m = at(mask, c.maskRowBytes, r, k) * (1 - fx) + at(mask, c.maskRowBytes, r, k - 1) * fx;
      } else {
        if (!in(r, k) || !in(r, k - 1) || !in(r - 1, k) || !in(r - 1, k - 1)) continue;
        m = at(mask, c.maskRowBytes, r, k) * (1 - fx) * (1 - fy) +
            at(mask, c.maskRowBytes, r, k - 1) * fx * (1 - fy) +
            at(mask, c.maskRowBytes, r - 1, k) * (1 - fx) * fy +
            at(mask, c.maskRowBytes, r - 1, k - 1) * fx * fy;
      }
      float v = at(live, c.liveRowBytes, y, x) - m;
      if (c.mode == 3) v = std::fabs(v);
      d[size_t(y) * c.width + x] = v;
      touched[size_t(y) * c.width + x] = true;
    }
  const double full = bpp == 1 ? 255 : 65535;
  const bool stretch = (c.flags & 1) != 0;
  double low = stretch ? 0 : c.outputLow, high = stretch ? full : c.outputHigh;
  double gain = 1, offset = 0;
  if (c.mode == 4) {
    const double r = double(c.rangeInHigh) - c.rangeInLow;
    gain = stretch ? full / r : (double(c.rangeOutHigh) - c.rangeOutLow) / r;
    if (!stretch) {
      low = c.rangeOutLow;
      high = c.rangeOutHigh;
    }
  } else {
    double dmin = std::numeric_limits<double>::max(), dmax = -dmin;
    for (size_t i = 0; i < d.size(); ++i)
      if (touched[i]) {
        dmin = std::min(dmin, double(d[i]));
        dmax = std::max(dmax, double(d[i]));
      }
    if (dmin > dmax) return live;
    const double r = dmax - dmin;
    if (r == 0 && c.mode == 1) {
      gain = 0;
      offset = (low + high) / 2 + 0.5;
    } else if (r == 0) {
      gain = 1;
    } else if (stretch) {
      gain = full / r;
      offset = -full * dmin / r + 0.5;
    } else {
      gain = (double(c.outputHigh) - c.outputLow) / r;
      offset = (double(c.outputLow) * dmax - double(c.outputHigh) * dmin) / r + 0.5;
    }
  }
  if (low > high) std::swap(low, high);
  low = std::max(low, 0.0);
  high = std::min(high, full);
  for (int64_t y = 0; y < c.height; ++y)
    for (int64_t x = 0; x < c.width; ++x) {
      const size_t i = size_t(y) * c.width + x;
      if (!touched[i]) continue;
      const auto v = int32_t(std::clamp(std::trunc(offset + gain * double(d[i])), low, high));
      const size_t at = size_t(y) * c.liveRowBytes + size_t(x) * bpp;
      if (bpp == 1) {
        live[at] = uint8_t(v);
      } else {
        live[at] = uint8_t(v >> 8);
        live[at + 1] = uint8_t(v);
      }
    }
  return live;
}

// Frames of many sizes (one large enough to be shared out to several processors), masks larger
// and smaller than the frame, whole, fractional and negative shifts, both depths and the modes
// the decoder offers: every pixel as its definition gives it.
TEST(MaskSubtraction, EveryPixelIsItsDefinitionsValue) {
  struct Size {
    uint32_t width, height, maskWidth, maskHeight;
  };
  // The last is shared out to several processors; it takes the common shifts only.
  const Size sizes[] = {{1, 1, 1, 1}, {7, 5, 9, 4}, {33, 17, 30, 20}, {512, 300, 512, 300}};
  const float shifts[][2] = {{0, 0}, {1, 0},      {-3, 0},          {0.5f, 0}, {2.5f, 0.5f},
                             {0, 1}, {0, -0.75f}, {-1.25f, -2.75f}, {3, 2}};
  std::mt19937 random(84);
  for (const Size& size : sizes)
    for (int bits : {8, 16})
      for (const auto& shift : shifts)
        for (int mode : {1, 3, 4})
          if (size.width < 512 || (shift[1] == 0 && shift[0] != -3 && mode != 3))
            for (uint32_t flags : {0u, 1u}) {
              const int bpp = bits / 8;
              dicom::SubtractionContext c;
              c.bits = bits;
              c.width = size.width;
              c.height = size.height;
              c.maskWidth = size.maskWidth;
              c.maskHeight = size.maskHeight;
              c.shiftX = shift[0];
              c.shiftY = shift[1];
              c.liveRowBytes = size_t(size.width) * bpp + 4;  // padded rows
              c.maskRowBytes = size_t(size.maskWidth) * bpp + 2;
              std::vector<uint8_t> live(c.liveRowBytes * size.height),
                  mask(c.maskRowBytes * size.maskHeight);
              const uint32_t top = bits == 8 ? 255 : 4095;
              for (auto* b : {&live, &mask})
                for (size_t i = 0; i < b->size(); i += bpp) {
                  const uint32_t v = random() % (top + 1);
                  if (bpp == 1) {
                    (*b)[i] = uint8_t(v);
                  } else {
                    (*b)[i] = uint8_t(v >> 8);
                    (*b)[i + 1] = uint8_t(v);
                  }
                }
              c.outputLow = 100;
              c.outputHigh = int32_t(top) - 20;
              c.mode = mode;
              c.flags = flags;
              c.rangesGiven = mode == 4;
              c.rangeInLow = 0;
              c.rangeInHigh = uint16_t(top);
              c.rangeOutLow = 10;
              c.rangeOutHigh = uint16_t(top / 2);
              const auto expected = Reference(c, live, mask);
              c.live = live.data();
              c.mask = mask.data();
              ASSERT_EQ(dicom::SubtractMask(c), 0);
              const std::string which =
                  std::to_string(size.width) + "x" + std::to_string(size.height) + " bits " +
                  std::to_string(bits) + " shift " + std::to_string(shift[0]) + "," +
                  std::to_string(shift[1]) + " mode " + std::to_string(mode) + " flags " +
                  std::to_string(flags);
              ASSERT_EQ(live, expected) << which;
            }
}

}  // namespace
