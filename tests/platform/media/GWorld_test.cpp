/*
 * Exercises offscreen drawing worlds: the row layout of the pixel formats, error codes for bad
 * sizes and depths, the current port, pixel state flags, resizing, and worlds laid over caller
 * memory. A test holds its world in a World, or pairs NewGWorld with DisposeGWorld, and then reads
 * the result through the world's PixMap. The current port belongs to a thread and outlives a test,
 * so tests that change it put the former one back. The first request for the main device is
 * checked in a process of its own, because it can happen only once in each.
 */
#include "media/GWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "media/CopyBits.h"
#include "media/QuickDraw.h"
#include "tests/platform/media/media_test_support.h"

namespace media {
namespace {

using test_support::MakeWorld;
using test_support::World;

TEST(GWorldTest, EveryFormatWithItsLayout) {
  // Rows are padded to a multiple of four bytes: ten 1-bit pixels need 2 bytes and get 4, ten
  // 4-bit pixels need 5 and get 8, ten 8-bit pixels get 12. Format 24 is stored as 32.
  struct Case {
    OSType format;
    int16_t pixelSize;
    OSType storedAs;
    int64_t rowBytesFor10;
    size_t tableEntries;  // 0: no table
  } cases[] = {
      {1, 1, 1, 4, 2},
      {2, 2, 2, 4, 4},
      {4, 4, 4, 8, 16},
      {8, 8, 8, 12, 256},
      {16, 16, 16, 20, 0},
      {24, 32, 32, 40, 0},
      {32, 32, 32, 40, 0},
      {33, 1, 33, 4, 2},
      {34, 2, 34, 4, 4},
      {36, 4, 36, 8, 16},
      {40, 8, 40, 12, 256},
      {k16GrayPixelFormat, 16, k16GrayPixelFormat, 20, 0},
      {k48RGBPixelFormat, 48, k48RGBPixelFormat, 60, 0},
      {k64ARGBPixelFormat, 64, k64ARGBPixelFormat, 80, 0},
  };
  for (const auto& c : cases) {
    World w = MakeWorld(c.format, 10, 3);
    ASSERT_NE(w, nullptr) << c.format;
    PixMapHandle pm = GetGWorldPixMap(w.get());
    EXPECT_EQ(GetPixDepth(pm), c.pixelSize) << c.format;
    EXPECT_EQ(GetPixMapPixelFormat(pm), c.storedAs) << c.format;
    EXPECT_EQ(QTGetPixMapHandleRowBytes(pm), c.rowBytesFor10) << c.format;
    // The 16-bit rowBytes field shares its space with flags: the length is in the low 14 bits, and
    // the top bit marks a PixMap as opposed to a plain BitMap.
    EXPECT_EQ(pm->rowBytes & 0x3FFF, c.rowBytesFor10) << c.format;
    EXPECT_NE(pm->rowBytes & 0x8000, 0) << c.format;
    EXPECT_EQ(pm->pmTable ? pm->pmTable->ctTable.size() : 0u, c.tableEntries) << c.format;
    EXPECT_NE(GetPixBaseAddr(pm), nullptr);
    Rect b;
    // MakeRect takes top, left, bottom, right, so a world ten wide and three high has the bounds
    // (0, 0, 3, 10).
    EXPECT_EQ(*GetPortBounds(w.get(), &b), MakeRect(0, 0, 3, 10));
  }
}

TEST(GWorldTest, ByDepthCodes) {
  Rect r = MakeRect(0, 0, 4, 4);
  // NewGWorld takes a depth code, not a format: 24 ends as 32-bit pixels, 40 as 8-bit grey, and 0,
  // with no device given, as 32.
  struct Case {
    int16_t depth;
    OSType format;
  } cases[] = {{1, 1}, {8, 8}, {16, 16}, {24, 32}, {32, 32}, {40, 40}, {0, 32}};
  for (const auto& c : cases) {
    GWorldPtr g = nullptr;
    ASSERT_EQ(NewGWorld(&g, c.depth, &r, nullptr, nullptr, 0), noErr) << c.depth;
    EXPECT_EQ(g->portPixMap->pixelFormat, c.format) << c.depth;
    DisposeGWorld(g);
  }
  // 40 uses the grey table; 8 without a table the colour table of depth 8.
  GWorldPtr g = nullptr;
  ASSERT_EQ(NewGWorld(&g, 40, &r, nullptr, nullptr, 0), noErr);
  EXPECT_TRUE(IsGreyTable(g->portPixMap->pmTable));
  DisposeGWorld(g);
  ASSERT_EQ(NewGWorld(&g, 8, &r, nullptr, nullptr, 0), noErr);
  EXPECT_FALSE(IsGreyTable(g->portPixMap->pmTable));
  DisposeGWorld(g);
}

TEST(GWorldTest, BadSizesAndFormatsGiveErrors) {
  GWorldPtr g = reinterpret_cast<GWorldPtr>(0x1);  // must be cleared
  Rect empty = MakeRect(0, 0, 0, 10), negative = MakeRect(10, 10, 5, 20),
       fine = MakeRect(0, 0, 2, 2);
  // At four bytes a pixel this is 4294705156 bytes, just under 2^32, and twice that at eight. The
  // rectangle itself is well formed, so the answer is memFullErr and not paramErr.
  Rect absurd = MakeRect(0, 0, 32767, 32767);
  struct Case {
    int16_t depth;
    OSType format;
    const Rect* bounds;
    OSErr expected;
  } cases[] = {
      {0, 32, &empty, paramErr},    {0, 32, &negative, paramErr},
      {0, 32, nullptr, paramErr},   {0, 'xxxx', &fine, cDepthErr},
      {0, 3, &fine, cDepthErr},     {0, k64ARGBPixelFormat, &absurd, memFullErr},
      {0, 32, &absurd, memFullErr},
  };
  for (const auto& c : cases) {
    // Set again for each case, so that the null check proves this very call cleared it.
    g = reinterpret_cast<GWorldPtr>(0x1);
    EXPECT_EQ(QTNewGWorld(&g, c.format, c.bounds, nullptr, nullptr, 0), c.expected) << c.format;
    EXPECT_EQ(g, nullptr);
  }
  EXPECT_EQ(NewGWorld(&g, 3, &fine, nullptr, nullptr, 0), cDepthErr);
  EXPECT_EQ(NewGWorld(&g, -1, &fine, nullptr, nullptr, 0), cDepthErr);
  // The mask keeps the low 15 bits, which fit the signed 16-bit depth parameter; what remains is
  // not a depth code.
  EXPECT_EQ(
      NewGWorld(&g, static_cast<int16_t>(k16GrayPixelFormat & 0x7FFF), &fine, nullptr, nullptr, 0),
      cDepthErr);
  EXPECT_EQ(QTNewGWorld(nullptr, 32, &fine, nullptr, nullptr, 0), paramErr);
  // Null worlds and pixel maps are answered without a crash.
  DisposeGWorld(nullptr);
  EXPECT_EQ(GetGWorldPixMap(nullptr), nullptr);
  EXPECT_FALSE(LockPixels(nullptr));
  EXPECT_EQ(GetPixBaseAddr(nullptr), nullptr);
  EXPECT_EQ(GetPixelsState(nullptr), 0);
  GWorldPtr none = nullptr;
  // An update needs a world to start from; it does not make one out of null.
  EXPECT_EQ(UpdateGWorld(&none, 32, &fine, nullptr, nullptr, 0), paramErr);
}

// A zero in the indexed grey world looks up a white table entry, while zero bytes in a 32-bit
// world are black.
TEST(GWorldTest, PixelsStartZeroFilledWhiteForIndexed) {
  World grey = MakeWorld(40, 3, 3), direct = MakeWorld(32, 3, 3);
  RGBColor c;
  ASSERT_TRUE(GetPixelRGB(grey->portPixMap, 2, 2, &c));
  EXPECT_EQ(c, (RGBColor{65535, 65535, 65535}));
  ASSERT_TRUE(GetPixelRGB(direct->portPixMap, 2, 2, &c));
  EXPECT_EQ(c, (RGBColor{0, 0, 0}));
  EXPECT_FALSE(GetPixelRGB(direct->portPixMap, 3, 0, &c));  // outside
}

TEST(GWorldTest, CurrentWorldAndSavers) {
  World a = MakeWorld(32, 2, 2), b = MakeWorld(8, 2, 2);
  CGrafPtr start = nullptr;
  GDHandle startDevice = nullptr;
  GetGWorld(&start, &startDevice);
  ASSERT_NE(start, nullptr);
  {
    // Port b is still current when this block ends, so the check after it shows that the saver
    // returns to the port it found when it was made, whatever was set in between.
    GWorldSaver saver(a.get());
    CGrafPtr now = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&now, &device);
    EXPECT_EQ(now, a.get());
    EXPECT_EQ(device, GetGWorldDevice(a.get()));
    SetGWorld(b.get(), nullptr);
    EXPECT_EQ(GetQDPort(), b.get());
  }
  EXPECT_EQ(GetQDPort(), start);
  // Disposing of the current world leaves a valid current port.
  GWorldPtr temp = nullptr;
  Rect r = MakeRect(0, 0, 2, 2);
  ASSERT_EQ(NewGWorld(&temp, 32, &r, nullptr, nullptr, 0), noErr);
  SetGWorld(temp, nullptr);
  DisposeGWorld(temp);
  EXPECT_NE(GetQDPort(), nullptr);
  // After the disposal temp is only compared by address, never followed.
  EXPECT_NE(GetQDPort(), temp);
  EXPECT_NE(GetQDPort()->portPixMap, nullptr);
  // No saver is used for temp, so the starting port is put back by hand for the tests that run
  // later in this process.
  SetGWorld(start, startDevice);
}

// A helper thread that draws into a world of its own (a frame decoded on it) neither sees nor
// moves the interface thread's current port, and erasing there touches its own world only.
TEST(GWorldTest, EachThreadHasItsOwnCurrentPort) {
  World mine = MakeWorld(32, 2, 2), theirs = MakeWorld(32, 2, 2);
  GWorldSaver saver(mine.get());
  CGrafPtr seen = nullptr, after = nullptr;
  std::thread helper([&] {
    seen = GetQDPort();
    GWorldSaver own(theirs.get());
    BackColor(whiteColor);
    Rect r = MakeRect(0, 0, 2, 2);
    EraseRect(&r);
    after = GetQDPort();
  });
  // The helper writes seen and after, which are plain variables, so they may be read only once the
  // join has returned.
  helper.join();
  EXPECT_NE(seen, mine.get());
  EXPECT_EQ(after, theirs.get());
  EXPECT_EQ(GetQDPort(), mine.get());
  PixMapHandle pm = GetGWorldPixMap(mine.get());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      RGBColor c;
      ASSERT_TRUE(GetPixelRGB(pm, x, y, &c));
      // An erase that had reached this world would have painted it white, with red at 65535.
      EXPECT_EQ(c.red, 0) << x << "," << y;  // still as made: black
    }
}

