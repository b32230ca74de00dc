/*
 * Checks the reslices that cut a stack of slices along its rows (X) or its columns (Y). The tests
 * write a generated stack, run CalculateMPRSeries over a range of slices and compare the derived
 * files, pixels and geometry alike, with values taken straight from the generator. The caller owns
 * the volume and passes it in, so one volume can serve several reslices of the same range. The
 * other half concerns failure: after a stop, a refused size, a failed write or a refused insert,
 * the target has no children, the source's derived counter has not moved, and, where the folder is
 * looked at, no output file remains.
 */
#include "imaging/dk_ResliceEngine.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "components/DicomDecompressor.h"
#include "derived_series_test_support.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_SliceOrderedElem.h"
#include "imaging/dk_DerivedObjectWriter.h"
#include "imaging/dk_DerivedSeries.h"

namespace {

using derived_test::DerivedSeriesTest;
using derived_test::RecordingProgress;
using derived_test::Stack;

class ResliceTest : public DerivedSeriesTest {
 protected:
  void SetUp() override {
    DerivedSeriesTest::SetUp();
    // Collects the alert numbers in alerts_ and answers 0, so that nothing waits for a user.
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
  }
  void TearDown() override {
    SetLoadProgress(nullptr);
    // The presenter holds a pointer to this fixture, so it has to go before the fixture does. The
    // memory ceiling is set back for the same kind of reason: it would outlast the test that
    // lowered it.
    SetAlertPresenter({});
    SetImageMemoryCeilingForTesting(0);
    DerivedSeriesTest::TearDown();
  }

  static std::string PathOf(dk_ImageFile* file) {
    dk_FileSpec spec;
    if (file == nullptr || file->GetImageSource() == nullptr ||
        file->GetImageSource()->GetFileSpec(spec) != media::noErr)
      return "";
    return spec.Path();
  }

  // Reads the file from disk again at each call, so it sees what was really written. Several
  // values come back joined by backslashes, as in "0.5\0.7". An unreadable file or an absent
  // attribute gives "<missing>", which shows up as such in a failed comparison.
  static std::string Text(const std::string& path, const DcmTagKey& key) {
    DcmFileFormat file;
    OFString value;
    if (file.loadFile(path.c_str()).bad() ||
        file.getDataset()->findAndGetOFStringArray(key, value).bad())
      return "<missing>";
    return value.c_str();
  }

  // Names of the files left in the run temporary folder.
  std::set<std::string> RunFiles() {
    std::set<std::string> names;
    dk_FileSpec folder;
    if (CreateRunTempFolder(folder) != media::noErr) return names;
    if (DIR* d = opendir(folder.Path().c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("MPR", 0) == 0) names.insert(name);
      }
      closedir(d);
    }
    return names;
  }

  std::vector<int32_t> alerts_;
};

