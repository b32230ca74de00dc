// A frame's size corrected for its pixels' aspect: the stretched side stays positive and the
// shape is kept when it grows past what a frame size holds. Expected sizes by hand.

#include "dicom_model/dk_FrameInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "model_files.h"
#include "test_image_source.h"

namespace {

using testdata::Tag;

TEST(FrameInfo, AspectCorrectedSizesKeepTheirShapeWithinTheLargestSize) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  const struct {
    const char* aspect;  // Pixel Aspect Ratio: row spacing \ column spacing
    int16_t height, width;
    int16_t correctedHeight, correctedWidth;
  } cases[] = {
      {"2\\1", 100, 300, 200, 300},          // tall pixels: the height doubles
      {"1\\2", 100, 300, 100, 600},          // wide pixels: the width doubles
      {"2\\1", 16000, 300, 32000, 300},      // still within the largest size
      {"2\\1", 20000, 300, 32767, 246},      // 40000 x 300 scaled by 32767 / 40000
      {"10\\1", 32767, 32767, 32767, 3277},  // 327670 x 32767 scaled by a tenth
      {"1\\10", 30000, 20000, 4915, 32767},  // 30000 x 200018 scaled by 32767 / 200018
      {"10\\1", 32000, 1, 32767, 1},         // the short side stays at least one pixel
      {"3\\1", 11000, 7, 32767, 7},          // 33000 x 7: 6.95 rounds to 7
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.aspect) + " " + std::to_string(c.height) + "x" +
                 std::to_string(c.width));
    modeltest::ModelFile m;
    m.extra = {{Tag{0x0028, 0x0034}, c.aspect}};
    const std::string path = dir.file("f" + std::to_string(n++));
    ASSERT_EQ("", modeltest::WriteModelFile(path, m));
    auto file = modeltest::OpenModelFile(path);
    dk_FrameInfo frame;
    frame.element = file.get();
    frame.size = {c.height, c.width};
    dk_FrameSize corrected;
    ASSERT_EQ(media::noErr, frame.GetAspectCorrectedSize(&corrected, true));
    EXPECT_EQ(corrected.height, c.correctedHeight);
    EXPECT_EQ(corrected.width, c.correctedWidth);
    // Without the correction the size is the frame's own.
    ASSERT_EQ(media::noErr, frame.GetAspectCorrectedSize(&corrected, false));
    EXPECT_EQ(corrected.height, c.height);
    EXPECT_EQ(corrected.width, c.width);
    frame.element = nullptr;
  }
}

}  // namespace
