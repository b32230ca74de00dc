/*
 * Draws pixel worlds into one another and checks the result, pixel by pixel or byte by byte, for
 * CopyBits, CopyBitsThroughPixels, PaintPixels and CompositeCoverage. A typical test makes worlds
 * with MakeWorld, writes raw pixel values through Set or FillAll, copies, and reads the
 * destination back through Value or Bytes. The expected values are numbers worked out by hand, a
 * rule recomputed in the test, or the output of a second route that must agree, such as the same
 * copy done strip by strip. CopyBits takes its fore, back and op colours from the current port,
 * which the tests share, so colours have to be set there before the copy. In these tests srcCopy
 * picks the nearest source pixel when scaling and ditherCopy averages the pixels covered.
 */
#include "media/CopyBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::MakeWorld;
using test_support::World;

// Returns the raw value in the map's own format, an index or packed components, not a colour. A
// failed read is recorded by EXPECT_TRUE but does not stop the test. Coordinates are column first,
// then row, and are those of the map's bounds, which need not start at 0.
uint64_t Value(const GrafPort* w, int h, int v) {
  uint64_t value = 0;
  EXPECT_TRUE(GetPixelValue(w->portPixMap, h, v, &value));
  return value;
}

// The ASSERT leaves only this function when it fails, which is why it returns void; the calling
// test is marked as failed but goes on.
void Set(GrafPort* w, int h, int v, uint64_t value) {
  ASSERT_TRUE(SetPixelValue(w->portPixMap, h, v, value));
}

// Walks portRect from its own top left corner, so it also fills a world whose bounds do not start
// at (0, 0).
void FillAll(GrafPort* w, uint64_t value) {
  for (int v = w->portRect.top; v < w->portRect.bottom; ++v)
    for (int h = w->portRect.left; h < w->portRect.right; ++h) Set(w, h, v, value);
}

// A view of the stored bytes, for checks that must not depend on how Value puts a pixel together.
// Row v starts v * rowBytesFull bytes further on, and a row may be longer than its pixels.
const uint8_t* Bytes(const GrafPort* w) {
  return reinterpret_cast<const uint8_t*>(w->portPixMap->baseAddr);
}

// Keeps the current port at black-on-white with a given world and restores it afterwards.
class PortColours {
 public:
  // Saves the three colours of the port that is current at this moment and sets none of them. A
  // test that needs particular colours assigns them after making this object.
  PortColours() : saver_() {
    GrafPtr p = GetQDPort();
    fg_ = p->rgbFgColor;
    bg_ = p->rgbBkColor;
    op_ = p->rgbOpColor;
  }
  // The body runs before the member saver_ is destroyed, so the colours go to whichever port is
  // current at the end of the test's scope.
  ~PortColours() {
    GrafPtr p = GetQDPort();
    p->rgbFgColor = fg_;
    p->rgbBkColor = bg_;
    p->rgbOpColor = op_;
  }

 private:
  GWorldSaver saver_;
  RGBColor fg_, bg_, op_;
};

TEST(CopyBitsTest, ConversionsBetweenFormatPairs) {
  // Values are raw pixels in the format beside them. Formats 33 to 40 are grey tables that run
  // from white at index 0 down to black, so 0x1234 becomes level round(4660 / 257) = 18 and index
  // 255 - 18. A five-bit component widens by repeating its top bits: 16 becomes 16 * 8 + 16 / 4 =
  // 132, which is 0x84. Pure red has luminance 19595 of 65535, which is 76 in 8 bits.
  struct Case {
    const char* name;
    OSType src;
    uint64_t srcValue;
    OSType dst;
    uint64_t expected;
  } cases[] = {
      {"b16g to 32", k16GrayPixelFormat, 0x1234, 32, 0xFF121212},
      {"b16g to 32, 32767 rounds down", k16GrayPixelFormat, 32767, 32, 0xFF7F7F7F},
      {"b16g to 32, 32768 rounds up", k16GrayPixelFormat, 32768, 32, 0xFF808080},
      {"b16g to 32, white", k16GrayPixelFormat, 0xFFFF, 32, 0xFFFFFFFF},
      {"b16g to 32, black", k16GrayPixelFormat, 0, 32, 0xFF000000},
      {"b16g to 40, white is index 0", k16GrayPixelFormat, 0xFFFF, 40, 0},
      {"b16g to 40, black is index 255", k16GrayPixelFormat, 0, 40, 255},
      {"b16g to 40", k16GrayPixelFormat, 0x1234, 40, 255 - 18},
      {"b16g to 40, 32768", k16GrayPixelFormat, 32768, 40, 127},
      {"40 to 32, index 0 is white", 40, 0, 32, 0xFFFFFFFF},
      {"40 to 32, index 255 is black", 40, 255, 32, 0xFF000000},
      {"40 to 32, index 16 is 239", 40, 16, 32, 0xFFEFEFEF},
      {"40 to b16g", 40, 16, k16GrayPixelFormat, 0xEFEF},
      {"36 to 32", 36, 1, 32, 0xFFEEEEEE},
      {"8 with the standard table to 32", 8, 215, 32, 0xFFEE0000},
      {"32 to 40", 32, 0xFF808080, 40, 127},
      {"32 to 40, alpha ignored", 32, 0x00808080, 40, 127},
      {"32 to 40, red by luminance", 32, 0xFFFF0000, 40, 255 - 76},
      {"32 to 34", 32, 0xFF555555, 34, 2},
      {"32 to 8, an entry of the table", 32, 0xFF336699, 8, 164},
      {"1 to 32, set is black", 1, 1, 32, 0xFF000000},
      {"1 to 32, clear is white", 1, 0, 32, 0xFFFFFFFF},
      {"33 to 32", 33, 1, 32, 0xFF000000},
      {"16 to 32, red", 16, 0x7C00, 32, 0xFFFF0000},
      {"16 to 32, five bits widen", 16, 0x0210, 32, 0xFF008484},
      {"32 to 16", 32, 0xFFFF8000, 16, 0x7E00},
      {"32 to b16g", 32, 0xFF808080, k16GrayPixelFormat, 0x8080},
      {"32 to b16g, red by luminance", 32, 0xFFFF0000, k16GrayPixelFormat, 19595},
      {"b48r to 32", k48RGBPixelFormat, 0x1234FFFF0000, 32, 0xFF12FF00},
      {"32 to b64a", 32, 0x00123456, k64ARGBPixelFormat, 0xFFFF121234345656},
      {"b64a to b48r", k64ARGBPixelFormat, 0x0000123456789ABC, k48RGBPixelFormat, 0x123456789ABC},
      {"32 to 32 keeps the four bytes", 32, 0x00010203, 32, 0x00010203},
      {"32 to 1, light grey is white", 32, 0xFF808080, 1, 0},
      {"32 to 1, dark grey is black", 32, 0xFF7F7F7F, 1, 1},
  };
  PortColours colours;
  for (const auto& c : cases) {
    World src = MakeWorld(c.src, 3, 2), dst = MakeWorld(c.dst, 3, 2);
    // The pixel at (1, 1) lies in neither the first row nor the first column, so a wrong row step
    // or a wrong bit offset within a row would move it and fail the check.
    Set(src.get(), 1, 1, c.srcValue);
    ASSERT_EQ(CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, srcCopy, nullptr), noErr)
        << c.name;
    EXPECT_EQ(Value(dst.get(), 1, 1), c.expected) << c.name;
    // The same through the averaging quality at equal size.
    World dst2 = MakeWorld(c.dst, 3, 2);
    (void)CopyBits(src->portPixMap, dst2->portPixMap, nullptr, nullptr, ditherCopy, nullptr);
    // At equal size a destination pixel covers exactly one source pixel, so the mean is that pixel
    // and averaging must not change the result, rounding included.
    EXPECT_EQ(Value(dst2.get(), 1, 1), c.expected) << c.name << " (ditherCopy)";
  }
}

// Pins the layout in memory, which Set and Value alone cannot show: if both swapped bytes in the
// same way, a round trip through them would still succeed.
TEST(CopyBitsTest, ByteOrderInMemory) {
  World g16 = MakeWorld(k16GrayPixelFormat, 2, 1), d32 = MakeWorld(32, 2, 1),
        d16 = MakeWorld(16, 2, 1), d48 = MakeWorld(k48RGBPixelFormat, 1, 1),
        d64 = MakeWorld(k64ARGBPixelFormat, 1, 1), d1 = MakeWorld(1, 10, 1),
        d4 = MakeWorld(4, 2, 1);
  // Pixel 1 of a 16-bit row starts at byte 2, and its high byte comes first whatever the byte
  // order of the host.
  Set(g16.get(), 1, 0, 0x1234);
  EXPECT_EQ(Bytes(g16.get())[2], 0x12);
  EXPECT_EQ(Bytes(g16.get())[3], 0x34);
  Set(d32.get(), 0, 0, 0xAABBCCDD);
  EXPECT_EQ(std::memcmp(Bytes(d32.get()), "\xAA\xBB\xCC\xDD", 4), 0);
  Set(d16.get(), 0, 0, 0x7E00);
  EXPECT_EQ(Bytes(d16.get())[0], 0x7E);
  Set(d48.get(), 0, 0, 0x112233445566);
  EXPECT_EQ(std::memcmp(Bytes(d48.get()), "\x11\x22\x33\x44\x55\x66", 6), 0);
  Set(d64.get(), 0, 0, 0x1122334455667788);
  EXPECT_EQ(std::memcmp(Bytes(d64.get()), "\x11\x22\x33\x44\x55\x66\x77\x88", 8), 0);
  // The leftmost one-bit pixel is the top bit of its byte. Pixel 9 is the second pixel of the
  // second byte, so it shows there as 0x80 >> 1 = 0x40.
  Set(d1.get(), 0, 0, 1);
  Set(d1.get(), 9, 0, 1);
  EXPECT_EQ(Bytes(d1.get())[0], 0x80);
  EXPECT_EQ(Bytes(d1.get())[1], 0x40);
  // Two 4-bit pixels share a byte with the left one in the high half, so pixel 1 lands in the low
  // half and gives 0x0A.
  Set(d4.get(), 1, 0, 0xA);
  EXPECT_EQ(Bytes(d4.get())[0], 0x0A);
  // A whole copy: bytes A, R, G, B of a grey pixel from 'b16g' stored high byte first.
  PortColours colours;
  (void)CopyBits(g16->portPixMap, d32->portPixMap, nullptr, nullptr, srcCopy, nullptr);
  // Skips the four bytes of pixel 0, since the sample 0x1234 was stored at pixel 1. Reading it low
  // byte first would give 0x34 in the components instead of 0x12.
  EXPECT_EQ(std::memcmp(Bytes(d32.get()) + 4, "\xFF\x12\x12\x12", 4), 0);
}