// The main device, asked for the first time by several drawing threads at once (a fresh
// process, so that nothing asked before them): every one gets the one device, whole, with the
// screen's pixels.
int AskTheMainDeviceFromManyThreads() {
  constexpr int kThreads = 8;
  // A starting gate: each thread takes one off and then yields until the count is zero, so that
  // the first calls to GetMainDevice come as close together as possible.
  std::atomic<int> waiting{kThreads};
  GDHandle seen[kThreads] = {};
  PixMapHandle pixels[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      seen[t] = GetMainDevice();
      pixels[t] = seen[t] != nullptr ? seen[t]->gdPMap : nullptr;
    });
  for (std::thread& t : threads) t.join();
  // The result is an exit code: 1 + t names the first thread that saw another device or no pixel
  // map, 99 means that the current device is not the main one, and 0 is full agreement.
  for (int t = 0; t < kThreads; ++t)
    if (seen[t] != seen[0] || pixels[t] == nullptr || pixels[t] != pixels[0]) return 1 + t;
  return GetGDevice() == seen[0] ? 0 : 99;
}

TEST(GWorldDeathTest, TheMainDeviceIsWholeWhenManyThreadsFirstAskForIt) {
  // In this style the child process runs the test binary afresh and only this test in it, so no
  // earlier test can have made the device already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // _Exit skips static destructors and exit handlers, so nothing at shutdown can alter the code
  // returned by the function.
  EXPECT_EXIT(std::_Exit(AskTheMainDeviceFromManyThreads()), testing::ExitedWithCode(0), "");
}

