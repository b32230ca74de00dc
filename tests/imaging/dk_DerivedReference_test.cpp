// Projections and reslices of a generated 100-slice CT against numpy's, computed from the same
// files as pydicom reads them.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "derived_series_test_support.h"
#include "imaging/dk_DerivedSeries.h"
#include "imaging/dk_ProjectionEngine.h"
#include "imaging/dk_ResliceEngine.h"
#include "support/test_config.h"

namespace {

using derived_test::DerivedSeriesTest;
using derived_test::Stack;

// One interpreter serves both the import check and the comparison script, so what the check finds
// holds for the script too.
constexpr const char* kPython = "/usr/bin/python3";

// Starts Python only to import both modules. A failed import ends the program with an error,
// RunProgram then returns a non-empty message, and the answer is false. The captured output is not
// looked at.
bool HasNumpyAndPydicom() {
  std::string output;
  return testdata::RunProgram({kPython, "-c", "import numpy, pydicom"}, output).empty();
}

// An element without a file gives "", so its manifest line ends without a path and the test does
// not crash on a null pointer.
std::string PathOf(dk_ImageFile* file) {
  dk_FileSpec spec;
  if (file == nullptr || file->GetImageSource() == nullptr ||
      file->GetImageSource()->GetFileSpec(spec) != media::noErr)
    return "";
  return spec.Path();
}

class DerivedReferenceTest : public DerivedSeriesTest {};

TEST_F(DerivedReferenceTest, ProjectionsAndReslicesEqualNumpys) {
  if (!HasNumpyAndPydicom()) GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  Stack stack;
  stack.slices = 100;
  stack.rows = 24;
  stack.columns = 20;
  // Twelve bits hold 0 to 4095, the range that the modulo 4096 below produces.
  stack.bitsStored = 12;
  // A CT's usual rescale: the stored values are what the derived files must hold.
  stack.extra = {{{0x0028, 0x1052}, "-1024"}, {{0x0028, 0x1053}, "1"}};
  // Steps along slice, row and column change the value by 3823, 2329 and 1277 modulo 4096, so
  // swapped axes or a reversed order show up as different pixels. The largest sum, about 27.9
  // million, fits an int.
  stack.value = [](int s, int y, int x) { return (s * 7919 + y * 104729 + x * 1299709) % 4096; };
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);

  dk_Sequence mip, minip, x, y;
  ASSERT_EQ(CalculateMIPSeries(100, source.get(), &mip, 1, kProjectionMax), 0);
  ASSERT_EQ(CalculateMIPSeries(100, source.get(), &minip, 1, kProjectionMin), 0);
  // Both reslices get the same volume, so the second call runs on one that the first has already
  // used.
  dk_ResliceVolume volume;
  ASSERT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 100, &volume), 0);
  ASSERT_EQ(CalculateMPRSeries(&y, source.get(), kResliceY, 1, 100, &volume), 0);
  // An X reslice has one frame per source row and a Y reslice one per source column.
  ASSERT_EQ(x.GetFrameCount(), 24);
  ASSERT_EQ(y.GetFrameCount(), 20);

  const std::string manifest = dir_.file("manifest.txt");
  {
    // The inner scope closes the stream, so the manifest is completely written before the script
    // opens it.
    std::ofstream out(manifest);
    for (const std::string& p : paths) out << "source " << p << "\n";
    out << "mip " << PathOf(mip.GetFrameElement(1)) << "\n";
    out << "minip " << PathOf(minip.GetFrameElement(1)) << "\n";
    for (int32_t j = 1; j <= 24; ++j)
      out << "x " << j << " " << PathOf(x.GetFrameElement(j)) << "\n";
    for (int32_t j = 1; j <= 20; ++j)
      out << "y " << j << " " << PathOf(y.GetFrameElement(j)) << "\n";
  }
  std::string output;
  EXPECT_EQ(testdata::RunProgram(
                {kPython, std::string(OSTREL_SOURCE_DIR) + "/tests/imaging/derived_reference.py",
                 manifest},
                output),
            "")
      << output;
  // 46 is 1 MIP, 1 MinIP, 24 X frames and 20 Y frames. Asking for the exact count catches a run
  // that reports no failure because it compared fewer images.
  EXPECT_NE(output.find("checked 46 failures 0"), std::string::npos) << output;
}

// More output frames than the engine makes at a time, of 16-bit and of 8-bit slices: every frame
// of both reslices is the numpy slice of the volume, and each file is an object of its own.
TEST_F(DerivedReferenceTest, ReslicesOfManyFramesEqualNumpys) {
  if (!HasNumpyAndPydicom()) GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  for (const uint16_t bits : {uint16_t{16}, uint16_t{8}}) {
    Stack stack;
    stack.slices = 100;
    stack.rows = 40;
    stack.columns = 70;
    stack.bitsAllocated = bits;
    stack.bitsStored = bits == 16 ? 12 : 8;
    // The modulus follows Bits Stored: 12 bits give 0 to 4095, 8 bits give 0 to 255.
    const int32_t top = bits == 16 ? 4096 : 256;
    stack.value = [top](int s, int y, int x) {
      return (s * 7919 + y * 104729 + x * 1299709) % top;
    };
    // Both passes write into the same folder, so the prefix keeps their slices and manifests
    // apart.
    const std::string prefix = "b" + std::to_string(bits) + "_";
    const auto paths = derived_test::WriteStack(dir_, stack, prefix);
    auto source = derived_test::OpenSequence(paths);
    dk_Sequence x, y;
    dk_ResliceVolume volume;
    ASSERT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 100, &volume), 0) << bits;
    ASSERT_EQ(CalculateMPRSeries(&y, source.get(), kResliceY, 1, 100, &volume), 0) << bits;
    ASSERT_EQ(x.GetFrameCount(), 40);
    ASSERT_EQ(y.GetFrameCount(), 70);
    const std::string manifest = dir_.file(prefix + "manifest.txt");
    {
      std::ofstream out(manifest);
      for (const std::string& p : paths) out << "source " << p << "\n";
      for (int32_t j = 1; j <= 40; ++j)
        out << "x " << j << " " << PathOf(x.GetFrameElement(j)) << "\n";
      for (int32_t j = 1; j <= 70; ++j)
        out << "y " << j << " " << PathOf(y.GetFrameElement(j)) << "\n";
    }
    std::string output;
    EXPECT_EQ(testdata::RunProgram(
                  {kPython, std::string(OSTREL_SOURCE_DIR) + "/tests/imaging/derived_reference.py",
                   manifest},
                  output),
              "")
        << bits << " bits: " << output;
    // 40 X frames and 70 Y frames make 110.
    EXPECT_NE(output.find("checked 110 failures 0"), std::string::npos)
        << bits << " bits: " << output;
  }
}

}  // namespace