// Source pixel 0 is set and pixel 1 is left clear. With srcCopy a set pixel draws the fore colour
// and a clear one the back colour; notSrcCopy exchanges the two.
TEST(CopyBitsTest, OneBitSourcesAreColourised) {
  PortColours colours;
  World src = MakeWorld(1, 2, 1), dst = MakeWorld(32, 2, 1);
  Set(src.get(), 0, 0, 1);
  GrafPtr port = GetQDPort();
  // The colours come from the current port, and dst is not made current here, so they are set on
  // the port and not on the destination world.
  port->rgbFgColor = RGBColor{0xFFFF, 0, 0};
  port->rgbBkColor = RGBColor{0, 0, 0xFFFF};
  (void)CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, srcCopy, nullptr);
  EXPECT_EQ(Value(dst.get(), 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Value(dst.get(), 1, 0), 0xFF0000FFu);
  (void)CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, notSrcCopy, nullptr);
  EXPECT_EQ(Value(dst.get(), 0, 0), 0xFF0000FFu);
  EXPECT_EQ(Value(dst.get(), 1, 0), 0xFFFF0000u);
}

// The or, xor and bic modes act on the set pixels and leave the destination alone elsewhere; their
// not forms act on the clear pixels instead. Or draws the fore colour, bic the back colour, and
// xor inverts the destination without using either: 0xFF - 0x40 = 0xBF.
TEST(CopyBitsTest, TransferModes) {
  PortColours colours;
  GrafPtr port = GetQDPort();
  port->rgbFgColor = RGBColor{0xFFFF, 0, 0};
  port->rgbBkColor = RGBColor{0, 0xFFFF, 0};
  World src = MakeWorld(1, 4, 1);  // set, clear, set, clear
  Set(src.get(), 0, 0, 1);
  Set(src.get(), 2, 0, 1);
  struct Case {
    int16_t mode;
    uint64_t set, clear;  // the results over a 0x404040 destination
  } cases[] = {
      {srcOr, 0xFFFF0000, 0xFF404040},     {srcBic, 0xFF00FF00, 0xFF404040},
      {srcXor, 0xFFBFBFBF, 0xFF404040},    {notSrcOr, 0xFF404040, 0xFFFF0000},
      {notSrcBic, 0xFF404040, 0xFF00FF00}, {notSrcXor, 0xFF404040, 0xFFBFBFBF},
  };
  for (const auto& c : cases) {
    // A new destination for each mode, because these modes read what is already there and the
    // result of one case would otherwise feed the next.
    World dst = MakeWorld(32, 4, 1);
    FillAll(dst.get(), 0xFF404040);
    ASSERT_EQ(CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, c.mode, nullptr), noErr);
    EXPECT_EQ(Value(dst.get(), 0, 0), c.set) << c.mode;
    EXPECT_EQ(Value(dst.get(), 1, 0), c.clear) << c.mode;
    EXPECT_EQ(Value(dst.get(), 2, 0), c.set) << c.mode;
  }
}

// Two source pixels, 0x40 grey and white, over 0x30 grey. Blend by half gives (0x40 + 0x30) / 2 =
// 0x38, and for white (255 + 48) / 2, which comes out as 0x98. With addPin the sum 0x40 + 0x30 =
// 0x70 is held at the op colour 0x60. The addMax and adMin modes keep the larger and the smaller
// component.
TEST(CopyBitsTest, ArithmeticModes) {
  PortColours colours;
  GrafPtr port = GetQDPort();
  // White is the back colour so that the second source pixel matches it: transparent skips source
  // pixels of the back colour, which is why that destination pixel stays 0x30.
  port->rgbBkColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  World src = MakeWorld(32, 2, 1);
  Set(src.get(), 0, 0, 0xFF404040);
  Set(src.get(), 1, 0, 0xFFFFFFFF);
  struct Case {
    int16_t mode;
    RGBColor op;
    uint64_t first, second;  // over a 0x303030 destination
  } cases[] = {
      {blend, {0x8000, 0x8000, 0x8000}, 0xFF383838, 0xFF989898},
      {addMax, {}, 0xFF404040, 0xFFFFFFFF},
      {adMin, {}, 0xFF303030, 0xFF303030},
      {addOver, {}, 0xFF707070, 0xFF303030},  // 0xFFFF + 0x3030 wraps to 0x302F
      {addPin, {0x6060, 0x6060, 0x6060}, 0xFF606060, 0xFF606060},
      {transparent, {}, 0xFF404040, 0xFF303030},
  };
  for (const auto& c : cases) {
    // Set again for every case, so that the weight of blend or the limit of addPin does not carry
    // over into a later mode.
    port->rgbOpColor = c.op;
    World dst = MakeWorld(32, 2, 1);
    FillAll(dst.get(), 0xFF303030);
    ASSERT_EQ(CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, c.mode, nullptr), noErr);
    EXPECT_EQ(Value(dst.get(), 0, 0), c.first) << c.mode;
    EXPECT_EQ(Value(dst.get(), 1, 0), c.second) << c.mode;
  }
}

// Tells copying an index from matching a colour. Both would show the same red on screen, so the
// test looks at the index that arrives.
TEST(CopyBitsTest, EqualTablesCopyIndicesOtherTablesMatchColours) {
  PortColours colours;
  CTabHandle a = NewColorTable(256), b = NewColorTable(256);
  // Red stands at two indices, 3 and 5, in both a and b. Matching by colour could answer 3 for a
  // source pixel of 5; since the tables hold equal colours, the index itself must be kept.
  a->ctTable[3].rgb = a->ctTable[5].rgb = RGBColor{0xFFFF, 0, 0};
  b->ctTable[3].rgb = b->ctTable[5].rgb = RGBColor{0xFFFF, 0, 0};
  CTabHandle c = NewColorTable(256);
  c->ctTable[9].rgb = RGBColor{0xFFFF, 0, 0};
  World src = MakeWorld(8, 1, 1, a), same = MakeWorld(8, 1, 1, b), other = MakeWorld(8, 1, 1, c);
  Set(src.get(), 0, 0, 5);
  (void)CopyBits(src->portPixMap, same->portPixMap, nullptr, nullptr, srcCopy, nullptr);
  EXPECT_EQ(Value(same.get(), 0, 0), 5u);
  (void)CopyBits(src->portPixMap, other->portPixMap, nullptr, nullptr, srcCopy, nullptr);
  // In table c the red entry is at 9, so keeping index 5 would show another colour and the copy
  // has to look the colour up.
  EXPECT_EQ(Value(other.get(), 0, 0), 9u);
  for (CTabHandle t : {a, b, c}) DisposeCTab(t);
}

// A 4 x 4 checkerboard of one-pixel cells in 8-bit grey: black (255) where h + v is even.
World Checkerboard(int cell) {
  // Cells are cell pixels on a side. In this grey format 255 is black and 0 is white, so with
  // cells of 2 the pixel h = 1, v = 2 gives 0 + 1, an odd sum, and is white.
  World w = MakeWorld(40, 4, 4);
  for (int v = 0; v < 4; ++v)
    for (int h = 0; h < 4; ++h) Set(w.get(), h, v, ((h / cell + v / cell) % 2 == 0) ? 255 : 0);
  return w;
}

TEST(CopyBitsTest, ScaledCopiesOfACheckerboard) {
  PortColours colours;
  World board = Checkerboard(1);
  for (int16_t mode : {srcCopy, ditherCopy}) {
    World up = MakeWorld(40, 8, 8);
    (void)CopyBits(board->portPixMap, up->portPixMap, nullptr, nullptr, mode, nullptr);
    // At twice the size destination column h shows source column h / 2. Each destination pixel
    // lies inside one source pixel, so averaging has nothing to mix and both qualities must agree.
    for (int v = 0; v < 8; ++v)
      for (int h = 0; h < 8; ++h)
        ASSERT_EQ(Value(up.get(), h, v), ((h / 2 + v / 2) % 2 == 0) ? 255u : 0u) << mode;
  }
  // Half size: the fast quality takes every other pixel, the averaging quality the mean.
  World fast = MakeWorld(32, 2, 2), avg = MakeWorld(32, 2, 2);
  (void)CopyBits(board->portPixMap, fast->portPixMap, nullptr, nullptr, srcCopy, nullptr);
  (void)CopyBits(board->portPixMap, avg->portPixMap, nullptr, nullptr, ditherCopy, nullptr);
  for (int v = 0; v < 2; ++v)
    for (int h = 0; h < 2; ++h) {
      // The fast copy reads source columns and rows 0 and 2, where h + v is even, so it sees
      // nothing but black. The mean of two black and two white pixels is 32767.5 of 65535, which
      // rounds up to 32768 and becomes 0x80.
      EXPECT_EQ(Value(fast.get(), h, v), 0xFF000000u);
      EXPECT_EQ(Value(avg.get(), h, v), 0xFF808080u);
    }
  // Two-pixel cells halve exactly with both qualities.
  World board2 = Checkerboard(2);
  for (int16_t mode : {srcCopy, ditherCopy}) {
    World half = MakeWorld(40, 2, 2);
    (void)CopyBits(board2->portPixMap, half->portPixMap, nullptr, nullptr, mode, nullptr);
    // Each destination pixel now covers one whole cell of equal pixels, so picking one of them and
    // averaging all four give the same answer.
    EXPECT_EQ(Value(half.get(), 0, 0), 255u);
    EXPECT_EQ(Value(half.get(), 1, 0), 0u);
    EXPECT_EQ(Value(half.get(), 0, 1), 0u);
    EXPECT_EQ(Value(half.get(), 1, 1), 255u);
  }
}

