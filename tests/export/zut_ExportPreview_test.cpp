// The Crop and Scale page's picture of a frame.

#include "export/zut_ExportPreview.h"

#include <gtest/gtest.h>

#include "media/PixMap.h"
#include "tests/export/export_test_support.h"

namespace {

media::RGBColor At(COffscreen* offscreen, int h, int v) {
  media::RGBColor c;
  EXPECT_TRUE(media::GetPixelRGB(offscreen->GetPixMap(), h, v, &c));
  return c;
}

class ExportPreview : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(doctest::SetUpComponents()); }
  testdata::TempDir dir_;
};

TEST_F(ExportPreview, ALargeFrameIsFittedIntoTheLargestPicture) {
  auto sequence = doctest::MakeSequence({exporttest::WriteCT(dir_, "ct", 512, 384)});
  ASSERT_NE(nullptr, sequence);
  std::unique_ptr<COffscreen> picture;
  ASSERT_EQ(media::noErr, RenderExportPreview(1, sequence.get(), &picture));
  media::Rect bounds;
  media::GetPixBounds(picture->GetPixMap(), &bounds);
  EXPECT_TRUE(bounds == media::MakeRect(0, 0, 256, 192));
  EXPECT_EQ(media::GetPixMapPixelFormat(picture->GetPixMap()), media::k32ARGBPixelFormat);
}

TEST_F(ExportPreview, ASmallerFrameIsFramedAmongThePlacesOfTheOthers) {
  auto sequence = doctest::MakeSequence(
      {exporttest::WriteCT(dir_, "big", 64, 64), exporttest::WriteCT(dir_, "small", 32, 32)});
  ASSERT_NE(nullptr, sequence);
  std::unique_ptr<COffscreen> picture;
  ASSERT_EQ(media::noErr, RenderExportPreview(2, sequence.get(), &picture));
  media::Rect bounds;
  media::GetPixBounds(picture->GetPixMap(), &bounds);
  ASSERT_TRUE(bounds == media::MakeRect(0, 0, 64, 64));
  // The small frame lies in 16..48 each way: black just outside, mid grey one further, the big
  // frame's place dark grey beyond.
  EXPECT_EQ(At(picture.get(), 15, 30).red >> 8, 0);
  EXPECT_EQ(At(picture.get(), 14, 30).red >> 8, 0x80);
  EXPECT_EQ(At(picture.get(), 2, 2).red >> 8, 0x3F);
  EXPECT_EQ(media::paramErr, RenderExportPreview(1, nullptr, &picture));
}

// Shown on a screen of ratio 2 the picture keeps its size in the screen's units and holds the
// screen's pixels: a frame of 512 columns fitted into 256 units shows all 512, one to a pixel,
// where the ordinary screen's picture has a mean of two for each of its 256.
TEST_F(ExportPreview, OnADenseScreenThePictureHoldsTheScreensPixels) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 512;
  spec.modality = "CT";
  spec.windowCenter = 128;  // level v shows as grey v
  spec.windowWidth = 256;
  auto level = [](int x) { return (97 * x) % 256; };
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) spec.samples.push_back(level(x));
  const std::string path = dir_.file("columns");
  ASSERT_EQ("", testdata::WriteDicom(path, spec));
  auto sequence = doctest::MakeSequence({path});
  ASSERT_NE(nullptr, sequence);
  for (const double ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    std::unique_ptr<COffscreen> picture;
    ASSERT_EQ(media::noErr, RenderExportPreview(1, sequence.get(), &picture, ratio));
    media::PixMapHandle pm = picture->GetPixMap();
    media::Rect bounds;
    media::GetPixBounds(pm, &bounds);
    EXPECT_TRUE(bounds == media::MakeRect(0, 0, 256, 256));
    const media::Rect block = media::GetPixelBlockRect(pm);
    ASSERT_EQ(media::RectWidth(block), static_cast<int>(256 * ratio));
    const auto* row = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm)) +
                      int64_t{media::RectHeight(block) / 2} * media::QTGetPixMapHandleRowBytes(pm);
    int runs = 0;
    for (int x = 0; x < media::RectWidth(block); ++x) {
      const int grey = row[4 * x + 2];
      runs += x == 0 || grey != row[4 * (x - 1) + 2];
      if (ratio == 2.0) ASSERT_EQ(grey, level(x)) << "column " << x;
    }
    EXPECT_EQ(runs, static_cast<int>(256 * ratio));
  }
}

}  // namespace
