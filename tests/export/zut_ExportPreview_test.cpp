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

}  // namespace