TEST(CopyBitsTest, AveragingWeighsPartialPixels) {
  // Three source pixels onto two: (2a + b) / 3 and (b + 2c) / 3.
  World src = MakeWorld(k16GrayPixelFormat, 3, 1), dst = MakeWorld(k16GrayPixelFormat, 2, 1);
  // A destination pixel is 1.5 source pixels wide, so the middle source pixel counts half as much
  // as the one beside it: (2 * 0 + 30000) / 3 = 10000 and (30000 + 2 * 60000) / 3 = 50000.
  Set(src.get(), 0, 0, 0);
  Set(src.get(), 1, 0, 30000);
  Set(src.get(), 2, 0, 60000);
  PortColours colours;
  (void)CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, ditherCopy, nullptr);
  EXPECT_EQ(Value(dst.get(), 0, 0), 10000u);
  EXPECT_EQ(Value(dst.get(), 1, 0), 50000u);
  (void)CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, srcCopy, nullptr);
  // The fast quality takes source column h * 3 / 2 in whole numbers: 0 for h = 0 and 1 for h = 1,
  // so the value 60000 is not used at all.
  EXPECT_EQ(Value(dst.get(), 0, 0), 0u);
  EXPECT_EQ(Value(dst.get(), 1, 0), 30000u);
}

TEST(CopyBitsTest, MaskRegionLimitsTheCopy) {
  PortColours colours;
  World src = MakeWorld(40, 6, 6), dst = MakeWorld(40, 6, 6);
  FillAll(src.get(), 255);
  // MakeRect takes top, left, bottom, right, with bottom and right excluded. The mask is thus a
  // square of 2 x 2 pixels and a strip one row high and two columns wide.
  Region mask = Region::Union(Region(MakeRect(1, 1, 3, 3)), Region(MakeRect(4, 4, 5, 6)));
  (void)CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, srcCopy, &mask);
  int black = 0;
  for (int v = 0; v < 6; ++v)
    for (int h = 0; h < 6; ++h) {
      bool inside = mask.Contains(h, v);
      EXPECT_EQ(Value(dst.get(), h, v), inside ? 255u : 0u) << h << "," << v;
      black += inside;
    }
  // Counts 4 + 2 masked pixels by hand. Without it, a region that held nothing and a copy that
  // drew nothing would agree with each other and pass.
  EXPECT_EQ(black, 6);
}

TEST(CopyBitsTest, CurrentPortClipApplies) {
  PortColours colours;
  World src = MakeWorld(40, 4, 4), dst = MakeWorld(40, 4, 4);
  FillAll(src.get(), 255);
  // No mask is passed to the copy, so the clip region of the port is the one thing that can limit
  // it. Making dst the current port is what brings its clip into play.
  SetGWorld(dst.get(), nullptr);
  // Rows 0 and 1 over the full width, so at column 3 row 1 is drawn and row 2 keeps its white 0.
  dst->clipRgn->SetRect(MakeRect(0, 0, 2, 4));
  (void)CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, srcCopy, nullptr);
  EXPECT_EQ(Value(dst.get(), 3, 1), 255u);
  EXPECT_EQ(Value(dst.get(), 3, 2), 0u);
}

TEST(CopyBitsTest, RectanglesOutsideTheWorldsAreClipped) {
  PortColours colours;
  World src = MakeWorld(32, 10, 10);
  // Each pixel carries its own column in red and its row in green, so a wrong result shows which
  // source pixel was taken.
  for (int v = 0; v < 10; ++v)
    for (int h = 0; h < 10; ++h) Set(src.get(), h, v, 0xFF000000u | (h << 16) | (v << 8));
  {
    World dst = MakeWorld(32, 10, 10);
    // Equal sizes, but the source rectangle starts five pixels outside its world. Destination (5,
    // 5) must show source (0, 0): cutting a rectangle to its world must not shift the pixels that
    // remain.
    Rect s = MakeRect(-5, -5, 5, 5), d = MakeRect(0, 0, 10, 10);
    ASSERT_EQ(CopyBits(src->portPixMap, dst->portPixMap, &s, &d, srcCopy, nullptr), noErr);
    for (int v = 0; v < 10; ++v)
      for (int h = 0; h < 10; ++h) {
        uint64_t expected =
            (h >= 5 && v >= 5) ? (0xFF000000u | ((h - 5) << 16) | ((v - 5) << 8)) : 0u;
        // Where the source rectangle lies outside the source world there is nothing to copy, and
        // the destination keeps the 0 it started with.
        ASSERT_EQ(Value(dst.get(), h, v), expected) << h << "," << v;
      }
  }
  // Rectangles much larger than the worlds, wholly outside them, or empty. The ones over the full
  // coordinate range are 65535 wide, more than an int16_t can hold, so widths and scaling have to
  // be worked out in a wider type.
  struct Case {
    Rect s, d;
  } cases[] = {
      {MakeRect(0, 0, 10, 10), MakeRect(-20, -20, 40, 40)},
      {MakeRect(0, 0, 10, 10), MakeRect(100, 100, 200, 200)},
      {MakeRect(-32768, -32768, 32767, 32767), MakeRect(0, 0, 10, 10)},
      {MakeRect(0, 0, 10, 10), MakeRect(-32768, -32768, 32767, 32767)},
      {MakeRect(20, 20, 30, 30), MakeRect(0, 0, 10, 10)},
      {MakeRect(5, 5, 5, 9), MakeRect(0, 0, 10, 10)},
  };
  for (const auto& c : cases) {
    for (int16_t mode : {srcCopy, ditherCopy, srcOr}) {
      World dst = MakeWorld(32, 10, 10);
      // These copies are checked for their answer alone: having nothing to draw counts as success,
      // not as an error.
      EXPECT_EQ(CopyBits(src->portPixMap, dst->portPixMap, &c.s, &c.d, mode, nullptr), noErr);
    }
  }
  World dst = MakeWorld(32, 10, 10);
  Rect s = MakeRect(0, 0, 10, 10), d = MakeRect(-20, -20, 40, 40);
  (void)CopyBits(src->portPixMap, dst->portPixMap, &s, &d, srcCopy, nullptr);
  EXPECT_EQ(Value(dst.get(), 0, 0), 0xFF030300u);  // destination 0 is 20/60 of the way: pixel 3
}

TEST(CopyBitsTest, OverlappingCopyWithinOneWorld) {
  PortColours colours;
  World w = MakeWorld(8, 5, 1);
  for (int h = 0; h < 5; ++h) Set(w.get(), h, 0, h + 1);
  Rect s = MakeRect(0, 0, 1, 4), d = MakeRect(0, 1, 1, 5);
  (void)CopyBits(w->portPixMap, w->portPixMap, &s, &d, srcCopy, nullptr);
  // Pixels 1 2 3 4 5 move right by one and must become 1 1 2 3 4. Copying from left to right in
  // place would read pixels it had already overwritten and spread the first 1 along the row.
  for (int h = 0; h < 5; ++h) EXPECT_EQ(Value(w.get(), h, 0), h == 0 ? 1u : uint64_t(h));
}

TEST(CopyBitsTest, BadArgumentsGiveErrors) {
  PortColours colours;
  World a = MakeWorld(32, 2, 2), b = MakeWorld(32, 2, 2);
  EXPECT_EQ(CopyBits(nullptr, b->portPixMap, nullptr, nullptr, srcCopy, nullptr), paramErr);
  EXPECT_EQ(CopyBits(a->portPixMap, nullptr, nullptr, nullptr, srcCopy, nullptr), paramErr);
  // 20 is not a transfer mode, and an unknown mode has to be refused rather than drawn as some
  // other one.
  EXPECT_EQ(CopyBits(a->portPixMap, b->portPixMap, nullptr, nullptr, 20, nullptr), paramErr);
  // An empty rectangle asks for nothing and is answered with noErr, unlike a missing map or an
  // unknown mode.
  Rect empty = MakeRect(0, 0, 0, 0);
  EXPECT_EQ(CopyBits(a->portPixMap, b->portPixMap, &empty, nullptr, srcCopy, nullptr), noErr);
  PixMap bare;  // no pixels
  EXPECT_EQ(CopyBits(&bare, b->portPixMap, nullptr, nullptr, srcCopy, nullptr), paramErr);
}

