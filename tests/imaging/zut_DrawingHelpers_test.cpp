/*
 * Checks the fitting, centring and clamping of rectangles, the making of grey ramp tables, their
 * use on 16-bit pixels, and the restoring of a port's text settings. A ramp table is a handle of
 * 16-bit entries, one for each value of its range, so a value's entry stands at the value less the
 * first one. MakeRect takes top, left, bottom, right, which is the order to read the expected
 * rectangles in.
 */
#include "imaging/zut_DrawingHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "media/QuickDraw.h"

using namespace media;

namespace {

struct FitCase {
  Rect frame;
  Rect source;
  bool center;
  Rect expected;
  Fixed factor;
};

// The smaller of the two ratios is used, and never more than 1. A source 400 wide and 200 high in
// a 100 by 100 frame gets 1/4 and becomes 100 by 50; centred, its top moves to (100 - 50) / 2 =
// 25. Without centring it sits at the frame's top left.
TEST(DrawingHelpers, ScaleRectToFitShrinksButNeverEnlarges) {
  const FitCase cases[] = {
      {MakeRect(0, 0, 100, 100), MakeRect(0, 0, 200, 400), false, MakeRect(0, 0, 50, 100),
       fixed1 / 4},
      {MakeRect(0, 0, 100, 100), MakeRect(0, 0, 200, 400), true, MakeRect(25, 0, 75, 100),
       fixed1 / 4},
      {MakeRect(0, 0, 100, 100), MakeRect(0, 0, 50, 50), false, MakeRect(0, 0, 50, 50), fixed1},
      {MakeRect(10, 20, 110, 120), MakeRect(0, 0, 50, 50), true, MakeRect(35, 45, 85, 95), fixed1},
      // 1/3 of 100 is 33.33: rounded to 33.
      {MakeRect(0, 0, 100, 100), MakeRect(0, 0, 300, 100), false, MakeRect(0, 0, 100, 33),
       FixRatio(100, 300)},
  };
  for (const FitCase& c : cases) {
    Rect out;
    Fixed f = 0;
    ScaleRectToFit(c.frame, c.source, &out, c.center, &f);
    EXPECT_EQ(out, c.expected) << c.source.right << "x" << c.source.bottom;
    EXPECT_EQ(f, c.factor);
  }
}

TEST(DrawingHelpers, CenterRectRoundsHalvesUpwardAndAllowsNegativeOffsets) {
  Rect r = MakeRect(0, 0, 4, 5);
  // The height leaves 6, so the top is 3; the width leaves 5, and 2.5 is rounded to 3.
  CenterRectInRect(MakeRect(0, 0, 10, 10), &r);
  EXPECT_EQ(r, MakeRect(3, 3, 7, 8));
  Rect big = MakeRect(0, 0, 20, 20);
  CenterRectInRect(MakeRect(0, 0, 10, 10), &big);
  EXPECT_EQ(big, MakeRect(-5, -5, 15, 15));
}

// Resolutions are 16.16 fixed point. At 144 across and 72 down a pixel is half as wide as it is
// high, so the width of 100 is halved to 50 and the height stays.
TEST(DrawingHelpers, FitSizeForResolutionShrinksTheFinerDirection) {
  struct Case {
    Fixed h, v;
    int16_t w, hgt;
  } cases[] = {
      {144 << 16, 72 << 16, 50, 100},
      {72 << 16, 144 << 16, 100, 50},
      {72 << 16, 72 << 16, 100, 100},
  };
  for (const Case& c : cases) {
    int16_t w = 0, h = 0;
    FitSizeForResolution(100, 100, c.h, c.v, 200, 200, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.hgt);
  }
  int16_t w = 0, h = 0;
  // With equal resolutions only the limits count: 400 by 200 into 100 by 100 is scaled by 1/4.
  FitSizeForResolution(400, 200, 72 << 16, 72 << 16, 100, 100, &w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
}

TEST(DrawingHelpers, ClampRectTo16BitStopsAt32767BothWays) {
  Rect out;
  ClampRectTo16Bit(Rect32{0, -40000, 70000, 40000}, &out);  // left, top, right, bottom
  EXPECT_EQ(out, MakeRect(-32767, 0, 32767, 32767));
  // -32768 would fit into 16 bits but is still moved to -32767, so the limits are symmetrical.
  ClampRectTo16Bit(Rect32{5, -32768, 7, 6}, &out);
  EXPECT_EQ(out, MakeRect(-32767, 5, 6, 7));
}

TEST(DrawingHelpers, GreyRampRunsEvenlyFromZeroToFullScale) {
  Handle table = nullptr;
  ASSERT_EQ(NewGreyRampTable(&table, 0, 2), noErr);
  // Both ends are included, so 0 to 2 makes three entries of two bytes. The middle one is 65535 /
  // 2 = 32767.5, rounded upward.
  ASSERT_EQ(GetHandleSize(table), 6);
  const auto* e = reinterpret_cast<const uint16_t*>(*table);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[1], 32768);
  EXPECT_EQ(e[2], 65535);
  // A second call replaces the table.
  ASSERT_EQ(NewGreyRampTable(&table, -1000, 3095), noErr);
  ASSERT_EQ(GetHandleSize(table), 4096 * 2);
  e = reinterpret_cast<const uint16_t*>(*table);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[4095], 65535);
  EXPECT_EQ(e[1], 16);        // 65535 / 4095 = 16.004
  EXPECT_EQ(e[2048], 32776);  // 2048 * 65535 / 4095 = 32775.5, rounded upward
  // A range without width is refused, and the table variable is left null, so nothing remains to
  // dispose of here.
  EXPECT_EQ(NewGreyRampTable(&table, 5, 5), paramErr);
  EXPECT_EQ(table, nullptr);
}

