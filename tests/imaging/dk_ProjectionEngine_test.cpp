/*
 * Checks the projections by writing a generated stack to disk, opening it as a sequence,
 * projecting a range of frames and reading the derived file back. The samples are compared with
 * extremes computed here from the same generator. CalculateMIPSeries is tested as the whole
 * operation, with its progress, series numbering and cancelling, and MakeProjectionImage as the
 * step that yields one image. The last tests call the fold and the value range directly on small
 * pixel worlds. The progress display, the idle manager and the insert refusal are global, so
 * whatever a test installs has to be taken out again.
 */
#include "imaging/dk_ProjectionEngine.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_ErrorCodes.h"
#include "app/zut_IdleManager.h"
#include "derived_series_test_support.h"
#include "dicom_model/dk_LoadProgress.h"
#include "imaging/dk_DerivedFrames.h"
#include "imaging/dk_DerivedObjectWriter.h"
#include "imaging/dk_DerivedSeries.h"
#include "imaging/zut_ImageBuffer.h"
#include "imaging/zut_Offscreen.h"
#include "media/GWorld.h"

namespace {

using derived_test::DerivedSeriesTest;
using derived_test::RecordingProgress;
using derived_test::Stack;

// Has no work of its own: the stop test only asks it whether it is still suspended.
class CountingIdler : public dk_Idler {
 public:
  void SpendTime() override {}
};

class ProjectionTest : public DerivedSeriesTest {
 protected:
  // The progress displays are locals of the test bodies and are gone by now, so the global pointer
  // is cleared before the base class tears down.
  void TearDown() override {
    SetLoadProgress(nullptr);
    DerivedSeriesTest::TearDown();
  }

  // The cast gives null both for an empty sequence and for a child that is not an image file.
  // Either way the answer is "", which then fails at the reading of the samples.
  std::string ImagePath(dk_SequenceBase* sequence) {
    auto* file = dynamic_cast<dk_ImageFile*>(sequence->FirstChild());
    dk_FileSpec spec;
    if (file == nullptr || file->GetImageSource() == nullptr ||
        file->GetImageSource()->GetFileSpec(spec) != media::noErr)
      return "";
    return spec.Path();
  }