TEST_F(ResliceTest, XReslicesAreTheSourceRowsAndYReslicesItsColumns) {
  Stack stack;          // 8 slices of 16 x 16, axial
  stack.spacing = 0.5;  // 8 x 0.5 / 0.7 = 5 rows: not stretched
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  RecordingProgress progress;
  SetLoadProgress(&progress);
  // Kept outside both calculations: the Y reslice below is handed the volume that the X reslice
  // has filled.
  dk_ResliceVolume volume;

  dk_Sequence x;
  ASSERT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 8, &volume), 0);
  EXPECT_EQ(progress.title, "MPR: Calculating Coronal Reslice");
  EXPECT_EQ(progress.texts.front(), "Frame 1 of 16");
  EXPECT_EQ(progress.texts.back(), "Frame 16 of 16");
  // 16 frames leave the bar at 15, one below the count, as with the projections.
  EXPECT_EQ(progress.value, 15);
  EXPECT_EQ(x.GetSequenceType(), kResliceX);
  EXPECT_EQ(x.GetFrameCount(), 16);
  EXPECT_EQ(x.ChildCount(), 16);
  // The series opens in the middle; of the two middle frames of 16, 8 and 9, it is the earlier.
  EXPECT_EQ(x.GetCurrentFrame(), 8);
  EXPECT_EQ(x.GetDerivedFirst(), 1);
  EXPECT_EQ(x.GetDerivedLast(), 8);
  EXPECT_EQ(x.GetDerivedNumber(), 1);
  std::set<std::string> seriesUIDs;
  for (int32_t j = 1; j <= 16; ++j) {
    dk_FrameInfo* record = x.GetFrameInfo(j);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->element, nullptr);
    EXPECT_EQ(record->size.width, 16);
    // The height is the number of slices: 5 rows would do for the true proportions, but none of
    // the 8 slices is dropped.
    EXPECT_EQ(record->size.height, 8);
    const std::string path = PathOf(record->element);
    EXPECT_EQ(dk_FileSpec(path, false).GetFileName().rfind("MPRX_", 0), 0u) << path;
    EXPECT_EQ(Text(path, DCM_InstanceNumber), std::to_string(j));
    EXPECT_EQ(Text(path, DCM_Rows), "8");
    EXPECT_EQ(Text(path, DCM_Columns), "16");
    // A coronal plane through source row j, from the head (the last slice, z 3.5) down.
    char position[64];
    // The last slice lies at 7 x 0.5 = 3.5, and the plane moves by one source row of 0.7 per
    // frame: frame 3 is at "0\1.4\3.5".
    std::snprintf(position, sizeof position, "0\\%g\\3.5", 0.7 * (j - 1));
    EXPECT_EQ(Text(path, DCM_ImagePositionPatient), position);
    EXPECT_EQ(Text(path, DCM_ImageOrientationPatient), "1\\0\\0\\0\\0\\-1");
    // Down the image one step is one slice, 0.5; across it is one source column, 0.7.
    EXPECT_EQ(Text(path, DCM_PixelSpacing), "0.5\\0.7");
    std::snprintf(position, sizeof position, "%g", 0.7 * (j - 1));
    EXPECT_EQ(Text(path, DCM_SliceLocation), position);
    seriesUIDs.insert(Text(path, DCM_SeriesInstanceUID));
    std::vector<int32_t> samples;
    ASSERT_EQ(testdata::ReadStoredSamples(path, samples), "");
    std::vector<int32_t> expected;
    // Rows run from the last slice to the first, to match the position and the downward
    // orientation checked above. Within a row the source columns keep their order.
    for (int s = 7; s >= 0; --s)
      for (int c = 0; c < 16; ++c) expected.push_back(stack.value(s, j - 1, c));
    EXPECT_EQ(samples, expected) << "output frame " << j;
  }
  // The 16 files must belong to one series, so just one distinct UID may turn up.
  EXPECT_EQ(seriesUIDs.size(), 1u);

  // Y from the same volume, in the same display.
  dk_Sequence y;
  ASSERT_EQ(CalculateMPRSeries(&y, source.get(), kResliceY, 1, 8, &volume), 0);
  EXPECT_EQ(progress.title, "MPR: Calculating Sagittal Reslice");
  EXPECT_EQ(y.GetFrameCount(), 16);
  EXPECT_EQ(y.GetDerivedNumber(), 2);
  // Both edges and one column between them are enough to notice a shifted index.
  for (int32_t j : {1, 7, 16}) {
    const std::string path = PathOf(y.GetFrameInfo(j)->element);
    EXPECT_EQ(dk_FileSpec(path, false).GetFileName().rfind("MPRY_", 0), 0u) << path;
    std::vector<int32_t> samples;
    ASSERT_EQ(testdata::ReadStoredSamples(path, samples), "");
    std::vector<int32_t> expected;
    for (int s = 7; s >= 0; --s)
      for (int k = 0; k < 16; ++k) expected.push_back(stack.value(s, k, j - 1));
    EXPECT_EQ(samples, expected) << "output frame " << j;
    // A sagittal plane through source column j: front to back along the rows, head down.
    EXPECT_EQ(Text(path, DCM_ImageOrientationPatient), "0\\1\\0\\0\\0\\-1");
  }
  EXPECT_NE(Text(PathOf(x.GetFrameInfo(1)->element), DCM_SeriesInstanceUID),
            Text(PathOf(y.GetFrameInfo(1)->element), DCM_SeriesInstanceUID));
}

