#include "components/VoiRamp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "components/VoiBlitter.h"

namespace {

// Turns the computed ramp off for a scope, so the blitter takes its table path.
class TablePathOnly {
 public:
  TablePathOnly() { dicom::SetVoiRampEnabled(false); }
  ~TablePathOnly() { dicom::SetVoiRampEnabled(true); }
};

// Keeps 8-bit grey on the 256-bit path for a scope (where the processor has wider registers).
class NarrowPathOnly {
 public:
  NarrowPathOnly() { dicom::SetVoiRampWideEnabled(false); }
  ~NarrowPathOnly() { dicom::SetVoiRampWideEnabled(true); }
};

// Every 16-bit value once, big-endian, one row.
std::vector<uint8_t> AllValues() {
  std::vector<uint8_t> src(2 * 65536);
  for (uint32_t v = 0; v < 65536; ++v) {
    src[2 * v] = static_cast<uint8_t>(v >> 8);
    src[2 * v + 1] = static_cast<uint8_t>(v);
  }
  return src;
}

struct Window {
  int32_t low, high;
};

// Narrow and wide windows, windows past either end of the 16-bit range, spans whose quotients
// fall exactly on halves (400, 510, 2048) or next to them, and the extremes the ramp still takes.
const Window kWindows[] = {
    {0, 1},
    {0, 255},
    {-1024, 3071},
    {40, 440},
    {1000, 1001},
    {-160, 240},
    {0, 65535},
    {32767, 32768},
    {60000, 70000},
    {70000, 90000},
    {-90000, -10},
    {-5, 4090},
    {123, 8314},
    {0, 3},
    {511, 1534},
    {-30000, 30000},
    {INT32_MIN + 65536, INT32_MAX},
    {-2000000000, 2000000000},
    {65535, 65536},
    {12, 16777229},
    {7, 100000003},
    {0, 510},
    {100, 2148},
    {-3, 65532},
    // Spans either side of where the multiply-add takes over from the division, windows of the
    // multiply-add reaching past both ends, and spans that are multiples of 255 and 510.
    {1000, 9191},
    {1000, 9192},
    {1000, 9193},
    {-1048576, -1040384},
    {1048576, 1056768},
    {-1048577, -1040385},
    {-8000, 100},
    {65000, 70000},
    {-7, 1013},
    {3, 765},
    {40000, 42550},
    {-1, 0},
    {65534, 65536},
};

// The computed ramp must give the table's bytes, value for value, for every window; both the
// grey and the 32-bit destination, a row start off the 32-byte rhythm and a tail that is not a
// whole step.
TEST(VoiRamp, GivesTheTableBytesForEveryValueAndWindow) {
  if (!dicom::VoiRampAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  const std::vector<uint8_t> src = AllValues();
  for (const Window& w : kWindows) {
    ASSERT_TRUE(dicom::VoiRampFits(w.low, w.high)) << w.low << ".." << w.high;
    dicom::LutSource lut;
    lut.low = w.low;
    lut.high = w.high;
    for (const int32_t skip : {0, 3}) {
      const int32_t count = 65536 - skip - (skip ? 5 : 0);
      const uint8_t* in = src.data() + 2 * skip;
      std::vector<uint8_t> grey(count), greyNarrow(count), greyTable(count), rgb(4 * size_t(count)),
          rgbNarrow(4 * size_t(count)), rgbTable(4 * size_t(count));
      ASSERT_EQ(dicom::BlitGrey16To8(lut, count, 1, in, 0, grey.data(), 0), 0);
      ASSERT_EQ(dicom::BlitGrey16To32(lut, count, 1, in, 0, rgb.data(), 0), 0);
      {
        const NarrowPathOnly narrow;
        ASSERT_EQ(dicom::BlitGrey16To8(lut, count, 1, in, 0, greyNarrow.data(), 0), 0);
        ASSERT_EQ(dicom::BlitGrey16To32(lut, count, 1, in, 0, rgbNarrow.data(), 0), 0);
      }
      {
        const TablePathOnly table;
        ASSERT_EQ(dicom::BlitGrey16To8(lut, count, 1, in, 0, greyTable.data(), 0), 0);
        ASSERT_EQ(dicom::BlitGrey16To32(lut, count, 1, in, 0, rgbTable.data(), 0), 0);
      }
      for (int32_t i = 0; i < count; ++i) {
        ASSERT_EQ(grey[i], greyTable[i])
            << "window " << w.low << ".." << w.high << " value " << i + skip;
        ASSERT_EQ(greyNarrow[i], greyTable[i])
            << "256-bit, window " << w.low << ".." << w.high << " value " << i + skip;
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(rgb[4 * size_t(i) + k], rgbTable[4 * size_t(i) + k])
              << "window " << w.low << ".." << w.high << " value " << i + skip;
          ASSERT_EQ(rgbNarrow[4 * size_t(i) + k], rgbTable[4 * size_t(i) + k])
              << "256-bit, window " << w.low << ".." << w.high << " value " << i + skip;
        }
      }
    }
  }
}

// Every span from 1 to 700, each from a different start, into 8-bit grey (the spans where the
// window's quotients fall on or next to halves are many and not all foreseeable), then wider
// spans up to the whole 16-bit range, 257 apart.
TEST(VoiRamp, GivesTheTableBytesForSpansSmallAndWide) {
  if (!dicom::VoiRampAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  const std::vector<uint8_t> src = AllValues();
  std::vector<uint8_t> grey(65536), greyNarrow(65536), greyTable(65536);
  for (int32_t span = 1; span <= 65535; span += span < 700 ? 1 : 257) {
    dicom::LutSource lut;
    lut.low = static_cast<int32_t>((int64_t{span} * 7919) % 70000) - 3000;
    lut.high = lut.low + span;
    ASSERT_EQ(dicom::BlitGrey16To8(lut, 65536, 1, src.data(), 0, grey.data(), 0), 0);
    {
      const NarrowPathOnly narrow;
      ASSERT_EQ(dicom::BlitGrey16To8(lut, 65536, 1, src.data(), 0, greyNarrow.data(), 0), 0);
    }
    {
      const TablePathOnly table;
      ASSERT_EQ(dicom::BlitGrey16To8(lut, 65536, 1, src.data(), 0, greyTable.data(), 0), 0);
    }
    for (int32_t v = 0; v < 65536; ++v) {
      ASSERT_EQ(grey[v], greyTable[v])
          << "window " << lut.low << ".." << lut.high << " value " << v;
      ASSERT_EQ(greyNarrow[v], greyTable[v])
          << "256-bit, window " << lut.low << ".." << lut.high << " value " << v;
    }
  }
}

// Hand-computed bytes of the window 0..255 (complemented 8-bit grey: 255 is black), through
// each path this processor has and the table, over several rows with padding between them; the
// rows are long enough for whole steps of every path and a remainder.
TEST(VoiRamp, WindowsRowsByHand) {
  const uint16_t values[] = {0, 1, 127, 128, 200, 255, 256, 65535, 3, 300, 254, 2, 0, 0, 0, 0, 9};
  const int32_t kinds = 17, width = 4 * kinds, rowBytes = 2 * width + 6;
  std::vector<uint8_t> src(size_t(rowBytes) * 2, 0xEE);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < width; ++x) {
      src[y * rowBytes + 2 * x] = static_cast<uint8_t>(values[x % kinds] >> 8);
      src[y * rowBytes + 2 * x + 1] = static_cast<uint8_t>(values[x % kinds]);
    }
  dicom::LutSource lut;
  lut.low = 0;
  lut.high = 255;
  const uint8_t expected[] = {255, 254, 128, 127, 55,  0,   0,   0,  252,
                              0,   1,   253, 255, 255, 255, 255, 246};
  for (const int path : {0, 1, 2}) {  // widest registers, 256-bit, table
    const bool ramp = path < 2;
    dicom::SetVoiRampEnabled(ramp);
    dicom::SetVoiRampWideEnabled(path == 0);
    std::vector<uint8_t> grey(size_t(width + 3) * 2, 0x5A), rgb(size_t(4 * width + 4) * 2, 0x5A);
    ASSERT_EQ(dicom::BlitGrey16To8(lut, width, 2, src.data(), rowBytes, grey.data(), width + 3), 0);
    ASSERT_EQ(dicom::BlitGrey16To32(lut, width, 2, src.data(), rowBytes, rgb.data(), 4 * width + 4),
              0);
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t want = expected[x % kinds];
        EXPECT_EQ(grey[y * (width + 3) + x], want) << "path " << path << " x " << x;
        const uint8_t* p = &rgb[size_t(y) * (4 * width + 4) + 4 * x];
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], 255 - want);
        EXPECT_EQ(p[3], 255 - want);
      }
      EXPECT_EQ(grey[y * (width + 3) + width], 0x5A) << "wrote past the row";
      EXPECT_EQ(rgb[size_t(y) * (4 * width + 4) + 4 * width], 0x5A) << "wrote past the row";
    }
  }
  dicom::SetVoiRampEnabled(true);
  dicom::SetVoiRampWideEnabled(true);
}