TEST(GWorldTest, PixelsStateRoundTrips) {
  World w = MakeWorld(32, 2, 2);
  PixMapHandle pm = GetGWorldPixMap(w.get());
  GWorldFlags before = GetPixelsState(pm);
  EXPECT_EQ(before & pixelsLocked, 0);
  {
    // The saver locks the pixels when it is made and puts back the flags it found at the end of
    // the block, so a map that was unlocked ends unlocked.
    PixelsStateSaver saver(pm);
    EXPECT_TRUE(saver.locked());
    EXPECT_NE(GetPixelsState(pm) & pixelsLocked, 0);
  }
  EXPECT_EQ(GetPixelsState(pm), before);
  AllowPurgePixels(pm);
  EXPECT_NE(GetPixelsState(pm) & pixelsPurgeable, 0);
  NoPurgePixels(pm);
  EXPECT_EQ(GetPixelsState(pm) & pixelsPurgeable, 0);
}

TEST(GWorldTest, UpdateKeepsOrScalesPixels) {
  World w = MakeWorld(40, 4, 4);
  GWorldPtr g = w.get();
  SetPixelValue(g->portPixMap, 1, 1, 200);
  Rect same = MakeRect(0, 0, 4, 4);
  Ptr base = GetPixBaseAddr(g->portPixMap);
  // With the same format and bounds no flag comes back and the pixels stay at their address.
  EXPECT_EQ(QTUpdateGWorld(&g, 40, &same, nullptr, nullptr, 0), 0);
  EXPECT_EQ(GetPixBaseAddr(g->portPixMap), base);

  Rect larger = MakeRect(0, 0, 6, 6);
  // clipPix keeps pixels at their coordinates, so (1, 1) still holds 200 after growing from 4 by 4
  // to 6 by 6. The pixel memory is replaced but the world pointer is not, which is why w can go on
  // holding it.
  GWorldFlags f = QTUpdateGWorld(&g, 40, &larger, nullptr, nullptr, clipPix);
  EXPECT_NE(f & reallocPix, 0);
  EXPECT_EQ(g, w.get());
  uint64_t v = 0;
  ASSERT_TRUE(GetPixelValue(g->portPixMap, 1, 1, &v));
  EXPECT_EQ(v, 200u);
  Rect b;
  EXPECT_EQ(*GetPortBounds(g, &b), larger);

  // Stretching from 6 by 6 to 12 by 12 turns each pixel into a two by two block, so the old (1, 1)
  // now covers 2 and 3 both ways.
  Rect doubled = MakeRect(0, 0, 12, 12);
  QTUpdateGWorld(&g, 40, &doubled, nullptr, nullptr, stretchPix);
  for (int y : {2, 3})
    for (int x : {2, 3}) {
      ASSERT_TRUE(GetPixelValue(g->portPixMap, x, y, &v));
      EXPECT_EQ(v, 200u);
    }
  f = QTUpdateGWorld(&g, 32, &doubled, nullptr, nullptr, clipPix);
  EXPECT_NE(f & newDepth, 0);
  RGBColor c;
  ASSERT_TRUE(GetPixelRGB(g->portPixMap, 2, 2, &c));
  // The change of depth converts colours, not raw values: grey index 200 means level 255 - 200 =
  // 55, and times 257 widens that to 16 bits.
  EXPECT_EQ(c, (RGBColor{55 * 257, 55 * 257, 55 * 257}));
  EXPECT_EQ(QTUpdateGWorld(&g, 'nope', &doubled, nullptr, nullptr, 0), cDepthErr);
}

