// The localizer's plane as it lies in the rendered image: a slice's reference line lands on
// the rendered pixels wherever the frame sits in the image and at whatever scale.

#include "documents/zut_LocalizerPlane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dicom_model/dk_Sequence.h"
#include "tests/support/dicom_fixtures.h"
#include "viewer_doc_test_support.h"

namespace {

// A sagittal localizer of 256 x 256 pixels of 1 mm: rows along +y, columns along -z, first
// pixel at (0, -128, 128); a point (x, y, z) lies at row 128 - z, column y + 128.
std::unique_ptr<dk_Sequence> Localizer(testdata::TempDir& dir) {
  testdata::ImageSpec scout;
  scout.rows = scout.columns = 256;
  scout.modality = "CT";
  scout.extra = {{{0x0020, 0x0037}, "0\\1\\0\\0\\0\\-1"},
                 {{0x0020, 0x0032}, "0\\-128\\128"},
                 {{0x0028, 0x0030}, "1\\1"}};
  const std::string path = dir.file("scout");
  EXPECT_EQ("", testdata::WriteDicom(path, scout));
  return doctest::MakeSequence({path});
}

// An axial slice of 8 x 8 pixels of 32 mm from (-128, -128, z).
std::unique_ptr<dk_Sequence> Axial(testdata::TempDir& dir, const std::string& z) {
  testdata::ImageSpec spec;
  spec.modality = "CT";
  spec.extra = {{{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                {{0x0020, 0x0032}, "-128\\-128\\" + z},
                {{0x0028, 0x0030}, "32\\32"}};
  const std::string path = dir.file("ax" + z);
  EXPECT_EQ("", testdata::WriteDicom(path, spec));
  return doctest::MakeSequence({path});
}

TEST(LocalizerPlane, TheLineFollowsWhereAndHowLargeTheFrameWasDrawn) {
  ASSERT_TRUE(doctest::SetUpComponents());
  testdata::TempDir dir;
  auto localizer = Localizer(dir);
  auto slice = Axial(dir, "40");
  ASSERT_NE(localizer, nullptr);
  ASSERT_NE(slice, nullptr);
  // z = 40 is localizer row 88; the slice spans columns 0 to 256.
  struct Case {
    media::Rect frame;  // top, left, bottom, right
    int16_t v, h0, h1;
  };
  const Case cases[] = {
      {{0, 0, 256, 256}, 88, 0, 256},      // as it is
      {{64, 32, 192, 160}, 108, 32, 160},  // half size, moved: 64 + 88 / 2
      {{10, 20, 522, 532}, 186, 20, 532},  // twice the size: 10 + 2 x 88
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame.top << "," << c.frame.left);
    dk_LocaliserPlane plane;
    ASSERT_EQ(ReadLocalizerPlane(localizer.get(), 1, c.frame, &plane), media::noErr);
    media::Point quad[4];
    ASSERT_EQ(ComputeReferenceLine(quad, plane, slice.get(), 1), media::noErr);
    int16_t hMin = 32767, hMax = -32768;
    for (const media::Point& p : quad) {
      EXPECT_EQ(p.v, c.v);
      hMin = std::min(hMin, p.h);
      hMax = std::max(hMax, p.h);
    }
    EXPECT_EQ(hMin, c.h0);
    EXPECT_EQ(hMax, c.h1);
  }
}

TEST(LocalizerPlane, AFrameWithoutGeometryOrAnEmptyPlaceHasNoPlane) {
  ASSERT_TRUE(doctest::SetUpComponents());
  testdata::TempDir dir;
  auto localizer = Localizer(dir);
  testdata::ImageSpec bare;  // no position, orientation or spacing
  ASSERT_EQ("", testdata::WriteDicom(dir.file("bare"), bare));
  auto plain = doctest::MakeSequence({dir.file("bare")});
  ASSERT_NE(plain, nullptr);
  dk_LocaliserPlane plane;
  EXPECT_EQ(ReadLocalizerPlane(plain.get(), 1, media::Rect{0, 0, 8, 8}, &plane), media::paramErr);
  EXPECT_EQ(ReadLocalizerPlane(localizer.get(), 1, media::Rect{0, 0, 0, 0}, &plane),
            media::paramErr);
  EXPECT_EQ(ReadLocalizerPlane(nullptr, 1, media::Rect{0, 0, 8, 8}, &plane), media::paramErr);
}

// The frames whose lines a localizer shows: all of an ordinary stack.
TEST(LocalizerPlane, TheFrameRangeOfAnOrdinaryStackIsAllOfIt) {
  ASSERT_TRUE(doctest::SetUpComponents());
  testdata::TempDir dir;
  auto slice = Axial(dir, "0");
  int32_t first = 0, last = 0;
  LocalizerFrameRange(slice.get(), &first, &last);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1);
  LocalizerFrameRange(nullptr, &first, &last);
  EXPECT_EQ(last, 0);
}

}  // namespace