// A 16-bit grey source drawn through the pixels a set of levels shows gives the pixels of the
// 8-bit map that holds each sample's level, at every scale, offset and clip, into a colour and
// a grey table.
TEST(CopyBitsTest, ThroughPixelsDrawsAsTheMappedIndexedMap) {
  // Draws the same picture by two routes and compares them. One turns each sample into a level,
  // stores it in an 8-bit map and copies that with CopyBits; the other hands the 16-bit samples to
  // CopyBitsThroughPixels with the finished pixel for every possible sample.
  PortColours colours;
  constexpr int kW = 12, kH = 10;
  World samples = MakeWorld(k16GrayPixelFormat, kW, kH);
  std::vector<uint8_t> levels(65536);
  uint32_t seed = 12345;
  // A linear congruential generator that wraps modulo 2^32, with a fixed seed so that each run
  // sees the same data. Callers shift its result down because the low bits of such a generator
  // repeat after a short period.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (uint8_t& l : levels) l = static_cast<uint8_t>(next() >> 16);
  for (int v = 0; v < kH; ++v)
    for (int h = 0; h < kW; ++h) Set(samples.get(), h, v, (next() >> 8) & 0xFFFF);
  struct Case {
    const char* name;
    Rect s, d;
  } cases[] = {
      {"same size", MakeRect(0, 0, kH, kW), MakeRect(0, 0, kH, kW)},
      {"twice", MakeRect(0, 0, kH, kW), MakeRect(0, 0, 2 * kH, 2 * kW)},
      {"three times, offset", MakeRect(2, 3, 8, 9), MakeRect(1, 2, 19, 20)},
      {"half", MakeRect(0, 0, kH, kW), MakeRect(0, 0, kH / 2, kW / 2)},
      {"quarter", MakeRect(0, 0, 8, 12), MakeRect(3, 3, 5, 6)},
      {"uneven up", MakeRect(1, 1, 8, 8), MakeRect(0, 0, 10, 17)},
      {"uneven down", MakeRect(0, 0, kH, kW), MakeRect(2, 1, 9, 8)},
      {"partly outside", MakeRect(-3, -2, 7, 9), MakeRect(-4, -4, 16, 18)},
  };
  for (int16_t tableId : {8, 40}) {
    CTabHandle table = GetCTable(tableId);
    ASSERT_NE(nullptr, table);
    World mapped = MakeWorld(8, kW, kH, table);
    // The indexed map holds at each place the level of the sample at that place, so both sources
    // have the same geometry and any scale or clip has to pick matching pixels.
    for (int v = 0; v < kH; ++v)
      for (int h = 0; h < kW; ++h) Set(mapped.get(), h, v, levels[Value(samples.get(), h, v)]);
    // Each sample's pixel as a plain copy of the 8-bit map draws its level.
    World indexes = MakeWorld(8, 256, 1, table), shown = MakeWorld(32, 256, 1);
    // A strip holding each of the 256 indices once. Copying it to 32 bits shows what CopyBits
    // draws for each index, so the lookup table rests on the copy's own conversion.
    for (int i = 0; i < 256; ++i) Set(indexes.get(), i, 0, static_cast<uint64_t>(i));
    ASSERT_EQ(noErr,
              CopyBits(indexes->portPixMap, shown->portPixMap, nullptr, nullptr, srcCopy, nullptr));
    std::vector<uint32_t> pixels(65536);
    // Copied as bytes, since the table holds pixels as they lie in memory; putting the value
    // together with shifts would swap them on a little-endian host.
    for (size_t s = 0; s < pixels.size(); ++s)
      std::memcpy(&pixels[s], Bytes(shown.get()) + 4 * size_t{levels[s]}, 4);
    for (bool clipped : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.name << (clipped ? ", clipped" : "") << ", table " << tableId);
        World want = MakeWorld(32, 24, 22), got = MakeWorld(32, 24, 22);
        // Both worlds start from the same background, whose alpha of 0x11 is not what these copies
        // write, so a pixel that one route draws and the other skips is noticed.
        FillAll(want.get(), 0x11223344u);
        FillAll(got.get(), 0x11223344u);
        // Rows 5 to 10 cross both rectangles and so have two separate runs, columns 0 to 6 and 9
        // to 23; the other rows have one.
        Region mask = Region::Union(Region(MakeRect(0, 0, 22, 7)), Region(MakeRect(5, 9, 11, 24)));
        Region* clip = clipped ? &mask : nullptr;
        ASSERT_EQ(noErr, CopyBits(mapped->portPixMap, want->portPixMap, &c.s, &c.d, srcCopy, clip));
        ASSERT_EQ(noErr, CopyBitsThroughPixels(samples->portPixMap, pixels.data(), got->portPixMap,
                                               &c.s, &c.d, srcCopy, clip));
        // Compares the whole world and not just the destination rectangle, so drawing outside the
        // rectangle or the clip fails as well.
        for (int v = 0; v < 22; ++v)
          for (int h = 0; h < 24; ++h)
            ASSERT_EQ(Value(want.get(), h, v), Value(got.get(), h, v))
                << "pixels " << h << "," << v;
      }
    }
    DisposeCTab(table);
  }
}

// Anything but a plain copy from 16-bit grey into 32 bits is refused, and draws nothing.
TEST(CopyBitsTest, ThroughPixelsRefusesOtherCopies) {
  PortColours colours;
  World samples = MakeWorld(k16GrayPixelFormat, 4, 4), bytes = MakeWorld(40, 4, 4);
  World colour = MakeWorld(32, 4, 4), indexed = MakeWorld(40, 4, 4);
  // The background the last loop looks for. It differs from the 0xFF070707 that every entry of
  // pixels holds, so a refused call that had drawn something first would show.
  FillAll(colour.get(), 0x11223344u);
  struct Case {
    const char* name;
    GrafPort* src;
    GrafPort* dst;
    int16_t mode;
  } cases[] = {
      {"averaging", samples.get(), colour.get(), ditherCopy},
      {"another mode", samples.get(), colour.get(), srcOr},
      {"8-bit source", bytes.get(), colour.get(), srcCopy},
      {"8-bit destination", samples.get(), indexed.get(), srcCopy},
  };
  const std::vector<uint32_t> pixels(65536, 0xFF070707u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paramErr, CopyBitsThroughPixels(c.src->portPixMap, pixels.data(), c.dst->portPixMap,
                                              nullptr, nullptr, c.mode, nullptr));
  }
  // Without a pixel table, and with no row converter given in its place, there is nothing to draw
  // with, even for an otherwise valid copy.
  EXPECT_EQ(paramErr, CopyBitsThroughPixels(samples->portPixMap, nullptr, colour->portPixMap,
                                            nullptr, nullptr, srcCopy, nullptr));
  for (int v = 0; v < 4; ++v)
    for (int h = 0; h < 4; ++h) ASSERT_EQ(0x11223344u, Value(colour.get(), h, v));
}

// Rows converted by the caller stand in for the pixels at equal size, inside every clip, and
// only there: a scaled copy looks the samples up, and refuses to draw without pixels.
TEST(CopyBitsTest, ThroughPixelsConvertsWholeRowsOnlyAtEqualSize) {
  PortColours colours;
  constexpr int kW = 13, kH = 9;
  World samples = MakeWorld(k16GrayPixelFormat, kW, kH);
  // The products stay below 65536 (at most 12 * 4099 + 8 * 257 = 51244) and rows differ by less
  // than one column step, so no two pixels share a sample and reading the wrong place is noticed.
  for (int v = 0; v < kH; ++v)
    for (int h = 0; h < kW; ++h) Set(samples.get(), h, v, uint64_t(h * 4099 + v * 257) & 0xFFFF);
  std::vector<uint32_t> pixels(65536);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  // What the converter gets as its context: the table it looks samples up in, and a count of its
  // calls that shows whether the copy used it.
  struct Rows {
    const std::vector<uint32_t>* pixels;
    int calls = 0;
  } rows{&pixels};
  const SampleRowConverter converter{
      [](const void* context, const uint8_t* in, uint8_t* out, int32_t count) {
        // The context arrives as a pointer to const, but rows itself is not const, so casting that
        // away to count the call is allowed.
        auto* r = const_cast<Rows*>(static_cast<const Rows*>(context));
        ++r->calls;
        // Samples are read as two bytes, high byte first, and pixels written as four bytes, which
        // matches the layout of both maps and needs no alignment from in or out.
        for (int32_t i = 0; i < count; ++i)
          std::memcpy(out + 4 * i, &(*r->pixels)[(in[2 * i] << 8) | in[2 * i + 1]], 4);
      },
      &rows};
  Region mask = Region::Union(Region(MakeRect(0, 0, 20, 5)), Region(MakeRect(4, 8, 7, 20)));
  struct Case {
    const char* name;
    Rect s, d;
    // True where source and destination rectangles have the same size, even if they are cut by the
    // edge of a world. That is the condition under which the converter is expected to be used.
    bool equal;
  } cases[] = {{"same size", MakeRect(0, 0, kH, kW), MakeRect(1, 2, 1 + kH, 2 + kW), true},
               {"a part, partly outside", MakeRect(2, 3, 9, 13), MakeRect(-1, 10, 6, 20), true},
               {"smaller", MakeRect(0, 0, kH, kW), MakeRect(0, 0, 5, 7), false},
               {"larger", MakeRect(0, 0, kH, kW), MakeRect(0, 0, 18, 20), false}};
  for (bool clipped : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (clipped ? ", clipped" : ""));
      World want = MakeWorld(32, 20, 20), got = MakeWorld(32, 20, 20), bare = MakeWorld(32, 20, 20);
      for (World* w : {&want, &got, &bare}) FillAll(w->get(), 0x11223344u);
      Region* clip = clipped ? &mask : nullptr;
      ASSERT_EQ(noErr, CopyBitsThroughPixels(samples->portPixMap, pixels.data(), want->portPixMap,
                                             &c.s, &c.d, srcCopy, clip));
      // Reset before the call that is given the converter, so that calls counted for an earlier
      // case do not satisfy the check below.
      rows.calls = 0;
      ASSERT_EQ(noErr, CopyBitsThroughPixels(samples->portPixMap, pixels.data(), got->portPixMap,
                                             &c.s, &c.d, srcCopy, clip, &converter));
      EXPECT_EQ(c.equal, rows.calls > 0);
      // With no table, the converter alone is enough at equal size. A scaled copy needs the table
      // to look up single samples, so it answers paramErr and must leave the background as it was.
      EXPECT_EQ(c.equal ? noErr : paramErr,
                CopyBitsThroughPixels(samples->portPixMap, nullptr, bare->portPixMap, &c.s, &c.d,
                                      srcCopy, clip, &converter));
      for (int v = 0; v < 20; ++v)
        for (int h = 0; h < 20; ++h) {
          ASSERT_EQ(Value(want.get(), h, v), Value(got.get(), h, v)) << "pixels " << h << "," << v;
          ASSERT_EQ(c.equal ? Value(want.get(), h, v) : 0x11223344u, Value(bare.get(), h, v))
              << "without pixels " << h << "," << v;
        }
    }
  }
}

TEST(CopyBitsTest, IndexedWorldWithoutTableDrawsBlack) {
  // A pixel map whose colour table was taken away still copies without reading past anything.
  World src = MakeWorld(8, 2, 1), dst = MakeWorld(32, 2, 1);
  // The pointer is cleared as soon as the table is disposed of, so that neither the copies nor the
  // end of the world meets a table that is gone.
  DisposeCTab(src->portPixMap->pmTable);
  src->portPixMap->pmTable = nullptr;
  PortColours colours;
  EXPECT_EQ(CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, ditherCopy, nullptr),
            noErr);
  // The other direction: with no table in the destination there are no colours to match against,
  // and the copy still has to answer noErr. It reads dst without changing it, so the check below
  // still sees the result of the first copy.
  EXPECT_EQ(CopyBits(dst->portPixMap, src->portPixMap, nullptr, nullptr, srcCopy, nullptr), noErr);
  EXPECT_EQ(Value(dst.get(), 0, 0), 0xFF000000u);
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// Source and destination are the same map and the same rectangle, so each pixel has to be read
// before its inverted value is written over it.
TEST(CopyBitsInPlaceTest, InvertedCopyOntoItselfInvertsOneBitAndDirectWorlds) {
  // The port's colours are saved and put back by hand at the end of this test. The checks between
  // are EXPECTs, which do not leave the function early, so the last lines are reached even when
  // one of them fails.
  GWorldSaver saver;
  GrafPtr port = GetQDPort();
  RGBColor fg = port->rgbFgColor, bg = port->rgbBkColor;
  port->rgbFgColor = RGBColor{0, 0, 0};
  port->rgbBkColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  World bits = MakeWorld(1, 9, 1), direct = MakeWorld(32, 2, 1);
  Set(bits.get(), 0, 0, 1);
  Set(direct.get(), 0, 0, 0xFF102030);
  for (GrafPort* w : {bits.get(), direct.get()})
    (void)CopyBits(w->portPixMap, w->portPixMap, &w->portRect, &w->portRect, notSrcCopy, nullptr);
  EXPECT_EQ(Value(bits.get(), 0, 0), 0u);
  // Pixel 8 is the first pixel of the second byte, so a copy that handled just one byte of the row
  // would leave it 0.
  EXPECT_EQ(Value(bits.get(), 8, 0), 1u);
  // Every component is taken from 0xFF, so 0x10, 0x20, 0x30 become 0xEF, 0xDF, 0xCF, while alpha
  // stays 0xFF.
  EXPECT_EQ(Value(direct.get(), 0, 0), 0xFFEFDFCFu);
  port->rgbFgColor = fg;
  port->rgbBkColor = bg;
}