  // Computes the projection independently of the engine. Frames first to last are counted from 1
  // and both included, while SliceSamples counts from 0: for 3 to 10 it starts with slice 2 and
  // folds in slices 3 to 9. With first equal to last the loop does not run and the slice itself is
  // the answer.
  std::vector<int32_t> Expected(const Stack& stack, int first, int last, bool max) {
    std::vector<int32_t> out = derived_test::SliceSamples(stack, first - 1);
    for (int s = first; s < last; ++s) {
      const auto slice = derived_test::SliceSamples(stack, s);
      for (size_t i = 0; i < out.size(); ++i)
        out[i] = max ? std::max(out[i], slice[i]) : std::min(out[i], slice[i]);
    }
    return out;
  }
};

TEST_F(ProjectionTest, MipAndMinIpPixelsAreThePerPixelExtremes) {
  Stack stack;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  for (int32_t mode : {kProjectionMax, kProjectionMin}) {
    dk_Sequence target;
    // The last frame is the first argument and the first frame the fourth, so this call covers
    // frames 1 to 8, the whole default stack.
    ASSERT_EQ(CalculateMIPSeries(8, source.get(), &target, 1, mode), 0);
    std::vector<int32_t> samples;
    ASSERT_EQ(testdata::ReadStoredSamples(ImagePath(&target), samples), "");
    EXPECT_EQ(samples, Expected(stack, 1, 8, mode == kProjectionMax)) << "mode " << mode;
  }
}

TEST_F(ProjectionTest, MinIpOfFramesThreeToTenIsOneDerivedSequenceWithItsProgress) {
  Stack stack;
  stack.slices = 12;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  RecordingProgress progress;
  SetLoadProgress(&progress);

  dk_Sequence target;
  // Frames 3 to 10 of 12: two slices at either end stay out, so a range that is off by one can
  // change the pixels.
  ASSERT_EQ(CalculateMIPSeries(10, source.get(), &target, 3, kProjectionMin), 0);
  EXPECT_EQ(progress.title, "Calculating Minimum Intensity Projection");
  EXPECT_EQ(progress.stopText, "Cancel");
  // 10 - 3 + 1 = 8 frames. The bar ends at 7, one less than its maximum, although the text reaches
  // "Frame 8 of 8".
  EXPECT_EQ(progress.maximum, 8);
  EXPECT_EQ(progress.value, 7);
  std::vector<std::string> texts;
  // The text counts within the range and not by source frame: "Frame 1 of 8" stands for source
  // frame 3.
  for (int k = 1; k <= 8; ++k) texts.push_back("Frame " + std::to_string(k) + " of 8");
  EXPECT_EQ(progress.texts, texts);

  EXPECT_EQ(target.GetSequenceType(), 2);
  EXPECT_EQ(target.GetDerivedFirst(), 3);
  EXPECT_EQ(target.GetDerivedLast(), 10);
  EXPECT_EQ(target.GetSourceSequence(), source.get());
  EXPECT_EQ(target.GetFrameCount(), 1);
  EXPECT_EQ(target.GetCurrentFrame(), 1);
  EXPECT_EQ(target.ChildCount(), 1);
  ASSERT_NE(target.GetFrameInfo(1), nullptr);
  // The frame record and the child list must refer to the same element, since callers reach the
  // image by either way.
  EXPECT_EQ(target.GetFrameInfo(1)->element, target.FirstChild());
  EXPECT_EQ(target.GetFrameInfo(1)->frameNumber, 1);
  // The derived sequence takes its number from the source's counter, which goes up with each
  // series that is completed.
  EXPECT_EQ(target.GetDerivedNumber(), 1);
  EXPECT_EQ(source->GetDerivedCounter(), 1);

  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(ImagePath(&target).c_str()).good());
  OFString text;
  // Built from frame 6, the earlier middle frame of 3..10: its position is 5 x 5 mm.
  ASSERT_TRUE(file.getDataset()->findAndGetOFStringArray(DCM_ImagePositionPatient, text).good());
  EXPECT_EQ(std::string(text.c_str()), "0\\0\\25");
  ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_InstanceNumber, text).good());
  EXPECT_EQ(std::string(text.c_str()), "1");
  ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_SeriesNumber, text).good());
  EXPECT_EQ(std::string(text.c_str()), "71");
  ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_SeriesDescription, text).good());
  EXPECT_EQ(std::string(text.c_str()), "AXIAL 5MM MinIP");

  std::vector<int32_t> samples;
  ASSERT_EQ(testdata::ReadStoredSamples(ImagePath(&target), samples), "");
  EXPECT_EQ(samples, Expected(stack, 3, 10, false));

  // A second projection of the same source (with its own display) is its second derived series.
  RecordingProgress another;
  SetLoadProgress(&another);
  dk_Sequence second;
  ASSERT_EQ(CalculateMIPSeries(10, source.get(), &second, 3, kProjectionMax), 0);
  EXPECT_EQ(second.GetDerivedNumber(), 2);
  EXPECT_EQ(source->GetDerivedCounter(), 2);
}

TEST_F(ProjectionTest, SingleFrameGivesThatFrameAndTheBarStays) {
  Stack stack;
  stack.slices = 3;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  RecordingProgress progress;
  SetLoadProgress(&progress);
  dk_Sequence target;
  ASSERT_EQ(CalculateMIPSeries(2, source.get(), &target, 2, kProjectionMax), 0);
  // With one frame the bar ends at 1 - 1 = 0, the same rule that gives 7 for eight frames.
  EXPECT_EQ(progress.value, 0);
  EXPECT_EQ(progress.texts, std::vector<std::string>{"Frame 1 of 1"});
  std::vector<int32_t> samples;
  ASSERT_EQ(testdata::ReadStoredSamples(ImagePath(&target), samples), "");
  // SliceSamples counts from 0, so slice 1 is frame 2.
  EXPECT_EQ(samples, derived_test::SliceSamples(stack, 1));
}

TEST_F(ProjectionTest, StopLeavesEverythingAsItWasAndIdleWorkRunning) {
  Stack stack;
  stack.slices = 4;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  zut_IdleManager idle;
  CountingIdler idler;
  ASSERT_TRUE(idle.AddIdler(&idler));
  // From here until the old manager is put back only EXPECT is used: a failed ASSERT would leave
  // the function at once, with the global still pointing at a local object.
  zut_IdleManager* previous = gIdleManager;
  gIdleManager = &idle;
  // Poll 1 stops before much has been done, poll 3 in the middle of the work; both must leave the
  // same state.
  for (int32_t stopAt : {1, 3}) {
    RecordingProgress progress;
    progress.stopAtPoll = stopAt;
    SetLoadProgress(&progress);
    dk_Sequence target;
    EXPECT_EQ(CalculateMIPSeries(4, source.get(), &target, 1, kProjectionMax),
              media::userCanceledErr);
    EXPECT_EQ(target.ChildCount(), 0);
    EXPECT_EQ(target.GetSequenceType(), 0);
    // Both rounds use the same source, so a cancelled projection may not use up a derived number
    // either time.
    EXPECT_EQ(source->GetDerivedCounter(), 0);
    EXPECT_FALSE(idler.IsSuspended()) << "stop at poll " << stopAt;
  }
  gIdleManager = previous;
  // The idler is declared after the manager and so destroyed before it; it has to be taken out
  // while both still exist.
  idle.RemoveIdler(&idler);
}