TEST_F(ResliceTest, FewSlicesAreStretchedToTheSliceSpacing) {
  Stack stack;
  stack.slices = 40;
  stack.rows = 4;
  stack.columns = 6;
  stack.spacing = 5.0;
  stack.pixelSpacing = 0.7;  // 40 x 5.0 / 0.7 = 285.7
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  dk_ResliceVolume volume;
  dk_Sequence x;
  ASSERT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 40, &volume), 0);
  ASSERT_EQ(x.GetFrameCount(), 4);
  // 285.7 is cut down to 285, not rounded to 286.
  EXPECT_EQ(x.GetFrameInfo(1)->size.height, 285);
  const std::string path = PathOf(x.GetFrameInfo(2)->element);
  EXPECT_EQ(Text(path, DCM_Rows), "285");
  // Stretching changes only the slice direction; the 6 source columns stay as they are.
  EXPECT_EQ(Text(path, DCM_Columns), "6");
  EXPECT_EQ(source->GetSliceAxis(), 1);
}

TEST_F(ResliceTest, TooLargeAVolumeIsRefusedBeforeAnySliceIsRead) {
  Stack stack;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  // 8 slices of 16 rows of 32 bytes need 4096 bytes.
  SetImageMemoryCeilingForTesting(4095);
  dk_ResliceVolume volume;
  dk_Sequence x;
  EXPECT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 8, &volume), kResliceMemoryAlert);
  EXPECT_EQ(alerts_, std::vector<int32_t>{kResliceMemoryAlert});
  // The refusal comes before the buffer is allocated, so there is nothing for the caller to
  // release.
  EXPECT_EQ(volume.bytes, nullptr);
  EXPECT_EQ(x.ChildCount(), 0);
  EXPECT_EQ(source->GetDerivedCounter(), 0);
  SetImageMemoryCeilingForTesting(4096);
  // A need equal to the ceiling is allowed. The same target and volume are used again, so the
  // refusal must have left both usable.
  EXPECT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 8, &volume), 0);
}

TEST_F(ResliceTest, AStoppedOrFailedResliceLeavesNoHalfSeries) {
  Stack stack;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  dk_ResliceVolume volume;
  {
    RecordingProgress progress;
    progress.stopAtPoll = 5;
    SetLoadProgress(&progress);
    dk_Sequence x;
    EXPECT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 8, &volume),
              media::userCanceledErr);
    EXPECT_EQ(x.ChildCount(), 0);
    // The stopped target has its 16 frame records already, but they hold no element: the frame
    // count alone does not tell that a reslice succeeded.
    EXPECT_EQ(x.GetFrameCount(), 16);
    EXPECT_EQ(x.GetFrameInfo(1)->element, nullptr);
    EXPECT_EQ(x.GetSequenceType(), 0);
    EXPECT_EQ(source->GetDerivedCounter(), 0);
    EXPECT_EQ(RunFiles(), std::set<std::string>{});
    // The display is a local of this block, so the global pointer is cleared before it goes out of
    // scope.
    SetLoadProgress(nullptr);
  }
  // Nowhere to write: the first output frame fails and nothing is made.
  DisposeRunTemporaryFolder();
  // Neither "missing" nor the folder below it exists. The old run folder was disposed of first, so
  // that it cannot be used instead.
  SetRunTempParentFolder(dir_.file("missing/folder"));
  dk_Sequence y;
  EXPECT_NE(CalculateMPRSeries(&y, source.get(), kResliceY, 1, 8, &volume), 0);
  EXPECT_EQ(y.ChildCount(), 0);
  EXPECT_EQ(source->GetDerivedCounter(), 0);
}