TEST(CopyBitsInPlaceTest, MalformedPixMapsAreRefused) {
  World good = MakeWorld(32, 4, 4);
  // Sixteen bytes are a single row of the 4 x 4 map described below. The calls have to refuse the
  // map by its description, since drawing all of it would run past this array.
  uint8_t pixels[16] = {};
  PixMap shortRows;
  shortRows.baseAddr = reinterpret_cast<Ptr>(pixels);
  shortRows.bounds = MakeRect(0, 0, 4, 4);
  shortRows.pixelFormat = 32;
  shortRows.pixelSize = 32;
  shortRows.rowBytesFull = 4;  // four pixels need 16
  EXPECT_EQ(CopyBits(&shortRows, good->portPixMap, nullptr, nullptr, srcCopy, nullptr), paramErr);
  EXPECT_EQ(CopyBits(good->portPixMap, &shortRows, nullptr, nullptr, srcCopy, nullptr), paramErr);
  // The row length is now right, which leaves the mismatch between pixel size and format as the
  // reason to refuse.
  shortRows.rowBytesFull = 16;
  shortRows.pixelSize = 8;  // does not match the format
  EXPECT_EQ(CopyBits(&shortRows, good->portPixMap, nullptr, nullptr, srcCopy, nullptr), paramErr);
  uint64_t v = 0;
  // The single-pixel functions must reject the same description, even for pixel (0, 0), which lies
  // inside both the bounds and the array.
  EXPECT_FALSE(GetPixelValue(&shortRows, 0, 0, &v));
  EXPECT_FALSE(SetPixelValue(&shortRows, 0, 0, 1));
}

}  // namespace
}  // namespace media