// A CT window takes a multiply-add; a window wider than 16 bits the division; a ramp turned off
// the table.
// A whole frame is split over the row helpers: every row must come out as the table gives it,
// once, and nothing beyond the rows' ends may be written.
TEST(VoiRamp, WindowsAWholeFrameRowForRow) {
  if (!dicom::VoiRampAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  const int32_t width = 701, height = 433, srcRow = 2 * width + 10;
  std::vector<uint8_t> src(size_t(srcRow) * height);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 2654435761u) >> 13);
  dicom::LutSource lut;
  lut.low = 200;
  lut.high = 3300;
  const int32_t greyRow = width + 7, rgbRow = 4 * width + 12;
  std::vector<uint8_t> grey(size_t(greyRow) * height, 0x5A), greyTable = grey;
  std::vector<uint8_t> rgb(size_t(rgbRow) * height, 0x5A), rgbTable = rgb;
  ASSERT_EQ(dicom::BlitGrey16To8(lut, width, height, src.data(), srcRow, grey.data(), greyRow), 0);
  ASSERT_EQ(dicom::BlitGrey16To32(lut, width, height, src.data(), srcRow, rgb.data(), rgbRow), 0);
  {
    const TablePathOnly table;
    ASSERT_EQ(
        dicom::BlitGrey16To8(lut, width, height, src.data(), srcRow, greyTable.data(), greyRow), 0);
    ASSERT_EQ(
        dicom::BlitGrey16To32(lut, width, height, src.data(), srcRow, rgbTable.data(), rgbRow), 0);
  }
  EXPECT_TRUE(grey == greyTable);
  EXPECT_TRUE(rgb == rgbTable);
  for (int32_t y = 0; y < height; ++y) {
    ASSERT_EQ(grey[size_t(y) * greyRow + width], 0x5A) << "row " << y;
    ASSERT_EQ(rgb[size_t(y) * rgbRow + 4 * width], 0x5A) << "row " << y;
  }
}