// The slices are read with the progress display taking its events: a Stop pressed then ends the
// reslice before the rest of the slices are decoded, and nothing is left of it.
TEST_F(ResliceTest, AStopWhileTheSlicesAreReadEndsTheReadingThere) {
  Stack stack;
  stack.slices = 40;
  stack.spacing = 0.5;  // not stretched
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  RecordingProgress progress;
  progress.stopAtPoll = 3;
  SetLoadProgress(&progress);
  dk_ResliceVolume volume;
  dk_Sequence x;
  // The counter runs on for the whole process, so only the difference belongs to this reslice. It
  // is read after the sequence is opened, which keeps any decoding done there out of the count.
  const uint64_t before = dicom::DecodedFrameCount();
  EXPECT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 40, &volume),
            media::userCanceledErr);
  // The stop comes at the third poll, so at most 3 of the 40 slices may have been decoded.
  EXPECT_LE(dicom::DecodedFrameCount() - before, 3u);
  EXPECT_EQ(x.ChildCount(), 0);
  EXPECT_EQ(source->GetDerivedCounter(), 0);
  EXPECT_EQ(RunFiles(), std::set<std::string>{});
  // The volume read in part is not taken for the range's: the next reslice reads it whole.
  SetLoadProgress(nullptr);
  dk_Sequence again;
  ASSERT_EQ(CalculateMPRSeries(&again, source.get(), kResliceX, 1, 40, &volume), 0);
  std::vector<int32_t> samples;
  ASSERT_EQ(testdata::ReadStoredSamples(PathOf(again.GetFrameInfo(1)->element), samples), "");
  // 40 output rows, one per slice, of 16 columns each.
  ASSERT_EQ(samples.size(), size_t(40) * 16);
  // The first row is the last slice's first row (the head comes first).
  for (int c = 0; c < 16; ++c) EXPECT_EQ(samples[size_t(c)], stack.value(39, 0, c)) << c;
  // Row 39, the bottom one, is the first slice. It comes last in the image, so this also shows
  // that the volume was filled to its other end.
  for (int c = 0; c < 16; ++c)
    EXPECT_EQ(samples[size_t(39) * 16 + size_t(c)], stack.value(0, 0, c)) << c;
}

// An output frame that cannot be made, late in a long reslice (40 frames, made a batch at a time
// on several threads), fails the whole reslice: no frame is kept, and no file is left of the
// frames made before it, of the ones beside it nor of the one that failed.
TEST_F(ResliceTest, AFrameThatCannotBeMadeLateLeavesNoFile) {
  Stack stack;
  stack.rows = 40;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto source = derived_test::OpenSequence(paths);
  // The first insert, one late in the run and the last of the 40 frames.
  for (int refusedAt : {1, 35, 40}) {
    // Atomic because the frames are made on several threads, which call the refusal at the same
    // time.
    std::atomic<int> uids{0};
    SetDerivedInsertRefusalForTesting([&uids, refusedAt](dicom::DicomTag tag) {
      // The count goes up only for the SOP Instance UID, (0008,0018), as && skips the increment
      // for other tags. Equality refuses just one insert. With several threads, insert 35 need not
      // belong to output frame 35, so the checks below do not depend on which frame failed.
      return tag.group == 0x0008 && tag.element == 0x0018 && ++uids == refusedAt;
    });
    dk_ResliceVolume volume;
    dk_Sequence x;
    EXPECT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 8, &volume), media::ioErr)
        << refusedAt;
    // The refusal refers to uids, a local of this round, so it is removed before the round ends.
    SetDerivedInsertRefusalForTesting(nullptr);
    EXPECT_EQ(x.ChildCount(), 0) << refusedAt;
    EXPECT_EQ(x.GetFrameInfo(1)->element, nullptr) << refusedAt;
    EXPECT_EQ(source->GetDerivedCounter(), 0) << refusedAt;
    EXPECT_EQ(RunFiles(), std::set<std::string>{}) << refusedAt;
  }
  dk_ResliceVolume volume;
  dk_Sequence x;
  ASSERT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 8, &volume), 0);
  // One file per source row. This also shows that RunFiles does see the output, which gives the
  // empty sets above their meaning.
  EXPECT_EQ(RunFiles().size(), 40u);
}