TEST(DrawingHelpers, PartOfAGreyRampHoldsTheWholeRampsEntriesForItsValues) {
  Handle whole = nullptr, part = nullptr;
  ASSERT_EQ(NewGreyRampTable(&whole, -1000, 3095), noErr);
  ASSERT_EQ(NewGreyRampTable(&part, -1000, 3095, 0, 2000), noErr);
  ASSERT_EQ(GetHandleSize(part), 2001 * 2);
  const auto* w = reinterpret_cast<const uint16_t*>(*whole);
  const auto* p = reinterpret_cast<const uint16_t*>(*part);
  // The part starts at value 0 and the whole ramp at -1000, so the same value lies 1000 entries
  // further on in the whole.
  for (int v = 0; v <= 2000; ++v) ASSERT_EQ(p[v], w[v + 1000]) << v;
  DisposeHandle(whole);
  // A ramp two billion values wide needs only the entries of the values asked for: 65535 x
  // 1000000000 / 2000000000 = 32767.5, rounded upward, for the value 0.
  ASSERT_EQ(NewGreyRampTable(&part, -1000000000, 1000000000, 0, 65535), noErr);
  ASSERT_EQ(GetHandleSize(part), 65536 * 2);
  p = reinterpret_cast<const uint16_t*>(*part);
  EXPECT_EQ(p[0], 32768);
  // The product is about 6.5 x 10^13, so the calculation needs more than 32 bits.
  EXPECT_EQ(p[65535], 32770);  // 65535 x 1000065535 / 2000000000 = 32769.65
  // One range starts a value below the ramp, one ends a value above it, and one runs backwards.
  for (const auto& [from, to] : {std::pair{-1001, 0}, {0, 3096}, {10, 9}}) {
    EXPECT_EQ(NewGreyRampTable(&part, -1000, 3095, from, to), paramErr);
    EXPECT_EQ(part, nullptr);
  }
}

TEST(DrawingHelpers, RemapReadsSignedLittleOrUnsignedBigEndianAndLeavesPadding) {
  Handle table = nullptr;
  ASSERT_EQ(NewGreyRampTable(&table, -1000, 7000), noErr);
  const auto* lut = reinterpret_cast<const uint16_t*>(*table);
  // Two rows of 3 pixels, stride 8: the last two bytes of each row are padding.
  std::vector<uint8_t> px = {0x18, 0xFC, 0x00, 0x00, 0x59, 0x1B, 0xAA, 0xBB,
                             0x17, 0xFC, 0x00, 0x80, 0x18, 0xFC, 0xCC, 0xDD};
  // The remap works in place, so the big-endian check needs its own copy of the bytes taken
  // beforehand.
  std::vector<uint8_t> swapped = px;
  RemapPixels16ThroughTable(px.data(), 3, 2, 8, table, -1000, 7000);
  // Reads a result back by byte offset. The second row starts at offset 8, after the stride and
  // not after the 6 bytes of pixels.
  auto le = [&](int i) { return px[i] | (px[i + 1] << 8); };
  EXPECT_EQ(le(0), lut[0]);     // -1000
  EXPECT_EQ(le(2), lut[1000]);  // 0
  EXPECT_EQ(le(4), 65535);      // 7001 lies above the range
  EXPECT_EQ(le(8), 0);          // -1001 lies below it
  EXPECT_EQ(le(10), 0);         // -32768
  EXPECT_EQ(le(12), lut[0]);
  EXPECT_EQ(px[6], 0xAA);
  EXPECT_EQ(px[7], 0xBB);
  EXPECT_EQ(px[14], 0xCC);
  EXPECT_EQ(px[15], 0xDD);

  // The same bytes now give other values: big-endian and unsigned, none can be negative, so none
  // falls below the range.
  RemapPixels16SwappedThroughTable(swapped.data(), 3, 2, 8, table, -1000, 7000);
  auto be = [&](int i) { return (swapped[i] << 8) | swapped[i + 1]; };
  EXPECT_EQ(be(0), lut[6396 + 1000]);  // the bytes 0x18 0xFC read big-endian
  EXPECT_EQ(be(2), lut[1000]);
  EXPECT_EQ(be(4), 65535);             // 0x591B = 22811
  EXPECT_EQ(be(8), lut[6140 + 1000]);  // 0x17FC
  EXPECT_EQ(be(10), lut[128 + 1000]);  // 0x0080 is 128 unsigned, not -32768
  EXPECT_EQ(swapped[6], 0xAA);
  EXPECT_EQ(swapped[15], 0xDD);
  DisposeHandle(table);
}

TEST(DrawingHelpers, TextStateSaverRestoresThePortOnUnwind) {
  TextFont(kFontIDCourier);
  TextSize(9);
  TextFace(bold);
  TextMode(srcCopy);
  // Unwinding destroys the saver before the handler runs, so the port is read only after its
  // settings are back.
  try {
    TextStateSaver saver;
    TextFont(kFontIDHelvetica);
    TextSize(30);
    TextFace(italic);
    TextMode(srcXor);
    throw 1;
  } catch (int) {
  }
  GrafPtr port = GetQDPort();
  EXPECT_EQ(port->txFont, kFontIDCourier);
  EXPECT_EQ(port->txSize, 9);
  EXPECT_EQ(port->txFace, bold);
  EXPECT_EQ(port->txMode, srcCopy);
  // The saver restores what this test set before it, so the port is put back to plain settings by
  // hand.
  TextFont(0);
  TextSize(0);
  TextFace(normal);
  TextMode(srcOr);
}

}  // namespace