namespace media {
namespace {

TEST(CopyBitsInPlaceTest, BoundsWithAnOriginAreWorldCoordinates) {
  GWorldSaver saver;
  GWorldPtr g = nullptr;
  // Top 10, left 20, two rows by two columns. Column 21, row 11 is therefore the pixel one right
  // of and one below the first pixel in memory.
  Rect bounds = MakeRect(10, 20, 12, 22);
  ASSERT_EQ(QTNewGWorld(&g, 40, &bounds, nullptr, nullptr, 0), noErr);
  World src(g);
  Set(src.get(), 21, 11, 200);
  uint64_t v = 0;
  // (1, 1) would be a valid offset into the memory but lies outside the bounds, so it has to be
  // refused: coordinates are not counted from the first pixel.
  EXPECT_FALSE(GetPixelValue(src->portPixMap, 1, 1, &v));
  World dst = MakeWorld(40, 2, 2);
  Rect d = MakeRect(0, 0, 2, 2);
  // Each rectangle is in the coordinates of its own map, so the source passes its bounds and the
  // destination starts at 0; the marked pixel arrives at (1, 1).
  ASSERT_EQ(CopyBits(src->portPixMap, dst->portPixMap, &bounds, &d, srcCopy, nullptr), noErr);
  EXPECT_EQ(Value(dst.get(), 1, 1), 200u);
  EXPECT_EQ(Value(dst.get(), 0, 0), 0u);
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// Every path from 'b16g' to 8 bits gives round(v / 257), halves upward, for every value.
TEST(CopyBitsGrey16Test, EveryPathUsesTheSameRule) {
  GWorldSaver saver;
  // 256 x 256 pixels hold each 16-bit value exactly once, at column value % 256 and row value /
  // 256.
  World src = MakeWorld(k16GrayPixelFormat, 256, 256);
  World wide = MakeWorld(k16GrayPixelFormat, 512, 256);  // each value twice, for averaging
  for (int v = 0; v < 256; ++v)
    for (int h = 0; h < 256; ++h) {
      const uint64_t value = uint64_t(v) * 256 + h;
      Set(src.get(), h, v, value);
      Set(wide.get(), 2 * h, v, value);
      // Both halves of the pair are equal, so their mean is the value itself, and halving the
      // width tests just the rounding to 8 bits on the averaging path.
      Set(wide.get(), 2 * h + 1, v, value);
    }
  World fast32 = MakeWorld(32, 256, 256), avg32 = MakeWorld(32, 256, 256),
        grey8 = MakeWorld(40, 256, 256), avgGrey8 = MakeWorld(40, 256, 256);
  GrafPtr port = GetQDPort();
  port->rgbFgColor = RGBColor{0, 0, 0};
  port->rgbBkColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  (void)CopyBits(src->portPixMap, fast32->portPixMap, nullptr, nullptr, srcCopy, nullptr);
  (void)CopyBits(wide->portPixMap, avg32->portPixMap, nullptr, nullptr, ditherCopy, nullptr);
  (void)CopyBits(src->portPixMap, grey8->portPixMap, nullptr, nullptr, srcCopy, nullptr);
  (void)CopyBits(wide->portPixMap, avgGrey8->portPixMap, nullptr, nullptr, ditherCopy, nullptr);
  for (int v = 0; v < 256; ++v)
    for (int h = 0; h < 256; ++h) {
      const uint64_t value = uint64_t(v) * 256 + h;
      // The rule worked out in floating point, apart from the integer code it checks. 128 / 257 =
      // 0.498 gives 0 and 129 / 257 = 0.502 gives 1. An exact half cannot occur, because 257 is
      // odd.
      const auto g = static_cast<uint64_t>(std::floor(value / 257.0 + 0.5));
      const uint64_t argb = 0xFF000000u | (g << 16) | (g << 8) | g;
      ASSERT_EQ(Value(fast32.get(), h, v), argb) << value;
      ASSERT_EQ(Value(avg32.get(), h, v), argb) << value;
      // The grey table of format 40 runs from white down to black, so the level g is found at
      // index 255 - g.
      ASSERT_EQ(Value(grey8.get(), h, v), 255 - g) << value;
      ASSERT_EQ(Value(avgGrey8.get(), h, v), 255 - g) << value;
      // Converting a single pixel through its colour must agree with the copies, or a caller who
      // mixes the two would see steps between equal greys.
      ASSERT_EQ(RGBToPixelValue(fast32->portPixMap, PixelValueToRGB(src->portPixMap, value)), argb)
          << value;
    }
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// Random rectangles, formats, modes and masks: every copy stays inside both pixel maps (the
// address sanitizer watches) and answers noErr.
TEST(CopyBitsStressTest, RandomCopiesStayInsideThePixelMaps) {
  GWorldSaver saver;
  const OSType formats[] = {1,
                            2,
                            4,
                            8,
                            16,
                            32,
                            33,
                            34,
                            36,
                            40,
                            k16GrayPixelFormat,
                            k48RGBPixelFormat,
                            k64ARGBPixelFormat};
  const int16_t modes[] = {srcCopy, srcOr,  srcXor, srcBic,      notSrcCopy, blend,
                           addPin,  subPin, adMin,  transparent, ditherCopy, ditherCopy | blend};
  uint32_t seed = 12345;
  // Gives a number from 0 to n - 1. The shift drops the weak low bits and leaves 24 bits, so the
  // result fits an int.
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
  };
  for (int i = 0; i < 400; ++i) {
    // The 13 has to equal the number of entries in formats, and the 12 further down the number of
    // modes; a larger number would index past the end of the array.
    OSType sf = formats[next(13)], df = formats[next(13)];
    GWorldPtr s = nullptr, d = nullptr;
    Rect sb = MakeRect(next(5) - 2, next(5) - 2, 0, 0),
         db = MakeRect(next(5) - 2, next(5) - 2, 0, 0);
    // Sizes run from 1 to 13 here and from 1 to 17 for the destination, so a world is not empty,
    // and most widths do not fill whole bytes in the formats of less than 8 bits.
    sb.bottom = static_cast<int16_t>(sb.top + 1 + next(13));
    sb.right = static_cast<int16_t>(sb.left + 1 + next(13));
    db.bottom = static_cast<int16_t>(db.top + 1 + next(17));
    db.right = static_cast<int16_t>(db.left + 1 + next(17));
    ASSERT_EQ(QTNewGWorld(&s, sf, &sb, nullptr, nullptr, 0), noErr);
    ASSERT_EQ(QTNewGWorld(&d, df, &db, nullptr, nullptr, 0), noErr);
    World src(s), dst(d);
    auto randomRect = [&next] {
      // Corners from -20 to 19 and sizes from 0 to 29 against worlds at most 17 pixels wide, so
      // rectangles often cross an edge, miss the world altogether or are empty.
      int t = next(40) - 20, l = next(40) - 20;
      return MakeRect(t, l, t + next(30), l + next(30));
    };
    Rect sr = randomRect(), dr = randomRect();
    Region mask = Region::Oval(randomRect());
    const bool useMask = next(2) == 0;
    // Either world may be the current port, and the port set here is also the one whose fore and
    // op colours are changed, so both arrangements are tried.
    GrafPtr port = next(2) == 0 ? dst.get() : src.get();
    SetGWorld(port, nullptr);
    port->rgbFgColor = RGBColor{static_cast<uint16_t>(next(65536)), 0, 0xFFFF};
    port->rgbOpColor = RGBColor{0x8000, 0x4000, 0x2000};
    const int16_t mode = modes[next(12)];
    // The round number is printed with a failure. As the seed is fixed, it is enough to find the
    // same copy again.
    ASSERT_EQ(CopyBits(src->portPixMap, dst->portPixMap, &sr, &dr, mode, useMask ? &mask : nullptr),
              noErr)
        << i;
    // Onto itself, overlapping.
    ASSERT_EQ(CopyBits(dst->portPixMap, dst->portPixMap, &dr, &sr, mode, nullptr), noErr) << i;
  }
}

}  // namespace
}  // namespace media

namespace media {
namespace {

TEST(CopyBitsAveragingTest, ColourHalvingAveragesEachComponent) {
  GWorldSaver saver;
  World src = MakeWorld(32, 4, 2), dst = MakeWorld(32, 2, 1);
  // Block 0: red and blue on top, green and black below; block 1: all 0x102030.
  Set(src.get(), 0, 0, 0xFFFF0000);
  // In this block red, green and blue are each full in exactly one of the four pixels, so a
  // component that was averaged with another's values, or left out, would not come out as 0x40.
  Set(src.get(), 1, 0, 0xFF0000FF);
  Set(src.get(), 0, 1, 0xFF00FF00);
  Set(src.get(), 1, 1, 0xFF000000);
  for (int v = 0; v < 2; ++v)
    for (int h = 2; h < 4; ++h) Set(src.get(), h, v, 0xFF102030);
  GetQDPort()->rgbFgColor = RGBColor{0, 0, 0};
  GetQDPort()->rgbBkColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  (void)CopyBits(src->portPixMap, dst->portPixMap, nullptr, nullptr, ditherCopy, nullptr);
  // 65535 / 4 = 16383.75 -> 16384 -> 8 bits: 64 (0x40).
  EXPECT_EQ(Value(dst.get(), 0, 0), 0xFF404040u);
  // Four equal pixels must average to themselves; any loss in the widening to 16 bits and back
  // would show here.
  EXPECT_EQ(Value(dst.get(), 1, 0), 0xFF102030u);
  // Three pixels onto two in colour go through the weighted path.
  World three = MakeWorld(32, 3, 1), two = MakeWorld(32, 2, 1);
  // Red is present in the last pixel and blue in the last two, so the two components need
  // different results from the same weights.
  Set(three.get(), 0, 0, 0xFF000000);
  Set(three.get(), 1, 0, 0xFF0000FF);
  Set(three.get(), 2, 0, 0xFFFF00FF);
  (void)CopyBits(three->portPixMap, two->portPixMap, nullptr, nullptr, ditherCopy, nullptr);
  EXPECT_EQ(Value(two.get(), 0, 0), 0xFF000055u);  // (2 * 0 + 255) / 3 = 85
  EXPECT_EQ(Value(two.get(), 1, 0), 0xFFAA00FFu);  // (0 + 2 * 255) / 3 = 170
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// Plain copies into 32 bits from 'b16g' and 8-bit indexed sources, checked pixel by pixel
// against the nearest-neighbour rule and the single-pixel conversion: equal size, whole
// multiples (whose columns repeat in runs), uneven ratios either way, rectangles reaching
// outside both worlds, exact halving, a mask that cuts runs at odd places, and rows not
// 4-byte aligned.
TEST(CopyBitsTo32Test, ScaledPlainCopiesMatchThePixelRule) {
  GWorldSaver saver;
  CTabHandle ramp = NewColorTable(256);  // a grey ramp from black upward
  CTabHandle odd = NewColorTable(256);   // almost the grey-40 ramp, one entry differs
  CTabHandle grey40 = GetCTable(40);
  for (int i = 0; i < 256; ++i) {
    const auto up = static_cast<uint16_t>(i * 257);
    ramp->ctTable[i].rgb = RGBColor{up, up, up};
    odd->ctTable[i].rgb = grey40->ctTable[i].rgb;
  }
  // One entry that is not grey, at an index the random data can hit. A table taken for the plain
  // grey ramp after a partial comparison would draw this index wrongly.
  odd->ctTable[7].rgb = RGBColor{0x1234, 0xFEDC, 0x0101};
  struct Source {
    const char* name;
    OSType format;
    CTabHandle table;
  };
  const Source sources[] = {{"b16g", k16GrayPixelFormat, nullptr},
                            {"grey 40", 40, nullptr},
                            {"8-bit colour", 8, nullptr},
                            {"8-bit rising grey", 8, ramp},
                            {"8-bit near-grey", 8, odd}};
  // Source and destination widths (the heights follow with one row less).
  const int sizes[][2] = {{5, 5}, {5, 10}, {5, 15}, {5, 20}, {4, 6}, {6, 4}, {7, 3},
                          {3, 7}, {6, 25}, {9, 9},  {4, 20}, {8, 4}, {9, 3}};
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  GetQDPort()->rgbFgColor = RGBColor{0, 0, 0};
  GetQDPort()->rgbBkColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  // Its alpha of 0x12 cannot come from a converted pixel, whose alpha is 0xFF, so a pixel left
  // alone is told from one that was drawn.
  const uint64_t untouched = 0x12345678;
  for (const Source& s : sources) {
    World src = MakeWorld(s.format, 12, 12, s.table);
    const uint64_t range = s.format == k16GrayPixelFormat ? 65536 : 256;
    for (int v = 0; v < 12; ++v)
      for (int h = 0; h < 12; ++h) Set(src.get(), h, v, next() % range);
    for (const auto& size : sizes)
      for (int variant = 0; variant < 4; ++variant) {
        // Two independent bits: variants 0 to 3 are plain, clipped, unaligned, and both together.
        const bool clipped = variant & 1, unaligned = variant & 2;
        const int sw = size[0], dw = size[1];
        // Clipped: both rectangles start outside their worlds.
        const Rect sr = clipped ? MakeRect(-1, -2, sw - 2, sw - 2) : MakeRect(1, 2, sw, sw + 2);
        // Like the source rectangle, dw wide and one row less high in both forms. The plain form
        // starts at column 1 and ends at column 26 at most, so a border of the 27 x 27 world has
        // to stay untouched.
        const Rect dr = clipped ? MakeRect(-3, -1, dw - 4, dw - 1) : MakeRect(2, 1, dw + 1, dw + 1);
        const int W = 27, H = 27;
        const Rect bounds = MakeRect(0, 0, H, W);
        // Three extra bytes make a row 111 bytes long instead of 108. Together with the start at
        // byte 1 this puts the rows at changing offsets from a 4-byte boundary.
        const int64_t rowBytes = 4 * W + (unaligned ? 3 : 0);
        // The pixels live in this vector and not in the world, so it is declared before dst and
        // outlives it.
        std::vector<char> memory(static_cast<size_t>(rowBytes * H + 8));
        GWorldPtr g = nullptr;
        ASSERT_EQ(NewGWorldFromPtr(&g, 32, &bounds, nullptr, nullptr, 0,
                                   memory.data() + (unaligned ? 1 : 0), rowBytes),
                  noErr);
        World dst(g);
        FillAll(dst.get(), untouched);
        Region mask = Region::Oval(MakeRect(0, 0, dw, dw + 3));
        const bool masked = clipped;
        ASSERT_EQ(
            CopyBits(src->portPixMap, dst->portPixMap, &sr, &dr, srcCopy, masked ? &mask : nullptr),
            noErr);
        const int sh = RectHeight(sr), dh = RectHeight(dr), swr = RectWidth(sr);
        for (int v = 0; v < H; ++v)
          for (int h = 0; h < W; ++h) {
            uint64_t expected = untouched;
            if (h >= dr.left && h < dr.right && v >= dr.top && v < dr.bottom &&
                (!masked || mask.Contains(h, v))) {
              // The nearest-neighbour rule, measured from the whole rectangles and not from their
              // visible parts. For 5 onto 15 the eighth column gives 7 * 5 / 15 = 2. The offset is
              // not negative here, so the integer division rounds down.
              const int sx = sr.left + (h - dr.left) * swr / RectWidth(dr);
              const int sy = sr.top + (v - dr.top) * sh / dh;
              // A destination pixel whose source pixel lies outside the 12 x 12 world is not drawn
              // and keeps its old value.
              if (sx >= 0 && sx < 12 && sy >= 0 && sy < 12)
                expected = RGBToPixelValue(
                    dst->portPixMap, PixelValueToRGB(src->portPixMap, Value(src.get(), sx, sy)));
            }
            ASSERT_EQ(Value(dst.get(), h, v), expected)
                << s.name << ", " << sw << " onto " << dw << ", variant " << variant << " at " << h
                << "," << v;
          }
      }
  }
  for (CTabHandle t : {ramp, odd, grey40}) DisposeCTab(t);
}

// Averaging reductions by whole factors into 32-bit pixels: each destination pixel is the mean
// of its block's grey levels (the source colour's red component), halves rounded up, brought to
// 8 bits. Computed here block by block for 8-bit grey ramps, a non-linear grey table and 'b16g',
// with factors that divide by a power of two or not, an offset source rectangle and a clip that
// splits rows into runs.
TEST(CopyBitsAveragingTest, WholeFactorReductionsAreTheRoundedBlockMeans) {
  CTabHandle curve = NewColorTable(256);
  for (int i = 0; i < 256; ++i) {
    // Climbs and then wraps, so the levels are neither evenly spaced nor in order: entry 95 is
    // 64410 and entry 96 is 224. Averaging indices instead of levels would give wrong means.
    const auto g = static_cast<uint16_t>((i * i * 7 + i * 13) % 65536);
    curve->ctTable[i].rgb = RGBColor{g, g, g};
  }
  CTabHandle rising = NewColorTable(256);  // black upward, the ramp halved without a table
  for (int i = 0; i < 256; ++i) {
    const auto g = static_cast<uint16_t>(i * 257);
    rising->ctTable[i].rgb = RGBColor{g, g, g};
  }
  struct Case {
    OSType format;
    CTabHandle table;
    int srcW, srcH;
    Rect srcRect;
    int dstW, dstH;
    bool clipped;
  } cases[] = {
      {40, nullptr, 64, 48, MakeRect(0, 0, 48, 64), 32, 24, false},
      {40, nullptr, 64, 48, MakeRect(0, 0, 48, 64), 32, 24, true},
      {40, nullptr, 96, 40, MakeRect(0, 0, 40, 96), 24, 20, false},
      {40, nullptr, 70, 54, MakeRect(3, 5, 51, 65), 20, 16, false},
      // Halvings 37 pixels wide: two runs of sixteen and a remainder, from an odd column.
      {40, nullptr, 80, 24, MakeRect(2, 3, 22, 77), 37, 10, false},
      {40, nullptr, 80, 24, MakeRect(2, 3, 22, 77), 37, 10, true},
      {8, rising, 74, 20, MakeRect(0, 0, 20, 74), 37, 10, false},
      {8, rising, 74, 20, MakeRect(0, 0, 20, 74), 37, 10, true},
      {8, curve, 60, 30, MakeRect(0, 0, 30, 60), 20, 10, false},
      {8, curve, 64, 64, MakeRect(0, 0, 64, 64), 32, 32, true},
      {k16GrayPixelFormat, nullptr, 90, 60, MakeRect(0, 0, 60, 90), 30, 20, false},
      {k16GrayPixelFormat, nullptr, 64, 32, MakeRect(0, 0, 32, 64), 16, 16, true},
  };
  PortColours colours;
  uint32_t seed = 12345;
  // Into 32-bit pixels and into 8-bit grey (whose table runs from white down to black).
  for (const OSType dstFormat : {OSType{32}, OSType{40}})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << c.format << " " << c.srcW << "x" << c.srcH << " to " << c.dstW << "x"
                   << c.dstH << (c.clipped ? " clipped" : "") << " into " << dstFormat);
      World src = MakeWorld(c.format, c.srcW, c.srcH, c.table);
      World dst = MakeWorld(dstFormat, c.dstW, c.dstH);
      const uint64_t untouched = dstFormat == 32 ? 0x12345678u : 0x5Au;
      const uint64_t maxValue = c.format == k16GrayPixelFormat ? 65535 : 255;
      for (int v = 0; v < c.srcH; ++v)
        for (int h = 0; h < c.srcW; ++h) {
          seed = seed * 1103515245u + 12345u;
          Set(src.get(), h, v, (seed >> 8) % (maxValue + 1));
        }
      FillAll(dst.get(), untouched);
      // Two rectangles side by side with two columns between them, starting and ending on
      // different rows, so rows have no run, one run or two.
      Region clip = Region::Union(Region(MakeRect(1, 2, c.dstH - 1, c.dstW / 2)),
                                  Region(MakeRect(3, c.dstW / 2 + 2, c.dstH, c.dstW)));
      const Rect dstRect = MakeRect(0, 0, c.dstH, c.dstW);
      ASSERT_EQ(CopyBits(src->portPixMap, dst->portPixMap, &c.srcRect, &dstRect, ditherCopy,
                         c.clipped ? &clip : nullptr),
                noErr);
      // The rectangles are chosen so that these divide without remainder: 60 columns onto 20 and
      // 48 rows onto 16 give 3 by 3 blocks, for example, so a block is made of whole source
      // pixels.
      const int fx = RectWidth(c.srcRect) / c.dstW, fy = RectHeight(c.srcRect) / c.dstH;
      const uint64_t n = uint64_t(fx) * fy;
      for (int y = 0; y < c.dstH; ++y)
        for (int x = 0; x < c.dstW; ++x) {
          if (c.clipped && !clip.Contains(x, y)) {
            EXPECT_EQ(Value(dst.get(), x, y), untouched) << x << "," << y;
            continue;
          }
          uint64_t sum = 0;
          for (int j = 0; j < fy; ++j)
            for (int i = 0; i < fx; ++i) {
              const int h = c.srcRect.left + x * fx + i, v = c.srcRect.top + y * fy + j;
              // One component is enough, since the source colours are grey. The colour is averaged
              // and not the stored value, which may be an index into a table that runs downward.
              sum += PixelValueToRGB(src->portPixMap, Value(src.get(), h, v)).red;
            }
          // Rounds to nearest with halves upward in whole numbers: a sum of 6 over 4 pixels, 1.5,
          // gives (12 + 4) / 8 = 2.
          const uint64_t mean = (2 * sum + n) / (2 * n);
          // Scales to 8 bits and rounds again, after the mean was rounded to 16. The mean 32768
          // gives (32768 * 255 + 32767) / 65535 = 128. Rounding once from the sum could differ, so
          // the order of the two steps matters.
          const uint64_t g = (mean * 255 + 32767) / 65535;
          const uint64_t expected = dstFormat == 32 ? 0xFF000000u | g << 16 | g << 8 | g : 255 - g;
          ASSERT_EQ(Value(dst.get(), x, y), expected) << x << "," << y;
        }
    }
  DisposeCTab(curve);
  DisposeCTab(rising);
}

// Copies and fills large enough to be split into parts of rows on several threads give the same
// pixels as the same work done a few rows at a time (too small to split): every row written once,
// by the rule of its own source row, also where a part starts with a row that repeats the row
// above it.
TEST(CopyBitsPartsTest, LargeCopiesAndFillsMatchTheSameWorkDoneInStrips) {
  PortColours colours;
  GetQDPort()->rgbFgColor = RGBColor{0, 0, 0};
  GetQDPort()->rgbBkColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  constexpr int kW = 640, kH = 360;
  uint32_t seed = 4242;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  World grey16 = MakeWorld(k16GrayPixelFormat, 1300, 700);
  World grey8 = MakeWorld(40, 1300, 700);
  for (int v = 0; v < 700; ++v)
    for (int h = 0; h < 1300; ++h) {
      Set(grey16.get(), h, v, next() & 0xFFFF);
      Set(grey8.get(), h, v, next() & 0xFF);
    }
  std::vector<uint32_t> pixels(65536);
  for (uint32_t& p : pixels) p = 0xFF000000u | next();
  // Just the source rectangles differ; all are drawn onto the same 640 x 360 area. The half case
  // asks for 720 rows of a source that has 700, so its last ten destination rows keep their
  // background in both worlds.
  struct Case {
    const char* name;
    Rect s;
  } cases[] = {{"same size", MakeRect(5, 7, 5 + kH, 7 + kW)},
               {"twice", MakeRect(0, 0, kH / 2, kW / 2)},
               {"three times", MakeRect(1, 1, 1 + kH / 3, 1 + kW / 3)},
               {"half", MakeRect(0, 0, 2 * kH, 2 * kW)},
               {"uneven up", MakeRect(3, 2, 3 + 250, 2 + 333)},
               {"uneven down", MakeRect(0, 0, 577, 1111)}};
  const Rect d = MakeRect(0, 0, kH, kW);
  // Two runs on some rows, one on others.
  Region mask = Region::Union(Region::Oval(MakeRect(-40, -60, kH + 40, kW - 100)),
                              Region(MakeRect(100, kW - 90, kH - 20, kW)));
  // Compares the 4 * kW pixel bytes of a row and leaves out any padding behind them. A failed
  // ASSERT leaves this lambda, not the test.
  auto same = [&](const World& a, const World& b, const char* what) {
    for (int v = 0; v < kH; ++v)
      ASSERT_EQ(0, std::memcmp(Bytes(a.get()) + v * a->portPixMap->rowBytesFull,
                               Bytes(b.get()) + v * b->portPixMap->rowBytesFull, 4 * kW))
          << what << ", row " << v;
  };
  // Selects the source: 1 copies the 16-bit grey world, 2 the 8-bit one, and 3 sends the 16-bit
  // samples through the pixel table.
  for (int through = 1; through < 4; ++through) {
    for (const Case& c : cases) {
      for (bool masked : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << (masked ? ", masked" : "") << ", source " << through);
        World whole = MakeWorld(32, kW, kH), strips = MakeWorld(32, kW, kH);
        FillAll(whole.get(), 0x01020304u);
        FillAll(strips.get(), 0x01020304u);
        auto copy = [&](World& into, Region* clip) {
          if (through == 3)
            return CopyBitsThroughPixels(grey16->portPixMap, pixels.data(), into->portPixMap, &c.s,
                                         &d, srcCopy, clip);
          const World& from = through == 1 ? grey16 : grey8;
          return CopyBits(from->portPixMap, into->portPixMap, &c.s, &d, srcCopy, clip);
        };
        ASSERT_EQ(noErr, copy(whole, masked ? &mask : nullptr));
        // Every strip passes the same two rectangles and changes only the clip, so a row keeps its
        // source row however the work is cut. As 7 is no multiple of 2 or 3, strips also begin in
        // the middle of rows that repeat, and the last strip has just 3 rows.
        for (int top = 0; top < kH; top += 7) {
          Region strip(MakeRect(top, 0, std::min(top + 7, kH), kW));
          if (masked) strip = Region::Intersection(strip, mask);
          ASSERT_EQ(noErr, copy(strips, &strip));
        }
        same(whole, strips, "copy");
      }
    }
  }
  // A fill of a large region (a cell around a small image, say) at once, and strip by strip.
  const Region area = Region::Difference(Region(MakeRect(0, 0, kH, kW)),
                                         Region(MakeRect(kH - 10, kW - 40, kH, kW)));
  World whole = MakeWorld(32, kW, kH), strips = MakeWorld(32, kW, kH);
  FillAll(whole.get(), 0);
  FillAll(strips.get(), 0);
  CopyColors fill;
  // Only the fore colour is set, since patCopy fills the region with it.
  fill.fore = RGBColor{0x1111, 0x8888, 0xEEEE};
  ASSERT_EQ(noErr, PaintPixels(whole->portPixMap, area, patCopy, fill));
  for (int top = 0; top < kH; top += 7)
    ASSERT_EQ(noErr, PaintPixels(strips->portPixMap,
                                 Region::Intersection(Region(MakeRect(top, 0, top + 7, kW)), area),
                                 patCopy, fill));
  same(whole, strips, "fill");
  // Makes sure something was painted: two worlds left at 0 would also have compared equal.
  EXPECT_NE(Value(whole.get(), kW / 2, kH / 2), 0u);
}

}  // namespace
}  // namespace media

