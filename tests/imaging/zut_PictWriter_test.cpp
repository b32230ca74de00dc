#include "imaging/zut_PictWriter.h"

#include <gtest/gtest.h>

#include "imaging_test_support.h"
#include "media/ByteOrder.h"
#include "media/PackBits.h"

using namespace media;
using namespace imaging_test;

namespace {

uint16_t BE16(Handle h, int64_t at) {
  return media::GetBE16(reinterpret_cast<const uint8_t*>(*h) + at);
}

// Draws a picture through the media layer's own PICT importer (a file with its 512-byte
// header) into a world of `format`.
World ImportPicture(Handle pict, OSType format) {
  ComponentInstance ci = nullptr;
  EXPECT_EQ(OpenADefaultComponent(GraphicsImporterComponentType, MakeFourCC("PICT"), &ci), noErr);
  std::vector<char> file(512, 0);
  file.insert(file.end(), *pict, *pict + GetHandleSize(pict));
  Handle data = nullptr;
  EXPECT_EQ(PtrToHand(file.data(), &data, static_cast<Size>(file.size())), noErr);
  EXPECT_EQ(GraphicsImportSetDataHandle(ci, data), noErr);
  Rect natural;
  EXPECT_EQ(GraphicsImportGetNaturalBounds(ci, &natural), noErr);
  World w = MakeWorld(format, RectWidth(natural), RectHeight(natural));
  EXPECT_EQ(GraphicsImportSetGWorld(ci, w.get(), nullptr), noErr);
  EXPECT_EQ(GraphicsImportDraw(ci), noErr);
  (void)CloseComponent(ci);
  DisposeHandle(data);
  return w;
}

class PictWriter : public MediaTest {};

TEST_F(PictWriter, PicturesReadBackEqualToTheirSource) {
  struct Case {
    OSType format;
    int width;
    uint16_t opcode;
  } cases[] = {
      {1, 37, 0x0090},                                      // row bytes 8: plain rows
      {1, 97, 0x0098},                                      // row bytes 16: packed rows
      {8, 8, 0x0090},   {8, 9, 0x0098},  {8, 300, 0x0098},  // row bytes above 250: two-byte counts
      {40, 21, 0x0098}, {4, 13, 0x0090}, {32, 7, 0x009A},  {32, 90, 0x009A},  // 360 row bytes
      {16, 11, 0x009A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", width " << c.width);
    World src = MakeWorld(c.format, c.width, 5);
    FillRandom(src.get(), c.format * 7 + c.width);
    // Runs, so that packing has something to do.
    for (int x = 0; x < c.width / 2; ++x) ASSERT_TRUE(SetPixelValue(src->portPixMap, x, 2, 1));
    Handle pict = nullptr;
    ASSERT_EQ(MakePictFromPixMap(src->portPixMap, &pict), noErr);
    OwnedHandle owner(pict);
    const int64_t size = GetHandleSize(pict);
    EXPECT_EQ(BE16(pict, 0), static_cast<uint16_t>((size - 6) & 0xFFFF));
    EXPECT_EQ(BE16(pict, 54), c.opcode);
    EXPECT_EQ(BE16(pict, size - 8), 0x00FF);  // the end, before the 6 spare bytes
    World back = ImportPicture(pict, 32);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < c.width; ++x) {
        const RGBColor want = Colour(src.get(), x, y);
        const RGBColor got = Colour(back.get(), x, y);
        // 5-5-5 pixels widen to 8 bits on the way back in: compare the top 5 bits.
        const uint16_t mask = c.format == 16 ? 0xF800 : 0xFF00;
        ASSERT_EQ(got.red & mask, want.red & mask) << x << "," << y;
        ASSERT_EQ(got.green & mask, want.green & mask) << x << "," << y;
        ASSERT_EQ(got.blue & mask, want.blue & mask) << x << "," << y;
      }
  }
}

TEST_F(PictWriter, DirectPicturesDropAlphaAndPackThreePlanes) {
  World src = MakeWorld(32, 3, 1);
  ASSERT_TRUE(SetPixelValue(src->portPixMap, 0, 0, 0x11AABBCC));
  ASSERT_TRUE(SetPixelValue(src->portPixMap, 1, 0, 0x22AABBCC));
  ASSERT_TRUE(SetPixelValue(src->portPixMap, 2, 0, 0x33AABBCD));
  Handle pict = nullptr;
  ASSERT_EQ(MakePictFromPixMap(src->portPixMap, &pict), noErr);
  OwnedHandle owner(pict);
  // Pixel map after the 0x9A opcode: base address 0xFF, row bytes 12 | 0x8000, pack type 4,
  // pixel size 32, three components of 8 bits.
  EXPECT_EQ(BE16(pict, 56), 0);
  EXPECT_EQ(BE16(pict, 58), 0xFF);
  EXPECT_EQ(BE16(pict, 60), 0x8000 | 12);
  EXPECT_EQ(BE16(pict, 72), 4);
  EXPECT_EQ(BE16(pict, 88), 32);
  EXPECT_EQ(BE16(pict, 90), 3);
  EXPECT_EQ(BE16(pict, 92), 8);
  // Row: one count byte, then AA AA AA BB BB BB CC CC CD packed.
  const auto* p = reinterpret_cast<const uint8_t*>(*pict) + 124;
  const uint8_t planes[] = {0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xCC, 0xCC, 0xCD};
  uint8_t want[32];
  const int64_t n = PackBits(planes, 9, want);
  ASSERT_EQ(p[0], n);
  EXPECT_EQ(std::vector<uint8_t>(p + 1, p + 1 + n), std::vector<uint8_t>(want, want + n));
}

TEST_F(PictWriter, WideGreyFramesAreWrittenAsColour) {
  World src = MakeWorld(k16GrayPixelFormat, 4, 2);
  ASSERT_TRUE(SetPixelValue(src->portPixMap, 0, 0, 0xFFFF));
  ASSERT_TRUE(SetPixelValue(src->portPixMap, 1, 0, 0x8080));
  Handle pict = nullptr;
  ASSERT_EQ(MakePictFromPixMap(src->portPixMap, &pict), noErr);
  OwnedHandle owner(pict);
  World back = ImportPicture(pict, 32);
  EXPECT_EQ(Pixel(back.get(), 0, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(Pixel(back.get(), 1, 0) & 0xFFFFFF, 0x808080u);
  EXPECT_EQ(Pixel(back.get(), 2, 1) & 0xFFFFFF, 0u);
}

TEST_F(PictWriter, RefusesWhatItCannotWrite) {
  Handle pict = nullptr;
  EXPECT_EQ(MakePictFromPixMap(nullptr, &pict), paramErr);
  World indexed = MakeWorld(8, 4, 4);
  DisposeCTab(indexed->portPixMap->pmTable);
  indexed->portPixMap->pmTable = nullptr;
  EXPECT_EQ(MakePictFromPixMap(indexed->portPixMap, &pict), paramErr);
  EXPECT_EQ(pict, nullptr);
}

}  // namespace
