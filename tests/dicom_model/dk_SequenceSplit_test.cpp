// Splitting a sequence into parts, joining them back and appending sequences: no frame is lost
// or reordered, and each frame keeps its display changes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dicom_model/dk_ImageFile.h"
#include "sequence_fixtures.h"
#include "test_image_source.h"

namespace {

using modeltest::FileOf;
using modeltest::MakeSequenceOf;

constexpr uint8_t kInterleaved = 0;
constexpr uint8_t kConsecutive = 1;

// The original frame (1-based) that a record shows, found by its image source and frame number.
int32_t OriginalFrame(dk_Sequence& original, const dk_FrameInfo& f) {
  for (int32_t i = 1; i <= original.GetFrameCount(); ++i) {
    const dk_FrameInfo* o = original.GetFrameInfo(i);
    if (o->imageSource == f.imageSource && o->frameNumber == f.frameNumber) return i;
  }
  return 0;
}

std::vector<int32_t> FramesOf(dk_Sequence& original, dk_SequenceBase& part) {
  std::vector<int32_t> out;
  for (int32_t i = 1; i <= part.GetFrameCount(); ++i) {
    const dk_FrameInfo* f = part.GetFrameInfo(i);
    out.push_back(f != nullptr ? OriginalFrame(original, *f) : -1);
  }
  return out;
}

// Each record's file is a child of the sequence that shares the record's source, and the
// children are the distinct consecutive files of the frames, in frame order.
void ExpectFilesMatchFrames(dk_SequenceBase& s) {
  std::vector<dk_DicomBaseElem*> expected;
  for (int32_t i = 1; i <= s.GetFrameCount(); ++i) {
    const dk_FrameInfo* f = s.GetFrameInfo(i);
    ASSERT_NE(nullptr, f);
    ASSERT_NE(nullptr, f->element) << i;
    EXPECT_EQ(&s, f->element->Parent()) << i;
    EXPECT_EQ(f->element->GetImageSource(), f->imageSource) << i;
    if (expected.empty() || expected.back() != f->element) expected.push_back(f->element);
  }
  std::vector<dk_DicomBaseElem*> children;
  for (dk_DicomBaseElem* c = s.FirstChild(); c != nullptr; c = c->Next()) children.push_back(c);
  EXPECT_EQ(expected, children);
}

// Ten frames over three files (4, 1 and 5 frames), each frame zoomed by its own number.
struct TenFrames {
  TenFrames() : original(MakeSequenceOf(dir, {FileOf("XA", 4), FileOf("XA", 1), FileOf("XA", 5)})) {
    for (int32_t i = 1; i <= 10; ++i) original->GetFrameInfoArray()->SetZoom(i, i * 0x10000);
    dk_DicomBaseElem::AppendChild(&series, std::move(original));
  }
  dk_Sequence& Original() { return *static_cast<dk_Sequence*>(series.FirstChild()); }
  // Splits the original into parts linked after it.
  std::vector<dk_Sequence*> Split(int32_t parts, uint8_t mode) {
    std::vector<dk_Sequence*> out;
    for (int32_t a = 1; a <= parts; ++a) {
      auto made = std::make_unique<dk_Sequence>();
      dk_Sequence* part = made.get();
      part->BuildSubset(&Original(), a, parts, mode);
      dk_DicomBaseElem::AppendChild(&series, std::move(made));
      out.push_back(part);
    }
    return out;
  }

  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  std::unique_ptr<dk_Sequence> original;
  dk_Series series;
};

TEST(SequenceSplit, PartsTakeTheirFramesInOrder) {
  const struct {
    int32_t parts;
    uint8_t mode;
    std::vector<std::vector<int32_t>> expected;
  } cases[] = {
      {3, kConsecutive, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}}},
      {3, kInterleaved, {{1, 4, 7, 10}, {2, 5, 8}, {3, 6, 9}}},
      {2, kConsecutive, {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}}},
      {4, kInterleaved, {{1, 5, 9}, {2, 6, 10}, {3, 7}, {4, 8}}},
      {1, kConsecutive, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}},
      // Runs of 3 would need 12 frames: the last part takes what remains.
      {4, kConsecutive, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10}}},
      {6, kConsecutive, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.parts << " parts, mode " << int(c.mode));
    TenFrames ten;
    const std::vector<dk_Sequence*> parts = ten.Split(c.parts, c.mode);
    for (int32_t a = 0; a < c.parts; ++a) {
      SCOPED_TRACE(a + 1);
      dk_Sequence& part = *parts[a];
      EXPECT_EQ(c.expected[a], FramesOf(ten.Original(), part));
      EXPECT_EQ(a + 1, part.GetSplitPart());
      EXPECT_EQ(c.parts, part.GetSplitPartCount());
      ExpectFilesMatchFrames(part);
      for (int32_t i = 1; i <= part.GetFrameCount(); ++i)
        EXPECT_EQ(c.expected[a][i - 1] * 0x10000, part.GetFrameInfo(i)->display.zoom) << i;
    }
  }
}

TEST(SequenceSplit, NineFramesInThreeConsecutivePartsGiveThreeEach) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto original = MakeSequenceOf(dir, {FileOf("XA", 9)});
  for (int32_t a = 1; a <= 3; ++a) {
    dk_Sequence part;
    part.BuildSubset(original.get(), a, 3, kConsecutive);
    EXPECT_EQ((std::vector<int32_t>{3 * a - 2, 3 * a - 1, 3 * a}), FramesOf(*original, part));
  }
}