namespace media {
namespace {

// A 32-bit pixel map over caller-owned bytes, its top-left pixel at (left, top), with padding
// at the end of each row that nothing may touch.
struct Pixels32 {
  // Takes a copy of the bytes, so several maps can start from one buffer and leave it unchanged
  // for comparison.
  Pixels32(int left, int top, int w, int h, const std::vector<uint8_t>& bytes) : bytes(bytes) {
    // The parameter has the same name as the member, and this-> picks the member; without it the
    // map would draw into the caller's buffer. Because pm points into bytes, a copy of this struct
    // would still point at the first one's pixels.
    pm.baseAddr = reinterpret_cast<Ptr>(this->bytes.data());
    pm.bounds = MakeRect(top, left, top + h, left + w);
    pm.pixelType = 16;
    pm.pixelSize = 32;
    pm.cmpCount = 3;
    pm.cmpSize = 8;
    pm.pixelFormat = k32ARGBPixelFormat;
    // Twelve bytes more than the pixels need. Tests that compare whole buffers also cover this
    // padding, so a write past the end of a row is found.
    pm.rowBytesFull = 4 * w + 12;
    pm.rowBytes = static_cast<int16_t>(0x8000 | (pm.rowBytesFull & 0x3FFF));
  }
  std::vector<uint8_t> bytes;
  PixMap pm;
};

TEST(CompositeCoverageTest, The32BitPathGivesTheGenericLoopsBytes) {
  constexpr int kLeft = -3, kTop = 5, kW = 23, kH = 19;  // an odd width, an offset origin
  std::vector<uint8_t> start(static_cast<size_t>(kW * 4 + 12) * kH);
  uint32_t seed = 77;
  for (uint8_t& b : start) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);  // alpha bytes too: written pixels must get 0xFF
  }
  // Every coverage value, 0 and 255 among them, with junk past the mask's width in each row.
  constexpr int kMaskW = 17, kMaskH = 16, kStride = 21;
  std::vector<uint8_t> mask(kStride * kMaskH, 0xAB);
  // 97 is odd, so the first 256 positions take every value from 0 to 255 once. The six values
  // overwritten below occur again from position 256 on, so none is lost.
  for (int y = 0; y < kMaskH; ++y)
    for (int x = 0; x < kMaskW; ++x)
      mask[y * kStride + x] = static_cast<uint8_t>((y * kMaskW + x) * 97 % 256);
  // Puts the extremes and the middle next to each other at the start of the first row, so that
  // untouched, full and mixed pixels meet within a few columns.
  mask[0] = 0;
  mask[1] = 255;
  mask[2] = 1;
  mask[3] = 254;
  mask[4] = 127;
  mask[5] = 128;
  // Text-like: mostly uncovered, with runs of every length from 1 to 12 between covered pixels,
  // some of them reaching the end of a row.
  std::vector<uint8_t> sparse(kStride * kMaskH, 0);
  for (int y = 0, run = 1; y < kMaskH; ++y)
    for (int x = y % 3; x < kMaskW; x += run + 1, run = run % 12 + 1)
      sparse[y * kStride + x] = static_cast<uint8_t>(x % 2 ? 255 : 40 + 13 * y);
  const Region everywhere(MakeRect(-100, -100, 100, 100));
  const Region ragged =
      Region::Union(Region::Oval(MakeRect(kTop, kLeft, kTop + 15, kLeft + 13)),
                    Region(MakeRect(kTop + 8, kLeft + 12, kTop + 30, kLeft + 17)));
  struct Place {
    const char* name;
    int left, top;
    // A null clip stands for oddRect, which is declared after this table and is put in its place
    // inside the loop.
    const Region* clip;
  } places[] = {{"inside", kLeft + 2, kTop + 1, &everywhere},
                {"over the top-left edge", kLeft - 5, kTop - 4, &everywhere},
                {"over the bottom-right edge", kLeft + 14, kTop + 9, &everywhere},
                {"ragged clip", kLeft, kTop, &ragged},
                {"odd rectangle clip", kLeft + 1, kTop + 2, nullptr}};
  const Region oddRect(MakeRect(kTop + 3, kLeft + 4, kTop + 12, kLeft + 9));
  const int16_t modes[] = {srcOr,       srcCopy,      srcXor,     srcBic,        notSrcOr,
                           patCopy,     patXor,       patBic,     grayishTextOr, srcOr | 64,
                           srcXor | 64, srcBic | 128, transparent};
  CopyColors colours;
  colours.fore = RGBColor{0x1234, 0xFEDC, 0x8001};
  colours.back = RGBColor{0x0101, 0x7FFF, 0xFFFF};
  for (const Place& place : places) {
    for (int16_t mode : modes) {
      for (const std::vector<uint8_t>* cover : {&mask, &sparse}) {
        SCOPED_TRACE(testing::Message()
                     << place.name << ", mode " << mode << (cover == &sparse ? ", sparse" : ""));
        const Region& clip = place.clip ? *place.clip : oddRect;
        // Both maps start from the same bytes; one is drawn through the public function and the
        // other through the loop for any format, which serves as the reference.
        Pixels32 quick(kLeft, kTop, kW, kH, start), generic(kLeft, kTop, kW, kH, start);
        ASSERT_EQ(noErr, CompositeCoverage(&quick.pm, clip, place.left, place.top, cover->data(),
                                           kMaskW, kMaskH, kStride, mode, colours));
        ASSERT_EQ(noErr, detail::CompositeCoverageAnyFormat(&generic.pm, clip, place.left,
                                                            place.top, cover->data(), kMaskW,
                                                            kMaskH, kStride, mode, colours));
        // The two results could also agree because neither path drew anything, so each combination
        // has to change at least one byte.
        EXPECT_NE(quick.bytes, start);
        for (size_t i = 0; i < start.size(); ++i)
          ASSERT_EQ(quick.bytes[i], generic.bytes[i])
              << "row " << i / quick.pm.rowBytesFull << ", byte " << i % quick.pm.rowBytesFull;
      }
    }
  }
}

