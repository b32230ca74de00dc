#include "imaging/zut_QTDrawing.h"

#include <gtest/gtest.h>

#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_Offscreen.h"
#include "imaging_test_support.h"

using namespace media;
using namespace imaging_test;

namespace {

class QTDrawingTest : public MediaTest {};

bool SameWorlds(GWorldPtr a, GWorldPtr b) {
  const Rect& r = a->portRect;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (Pixel(a, x, y) != Pixel(b, x, y)) return false;
  return true;
}

// The decompression path must put the same pixels where an ordinary copy puts them, whether
// the source rectangle starts on a byte or inside one, scaled or not.
TEST_F(QTDrawingTest, DrawsTheSourceRectangleWhereACopyWouldPutIt) {
  struct Case {
    OSType format;
    Rect source, dest;
  } cases[] = {
      {k8IndexedGrayPixelFormat, MakeRect(2, 4, 6, 12), MakeRect(0, 0, 8, 16)},
      {k1MonochromePixelFormat, MakeRect(1, 4, 7, 20), MakeRect(3, 5, 9, 21)},
      {k1MonochromePixelFormat, MakeRect(0, 8, 8, 24), MakeRect(0, 0, 16, 32)},
      {k32ARGBPixelFormat, MakeRect(5, 3, 8, 30), MakeRect(1, 1, 4, 28)},
      {k16GrayPixelFormat, MakeRect(0, 0, 8, 32), MakeRect(0, 0, 8, 32)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    World src = MakeWorld(c.format, 32, 8);
    FillRandom(src.get(), c.format);
    World drawn = MakeWorld(k32ARGBPixelFormat, 40, 20);
    World copied = MakeWorld(k32ARGBPixelFormat, 40, 20);
    ASSERT_EQ(DrawGWorldWithMatrix(drawn.get(), src.get(), codecMaxQuality, &c.source, &c.dest, 0),
              noErr);
    ASSERT_EQ(CopyGWorldBits(copied.get(), src.get(), &c.source, &c.dest, 0), noErr);
    EXPECT_TRUE(SameWorlds(drawn.get(), copied.get()));
  }
}

TEST_F(QTDrawingTest, RefusesRectanglesOutsideTheirBoundsAndMissingWorlds) {
  World src = MakeWorld(k8IndexedPixelFormat, 10, 10);
  World dest = MakeWorld(k8IndexedPixelFormat, 10, 10);
  const Rect outside = MakeRect(0, 0, 11, 10);
  const Rect empty = MakeRect(2, 2, 2, 5);
  const Rect fine = MakeRect(0, 0, 10, 10);
  EXPECT_EQ(DrawGWorldWithMatrix(dest.get(), src.get(), 0, &outside, &fine, 0), paramErr);
  EXPECT_EQ(DrawGWorldWithMatrix(dest.get(), src.get(), 0, &fine, &outside, 0), paramErr);
  EXPECT_EQ(DrawGWorldWithMatrix(dest.get(), src.get(), 0, &empty, &fine, 0), paramErr);
  EXPECT_EQ(DrawGWorldWithMatrix(nullptr, src.get(), 0, nullptr, nullptr, 0), paramErr);
  EXPECT_EQ(DrawGWorldWithMatrix(dest.get(), src.get(), 0, nullptr, nullptr, 0), noErr);
  EXPECT_EQ(DrawPixMapWithMatrix(nullptr, nullptr, nullptr, 0, nullptr, 0), paramErr);
}

TEST_F(QTDrawingTest, OffscreenCopiesScaleTheWholeSourceOntoTheWholeDestination) {
  std::unique_ptr<zut_Offscreen> from, to;
  ASSERT_EQ(NewZutOffscreen(&from, k32ARGBPixelFormat, 6, 4, 0), noErr);
  ASSERT_EQ(NewZutOffscreen(&to, k32ARGBPixelFormat, 12, 8, 0), noErr);
  FillRandom(from->GetGWorld(), 3);
  ASSERT_EQ(CopyOffscreenToOffscreen(to.get(), from.get()), noErr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(Pixel(to->GetGWorld(), x, y) & 0xFFFFFF,
                Pixel(from->GetGWorld(), x / 2, y / 2) & 0xFFFFFF)
          << x << "," << y;
  EXPECT_EQ(CopyOffscreenToOffscreen(nullptr, from.get()), paramErr);
}

// The generic effect draws its one source into the destination, converted to its format.
TEST_F(QTDrawingTest, OneSourceEffectDrawsTheWorldIntoThePort) {
  World src = MakeWorld(k8IndexedGrayPixelFormat, 9, 7);
  FillRandom(src.get(), 5);
  World dest = MakeWorld(k32ARGBPixelFormat, 9, 7);
  QTAtomContainer effect = nullptr;
  ASSERT_EQ(QTNewAtomContainer(&effect), noErr);
  const uint8_t what[4] = {'g', 'e', 'f', 'f'};
  ASSERT_EQ(
      QTInsertChild(effect, kParentAtomIsContainer, MakeFourCC("what"), 1, 0, 4, what, nullptr),
      noErr);
  ASSERT_EQ(DecompressIntoGWorld(effect, src.get(), dest.get()), noErr);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const uint64_t level = 255 - Pixel(src.get(), x, y);
      ASSERT_EQ(Pixel(dest.get(), x, y) & 0xFFFFFF, level << 16 | level << 8 | level)
          << x << "," << y;
    }
  EXPECT_EQ(DecompressIntoGWorld(nullptr, src.get(), dest.get()), paramErr);
  EXPECT_EQ(DecompressIntoGWorld(effect, src.get(), nullptr), paramErr);
  (void)QTDisposeAtomContainer(effect);
}

}  // namespace
