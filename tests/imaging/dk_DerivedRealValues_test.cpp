// Projections and reslices of frames of real values keep them: pydicom's 15-frame dose grid
// (32-bit integers times Dose Grid Scaling) and a float parametric map that pydicom writes give
// derived files whose values are, bit for bit, the maximum, the minimum or the cut of pydicom's
// values, in their unit; a one-bit segmentation's projection holds its bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "derived_series_test_support.h"
#include "dicom_model/dk_FrameShapes.h"
#include "dicom_model/dk_FrameValues.h"
#include "imaging/dk_DerivedFrames.h"
#include "imaging/dk_DerivedSeries.h"
#include "imaging/dk_ProjectionEngine.h"
#include "imaging/dk_ResliceEngine.h"
#include "imaging/zut_Offscreen.h"
#include "media/GWorld.h"
#include "media/PixMap.h"
#include "support/test_config.h"

namespace {

using derived_test::DerivedSeriesTest;
using Frames = std::vector<std::vector<double>>;

constexpr const char* kPython = "/usr/bin/python3";

class DerivedRealValuesTest : public DerivedSeriesTest {
 protected:
  // pydicom's values of every frame, by file name, and the files it wrote; false without
  // python's numpy and pydicom.
  bool MakeReference() {
    std::string output;
    if (std::string(OSTREL_PYDICOM_DIR).empty() ||
        !testdata::RunProgram({kPython, "-c", "import numpy, pydicom"}, output).empty())
      return false;
    const std::string why = testdata::RunProgram(
        {kPython, std::string(OSTREL_SOURCE_DIR) + "/tests/components/pixel_forms_reference.py",
         made_.path(), OSTREL_PYDICOM_DIR},
        output);
    EXPECT_EQ(why, "") << output;
    std::ifstream listing(made_.file("expected.txt"));
    std::string line;
    while (std::getline(listing, line)) {
      std::istringstream words(line);
      std::string name, value;
      size_t frame = 0;
      words >> name >> frame;
      Frames& frames = reference_[name];
      if (frames.size() <= frame) frames.resize(frame + 1);
      while (words >> value) frames[frame].push_back(std::strtod(value.c_str(), nullptr));
    }
    return why.empty() && !reference_.empty();
  }

  // Frame `frame` of the derived sequence as real values.
  static std::vector<double> Values(dk_SequenceBase* sequence, int32_t frame, int32_t* unit) {
    dk_FrameValues values;
    EXPECT_EQ(ReadSequenceFrameValues(frame, sequence, true, &values), media::noErr) << frame;
    if (unit != nullptr) *unit = values.unit;
    return values.values;
  }

  testdata::TempDir made_;
  std::map<std::string, Frames> reference_;
};

TEST_F(DerivedRealValuesTest, ProjectionsAndReslicesOfADoseGridHoldItsDoses) {
  if (!MakeReference()) GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  const Frames& doses = reference_["rtdose.dcm"];
  ASSERT_EQ(doses.size(), 15u);
  auto source = derived_test::OpenSequence({testdata::PydicomFile("rtdose.dcm")});
  ASSERT_EQ(source->GetFrameCount(), 15);

  for (int32_t mode : {kProjectionMax, kProjectionMin}) {
    SCOPED_TRACE(mode == kProjectionMax ? "MIP" : "MinIP");
    dk_Sequence projection;
    ASSERT_EQ(CalculateMIPSeries(15, source.get(), &projection, 1, mode), 0);
    ASSERT_EQ(projection.GetFrameCount(), 1);
    int32_t unit = kUnitNone;
    const std::vector<double> got = Values(&projection, 1, &unit);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(unit, kUnitRelativeDose);
    for (size_t i = 0; i < 100; ++i) {
      double want = doses[0][i];
      for (const std::vector<double>& frame : doses)
        want = mode == kProjectionMax ? std::max(want, frame[i]) : std::min(want, frame[i]);
      EXPECT_EQ(got[i], want) << i;
    }
  }

  // Fewer slices than 100, but the slices 5 mm apart are no farther than the 10 mm pixels: the
  // reslices are not stretched, each row is one frame's row or column.
  dk_ResliceVolume volume;
  for (int32_t type : {kResliceX, kResliceY}) {
    SCOPED_TRACE(type == kResliceX ? "X" : "Y");
    dk_Sequence reslice;
    ASSERT_EQ(CalculateMPRSeries(&reslice, source.get(), type, 1, 15, &volume), 0);
    ASSERT_EQ(reslice.GetFrameCount(), 10);
    for (int32_t j = 1; j <= 10; ++j) {
      const std::vector<double> got = Values(&reslice, j, nullptr);
      ASSERT_EQ(got.size(), 150u) << j;
      for (size_t s = 0; s < 15; ++s)
        for (size_t k = 0; k < 10; ++k) {
          const size_t at = type == kResliceX ? size_t(j - 1) * 10 + k : k * 10 + size_t(j - 1);
          EXPECT_EQ(got[s * 10 + k], doses[s][at]) << j << " " << s << " " << k;
        }
    }
  }
}

TEST_F(DerivedRealValuesTest, AMapKeepsItsUnitAndASegmentationItsBits) {
  if (!MakeReference()) GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  {
    const Frames& map = reference_["pm_float32.dcm"];
    auto source = derived_test::OpenSequence({made_.file("pm_float32.dcm")});
    ASSERT_EQ(source->GetFrameCount(), 3);
    dk_Sequence projection;
    ASSERT_EQ(CalculateMIPSeries(3, source.get(), &projection, 1, kProjectionMax), 0);
    int32_t unit = kUnitNone;
    const std::vector<double> got = Values(&projection, 1, &unit);
    EXPECT_EQ(PixelValueUnitName(unit), "mm2/s");
    ASSERT_EQ(got.size(), 35u);
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], std::max({map[0][i], map[1][i], map[2][i]})) << i;
  }
  const Frames& bits = reference_["seg_1bit.dcm"];
  auto source = derived_test::OpenSequence({made_.file("seg_1bit.dcm")});
  ASSERT_EQ(source->GetFrameCount(), 7);
  dk_Sequence projection;
  ASSERT_EQ(CalculateMIPSeries(7, source.get(), &projection, 1, kProjectionMax), 0);
  std::unique_ptr<zut_Offscreen> decoded;
  ASSERT_EQ(DecodeSequenceFrame(1, &projection, &decoded), media::noErr);
  ASSERT_NE(decoded, nullptr);
  media::PixMapHandle pm = decoded->GetPixMap();
  media::PixelsStateSaver pixels(pm);
  ASSERT_TRUE(pixels.locked());
  // 8-bit grey holds 255 minus the grey value.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      double any = 0;
      for (const std::vector<double>& frame : bits) any = std::max(any, frame[size_t(y) * 5 + x]);
      const auto* row = reinterpret_cast<const uint8_t*>(pm->baseAddr) + y * pm->rowBytesFull;
      EXPECT_EQ(255 - row[x], any) << y << "," << x;
    }
}

}  // namespace