TEST(GWorldTest, GivenTableIsCopied) {
  CTabHandle t = NewColorTable(256);
  t->ctTable[7].rgb = RGBColor{1, 2, 3};
  World w = MakeWorld(8, 2, 2, t);
  DisposeCTab(t);  // the world keeps its own copy
  EXPECT_EQ(w->portPixMap->pmTable->ctTable[7].rgb, (RGBColor{1, 2, 3}));
}

TEST(GWorldTest, WorldOverCallerPixels) {
  // Two rows of two 4-byte pixels, 8 bytes a row without padding.
  uint8_t pixels[2 * 8] = {};
  GWorldPtr g = nullptr;
  Rect r = MakeRect(0, 0, 2, 2);
  ASSERT_EQ(NewGWorldFromPtr(&g, 32, &r, nullptr, nullptr, 0, reinterpret_cast<Ptr>(pixels), 8),
            noErr);
  SetPixelValue(g->portPixMap, 1, 1, 0xFF102030u);
  // Pixel (1, 1) starts at 1 * 8 + 1 * 4 = 12, and its value lies there most significant byte
  // first: alpha, red, green, blue.
  EXPECT_EQ(pixels[12], 0xFF);
  EXPECT_EQ(pixels[13], 0x10);
  EXPECT_EQ(pixels[15], 0x30);
  // The pixels are on the stack and stay the caller's, so disposing of the world must not free
  // them.
  DisposeGWorld(g);
  EXPECT_EQ(NewGWorldFromPtr(&g, 32, &r, nullptr, nullptr, 0, reinterpret_cast<Ptr>(pixels), 4),
            paramErr);  // rows too short for two pixels
  EXPECT_EQ(NewGWorldFromPtr(&g, 32, &r, nullptr, nullptr, 0, nullptr, 8), paramErr);
}

}  // namespace
}  // namespace media
