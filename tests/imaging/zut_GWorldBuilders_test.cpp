/*
 * Checks the builders of off-screen worlds, which start from a depth code, a pixel format, an
 * image description or a part of another world, and the operations on finished worlds: copying,
 * inverting and turning into pictures. A builder hands its result out through a raw pointer, which
 * the tests pass on to a World so that the same variable can serve the next call. Results are
 * judged by single pixels, colour tables and pixel map fields. Descriptions come from MakeDesc,
 * and AddColorSpace adds the extension that can override their depth.
 */
#include "imaging/zut_GWorldBuilders.h"

#include <gtest/gtest.h>

#include "imaging/zut_MediaHelpers.h"
#include "imaging_test_support.h"
#include "media/ImageCompression.h"
#include "media/QuickDraw.h"

using namespace media;
using namespace imaging_test;

namespace {

class GWorldBuilders : public MediaTest {};

Desc MakeDesc(int16_t depth, int16_t clutID, int w = 4, int h = 3) {
  ImageDescriptionHandle d = nullptr;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function has
  // to return a Desc.
  EXPECT_EQ(NewImageDescription(&d), noErr);
  d->cType = MakeFourCC("raw ");
  d->depth = depth;
  d->clutID = clutID;
  d->width = static_cast<int16_t>(w);
  d->height = static_cast<int16_t>(h);
  // Resolutions are 16.16 fixed-point numbers. The two differ so that swapping them would show.
  d->hRes = 96 << 16;
  d->vRes = 48 << 16;
  return Desc(d);
}

void AddColorSpace(ImageDescriptionHandle d, OSType format) {
  // The extension holds the format with its high byte first, whatever the byte order of the host:
  // a format of 40 is stored as 0, 0, 0, 40.
  const uint8_t be[4] = {static_cast<uint8_t>(format >> 24), static_cast<uint8_t>(format >> 16),
                         static_cast<uint8_t>(format >> 8), static_cast<uint8_t>(format)};
  ASSERT_EQ(AddImageDescriptionExtension(d, be, 4, kColorSpaceExtensionType), noErr);
}

TEST_F(GWorldBuilders, DepthCodesChooseDepthAndStandardTable) {
  // Codes 40 and 36 are the grey ones: they give 8 and 4 bits, and the code doubles as the table
  // number. Plain 8 and 4 get the standard tables 72 and 68, which is 64 plus the depth. Code 24
  // yields pixels 32 bits wide.
  struct Case {
    int16_t code;
    int16_t pixelSize;
    int16_t tableId;  // 0: no standard table to compare with
  } cases[] = {{40, 8, 40}, {36, 4, 36}, {24, 32, 0}, {32, 32, 0},
               {8, 8, 72},  {4, 4, 68},  {1, 1, 1},   {16, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    GWorldPtr raw = nullptr;
    ASSERT_EQ(NewGWorldForDepth(&raw, c.code, 5, 3, 0), noErr);
    World w(raw);
    PixMapHandle pm = GetGWorldPixMap(w.get());
    EXPECT_EQ(pm->pixelSize, c.pixelSize);
    if (c.tableId) {
      OwnedCTab standard(GetCTable(c.tableId));
      ASSERT_NE(pm->pmTable, nullptr);
      EXPECT_TRUE(EqualColorTables(pm->pmTable, standard.get()));
    }
    // Prepared: every pixel white.
    EXPECT_EQ(Colour(w.get(), 4, 2), (RGBColor{0xFFFF, 0xFFFF, 0xFFFF}));
  }
  GWorldPtr raw = nullptr;
  EXPECT_EQ(NewGWorldForDepth(&raw, 3, 5, 3, 0), cDepthErr);
  EXPECT_EQ(raw, nullptr);
}

TEST_F(GWorldBuilders, FormatWorldsOfThirtyTwoBitsCountFourComponents) {
  GWorldPtr raw = nullptr;
  ASSERT_EQ(NewGWorldForFormat(&raw, 32, 4, 4, 1), noErr);
  World w(raw);
  EXPECT_EQ(GetGWorldPixMap(w.get())->cmpCount, 4);
  ASSERT_EQ(NewGWorldForFormat(&raw, k16GrayPixelFormat, 4, 4, 0), noErr);
  World grey(raw);
  EXPECT_EQ(GetPixMapPixelFormat(GetGWorldPixMap(grey.get())), k16GrayPixelFormat);
  // White is the highest value in this 16-bit grey format, unlike indexed grey, where index 0 is
  // white.
  EXPECT_EQ(Pixel(grey.get(), 3, 3), 0xFFFFu);
}

TEST_F(GWorldBuilders, DescriptionWorldsTakeFormatTableAndResolution) {
  // No 'cspc' (or a zero one): the depth decides.
  Desc plain = MakeDesc(40, 40);
  Desc zero = MakeDesc(40, 40);
  AddColorSpace(zero.get(), 0);
  // Depth 16 alone would mean 16-bit colour; the extension must win and make the world grey.
  Desc wide = MakeDesc(16, 0);
  AddColorSpace(wide.get(), k16GrayPixelFormat);
  Desc own = MakeDesc(8, 0);
  OwnedCTab table(NewColorTable(256));
  // One odd entry makes the table unlike a standard one, so the comparison further down succeeds
  // only if the description's own table was used.
  table->ctTable[1].rgb = RGBColor{0x1234, 0x5678, 0x9ABC};
  ASSERT_EQ(SetImageDescriptionCTable(own.get(), table.get()), noErr);
  struct Case {
    ImageDescriptionHandle desc;
    OSType format;
  } cases[] = {
      {plain.get(), 40}, {zero.get(), 40}, {wide.get(), k16GrayPixelFormat}, {own.get(), 8}};
  for (const Case& c : cases) {
    GWorldPtr raw = nullptr;
    ASSERT_EQ(NewGWorldForDescription(&raw, c.desc, 4, 3, 0), noErr);
    World w(raw);
    PixMapHandle pm = GetGWorldPixMap(w.get());
    EXPECT_EQ(GetPixMapPixelFormat(pm), c.format);
    EXPECT_EQ(pm->hRes, 96 << 16);
    EXPECT_EQ(pm->vRes, 48 << 16);
  }
  GWorldPtr raw = nullptr;
  ASSERT_EQ(NewGWorldForDescriptionDepth(&raw, own.get(), 4, 3, 0), noErr);
  World w(raw);
  EXPECT_TRUE(EqualColorTables(GetGWorldPixMap(w.get())->pmTable, table.get()));
  // raw still points at the world that w holds, so the null afterwards shows that the failing call
  // clears its output.
  EXPECT_EQ(NewGWorldForDescription(&raw, nullptr, 4, 3, 0), paramErr);
  EXPECT_EQ(raw, nullptr);
}

TEST_F(GWorldBuilders, UpdateLeavesLockablePixelsAlone) {
  Desc d = MakeDesc(32, 0);
  GWorldPtr raw = nullptr;
  ASSERT_EQ(NewGWorldForDescriptionDepth(&raw, d.get(), 4, 3, 0), noErr);
  World w(raw);
  // A marked pixel shows whether the world was rebuilt. The updates ask for 8 by 8, yet while the
  // pixels can be locked they must keep the pointer, the contents and the width of 4.
  ASSERT_TRUE(SetPixelValue(w->portPixMap, 1, 1, 0xFF123456));
  GWorldPtr same = w.get();
  EXPECT_EQ(UpdateGWorldForDescriptionDepth(&same, d.get(), 8, 8), noErr);
  EXPECT_EQ(UpdateGWorldForDescription(&same, d.get(), 8, 8), noErr);
  EXPECT_EQ(same, w.get());
  EXPECT_EQ(Pixel(w.get(), 1, 1), 0xFF123456u);
  EXPECT_EQ(RectWidth(w->portRect), 4);
  EXPECT_EQ(UpdateGWorldForDescription(&same, nullptr, 8, 8), paramErr);
}

TEST_F(GWorldBuilders, CopyWithoutDestinationRectKeepsSourceCoordinates) {
  World src = MakeWorld(32, 6, 6);
  World dst = MakeWorld(32, 6, 6);
  ASSERT_TRUE(SetPixelValue(src->portPixMap, 3, 4, 0xFFABCDEF));
  // Rectangles are given as top, left, bottom, right: this one is the single pixel at column 3,
  // row 4. Without a destination rectangle it must land in the same place and not at the origin.
  const Rect r = MakeRect(4, 3, 5, 4);
  ASSERT_EQ(CopyGWorldBits(dst.get(), src.get(), &r, nullptr, srcCopy), noErr);
  EXPECT_EQ(Pixel(dst.get(), 3, 4) & 0xFFFFFF, 0xABCDEFu);
  EXPECT_EQ(Pixel(dst.get(), 0, 0), 0u);
  EXPECT_EQ(CopyGWorldBits(nullptr, src.get(), &r, nullptr, srcCopy), paramErr);
}

TEST_F(GWorldBuilders, WorldFromRectHoldsThatPart) {
  World src = MakeWorld(8, 10, 8);
  FillRandom(src.get(), 3);
  const Rect r = MakeRect(2, 3, 7, 12);  // runs past the right edge: cut to the world
  GWorldPtr raw = nullptr;
  ASSERT_EQ(NewGWorldFromRect(&raw, src.get(), &r, 0), noErr);
  World part(raw);
  // The right edge 12 is cut to 10, which leaves columns 3 to 9 and rows 2 to 6, moved to the
  // origin. Pixel (x, y) of the part is therefore source pixel (x + 3, y + 2).
  EXPECT_EQ(part->portRect, MakeRect(0, 0, 5, 7));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(Pixel(part.get(), x, y), Pixel(src.get(), x + 3, y + 2));
}

TEST_F(GWorldBuilders, DescriptionDepthRecognisesGrey) {
  Desc byId = MakeDesc(8, 40);
  Desc greyTable = MakeDesc(8, 0);
  OwnedCTab grey(GetCTable(40));
  ASSERT_EQ(SetImageDescriptionCTable(greyTable.get(), grey.get()), noErr);
  Desc colourTable = MakeDesc(8, 0);
  OwnedCTab colour(GetCTable(40));
  // One coloured entry among the greys is enough to make the answer plain 8 instead of 40.
  colour->ctTable[7].rgb.red = 0;
  colour->ctTable[7].rgb.green = 0xFFFF;
  ASSERT_EQ(SetImageDescriptionCTable(colourTable.get(), colour.get()), noErr);
  Desc direct = MakeDesc(32, 0);
  Desc standard = MakeDesc(8, -1);
  EXPECT_EQ(GetDescriptionDepth(byId.get()), 40);
  EXPECT_EQ(GetDescriptionDepth(greyTable.get()), 40);
  EXPECT_EQ(GetDescriptionDepth(colourTable.get()), 8);
  EXPECT_EQ(GetDescriptionDepth(direct.get()), 32);
  EXPECT_EQ(GetDescriptionDepth(standard.get()), 8);
  EXPECT_EQ(GetDescriptionDepth(nullptr), 0);
}

TEST_F(GWorldBuilders, PicturesOfWorldsAndOfParts) {
  World src = MakeWorld(32, 9, 7);
  FillRandom(src.get(), 11);
  for (const Rect* rect :
       {static_cast<const Rect*>(nullptr), static_cast<const Rect*>(&src->portRect)}) {
    PicHandle pic = nullptr;
    ASSERT_EQ(GWorldToPicture(src.get(), rect, &pic, 0), noErr);
    OwnedHandle owner(pic);
    Rect frame;
    QDGetPictureBounds(pic, &frame);
    EXPECT_EQ(frame, src->portRect);
  }
  const Rect part = MakeRect(1, 2, 5, 8);
  // Both ways of making the picture are held to one result: the part's 4 rows and 6 columns framed
  // from the origin, so picture pixel (x, y) is source pixel (x + 2, y + 1).
  for (auto make : {GWorldToPicture, GWorldToPictureViaDecompress}) {
    PicHandle pic = nullptr;
    ASSERT_EQ(make(src.get(), &part, &pic, 0), noErr);
    OwnedHandle owner(pic);
    Rect frame;
    QDGetPictureBounds(pic, &frame);
    ASSERT_EQ(frame, MakeRect(0, 0, 4, 6));
    World back = MakeWorld(32, 6, 4);
    {
      GWorldSaver saver(back.get());
      EXPECT_EQ(DrawPicture(pic, &frame), noErr);
    }
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x)
        ASSERT_EQ(Pixel(back.get(), x, y) & 0xFFFFFF, Pixel(src.get(), x + 2, y + 1) & 0xFFFFFF);
  }
  PicHandle pic = nullptr;
  EXPECT_EQ(GWorldToPicture(nullptr, nullptr, &pic, 0), paramErr);

  // Rows of 16384 bytes and more do not fit the picture's row-bytes field: drawn instead.
  World wide = MakeWorld(32, 4200, 2);
  ASSERT_GE(wide->portPixMap->rowBytesFull, 16384);
  // At 4 bytes a pixel the row has 16800 bytes of pixels. Column 4095 fills bytes 16380 to 16383,
  // the last ones below the 16384 mark, and 4199 ends the row. Writing x + 1 keeps column 0
  // distinct from an untouched zero.
  const int columns[] = {0, 4094, 4095, 4199};
  for (int x : columns) ASSERT_TRUE(SetPixelValue(wide->portPixMap, x, 1, 0xFF000000u | (x + 1)));
  ASSERT_EQ(GWorldToPicture(wide.get(), nullptr, &pic, 0), noErr);
  OwnedHandle owner(pic);
  World back = MakeWorld(32, 4200, 2);
  {
    GWorldSaver saver(back.get());
    EXPECT_EQ(DrawPicture(pic, &back->portRect), noErr);
  }
  for (int x : columns) EXPECT_EQ(Pixel(back.get(), x, 1) & 0xFFFFFF, static_cast<uint64_t>(x + 1));
}

TEST_F(GWorldBuilders, InvertChangesIndexedTablesAndDirectPixels) {
  World indexed = MakeWorld(8, 4, 4);
  FillRandom(indexed.get(), 2);
  // In an indexed world only the table may change, so the pixel indices are saved here and
  // compared after the call. Table components turn into 65535 minus their value.
  const std::vector<char> before(indexed->portPixMap->baseAddr, indexed->portPixMap->baseAddr + 16);
  const RGBColor first = indexed->portPixMap->pmTable->ctTable[0].rgb;
  ASSERT_EQ(InvertGWorldRect(indexed.get(), nullptr, 0), noErr);
  EXPECT_EQ(std::vector<char>(indexed->portPixMap->baseAddr, indexed->portPixMap->baseAddr + 16),
            before);
  const RGBColor now = indexed->portPixMap->pmTable->ctTable[0].rgb;
  EXPECT_EQ(now.red, 65535 - first.red);
  EXPECT_EQ(now.blue, 65535 - first.blue);

  World direct = MakeWorld(32, 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_TRUE(SetPixelValue(direct->portPixMap, x, y, 0xFF102030));
  // Covers columns and rows 1 and 2. Inside, each colour byte becomes 255 minus itself, so
  // 0x102030 gives 0xEFDFCF; (0, 0) and (3, 2) lie outside and keep their colour.
  const Rect r = MakeRect(1, 1, 3, 3);
  ASSERT_EQ(InvertGWorldRect(direct.get(), &r, 0), noErr);
  EXPECT_EQ(Pixel(direct.get(), 1, 1) & 0xFFFFFF, 0xEFDFCFu);
  EXPECT_EQ(Pixel(direct.get(), 2, 2) & 0xFFFFFF, 0xEFDFCFu);
  EXPECT_EQ(Pixel(direct.get(), 0, 0) & 0xFFFFFF, 0x102030u);
  EXPECT_EQ(Pixel(direct.get(), 3, 2) & 0xFFFFFF, 0x102030u);
  EXPECT_EQ(InvertGWorldRect(nullptr, nullptr, 0), paramErr);
}

TEST_F(GWorldBuilders, MediaQueriesAnswerColourSpaceAndPixelBits) {
  Desc wide = MakeDesc(16, 0);
  AddColorSpace(wide.get(), k16GrayPixelFormat);
  OSType format = 0;
  ASSERT_EQ(GetDescriptionColorSpace(wide.get(), &format), noErr);
  EXPECT_EQ(format, k16GrayPixelFormat);
  // Without the extension the depth itself is the answer, here the grey code 36.
  Desc plain = MakeDesc(36, 0);
  ASSERT_EQ(GetDescriptionColorSpace(plain.get(), &format), noErr);
  EXPECT_EQ(format, 36u);
  struct Case {
    OSType format;
    int32_t bits;
  } cases[] = {{k16GrayPixelFormat, 16}, {40, 8}, {24, 32}, {k64ARGBPixelFormat, 64}, {1, 1}};
  // The second round asks for formats already looked up, so a remembered answer has to match the
  // first one. Format 24 counts 32 bits, the width at which its pixels are stored.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      int32_t bits = 0;
      ASSERT_EQ(GetPixelFormatBitsCached(c.format, &bits), noErr);
      EXPECT_EQ(bits, c.bits);
    }
  int32_t bits = 0;
  EXPECT_NE(GetPixelFormatBitsCached(MakeFourCC("zzzz"), &bits), noErr);

  ComponentDescription looking;
  looking.componentType = GraphicsImporterComponentType;
  looking.componentSubType = MakeFourCC("JPEG");
  Component jpeg = FindNextComponent(nullptr, looking);
  ASSERT_NE(jpeg, nullptr);
  ComponentDescription cd;
  std::string name;
  ASSERT_EQ(GetComponentInfoForInstance(jpeg, &name, &cd), noErr);
  EXPECT_EQ(cd.componentSubType, MakeFourCC("JPEG"));
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(GetComponentInfoForInstance(jpeg, &name, &cd), paramErr);  // the name must come empty
}

}  // namespace