TEST(CompositeCoverageTest, The32BitPathMixesEveryCoverageOverEveryLevelAsTheGenericLoop) {
  // Row a holds coverage a over levels 0..255 (a different level in each component), so a
  // rounding that is off for one pair of values shows.
  constexpr int kW = 256, kH = 256;
  std::vector<uint8_t> start(static_cast<size_t>(kW * 4 + 12) * kH);
  std::vector<uint8_t> mask(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The three components hold x, 255 - x and x * 7 modulo 256. Each of these takes every level
      // once along a row, so every pair of coverage and level occurs in all three.
      uint8_t* p = start.data() + static_cast<size_t>(y) * (kW * 4 + 12) + 4 * x;
      p[0] = static_cast<uint8_t>(y);
      p[1] = static_cast<uint8_t>(x);
      p[2] = static_cast<uint8_t>(255 - x);
      p[3] = static_cast<uint8_t>(x * 7);
      mask[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(y);
    }
  // More ink components than the 32-bit path keeps worked-out tables for: the kept tables and
  // the mix worked out at each pixel are both compared.
  std::vector<RGBColor> inks = {
      {0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}, {0x1234, 0x8000, 0xFF01}, {0x0080, 0x7F7F, 0xFE00}};
  // The largest product, 8 * 0x1F11 = 0xF888, still fits 16 bits, so nothing wraps and the eight
  // inks have different values in every component.
  for (uint16_t k = 1; k <= 8; ++k)
    inks.push_back(RGBColor{static_cast<uint16_t>(k * 0x1F11), static_cast<uint16_t>(k * 0x0703),
                            static_cast<uint16_t>(0xFFFF - k * 0x1357)});
  for (const RGBColor& ink : inks) {
    SCOPED_TRACE(testing::Message() << "ink " << ink.red << " " << ink.green << " " << ink.blue);
    CopyColors colours;
    colours.fore = ink;
    Pixels32 quick(0, 0, kW, kH, start), generic(0, 0, kW, kH, start);
    const Region all(MakeRect(0, 0, kH, kW));
    ASSERT_EQ(noErr,
              CompositeCoverage(&quick.pm, all, 0, 0, mask.data(), kW, kH, kW, srcOr, colours));
    ASSERT_EQ(noErr, detail::CompositeCoverageAnyFormat(&generic.pm, all, 0, 0, mask.data(), kW, kH,
                                                        kW, srcOr, colours));
    // A row holds a single coverage, so the row number in the message is the coverage that went
    // wrong.
    for (size_t i = 0; i < start.size(); ++i)
      ASSERT_EQ(quick.bytes[i], generic.bytes[i])
          << "coverage " << i / quick.pm.rowBytesFull << ", byte " << i % quick.pm.rowBytesFull;
  }
}

TEST(CompositeCoverageTest, CoverageMixesTheInkOverThePixel) {
  // Independent of both paths: a few pixels worked out by hand.
  std::vector<uint8_t> start(4 * 4 + 12, 0);
  const uint8_t dst[4][4] = {{0x10, 0x20, 0x40, 0x80},
                             {0x11, 0x00, 0xFF, 0x7F},
                             {0x12, 0xC8, 0x64, 0x00},
                             {0x13, 0x01, 0x02, 0x03}};
  std::memcpy(start.data(), dst, sizeof dst);
  // Nothing, full, just over half, and the smallest trace. For the third pixel red is (255 * 128 +
  // 200 * 127) / 255 = 227.6, so 0xE4; for the fourth blue is (128 + 3 * 254) / 255 = 3.49, so
  // 0x03.
  const uint8_t mask[4] = {0, 255, 128, 1};
  CopyColors colours;
  colours.fore = RGBColor{0xFFFF, 0x0000, 0x8080};
  Pixels32 p(0, 0, 4, 1, start);
  ASSERT_EQ(noErr, CompositeCoverage(&p.pm, Region(MakeRect(0, 0, 1, 4)), 0, 0, mask, 4, 1, 4,
                                     srcOr, colours));
  // A pixel with coverage 0 keeps all four bytes, while a pixel that gets any ink also gets alpha
  // 0xFF, even at coverage 1.
  const uint8_t want[4][4] = {{0x10, 0x20, 0x40, 0x80},   // untouched, alpha included
                              {0xFF, 0xFF, 0x00, 0x80},   // the ink
                              {0xFF, 0xE4, 0x32, 0x40},   // half-way: (ink*128 + dst*127) / 255
                              {0xFF, 0x02, 0x02, 0x03}};  // a trace of ink
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(p.bytes[4 * x + c], want[x][c]) << x << "," << c;
}

}  // namespace
}  // namespace media