TEST_F(ProjectionTest, FramesOfAnotherSizeAreRefused) {
  Stack big;
  big.slices = 2;
  Stack small = big;
  // 8 rows against the default 16, with the columns unchanged. The file prefixes keep the two
  // stacks from overwriting each other.
  small.rows = 8;
  auto paths = derived_test::WriteStack(dir_, big, "big");
  const auto other = derived_test::WriteStack(dir_, small, "small");
  paths.push_back(other[0]);
  auto source = derived_test::OpenSequence(paths);
  bool mismatch = false;
  // Frames 1 and 2 agree and only the third differs, so the refusal comes after the projection has
  // begun. The null result says that there is no image, the flag says why.
  EXPECT_EQ(MakeProjectionImage(1, kProjectionMax, source.get(), 3, nullptr, &mismatch), nullptr);
  EXPECT_TRUE(mismatch);
  // The series calculation answers why, for its window to tell.
  dk_Sequence target;
  EXPECT_EQ(CalculateMIPSeries(3, source.get(), &target, 1, kProjectionMin), kAlertNotProper3D);
  EXPECT_EQ(target.ChildCount(), 0);
}

TEST_F(ProjectionTest, CachedFramesAreTakenFromTheFrameCache) {
  Stack stack;
  stack.slices = 3;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  zut_ImageBuffer cache;
  // Frame 2 in the cache holds 60000 everywhere: only the cache can give the MIP that value.
  std::unique_ptr<zut_Offscreen> frame;
  // Decoding the real frame gives a world with the right size and format; only its pixels are
  // replaced below.
  ASSERT_EQ(DecodeSequenceFrame(2, source.get(), &frame), media::noErr);
  ASSERT_NE(frame, nullptr);
  media::PixMapHandle pm = frame->GetPixMap();
  for (int y = 0; y < media::RectHeight(pm->bounds); ++y) {
    // Rows are stepped by rowBytesFull and not by width times 2, as a row may be padded.
    auto* row = reinterpret_cast<uint8_t*>(pm->baseAddr) + y * pm->rowBytesFull;
    for (int x = 0; x < media::RectWidth(pm->bounds); ++x) {
      // Samples are big-endian in the world: 60000 is 0xEA60, stored as EA and then 60.
      row[2 * x] = 60000 >> 8;
      row[2 * x + 1] = 60000 & 0xFF;
    }
  }
  int32_t frameKey = 0;
  uint32_t ownerKey = 0;
  // The sequence supplies the key, so the frame is stored under the identity it has for this
  // source and not under a made-up one.
  source->GetFrameCacheKey(2, &frameKey, &ownerKey);
  FrameStoreRequest request;
  request.world = frame->GetGWorld();
  request.frameKey = frameKey;
  request.ownerKey = static_cast<int32_t>(ownerKey);
  ASSERT_EQ(cache.StoreFrame(&request), media::noErr);

  auto image = MakeProjectionImage(1, kProjectionMax, source.get(), 3, &cache);
  ASSERT_NE(image, nullptr);
  dk_FileSpec spec;
  ASSERT_EQ(image->GetImageSource()->GetFileSpec(spec), media::noErr);
  std::vector<int32_t> samples;
  ASSERT_EQ(testdata::ReadStoredSamples(spec.Path(), samples), "");
  EXPECT_EQ(samples, std::vector<int32_t>(samples.size(), 60000));
  // Without the cache the files' own pixels count.
  auto plain = MakeProjectionImage(1, kProjectionMax, source.get(), 3);
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(plain->GetImageSource()->GetFileSpec(spec), media::noErr);
  ASSERT_EQ(testdata::ReadStoredSamples(spec.Path(), samples), "");
  EXPECT_EQ(samples, Expected(stack, 1, 3, true));
}

