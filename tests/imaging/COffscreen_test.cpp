/*
 * Checks how offscreens are created, copied, scaled, converted and turned into pictures, by
 * painting known colours and reading single pixels back. Most tests start from a picture that is
 * red on the left and blue on the right, so a wrong scale, offset or source part shows up as the
 * wrong colour at a chosen point. The plain, QT and zut kinds of offscreen are covered, among them
 * 16-bit grey ones. Output pointers are often reused from call to call, which also checks that a
 * new result replaces the old one and that some failures leave null.
 */
#include "imaging/COffscreen.h"

#include <gtest/gtest.h>

#include "imaging/CQTOffscreen.h"
#include "imaging/zut_Offscreen.h"
#include "imaging_test_support.h"
#include "media/QuickDraw.h"

using namespace media;
using namespace imaging_test;

namespace {

class Offscreen : public MediaTest {};

constexpr RGBColor kRed{0xFFFF, 0, 0};
constexpr RGBColor kBlue{0, 0, 0xFFFF};
constexpr RGBColor kGreen{0, 0xFFFF, 0};
constexpr RGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};

// A 32-bit offscreen of w x h: left half red, right half blue.
std::unique_ptr<COffscreen> TwoColour(int16_t w, int16_t h) {
  std::unique_ptr<COffscreen> o;
  EXPECT_EQ(NewOffscreen(&o, 32, w, h), noErr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_TRUE(SetPixelRGB(o->GetPixMap(), x, y, x < w / 2 ? kRed : kBlue));
  return o;
}

// Reads a pixel as a colour and not as a raw value, so the same comparison works for 32-bit pixels
// and for 8-bit ones that go through a colour table.
RGBColor At(const COffscreen& o, int x, int y) {
  RGBColor c;
  EXPECT_TRUE(GetPixelRGB(o.GetPixMap(), x, y, &c));
  return c;
}

TEST_F(Offscreen, FittedCopyShrinksKeepsShapeAndCentresOnABackground) {
  auto src = TwoColour(400, 200);
  std::unique_ptr<COffscreen> fitted;
  // The smaller of the two ratios decides: 100 / 400 is 1/4 and 100 / 200 is 1/2, so 400 x 200
  // becomes 100 x 50. Without a background the result is just as large as the scaled image.
  ASSERT_EQ(src->NewFittedCopy(&fitted, 100, 100, 0, nullptr, nullptr), noErr);
  ASSERT_NE(fitted, nullptr);
  EXPECT_EQ(fitted->width(), 100);
  EXPECT_EQ(fitted->height(), 50);
  EXPECT_EQ(At(*fitted, 10, 10), kRed);
  EXPECT_EQ(At(*fitted, 90, 40), kBlue);

  // With a background the result is the full 100 x 100 box. The image is 50 rows high and starts
  // at (100 - 50) / 2 = 25, so rows 25 to 74 are image and rows 24 and 75 are green.
  ASSERT_EQ(src->NewFittedCopy(&fitted, 100, 100, 0, &kGreen, nullptr), noErr);
  ASSERT_NE(fitted, nullptr);
  EXPECT_EQ(fitted->width(), 100);
  EXPECT_EQ(fitted->height(), 100);
  EXPECT_EQ(At(*fitted, 10, 24), kGreen);
  EXPECT_EQ(At(*fitted, 10, 25), kRed);
  EXPECT_EQ(At(*fitted, 90, 74), kBlue);
  EXPECT_EQ(At(*fitted, 90, 75), kGreen);

  // Never enlarged.
  ASSERT_EQ(src->NewFittedCopy(&fitted, 1000, 1000, 0, nullptr, nullptr), noErr);
  ASSERT_NE(fitted, nullptr);
  EXPECT_EQ(fitted->width(), 400);
  EXPECT_EQ(fitted->height(), 200);

  // A part of the source: its right half only, at another depth.
  const Rect right = MakeRect(0, 200, 200, 400);
  ASSERT_EQ(src->NewFittedCopy(&fitted, 50, 50, 8, nullptr, &right), noErr);
  ASSERT_NE(fitted, nullptr);
  EXPECT_EQ(fitted->width(), 50);
  EXPECT_EQ(fitted->GetPixMap()->pixelSize, 8);
  EXPECT_EQ(At(*fitted, 1, 1), kBlue);
  EXPECT_EQ(At(*fitted, 48, 48), kBlue);

  // An offscreen that was never given pixels cannot be copied, and the result from the call before
  // must not remain.
  COffscreen empty;
  EXPECT_EQ(empty.NewFittedCopy(&fitted, 10, 10, 0, nullptr, nullptr), paramErr);
  EXPECT_EQ(fitted, nullptr);

  PicHandle pic = nullptr;
  // The outcome is a picture handed to the caller, who must dispose of it. Its bounds are 50 high
  // and 100 wide, as for the first fitted copy.
  ASSERT_EQ(src->FitInPlace(&pic, 100, 100, 0, nullptr, nullptr), noErr);
  OwnedHandle owner(pic);
  Rect frame;
  QDGetPictureBounds(pic, &frame);
  EXPECT_EQ(frame, MakeRect(0, 0, 50, 100));
}

TEST_F(Offscreen, CopyWithDepthChecksDepthAndConverts) {
  auto src = TwoColour(40, 20);
  std::unique_ptr<COffscreen> copy;
  // No pixel map has a depth of 3, so this fails with cDepthErr, while a negative size below fails
  // with paramErr.
  EXPECT_EQ(src->NewCopyWithDepth(&copy, 100, 100, 3, 0), cDepthErr);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(src->NewCopyWithDepth(&copy, -1, 100, 8, 0), paramErr);
  // A depth of 24 is stored in 32-bit pixels, and the limit of 100 x 100 does not enlarge the 40 x
  // 20 source.
  ASSERT_EQ(src->NewCopyWithDepth(&copy, 100, 100, 24, 0), noErr);
  EXPECT_EQ(copy->width(), 40);
  EXPECT_EQ(copy->GetPixMap()->pixelSize, 32);
  // Resolutions are 16.16 fixed-point numbers, so 72 dots per inch is 72 << 16.
  EXPECT_EQ(copy->GetPixMap()->hRes, 72 << 16);
  EXPECT_EQ(At(*copy, 5, 5), kRed);
  // Depth 40 asks for 8 bits with a grey table, which is why pixelSize is 8. Fitting 40 x 20 into
  // 20 x 20 halves both sides to 20 x 10.
  ASSERT_EQ(src->NewCopyWithDepth(&copy, 20, 20, 40, 0), noErr);
  EXPECT_EQ(copy->width(), 20);
  EXPECT_EQ(copy->height(), 10);
  EXPECT_EQ(copy->GetPixMap()->pixelSize, 8);
  // Red seen by a grey table: its luminance.
  EXPECT_EQ(At(*copy, 2, 2).red, At(*copy, 2, 2).green);

  const Rect right = MakeRect(0, 20, 20, 40);
  ASSERT_EQ(src->NewSubCopyWithDepth(&copy, &right, 100, 100, 32, 0), noErr);
  EXPECT_EQ(copy->width(), 20);
  EXPECT_EQ(At(*copy, 0, 0), kBlue);
}

TEST_F(Offscreen, StretchAcceptsOnlyCopyAndInvertedCopy) {
  auto src = TwoColour(4, 2);
  World dst = MakeWorld(32, 8, 4);
  EXPECT_EQ(src->StretchToPort(dst.get(), nullptr, nullptr, 0, srcOr, nullptr), paramErr);
  // Null rectangles take the whole source and the whole destination. Going from 4 x 2 to 8 x 4
  // moves the edge between the colours from x = 2 to x = 4.
  ASSERT_EQ(src->StretchToPort(dst.get(), nullptr, nullptr, 0, srcCopy, nullptr), noErr);
  EXPECT_EQ(Colour(dst.get(), 3, 3), kRed);
  EXPECT_EQ(Colour(dst.get(), 4, 0), kBlue);
  ASSERT_EQ(src->StretchToPort(dst.get(), nullptr, nullptr, 0, notSrcCopy, nullptr), noErr);
  // Inverting red flips each channel, which gives cyan.
  EXPECT_EQ(Colour(dst.get(), 0, 0), (RGBColor{0, 0xFFFF, 0xFFFF}));
}

TEST_F(Offscreen, BestCopyOfOneBitPicksStretchOnlyWhenScaling) {
  std::unique_ptr<COffscreen> bits;
  ASSERT_EQ(NewOffscreen(&bits, 1, 8, 8), noErr);
  // In a 1-bit pixel map 1 is black and 0 is white, so just the top left corner is black.
  ASSERT_TRUE(SetPixelValue(bits->GetPixMap(), 0, 0, 1));
  // Size 8 copies one to one and size 16 doubles. Both ways have to give the same corners.
  for (int size : {8, 16}) {
    World dst = MakeWorld(32, size, size);
    ASSERT_EQ(bits->CopyToGWorldBest(dst.get(), nullptr, nullptr, 0, srcCopy, nullptr), noErr);
    EXPECT_EQ(Colour(dst.get(), 0, 0), (RGBColor{0, 0, 0}));
    EXPECT_EQ(Colour(dst.get(), size - 1, size - 1), kWhite);
  }
}

TEST_F(Offscreen, FormatCodesAndFlagsAreKept) {
  std::unique_ptr<CQTOffscreen> q;
  ASSERT_EQ(NewQTOffscreen32(&q, 4, 4, 0), noErr);
  // Despite its name this returns a pixel format code, which is 0 for this offscreen.
  EXPECT_EQ(q->GetImageDescription(), 0u);
  std::unique_ptr<zut_Offscreen> z;
  ASSERT_EQ(NewZutOffscreen(&z, k16GrayPixelFormat, 4, 4, 1), noErr);
  EXPECT_EQ(z->GetImageDescription(), k16GrayPixelFormat);
  EXPECT_EQ(z->Update(7), noErr);
  EXPECT_EQ(z->creationFlag(), 7);
  // Disposing releases the pixels and clears the format but leaves the object itself usable, so
  // later calls answer with an error.
  z->Dispose();
  EXPECT_EQ(z->GetImageDescription(), 0u);
  EXPECT_EQ(z->GetGWorld(), nullptr);
  EXPECT_EQ(z->Update(0), paramErr);

  std::unique_ptr<COffscreen> refused;
  EXPECT_EQ(NewOffscreen(&refused, 3, 4, 4), cDepthErr);
  EXPECT_EQ(refused, nullptr);

  std::unique_ptr<zut_Offscreen> grey;
  ASSERT_EQ(NewZutOffscreenGrey8(&grey, 4, 4, 150 << 16, 75 << 16, 0), noErr);
  EXPECT_EQ(GetPixMapPixelFormat(grey->GetPixMap()), k8IndexedGrayPixelFormat);
  EXPECT_EQ(grey->GetPixMap()->hRes, 150 << 16);
  EXPECT_EQ(grey->SaveColorTable(), noErr);
  ASSERT_NE(grey->savedColorTable(), nullptr);
  EXPECT_TRUE(EqualColorTables(grey->savedColorTable(), grey->GetPixMap()->pmTable));
}

TEST_F(Offscreen, WideGreyOffscreensCopyAndInvertThroughDecompression) {
  std::unique_ptr<zut_Offscreen> z;
  ASSERT_EQ(NewZutOffscreen(&z, k16GrayPixelFormat, 4, 2, 0), noErr);
  for (int x = 0; x < 4; ++x) {
    ASSERT_TRUE(SetPixelValue(z->GetPixMap(), x, 0, 0x1000));
    ASSERT_TRUE(SetPixelValue(z->GetPixMap(), x, 1, 0x1000));
  }
  const Rect r = MakeRect(0, 2, 2, 4);
  // Inverts the pixels inside the rectangle, here columns 2 and 3, and must leave columns 0 and 1
  // alone. 0x1000 inverted is 0xEFFF, whose upper byte is 0xEF.
  ASSERT_EQ(z->TransformRect(&r, 0), noErr);
  uint64_t v = 0;
  ASSERT_TRUE(GetPixelValue(z->GetPixMap(), 1, 1, &v));
  EXPECT_EQ(v, 0x1000u);
  ASSERT_TRUE(GetPixelValue(z->GetPixMap(), 3, 1, &v));
  // The media layer's inverted copy of 16-bit grey is exact to 8 bits only.
  EXPECT_EQ(v >> 8, 0xEFu);
  World dst = MakeWorld(32, 4, 2);
  ASSERT_EQ(z->CopyToGWorld(dst.get(), nullptr, nullptr, srcCopy, nullptr), noErr);
  // Each 8-bit channel takes the upper byte of the grey value, so 0x1000 shows as 0x10 in red,
  // green and blue.
  EXPECT_EQ(Pixel(dst.get(), 0, 0) & 0xFFFFFF, 0x101010u);
  EXPECT_EQ(Pixel(dst.get(), 3, 0) & 0xFFFFFF, 0xEFEFEFu);
}

TEST_F(Offscreen, FillPicturesAndPixelStateOfAWideGreyOffscreen) {
  std::unique_ptr<zut_Offscreen> z;
  ASSERT_EQ(NewZutOffscreen(&z, k16GrayPixelFormat, 5, 3, 0), noErr);
  const RGBColor fore{1, 2, 3};
  // An unusual foreground colour makes it visible if the fill forgets to restore it.
  RGBForeColor(&fore);
  z->FillWithColor(RGBColor{0x8080, 0x8080, 0x8080});
  RGBColor now;
  GetForeColor(&now);
  EXPECT_EQ(now, fore);  // the current port's colours are put back
  ASSERT_TRUE(SetPixelValue(z->GetPixMap(), 4, 2, 0xFFFF));
  PicHandle pic = nullptr;
  ASSERT_EQ(z->MakePicture(&pic, nullptr, 0), noErr);
  OwnedHandle owner(pic);
  World back = MakeWorld(32, 5, 3);
  {
    // Drawing goes to the current port, so back is made current for this scope and the former port
    // returns at its end.
    GWorldSaver saver(back.get());
    EXPECT_EQ(DrawPicture(pic, &back->portRect), noErr);
  }
  EXPECT_EQ(Pixel(back.get(), 0, 0) & 0xFFFFFF, 0x808080u);
  EXPECT_EQ(Pixel(back.get(), 4, 2) & 0xFFFFFF, 0xFFFFFFu);

  EXPECT_TRUE(z->CanLockPixels());
  z->SetPurgeable(true);
  EXPECT_EQ(z->GetPixelsStateBit(), 1);
  z->SetPurgeable(false);
  EXPECT_EQ(z->GetPixelsStateBit(), 0);
  ImageDescriptionHandle desc = nullptr;
  // What comes back is a copy of the image description, which the caller has to dispose of.
  ASSERT_EQ(z->CopySecondHandle(&desc), noErr);
  EXPECT_EQ(desc->width, 5);
  ASSERT_EQ(z->CopyColorTable(&desc), noErr);  // replaces the copy it was given
  EXPECT_EQ(desc->height, 3);
  DisposeImageDescription(desc);
  COffscreen empty;
  EXPECT_FALSE(empty.CanLockPixels());
  EXPECT_EQ(empty.CopyColorTable(&desc), paramErr);
}

TEST_F(Offscreen, ConvertedCopiesScaleAPartOntoTheDestination) {
  auto src = TwoColour(8, 4);
  World dst = MakeWorld(32, 8, 8);
  const Rect right = MakeRect(0, 4, 4, 8);
  // The 4 x 4 right half is scaled to 8 x 8, so blue must reach both corners; red would mean that
  // the source rectangle was ignored.
  ASSERT_EQ(
      src->CopyToGWorldConverted(dst.get(), &right, nullptr, codecNormalQuality, srcCopy, nullptr),
      noErr);
  EXPECT_EQ(Colour(dst.get(), 0, 0), kBlue);
  EXPECT_EQ(Colour(dst.get(), 7, 7), kBlue);
  // The right edge of 9 lies one past the source width of 8, and the call refuses it instead of
  // clipping.
  const Rect outside = MakeRect(0, 4, 4, 9);
  EXPECT_EQ(src->CopyToGWorldConverted(dst.get(), &outside, nullptr, 0, srcCopy, nullptr),
            paramErr);
  World port = MakeWorld(32, 16, 8);
  ASSERT_EQ(src->CopyToPortConverted(port.get(), nullptr, nullptr, srcCopy, 0, nullptr), noErr);
  EXPECT_EQ(Colour(port.get(), 7, 7), kRed);
  EXPECT_EQ(Colour(port.get(), 8, 0), kBlue);
}

TEST_F(Offscreen, ResampledCopyTakesTheMappedSize) {
  std::unique_ptr<CQTOffscreen> q;
  ASSERT_EQ(NewQTOffscreen32(&q, 6, 4, 0), noErr);
  ASSERT_TRUE(SetPixelRGB(q->GetPixMap(), 0, 0, kRed));
  MatrixRecord twice;
  ScaleMatrix(&twice, Long2Fix(2), Long2Fix(2), 0, 0);
  std::unique_ptr<CQTOffscreen> bigger;
  // The matrix maps 6 x 4 to 12 x 8, and the new offscreen takes that size. Source pixel (0, 0)
  // covers (0, 0) to (1, 1) there, so (1, 1) is red.
  ASSERT_EQ(q->NewResampledCopy(&bigger, twice, codecNormalQuality, nullptr), noErr);
  EXPECT_EQ(bigger->width(), 12);
  EXPECT_EQ(bigger->height(), 8);
  RGBColor c;
  ASSERT_TRUE(GetPixelRGB(bigger->GetPixMap(), 1, 1, &c));
  EXPECT_EQ(c, kRed);
}

}  // namespace