// A stack whose slices are compressed, each in its own way (RLE, JPEG lossless, JPEG 2000,
// JPEG-LS, High-Throughput JPEG 2000, one left native), read on every core: every reslice frame
// holds what the native stack's holds.
TEST_F(ResliceTest, CompressedSlicesResliceAsTheirNativeCopies) {
  Stack stack;
  stack.slices = 12;
  stack.rows = 40;
  stack.columns = 36;
  stack.bitsStored = 12;
  stack.spacing = 0.5;  // not stretched
  stack.value = [](int s, int y, int x) { return (s * 7919 + y * 104729 + x * 1299709) % 4096; };
  const auto native = derived_test::WriteStack(dir_, stack, "native");
  const testdata::Syntax syntaxes[] = {testdata::Syntax::Rle,
                                       testdata::Syntax::JpegLosslessSV1,
                                       testdata::Syntax::Jpeg2000Lossless,
                                       testdata::Syntax::JpegLs,
                                       testdata::Syntax::Htj2kLossless,
                                       testdata::Syntax::ExplicitLittle};
  std::vector<std::string> packed;
  for (size_t s = 0; s < native.size(); ++s) {
    // Twelve slices over six syntaxes use each one twice: slices 1 and 7 are RLE, slices 6 and 12
    // stay native.
    const testdata::Syntax syntax = syntaxes[s % std::size(syntaxes)];
    packed.push_back(dir_.file("packed" + std::to_string(s + 1) + ".dcm"));
    ASSERT_EQ(testdata::ConvertTransferSyntax(native[s], packed.back(), syntax), "")
        << testdata::SyntaxName(syntax);
  }
  auto plain = derived_test::OpenSequence(native);
  auto compressed = derived_test::OpenSequence(packed);
  for (int32_t type : {kResliceX, kResliceY}) {
    // A volume for each source: with a shared one, the second reslice could be given the slices
    // already read for the first, and the compressed files would go untested.
    dk_ResliceVolume a, b;
    dk_Sequence fromNative, fromCompressed;
    ASSERT_EQ(CalculateMPRSeries(&fromNative, plain.get(), type, 1, 12, &a), 0);
    ASSERT_EQ(CalculateMPRSeries(&fromCompressed, compressed.get(), type, 1, 12, &b), 0);
    ASSERT_EQ(fromCompressed.GetFrameCount(), type == kResliceX ? 40 : 36);
    for (int32_t j = 1; j <= fromCompressed.GetFrameCount(); ++j) {
      std::vector<int32_t> want, got;
      ASSERT_EQ(testdata::ReadStoredSamples(PathOf(fromNative.GetFrameInfo(j)->element), want), "");
      ASSERT_EQ(testdata::ReadStoredSamples(PathOf(fromCompressed.GetFrameInfo(j)->element), got),
                "");
      // Two empty results would compare as equal, so the native one must hold samples.
      ASSERT_FALSE(want.empty());
      EXPECT_EQ(got, want) << (type == kResliceX ? "X " : "Y ") << j;
    }
  }
}

TEST_F(ResliceTest, SlicesOfAnotherSizeAreRefused) {
  Stack big;
  big.slices = 3;
  Stack small = big;
  small.columns = 8;
  auto paths = derived_test::WriteStack(dir_, big, "big");
  // Only the first file of the narrow stack is used. It becomes slice 4, with 8 columns against
  // 16, behind three slices that agree.
  paths.push_back(derived_test::WriteStack(dir_, small, "small")[0]);
  auto source = derived_test::OpenSequence(paths);
  dk_ResliceVolume volume;
  dk_Sequence x;
  EXPECT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, 4, &volume), media::paramErr);
  EXPECT_EQ(x.ChildCount(), 0);
}

TEST_F(ResliceTest, SliceOrderListHoldsEveryFrameInOrder) {
  Stack stack;
  stack.slices = 3;
  auto source = derived_test::OpenSequence(derived_test::WriteStack(dir_, stack));
  auto list = MakeSliceOrderList(source.get());
  ASSERT_EQ(list->ChildCount(), 3);
  // Both the list position and the frame number count from 1.
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(SliceOrderFrame(list.get(), i), i);
  // A position past the end gives 0, which cannot be mistaken for a frame number.
  EXPECT_EQ(SliceOrderFrame(list.get(), 4), 0);
}

}  // namespace
