#pragma once
// Generated CT stacks opened as a sequence through the program's image source, and the run
// temporary folder of a test, for the derived-series tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/dk_FileUtils.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_Sequence.h"
#include "image_source_test_support.h"
#include "imaging/zut_ImageSource.h"
#include "tests/support/dicom_fixtures.h"

namespace derived_test {

// Records what an operation shows; Stop is pressed at the poll numbered `stopAtPoll` (from 1).
class RecordingProgress : public dk_LoadProgress {
 public:
  void Open(const std::string& t, int32_t v, int32_t lo, int32_t hi) override {
    open = true;
    title = t;
    value = v;
    minimum = lo;
    maximum = hi;
  }
  void SetRange(int32_t lo, int32_t hi) override {
    minimum = lo;
    maximum = hi;
  }
  void SetValue(int32_t v) override { value = std::clamp(v, minimum, maximum); }
  int32_t GetValue() const override { return value; }
  int32_t GetMaximum() const override { return maximum; }
  void SetText(const std::string& text) override { texts.push_back(text); }
  bool Poll() override {
    ++polls;
    if (polls == stopAtPoll || value >= maximum) stopped = true;
    return stopped;
  }
  bool WasStopped() const override { return stopped; }
  void Close() override {}
  bool IsOpen() const override { return open; }
  void SetTitle(const std::string& t) override { title = t; }
  void SetStopText(const std::string& t) override { stopText = t; }

  bool open = false;
  std::string title, stopText;
  int32_t value = 0, minimum = 0, maximum = 0, polls = 0, stopAtPoll = -1;
  bool stopped = false;
  std::vector<std::string> texts;
};

struct Stack {
  int slices = 8;
  uint16_t rows = 16, columns = 16;
  uint16_t bitsAllocated = 16, bitsStored = 16;
  bool isSigned = false;
  double spacing = 5.0;       // between slice positions along z
  double pixelSpacing = 0.7;  // both directions
  int seriesNumber = 7;
  std::string description = "AXIAL 5MM";
  // The stored value of slice s (0-based), row y, column x.
  std::function<int32_t(int s, int y, int x)> value = [](int s, int y, int x) {
    return (s * 977 + y * 131 + x * 17) % 4000;
  };
  std::vector<std::pair<testdata::Tag, std::string>> extra;
};

inline std::vector<int32_t> SliceSamples(const Stack& stack, int s) {
  std::vector<int32_t> v;
  v.reserve(size_t(stack.rows) * stack.columns);
  for (int y = 0; y < stack.rows; ++y)
    for (int x = 0; x < stack.columns; ++x) v.push_back(stack.value(s, y, x));
  return v;
}

inline std::string WriteSlice(const std::string& path, const Stack& stack, int s) {
  testdata::ImageSpec spec;
  spec.rows = stack.rows;
  spec.columns = stack.columns;
  spec.bitsAllocated = stack.bitsAllocated;
  spec.bitsStored = stack.bitsStored;
  spec.highBit = static_cast<uint16_t>(stack.bitsStored - 1);
  spec.isSigned = stack.isSigned;
  spec.modality = "CT";
  spec.samples = SliceSamples(stack, s);
  char position[64], pixel[64], spacing[32];
  std::snprintf(position, sizeof position, "0\\0\\%g", s * stack.spacing);
  std::snprintf(pixel, sizeof pixel, "%g\\%g", stack.pixelSpacing, stack.pixelSpacing);
  std::snprintf(spacing, sizeof spacing, "%g", stack.spacing);
  spec.extra = {
      {{0x0020, 0x0032}, position},
      {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
      {{0x0028, 0x0030}, pixel},
      {{0x0018, 0x0088}, spacing},
      {{0x0020, 0x0011}, std::to_string(stack.seriesNumber)},
      {{0x0020, 0x0013}, std::to_string(s + 1)},
      {{0x0008, 0x103E}, stack.description},
  };
  for (const auto& e : stack.extra) spec.extra.push_back(e);
  return testdata::WriteDicom(path, spec);
}

// Writes the stack's files into the folder (slice1.dcm ...) and returns their paths.
inline std::vector<std::string> WriteStack(const testdata::TempDir& dir, const Stack& stack,
                                           const std::string& prefix = "slice") {
  std::vector<std::string> paths;
  for (int s = 0; s < stack.slices; ++s) {
    paths.push_back(dir.file(prefix + std::to_string(s + 1) + ".dcm"));
    EXPECT_EQ("", WriteSlice(paths.back(), stack, s));
  }
  return paths;
}

// A sequence of the files in order, each opened through the program's image source.
inline std::unique_ptr<dk_Sequence> OpenSequence(const std::vector<std::string>& paths) {
  auto sequence = std::make_unique<dk_Sequence>();
  for (const std::string& path : paths) {
    auto file = std::make_unique<dk_ImageFile>();
    EXPECT_EQ(media::noErr, file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false))) << path;
    (void)file->EnsureRecord();
    dk_DicomBaseElem::AppendChild(sequence.get(), std::move(file));
  }
  sequence->BuildFrameArray();
  return sequence;
}

// Components registered, the program's image source installed and the run temporary folder
// made inside the test's own folder.
class DerivedSeriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_source_test::SetUpComponents();
    InstallImageSourceFactory();
    SetRunTempParentFolder(dir_.path());
  }
  void TearDown() override {
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
  }

  testdata::TempDir dir_;
};

}  // namespace derived_test
