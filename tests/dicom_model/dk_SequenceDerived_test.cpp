/*
 * Builds small CT sequences from position, orientation and spacing strings and checks what
 * dk_Sequence derives from them. Each Slice becomes a one-frame file through SliceFile, and
 * MakeSequenceOf turns the files into a sequence whose frames are numbered from 1.
 * ComputeSliceSpacing is called before the direction and axis are read, and -1 is expected for
 * these when no single axis can be named. The last test needs no files, since it makes blank frame
 * records directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dicom_model/dk_Sequence.h"
#include "sequence_fixtures.h"
#include "test_image_source.h"

namespace {

using modeltest::FileOf;
using modeltest::MakeSequenceOf;
using testdata::Tag;

struct Slice {
  std::string position;
  std::string orientation = "1\\0\\0\\0\\1\\0";
  std::string spacing;
};

// An empty position or spacing leaves its tag out of the file altogether, which differs from
// writing a zero; the orientation is always written.
modeltest::ModelFile SliceFile(const Slice& s) {
  std::vector<std::pair<Tag, std::string>> extra = {{{0x0020, 0x0037}, s.orientation}};
  if (!s.position.empty()) extra.push_back({{0x0020, 0x0032}, s.position});
  if (!s.spacing.empty()) extra.push_back({{0x0018, 0x0088}, s.spacing});
  return FileOf("CT", 1, extra);
}

struct SpacingCase {
  const char* name;
  std::vector<Slice> slices;
  float spacing;
  int32_t direction;
  int32_t axis;
};

// The expected spacing is the step between positions measured along the slice normal, as a
// magnitude: sagittal steps of (4, 0, 0) on normal (-1, 0, 0) give 4, oblique steps of (1, 1, 0)
// give 0.7071 + 0.7071 = 1.4142. Without positions the slice spacing tag is used instead, and
// comes back negative.
TEST(SequenceDerived, SliceSpacingSettlesDirectionAndAxis) {
  modeltest::TestSourceFactory factory;
  const std::string axial = "1\\0\\0\\0\\1\\0";                // normal (0, 0, 1)
  const std::string coronal = "1\\0\\0\\0\\0\\-1";             // normal (0, 1, 0)
  const std::string sagittal = "0\\1\\0\\0\\0\\-1";            // normal (-1, 0, 0)
  const std::string oblique = "0.7071\\-0.7071\\0\\0\\0\\-1";  // normal (0.7071, 0.7071, 0)
  const SpacingCase cases[] = {
      {"axial", {{"0\\0\\7.5", axial}, {"0\\0\\10", axial}, {"0\\0\\12.5", axial}}, 2.5f, 4, 1},
      {"coronal", {{"0\\0\\0", coronal}, {"0\\3\\0", coronal}, {"0\\6\\0", coronal}}, 3.0f, 2, 2},
      {"sagittal",
       {{"0\\0\\0", sagittal}, {"4\\0\\0", sagittal}, {"8\\0\\0", sagittal}},
       4.0f,
       1,
       3},
      {"no dominant axis",
       {{"0\\0\\0", oblique}, {"1\\1\\0", oblique}, {"2\\2\\0", oblique}},
       1.41421356f,
       -1,
       -1},
      {"orientations differ",
       {{"0\\0\\0", axial}, {"0\\0\\1", axial}, {"0\\0\\2", "1\\0\\0\\0\\0.998\\0.0632"}},
       0.0f,
       -1,
       -1},
      {"no positions, slice spacing",
       {{"", axial, "3.0"}, {"", axial, "3.0"}, {"", axial, "3.0"}},
       -3.0f,
       5,
       1},
  };
  for (const SpacingCase& c : cases) {
    testdata::TempDir dir;
    std::vector<modeltest::ModelFile> files;
    for (const Slice& s : c.slices) files.push_back(SliceFile(s));
    auto sequence = MakeSequenceOf(dir, files);
    // The tolerance absorbs the oblique normal being written to only four decimals.
    EXPECT_NEAR(sequence->ComputeSliceSpacing(), c.spacing, 1e-4) << c.name;
    EXPECT_EQ(sequence->GetSliceDirection(), c.direction) << c.name;
    EXPECT_EQ(sequence->GetSliceAxis(), c.axis) << c.name;
  }
}

TEST(SequenceDerived, SliceSpacingNeedsThreeFrames) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto sequence = MakeSequenceOf(dir, {SliceFile({"0\\0\\0"}), SliceFile({"0\\0\\1"})});
  EXPECT_EQ(sequence->ComputeSliceSpacing(), 0.0f);
  EXPECT_EQ(sequence->GetSliceAxis(), -1);
}

TEST(SequenceDerived, SameOrientationInRange) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // Only frame 4 is turned, so a range fails once it takes in frame 4 together with another frame.
  auto sequence =
      MakeSequenceOf(dir, {SliceFile({"0\\0\\0"}), SliceFile({"0\\0\\1"}), SliceFile({"0\\0\\2"}),
                           SliceFile({"0\\0\\3", "1\\0\\0\\0\\0\\-1"}), SliceFile({"0\\0\\4"})});
  EXPECT_TRUE(sequence->SameOrientationInRange(1, 3));
  EXPECT_FALSE(sequence->SameOrientationInRange(1, 5));
  EXPECT_FALSE(sequence->SameOrientationInRange(3, 4));
  EXPECT_TRUE(sequence->SameOrientationInRange(4, 4));  // nothing compared
  // A reversed range compares nothing; swapped to 2..5 it would meet frame 4 and fail.
  EXPECT_TRUE(sequence->SameOrientationInRange(5, 2));
  EXPECT_FALSE(sequence->SameOrientationInRange(1, 6));  // end outside the frames
  // The 5 is the call's return value, not the frame selected.
  ASSERT_EQ(sequence->SetCurrentFrame(2), 5);
  EXPECT_TRUE(sequence->SameOrientationInRange(1, 0));  // 0: the current frame
}

TEST(SequenceDerived, ResetFrameRecordsMakesFreshRecords) {
  dk_Sequence sequence;
  ASSERT_TRUE(sequence.ResetFrameRecords(3));
  EXPECT_EQ(sequence.GetFrameCount(), 3);
  EXPECT_EQ(sequence.GetCurrentFrame(), 1);
  ASSERT_NE(sequence.GetFrameInfo(3), nullptr);
  EXPECT_EQ(sequence.GetFrameInfo(3)->element, nullptr);
  EXPECT_EQ(sequence.GetFrameInfo(4), nullptr);
}

}  // namespace
