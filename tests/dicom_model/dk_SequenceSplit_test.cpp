// Splitting a sequence into parts, joining them back and appending sequences: no frame is lost
// or reordered, each frame keeps its display changes, and the shapes shared by all frames stay
// one per frame in each sequence.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dicom_model/dk_FrameShapes.h"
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

// A line and an angle between two lines, as the measurement tools make them for these tests.
class Line : public BaseMeasurement {
 public:
  uint32_t GetKind() const override { return 0x6C696E65; }  // 'line'
  std::unique_ptr<BaseMeasurement> Clone() const override {
    auto copy = std::make_unique<Line>();
    copy->labelNumber = labelNumber;
    copy->sharedByAllFrames = sharedByAllFrames;
    copy->at = at;
    return copy;
  }
  int32_t at = 0;  // where it lies: an edit moves it
};

class Angle : public BaseMeasurement {
 public:
  Angle(BaseMeasurement* a, BaseMeasurement* b) : legs{a, b} {}
  uint32_t GetKind() const override { return 0x616E676C; }  // 'angl'
  std::unique_ptr<BaseMeasurement> Clone() const override {
    auto copy = std::make_unique<Angle>(legs[0], legs[1]);
    copy->labelNumber = labelNumber;
    copy->sharedByAllFrames = sharedByAllFrames;
    return copy;
  }
  void ForgetShape(BaseMeasurement* shape) override {
    for (auto*& leg : legs)
      if (leg == shape) leg = nullptr;
  }
  bool IsInvalid() const override { return legs[0] == nullptr || legs[1] == nullptr; }
  void ReplaceLegs(const std::function<BaseMeasurement*(BaseMeasurement*)>& copyOf) override {
    for (auto*& leg : legs) leg = copyOf(leg);
  }
  BaseMeasurement* legs[2];
};

// What a sequence's frames hold: per frame, its shapes' kinds and names ("line 1", "angl 3",
// a star for a shared one).
std::vector<std::vector<std::string>> NamesOf(dk_SequenceBase& s) {
  std::vector<std::vector<std::string>> out;
  for (int32_t i = 1; i <= s.GetFrameCount(); ++i) {
    out.emplace_back();
    s.GetFrameInfo(i)->shapes.List().ForEach([&](BaseMeasurement* m) {
      const uint32_t k = m->GetKind();
      const char kind[5] = {char(k >> 24), char(k >> 16), char(k >> 8), char(k), 0};
      out.back().push_back(std::string(m->sharedByAllFrames != 0 ? "*" : "") + kind + " " +
                           std::to_string(m->labelNumber));
    });
  }
  return out;
}

// Every shape of the sequence's frames is listed by it, held by no other sequence, and each
// shared one is one object on every frame; its angles' legs stand on their own frames.
void ExpectOwnSharedShapes(dk_SequenceBase& s, const std::set<const BaseMeasurement*>& others) {
  std::set<const BaseMeasurement*> shared;
  for (int32_t i = 1; i <= s.GetFrameCount(); ++i) {
    FrameShapesMgr& f = s.GetFrameInfo(i)->shapes;
    f.List().ForEach([&](BaseMeasurement* m) {
      EXPECT_EQ(&s, m->sequence) << i;
      EXPECT_EQ(0u, others.count(m)) << "frame " << i << " holds another sequence's shape";
      if (m->sharedByAllFrames != 0) shared.insert(m);
      if (auto* angle = dynamic_cast<Angle*>(m)) {
        EXPECT_TRUE(f.ContainsShape(angle->legs[0])) << i;
        EXPECT_TRUE(f.ContainsShape(angle->legs[1])) << i;
      }
    });
  }
  for (const BaseMeasurement* m : shared)
    for (int32_t i = 1; i <= s.GetFrameCount(); ++i)
      EXPECT_TRUE(s.GetFrameInfo(i)->shapes.ContainsShape(m)) << "frame " << i;
}

std::set<const BaseMeasurement*> ShapesOf(dk_SequenceBase& s) {
  std::set<const BaseMeasurement*> out;
  for (int32_t i = 1; i <= s.GetFrameCount(); ++i)
    s.GetFrameInfo(i)->shapes.List().ForEach([&](BaseMeasurement* m) { out.insert(m); });
  return out;
}

// Two lines shared by all ten frames, an angle between them on frame 3 alone and a line of
// frame 4's own: split in two and joined again, each sequence holds its own copy of each shared
// line on every frame under its name, the angle keeps its legs, and the parts' copies of one
// line become one again; the first part's edit of it is the one kept.
TEST(SequenceSplit, SharedShapesStayOnePerFrameThroughSplitAndJoin) {
  for (const uint8_t mode : {kConsecutive, kInterleaved}) {
    SCOPED_TRACE(int(mode));
    TenFrames ten;
    dk_Sequence& original = ten.Original();
    auto* first = new Line;
    auto* second = new Line;
    original.GetFrameInfo(1)->shapes.AddShape(first);
    original.GetFrameInfo(1)->shapes.AddShape(second);
    original.ShareShapeWithAllFrames(first);
    original.ShareShapeWithAllFrames(second);
    original.GetFrameInfo(3)->shapes.AddShape(new Angle(first, second));
    original.GetFrameInfo(4)->shapes.AddShape(new Line);
    const std::vector<std::vector<std::string>> names = NamesOf(original);
    ASSERT_EQ(names[2], (std::vector<std::string>{"*line 1", "*line 2", "angl 3"}));
    ASSERT_EQ(names[3], (std::vector<std::string>{"*line 1", "*line 2", "line 3"}));

    const std::vector<dk_Sequence*> parts = ten.Split(2, mode);
    std::set<const BaseMeasurement*> held = ShapesOf(original);
    for (dk_Sequence* part : parts) {
      ExpectOwnSharedShapes(*part, held);
      for (int32_t i = 1; i <= part->GetFrameCount(); ++i)
        EXPECT_EQ(names[size_t(OriginalFrame(original, *part->GetFrameInfo(i)) - 1)],
                  NamesOf(*part)[size_t(i - 1)])
            << i;
      const std::set<const BaseMeasurement*> own = ShapesOf(*part);
      held.insert(own.begin(), own.end());
    }
    // Each part's first line is edited its own way.
    static_cast<Line*>(parts[0]->GetFrameInfo(1)->shapes.GetShapeAt(1))->at = 7;
    static_cast<Line*>(parts[1]->GetFrameInfo(1)->shapes.GetShapeAt(1))->at = 9;

    dk_Sequence joined;
    joined.JoinSequences(parts[0]);
    ExpectOwnSharedShapes(joined, held);
    EXPECT_EQ(names, NamesOf(joined));
    EXPECT_EQ(7, static_cast<Line*>(joined.GetFrameInfo(10)->shapes.GetShapeAt(1))->at);
  }
}

}  // namespace