// Five frames in four consecutive parts: the runs of two would end past the last frame.
TEST(SequenceSplit, FewFramesInManyPartsNeverReadPastTheEnd) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto original = MakeSequenceOf(dir, {FileOf("XA", 5)});
  const std::vector<std::vector<int32_t>> expected = {{1, 2}, {3, 4}, {5}, {}};
  for (int32_t a = 1; a <= 4; ++a) {
    dk_Sequence part;
    part.BuildSubset(original.get(), a, 4, kConsecutive);
    EXPECT_EQ(expected[a - 1], FramesOf(*original, part)) << a;
    EXPECT_EQ(static_cast<int32_t>(expected[a - 1].size()), part.GetFrameCount());
  }
}

TEST(SequenceSplit, JoiningRestoresTheOrderAndEachFramesChanges) {
  for (const uint8_t mode : {kConsecutive, kInterleaved}) {
    SCOPED_TRACE(int(mode));
    TenFrames ten;
    const std::vector<dk_Sequence*> parts = ten.Split(3, mode);
    // A change made in a part belongs to the frame it was made on.
    for (dk_Sequence* part : parts)
      for (int32_t i = 1; i <= part->GetFrameCount(); ++i)
        if (OriginalFrame(ten.Original(), *part->GetFrameInfo(i)) % 2 == 0)
          part->GetFrameInfoArray()->ToggleInvert(i);
    dk_Sequence joined;
    joined.JoinSequences(parts[0]);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
              FramesOf(ten.Original(), joined));
    for (int32_t i = 1; i <= 10; ++i) {
      EXPECT_EQ(i * 0x10000, joined.GetFrameInfo(i)->display.zoom) << i;
      EXPECT_EQ(i % 2 == 0 ? 1 : 0, joined.GetFrameInfo(i)->display.invert) << i;
    }
    ExpectFilesMatchFrames(joined);
    EXPECT_EQ(3, joined.ChildCount());
    EXPECT_EQ(0, joined.GetSplitPart());
    EXPECT_EQ(0, joined.GetSplitPartCount());
    char title[256];
    parts[1]->GetTitle(title);
    // The part comes first, where a cut label still shows it.
    EXPECT_EQ(0, std::strncmp(title, "[2/3] ", 6)) << title;
    joined.GetTitle(title);
    EXPECT_EQ(nullptr, std::strchr(title, '[')) << title;
  }
}

// How long the frames are shown comes along with them: the parts and the sequence joined from
// them play at the rate of the sequence they came from, also when only some of the parts had
// worked their frames' durations out before the join, and frame records built again work them
// out again.
TEST(SequenceSplit, FramesKeepTheirDurationsThroughSplitJoinAndRebuild) {
  TenFrames ten;
  const float whole = ten.Original().GetTotalDuration();
  ASSERT_GT(whole, 0);
  const float rate = ten.Original().GetPlaybackRate(nullptr);
  ten.Original().BuildFrameArray();
  EXPECT_FLOAT_EQ(ten.Original().GetTotalDuration(), whole);

  TenFrames fresh;
  const std::vector<dk_Sequence*> parts = fresh.Split(3, kConsecutive);
  // Only the first part has asked for its durations.
  EXPECT_GT(parts[0]->GetTotalDuration(), 0);
  dk_Sequence joined;
  joined.JoinSequences(parts[0]);
  EXPECT_FLOAT_EQ(joined.GetTotalDuration(), whole);
  EXPECT_FLOAT_EQ(joined.GetPlaybackRate(nullptr), rate);
}

// Parts 1 and 3 of an interleaved split, without part 2, cannot interleave back: their frames
// are laid end to end rather than some dropped.
TEST(SequenceSplit, JoiningAnIncompleteSetLosesNoFrame) {
  TenFrames ten;
  std::vector<dk_Sequence*> parts = ten.Split(3, kInterleaved);
  dk_DicomBaseElem::DeleteChild(&ten.series, parts[1]);
  dk_Sequence joined;
  joined.JoinSequences(parts[0]);
  EXPECT_EQ((std::vector<int32_t>{1, 4, 7, 10, 3, 6, 9}), FramesOf(ten.Original(), joined));
  ExpectFilesMatchFrames(joined);
}

TEST(SequenceSplit, AppendingMovesFramesAndFiles) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto first = MakeSequenceOf(dir, {FileOf("US", 1)}, "a");
  auto second = MakeSequenceOf(dir, {FileOf("US", 1)}, "b");
  ASSERT_NE(nullptr, first->GetFrameInfoArray());
  ASSERT_NE(nullptr, second->GetFrameInfoArray());
  first->GetFrameInfoArray()->SetZoom(1, 3 * 0x10000);
  second->GetFrameInfoArray()->SetZoom(1, 5 * 0x10000);
  dk_DicomBaseElem* secondFile = second->FirstChild();
  first->AppendSequence(second.get());
  ASSERT_EQ(2, first->GetFrameCount());
  EXPECT_EQ(2, first->ChildCount());
  EXPECT_EQ(secondFile, first->GetChild(2));
  EXPECT_EQ(secondFile, first->GetFrameInfo(2)->element);
  EXPECT_EQ(3 * 0x10000, first->GetFrameInfo(1)->display.zoom);
  EXPECT_EQ(5 * 0x10000, first->GetFrameInfo(2)->display.zoom);
  EXPECT_EQ(0, second->ChildCount());
  EXPECT_EQ(0, second->GetFrameCount());
}

}  // namespace