TEST_F(ProjectionTest, ReleasedProjectionTakesItsTemporaryFileAlong) {
  Stack stack;
  stack.slices = 2;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  auto image = MakeProjectionImage(1, kProjectionMax, source.get(), 2);
  ASSERT_NE(image, nullptr);
  dk_FileSpec spec;
  ASSERT_EQ(image->GetImageSource()->GetFileSpec(spec), media::noErr);
  // Without this check the absence of the file after the release would prove nothing.
  ASSERT_EQ(::access(spec.Path().c_str(), F_OK), 0);
  image.reset();
  EXPECT_NE(::access(spec.Path().c_str(), F_OK), 0);
}

// A projection whose object could not be completed is no image, and leaves no file behind for
// a later walk of the temporary folder to take for one.
TEST_F(ProjectionTest, RefusedInsertGivesNoImageAndNoFile) {
  Stack stack;
  stack.slices = 2;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  // Refuses just the pixel data element, so the object gets its other attributes and fails at the
  // one without which it is no image.
  SetDerivedInsertRefusalForTesting(
      [](dicom::DicomTag key) { return DcmTagKey(key.group, key.element) == DCM_PixelData; });
  auto image = MakeProjectionImage(1, kProjectionMax, source.get(), 2);
  // Taken out before anything is asserted, so that a failing check cannot leave the refusal in
  // force for later tests.
  SetDerivedInsertRefusalForTesting(nullptr);
  EXPECT_EQ(image, nullptr);
  dk_FileSpec folder;
  ASSERT_EQ(CreateRunTempFolder(folder), media::noErr);
  std::vector<std::string> derived;
  for (const auto& e : std::filesystem::directory_iterator(folder.Path())) {
    const std::string name = e.path().filename().string();
    // Finding "MIP_" at position 0 makes this a prefix test; other files in the folder do not
    // count.
    if (name.rfind("MIP_", 0) == 0) derived.push_back(name);
  }
  EXPECT_EQ(derived, std::vector<std::string>{});
  // The same projection is made once the inserts are taken again.
  EXPECT_NE(MakeProjectionImage(1, kProjectionMax, source.get(), 2), nullptr);
}

// The derived values are the decoder's unsigned ones; their Rescale Intercept brings them back
// to the source's values, so that its window and units still hold.
TEST_F(ProjectionTest, DerivedValuesMeanWhatTheSourceValuesMeant) {
  struct Case {
    const char* name;
    bool isSigned;
    uint16_t bitsStored;
    std::string intercept;
    int32_t low, high;
  };
  const Case cases[] = {
      {"CT, stored from 0", false, 12, "-1024", 0, 4095},
      {"signed", true, 16, "0", -1000, 1000},
      {"positive intercept", false, 12, "100", 0, 4095},
  };
  int n = 0;
  for (const Case& c : cases) {
    Stack stack;
    stack.slices = 3;
    stack.isSigned = c.isSigned;
    stack.bitsStored = c.bitsStored;
    stack.extra = {{{0x0028, 0x1052}, c.intercept}, {{0x0028, 0x1053}, "1"}};
    // Both ends of the range occur.
    stack.value = [c](int s, int y, int x) {
      if (y == 0 && x < 2) return x == 0 ? c.high : c.low;
      return c.low + (s * 331 + y * 97 + x * 13) % (c.high - c.low + 1);
    };
    const auto paths = derived_test::WriteStack(dir_, stack, "v" + std::to_string(n++) + "_");
    auto source = derived_test::OpenSequence(paths);
    dk_Sequence target;
    ASSERT_EQ(CalculateMIPSeries(3, source.get(), &target, 1, kProjectionMax), 0) << c.name;
    const std::string path = ImagePath(&target);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.c_str()).good());
    OFString text;
    ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_RescaleIntercept, text).good());
    const int32_t intercept = std::stoi(text.c_str());
    Uint16 bitsStored = 0;
    ASSERT_TRUE(file.getDataset()->findAndGetUint16(DCM_BitsStored, bitsStored).good());
    std::vector<int32_t> samples;
    ASSERT_EQ(testdata::ReadStoredSamples(path, samples), "");
    const auto expected = Expected(stack, 1, 3, true);
    ASSERT_EQ(samples.size(), expected.size());
    const int32_t sourceIntercept = std::stoi(c.intercept);
    for (size_t i = 0; i < samples.size(); ++i) {
      // Compares values after rescaling, as stored numbers may differ. For the first case, a
      // source sample of 4095 means 4095 - 1024 = 3071, and the derived sample plus the derived
      // intercept must give 3071 too.
      ASSERT_EQ(samples[i] + intercept, expected[i] + sourceIntercept) << c.name << " " << i;
      // With 12 bits stored, 4095 >> 12 is 0 but 4096 >> 12 is 1. A negative sample fails as well,
      // because its shift never reaches 0.
      ASSERT_EQ(samples[i] >> bitsStored, 0) << c.name << ": beyond Bits Stored " << bitsStored;
    }
  }
}