TEST(VoiRamp, ChoosesItsPathByWindow) {
  if (!dicom::VoiRampAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  const std::string ct = dicom::VoiRampPathName(500, 2499);
  EXPECT_TRUE(ct == "512-bit multiply-add" || ct == "256-bit multiply-add") << ct;
  {
    const NarrowPathOnly narrow;
    EXPECT_STREQ(dicom::VoiRampPathName(500, 2499), "256-bit multiply-add");
  }
  EXPECT_STREQ(dicom::VoiRampPathName(-30000, 70000), "256-bit division");
  const TablePathOnly table;
  EXPECT_STREQ(dicom::VoiRampPathName(500, 2499), "table");
}

TEST(VoiRamp, RefusesWindowsItCannotCompute) {
  EXPECT_FALSE(dicom::VoiRampFits(10, 10));
  EXPECT_FALSE(dicom::VoiRampFits(10, 9));
  EXPECT_FALSE(dicom::VoiRampFits(INT32_MIN, 0));
  EXPECT_FALSE(dicom::VoiRampFits(INT32_MIN + 65535, 0));
  EXPECT_TRUE(dicom::VoiRampFits(INT32_MIN + 65536, 0));
}

}  // namespace

namespace {

// The row a caller drives itself gives, for any length and start, what the table gives, and
// writes nothing past the row's end: every way of computing it (wide, narrow, division).
TEST(VoiRamp, RowsOfAnyLengthGiveTheTablePixels) {
  if (!dicom::VoiRampAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  std::vector<uint8_t> src(2 * 300);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 2654435761u) >> 11);
  for (const Window w : {Window{200, 3300}, Window{-1024, 3071}, Window{1000, 1001},
                         Window{-30000, 100000}, Window{0, 65535}}) {
    for (const bool wide : {true, false}) {
      SCOPED_TRACE(testing::Message() << w.low << ".." << w.high << (wide ? " wide" : " narrow"));
      dicom::SetVoiRampWideEnabled(wide);
      const dicom::VoiRampRow32 row = dicom::PrepareVoiRampRow32(w.low, w.high);
      dicom::LutSource lut;
      lut.low = w.low;
      lut.high = w.high;
      for (int32_t start : {0, 1, 5}) {
        for (int32_t count : {1, 7, 16, 31, 32, 33, 63, 64, 65, 100, 287}) {
          std::vector<uint8_t> got(4 * size_t(count) + 16, 0x5A), want(got);
          row.Run(src.data() + 2 * start, got.data(), count);
          {
            const TablePathOnly table;
            ASSERT_EQ(dicom::BlitGrey16To32(lut, count, 1, src.data() + 2 * start, 2 * count,
                                            want.data(), 4 * count),
                      0);
          }
          ASSERT_TRUE(got == want) << "start " << start << " count " << count;
        }
      }
    }
  }
  dicom::SetVoiRampWideEnabled(true);
}

}  // namespace
