/*
 * Checks the in-place flips and half turn and the quarter turn into a second block, first on raw
 * pixel blocks and then on whole worlds. TestBlock supplies random pixels with random padding and
 * reads them back bit by bit, so expected results do not depend on the transforms. Block tests
 * compare each result with an untouched copy or a plain loop, padding included. The quarter-turn
 * tests run with wide instructions allowed and then refused; that switch stays as last set, so
 * they end by allowing them again.
 */
#include "imaging/zut_PixelTransforms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/QuickDraw.h"

using namespace media;

namespace {

// Lets a unique_ptr release a world through DisposeGWorld instead of delete.
struct WorldDeleter {
  void operator()(GrafPort* w) const { DisposeGWorld(w); }
};
using World = std::unique_ptr<GrafPort, WorldDeleter>;

// MakeRect takes top, left, bottom, right, so the height goes in before the width. A failed
// allocation is recorded by EXPECT_EQ but does not stop the caller, which then holds an empty
// World.
World MakeWorld(OSType format, int w, int h) {
  GWorldPtr g = nullptr;
  const Rect r = MakeRect(0, 0, h, w);
  EXPECT_EQ(QTNewGWorld(&g, format, &r, nullptr, nullptr, 0), noErr);
  return World(g);
}

// A block over a buffer of random bytes, padding included, with a stride of two spare bytes.
struct TestBlock {
  TestBlock(int bits, int w, int h, uint32_t seed) : bits(bits), w(w), h(h) {
    // Rounds the row up to whole bytes and adds two. At 1 bit and width 9 that is (9 + 7) / 8 + 2
    // = 4 bytes, leaving 23 bits of padding.
    stride = (bits * w + 7) / 8 + 2;
    bytes.resize(static_cast<size_t>(stride) * h);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
  // The block only points into bytes, so it is valid while this object lives. A copied TestBlock
  // has its own buffer and needs its own call to block().
  PixelBlock block() {
    PixelBlock b;
    b.baseAddr = bytes.data();
    b.stride = stride;
    b.bounds = MakeRect(0, 0, h, w);
    b.pixelFormat = static_cast<uint32_t>(bits);
    return b;
  }
  // Read independently of the code under test: bit by bit, most significant first.
  uint64_t Pixel(int x, int y) const {
    // Pixel 5 at 2 bits covers bits 10 and 11 of the row: byte 1, shifted right by 5 and then by
    // 4. Pixels of several bytes come out big-endian.
    uint64_t v = 0;
    for (int i = 0; i < bits; ++i) {
      const int bit = x * bits + i;
      v = (v << 1) | ((bytes[static_cast<size_t>(y) * stride + bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
  }
  // The bits after the row's pixels: the rest of the last used byte and the spare bytes.
  std::vector<int> Padding(int y) const {
    std::vector<int> bitsOut;
    for (int bit = bits * w; bit < stride * 8; ++bit)
      bitsOut.push_back((bytes[static_cast<size_t>(y) * stride + bit / 8] >> (7 - bit % 8)) & 1);
    return bitsOut;
  }
  int bits, w, h, stride;
  std::vector<uint8_t> bytes;
};

const int kDepths[] = {1, 2, 4, 8, 16, 24, 32};

TEST(PixelTransforms, FlipsAndHalfTurnMovePixelsAndKeepPadding) {
  for (int bits : kDepths) {
    // At depths below 8 these widths leave rows that end inside a byte, so mirroring has to shift
    // bits and not just swap bytes. With 5 rows, the middle one stays in place when rows are
    // swapped.
    for (int w : {1, 7, 9, 13}) {
      const int h = 5;
      SCOPED_TRACE(testing::Message() << bits << " bits, width " << w);
      const TestBlock original(bits, w, h, static_cast<uint32_t>(bits * 100 + w));
      // Pairs a transform with the coordinates it mirrors. With mx set and w = 7, the pixel now at
      // x = 0 must be the one that was at x = 6.
      struct Op {
        OSErr (*run)(const PixelBlock&);
        int mx, my;  // which coordinates are mirrored
      } ops[] = {{MirrorPixelRows, 1, 0}, {SwapPixelRows, 0, 1}, {ReversePixelBlock, 1, 1}};
      for (const Op& op : ops) {
        // Each transform starts from a fresh copy, so results do not build up and original stays
        // the reference.
        TestBlock t = original;
        ASSERT_EQ(op.run(t.block()), noErr);
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(t.Pixel(x, y), original.Pixel(op.mx ? w - 1 - x : x, op.my ? h - 1 - y : y))
                << "(" << x << ", " << y << ")";
          ASSERT_EQ(t.Padding(y), original.Padding(y)) << "row " << y;
        }
      }
      // Horizontal, then vertical, then a half turn: the pixels they started from.
      TestBlock t = original;
      ASSERT_EQ(MirrorPixelRows(t.block()), noErr);
      ASSERT_EQ(SwapPixelRows(t.block()), noErr);
      ASSERT_EQ(ReversePixelBlock(t.block()), noErr);
      EXPECT_EQ(t.bytes, original.bytes);
    }
  }
}

TEST(PixelTransforms, QuarterTurnIsClockwiseAtEveryDepth) {
  // Sizes below, at and across the blocks of eight that some depths turn at once, and across
  // the tiles the blocks are walked in, along the rows and down the columns.
  const std::pair<int, int> sizes[] = {{11, 5}, {19, 13}, {16, 24}, {72, 9}, {141, 83}, {37, 601}};
  for (bool wide : {true, false}) {
    AllowWidePixelTransforms(wide);
    for (int bits : kDepths)
      for (auto [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << bits << " bits, " << w << " x " << h
                                        << (wide ? "" : ", narrow instructions"));
        TestBlock source(bits, w, h, static_cast<uint32_t>(bits));
        // The destination swaps width and height. Its own random contents make any write into the
        // padding visible.
        TestBlock dest(bits, h, w, 99);
        const TestBlock destBefore = dest;
        ASSERT_EQ(RotatePixelBlock90(source.block(), dest.block()), noErr);
        // Source (x, y) goes to (h - 1 - y, x). For 11 x 5, the top left (0, 0) lands at (4, 0)
        // and the bottom right (10, 4) at (0, 10).
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) ASSERT_EQ(dest.Pixel(h - 1 - y, x), source.Pixel(x, y));
        for (int y = 0; y < w; ++y) ASSERT_EQ(dest.Padding(y), destBefore.Padding(y));
        // A destination of another pixel size is refused.
        TestBlock other(bits == 8 ? 16 : 8, h, w, 5);
        // The dimensions are right for a quarter turn, so the pixel size is the only ground for
        // refusal.
        EXPECT_EQ(RotatePixelBlock90(source.block(), other.block()), paramErr);
      }
  }
  AllowWidePixelTransforms(true);
}

TEST(PixelTransforms, LargeQuarterTurnsMatchAPixelByPixelLoop) {
  // Destinations of several megabytes, written another way than small ones; odd sizes, and rows
  // whose starts are not aligned.
  const struct {
    int bits, w, h;
  } cases[] = {{8, 2053, 2047}, {16, 1451, 1447}, {24, 1187, 1181}, {32, 1031, 1029}};
  // Each destination here is a little over 4 MiB; the 8-bit one has 2053 rows of 2049 bytes,
  // 4206597 in all.
  for (bool wide : {true, false}) {
    AllowWidePixelTransforms(wide);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.w << " x " << c.h
                                      << (wide ? "" : ", narrow instructions"));
      const size_t bytes = static_cast<size_t>(c.bits / 8);
      TestBlock source(c.bits, c.w, c.h, static_cast<uint32_t>(c.bits + 7));
      TestBlock dest(c.bits, c.h, c.w, 3);
      // Starting from the destination's old bytes keeps its padding in the expected result, so one
      // comparison covers pixels and padding.
      std::vector<uint8_t> expected = dest.bytes;
      // In the 8-bit case, source (0, 0) goes to byte 2046 of row 0, and source (1, 0) to the same
      // column one row down, at 2049 + 2046 = 4095.
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          std::memcpy(&expected[static_cast<size_t>(x) * dest.stride + (c.h - 1 - y) * bytes],
                      &source.bytes[static_cast<size_t>(y) * source.stride + x * bytes], bytes);
      ASSERT_EQ(RotatePixelBlock90(source.block(), dest.block()), noErr);
      EXPECT_TRUE(dest.bytes == expected);
    }
  }
  AllowWidePixelTransforms(true);
}

TEST(PixelTransforms, ValidationRefusesWhatCannotBeWalked) {
  TestBlock t(8, 4, 4, 1);
  PixelBlock b = t.block();
  EXPECT_EQ(ValidatePixelBlock(b), noErr);
  // Every bad block is changed from a valid one, so a refusal can be traced to a single field.
  PixelBlock bad = b;
  bad.pixelFormat = 3;
  EXPECT_EQ(ValidatePixelBlock(bad), paramErr);
  bad = b;
  bad.baseAddr = nullptr;
  EXPECT_EQ(ValidatePixelBlock(bad), paramErr);
  bad = b;
  bad.bounds.right = bad.bounds.left;
  EXPECT_EQ(ValidatePixelBlock(bad), paramErr);
  bad = b;
  bad.stride = 3;  // shorter than a row of 4 pixels
  EXPECT_EQ(ValidatePixelBlock(bad), paramErr);
  bad = b;
  // The stride is still 6, from 4 bytes of pixels plus 2 spare.
  bad.pixelFormat = k16GrayPixelFormat;
  EXPECT_EQ(ValidatePixelBlock(bad), paramErr);  // 4 pixels of 16 bits need 8 bytes
  // Only the block's description is judged. Four rows of 8 bytes would need 32, more than the 24
  // in the buffer, so this block must not be walked.
  bad.stride = 8;
  EXPECT_EQ(ValidatePixelBlock(bad), noErr);
}

TEST(PixelTransforms, WorldQuarterTurnPutsTopLeftAtTopRightAndSwapsResolutions) {
  World source = MakeWorld(k32ARGBPixelFormat, 100, 50);
  PixMapHandle spm = GetGWorldPixMap(source.get());
  // Resolutions are 16.16 fixed point. Only the horizontal one is changed, so that a swap can be
  // told from a plain copy.
  spm->hRes = 144 << 16;
  ASSERT_TRUE(SetPixelValue(spm, 0, 0, 0xFF112233));
  ASSERT_TRUE(SetPixelValue(spm, 99, 49, 0xFF445566));
  // A quarter turn of 100 x 50 needs a destination of 50 x 100, so one of the source's own shape
  // is refused.
  World same = MakeWorld(k32ARGBPixelFormat, 100, 50);
  EXPECT_EQ(RotateGWorld90(same.get(), source.get()), paramErr);
  World dest = MakeWorld(k32ARGBPixelFormat, 50, 100);
  ASSERT_EQ(RotateGWorld90(dest.get(), source.get()), noErr);
  PixMapHandle dpm = GetGWorldPixMap(dest.get());
  uint64_t v = 0;
  ASSERT_TRUE(GetPixelValue(dpm, 49, 0, &v));
  EXPECT_EQ(v, 0xFF112233u);
  ASSERT_TRUE(GetPixelValue(dpm, 0, 99, &v));
  EXPECT_EQ(v, 0xFF445566u);
  // The source's horizontal 144 becomes the vertical resolution, and its untouched vertical 72 the
  // horizontal one.
  EXPECT_EQ(dpm->vRes, 144 << 16);
  EXPECT_EQ(dpm->hRes, 72 << 16);
  EXPECT_EQ(RotateGWorld90(nullptr, source.get()), paramErr);
}

TEST(PixelTransforms, WorldLevelRefusesMissingAndPackedMaps) {
  EXPECT_EQ(FlipGWorldHorizontal(nullptr), paramErr);
  EXPECT_EQ(FlipGWorldVertical(nullptr), paramErr);
  EXPECT_EQ(RotateGWorld180(nullptr), paramErr);
  World w = MakeWorld(8, 9, 3);
  PixMapHandle pm = GetGWorldPixMap(w.get());
  // This marked pixel is followed through the 9 x 3 world: (0, 0) to (8, 0) by the horizontal
  // flip, to (8, 2) by the vertical one, and back to (0, 0) by the half turn.
  ASSERT_TRUE(SetPixelValue(pm, 0, 0, 7));
  pm->packType = 1;
  EXPECT_EQ(FlipGWorldHorizontal(w.get()), paramErr);
  uint64_t v = 0;
  // The refused flip must leave the pixels alone, so the mark is still in its first place.
  ASSERT_TRUE(GetPixelValue(pm, 0, 0, &v));
  EXPECT_EQ(v, 7u);
  pm->packType = 0;
  ASSERT_EQ(FlipGWorldHorizontal(w.get()), noErr);
  ASSERT_TRUE(GetPixelValue(pm, 8, 0, &v));
  EXPECT_EQ(v, 7u);
  ASSERT_EQ(FlipGWorldVertical(w.get()), noErr);
  ASSERT_TRUE(GetPixelValue(pm, 8, 2, &v));
  EXPECT_EQ(v, 7u);
  ASSERT_EQ(RotateGWorld180(w.get()), noErr);
  ASSERT_TRUE(GetPixelValue(pm, 0, 0, &v));
  EXPECT_EQ(v, 7u);
}

}  // namespace