// Pixel worlds of one row: the fold on the samples the formats hold.
struct FoldCase {
  media::OSType format;
  // Raw bytes as they lie in memory: the two inputs, then what the accumulator must hold after a
  // maximum and after a minimum fold.
  std::vector<uint8_t> accumulator, frame, max, min;
};

TEST(ProjectionFold, KeepsTheLargerOrSmallerGreyValue) {
  const FoldCase cases[] = {
      // 8-bit grey holds 255 minus the grey: 0x20 is grey 223, 0x80 grey 127.
      {40, {0x80, 0x20, 0x55}, {0x20, 0x80, 0x55}, {0x20, 0x20, 0x55}, {0x80, 0x80, 0x55}},
      // 16-bit big-endian: 01 00 is 256, 00 FF is 255.
      {kDerivedGrey16,
       {0x00, 0xFF, 0x01, 0x00},
       {0x01, 0x00, 0x00, 0xFF},
       {0x01, 0x00, 0x01, 0x00},
       {0x00, 0xFF, 0x00, 0xFF}},
  };
  for (const FoldCase& c : cases) {
    // A 16-bit pixel takes two bytes, so four bytes make a width of 2.
    const int width = c.format == kDerivedGrey16 ? int(c.frame.size() / 2) : int(c.frame.size());
    for (int32_t mode : {kProjectionMax, kProjectionMin}) {
      // Fresh worlds for each mode, because the fold writes its result into the accumulator.
      zut_Offscreen a, f;
      ASSERT_EQ(a.Create(c.format, int16_t(width), 1, 0), media::noErr);
      ASSERT_EQ(f.Create(c.format, int16_t(width), 1, 0), media::noErr);
      std::copy(c.accumulator.begin(), c.accumulator.end(),
                reinterpret_cast<uint8_t*>(a.GetPixMap()->baseAddr));
      std::copy(c.frame.begin(), c.frame.end(),
                reinterpret_cast<uint8_t*>(f.GetPixMap()->baseAddr));
      ASSERT_EQ(FoldFrame(&a, &f, mode), media::noErr);
      const auto* out = reinterpret_cast<const uint8_t*>(a.GetPixMap()->baseAddr);
      // In the 8-bit case the maximum keeps the smaller byte, since the values are inverted. In
      // the 16-bit case samples must be compared whole: 00 FF against 01 00 gives 01 00, where a
      // comparison byte by byte would give 01 FF.
      EXPECT_EQ(std::vector<uint8_t>(out, out + c.frame.size()),
                mode == kProjectionMax ? c.max : c.min)
          << "format " << c.format << " mode " << mode;
    }
  }
}

TEST(ProjectionRange, UniformGreyAndStoredBitsMask) {
  zut_Offscreen grey;
  ASSERT_EQ(grey.Create(40, 4, 2, 0), media::noErr);
  media::PixMapHandle pm = grey.GetPixMap();
  for (int y = 0; y < 2; ++y)
    std::fill_n(reinterpret_cast<uint8_t*>(pm->baseAddr) + y * pm->rowBytesFull, 4, 255 - 100);
  int32_t lo = 0, hi = 0;
  ComputePixelValueRange(&grey, nullptr, &lo, &hi);
  EXPECT_EQ(lo, 100);
  // A frame of one single grey does not give an empty range: the upper end comes back 20 above the
  // lower one.
  EXPECT_EQ(hi, 120);

  zut_Offscreen wide;
  ASSERT_EQ(wide.Create(kDerivedGrey16, 2, 1, 0), media::noErr);
  auto* p = reinterpret_cast<uint8_t*>(wide.GetPixMap()->baseAddr);
  p[0] = 0xF1;  // 0xF123: 0x123 with 12 bits stored
  p[1] = 0x23;
  p[2] = 0x00;
  p[3] = 0x05;
  dk_ImageFile element;
  FileInfoRecord record;
  // Clears the record first, so that the fields not set below have defined values.
  ClearFileInfoRecord(record);
  record.bitsAllocated = 16;
  record.bitsStored = 12;
  element.CopyRecord(record);
  ComputePixelValueRange(&wide, &element, &lo, &hi);
  // Only the low 12 bits count: 0xF123 & 0x0FFF is 0x123, or 291, and 0x0005 stays 5. Unmasked,
  // the upper end would be 0xF123.
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 0x123);
  // The pixels themselves stay as they are.
  EXPECT_EQ(p[0], 0xF1);
}

}  // namespace
