// Shape lists of frames: references, labels, removal with purge, copies and angle legs, and
// where the labels of a frame's drawing go; and the per-sequence view state.

#include "dicom_model/dk_FrameShapes.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "dicom_model/dk_SequenceViewState.h"

namespace {

// Addresses of the test shapes constructed and not yet deleted, so a test can tell a freed shape
// from a kept one without touching it. The tests share this set, so a shape leaked by one of them
// upsets the sizes that later ones expect.
std::set<const BaseMeasurement*> gAlive;

class Line : public BaseMeasurement {
 public:
  Line() { gAlive.insert(this); }
  ~Line() override { gAlive.erase(this); }
  // The clone is a fresh Line that enters itself in gAlive. It takes nothing over from this one,
  // neither label nor selection.
  std::unique_ptr<BaseMeasurement> Clone() const override { return std::make_unique<Line>(); }
};

class Angle : public BaseMeasurement {
 public:
  Angle(BaseMeasurement* a, BaseMeasurement* b) : legs_{a, b} { gAlive.insert(this); }
  ~Angle() override { gAlive.erase(this); }
  // The clone still points at the legs of the original. It belongs to the copied frame only after
  // ReplaceLegs has exchanged them for that frame's own lines.
  std::unique_ptr<BaseMeasurement> Clone() const override {
    return std::make_unique<Angle>(legs_[0], legs_[1]);
  }
  // Clears both legs if they are the same shape. One null leg is enough for IsInvalid to answer
  // true, which is what gets the angle purged after its line. The legs are plain pointers that the
  // angle never deletes.
  void ForgetShape(BaseMeasurement* shape) override {
    for (auto*& leg : legs_)
      if (leg == shape) leg = nullptr;
  }
  bool IsInvalid() const override { return legs_[0] == nullptr || legs_[1] == nullptr; }
  // Whatever copyOf answers is stored, null included, and a null leg makes the angle invalid.
  void ReplaceLegs(const std::function<BaseMeasurement*(BaseMeasurement*)>& copyOf) override {
    for (auto*& leg : legs_) leg = copyOf(leg);
  }
  BaseMeasurement* legs_[2];
};

TEST(FrameShapes, RemovingALineOfAnAngleRemovesTheAngle) {
  FrameShapesMgr frame;
  auto* a = new Line;
  auto* b = new Line;
  auto* angle = new Angle(a, b);
  frame.AddShape(a);
  frame.AddShape(angle);  // the angle before its second line: every position is purged
  frame.AddShape(b);
  EXPECT_EQ(3, b->labelNumber);
  // Positions count from 1, so b is current at 3. Removing a also takes out the angle at 2, and b
  // must then be current at 1.
  frame.SetCurrentShape(b);
  frame.RemoveShape(a);
  EXPECT_EQ(1, frame.Count());
  EXPECT_EQ(b, frame.GetShapeAt(1));
  EXPECT_EQ(1, frame.currentIndex) << "the current shape stays current at its new position";
  EXPECT_EQ(1u, gAlive.size()) << "the line and its angle are deleted";
  frame.RemoveShape(b);
  EXPECT_TRUE(gAlive.empty());
  // Index 0 stands for no current shape, as positions start at 1.
  EXPECT_EQ(0, frame.currentIndex);
}

TEST(FrameShapes, LabelsNeverRepeatAndSelectionIsCountedOnce) {
  FrameShapesMgr frame;
  Line* shapes[3] = {new Line, new Line, new Line};
  for (Line* s : shapes) frame.AddShape(s);
  frame.SelectShape(shapes[1]);
  // Selecting a shape that is already selected must not raise selectedCount again.
  frame.SelectShape(shapes[1]);
  EXPECT_EQ(1, frame.selectedCount);
  EXPECT_EQ(shapes[1], frame.GetTopSelectedShape());
  frame.RemoveShape(shapes[0]);
  auto* next = new Line;
  frame.AddShape(next);
  // Shapes 2 and 3 remain: the new one is 4, not the count plus one, which 3 still has.
  EXPECT_EQ(4, next->labelNumber);
  EXPECT_EQ(3, shapes[2]->labelNumber);
  frame.List().MoveForward(next);                  // already last
  frame.List().MoveBackward(frame.GetShapeAt(1));  // already first
  EXPECT_EQ(next, frame.GetShapeAt(3));
  // The back of the drawing order is position 1 and the front is the last position, so this moves
  // the new line from 3 to 1.
  frame.List().SendToBack(next);
  EXPECT_EQ(next, frame.GetShapeAt(1));
}

TEST(FrameShapes, CopiesShareSharedShapesAndRejoinAngles) {
  {
    FrameShapesMgr source;
    auto* a = new Line;
    auto* b = new Line;
    auto* shared = new Line;
    // Decides how CopyFrom treats the shape: a shared one is put into the copy itself with one
    // more reference, the others are cloned.
    shared->sharedByAllFrames = 1;
    source.AddShape(a);
    source.AddShape(b);
    source.AddShape(new Angle(a, b));
    source.AddShape(shared);
    source.SelectShape(a);
    FrameShapesMgr copy;
    copy.CopyFrom(source);
    ASSERT_EQ(4, copy.Count());
    EXPECT_EQ(shared, copy.GetShapeAt(4));
    EXPECT_EQ(2, shared->ReferenceCount());
    EXPECT_NE(a, copy.GetShapeAt(1));
    EXPECT_EQ(0, copy.GetShapeAt(1)->selected);
    // The copy keeps the order of the source, so position 3 is the angle and the cast holds.
    auto* angle = static_cast<Angle*>(copy.GetShapeAt(3));
    EXPECT_EQ(copy.GetShapeAt(1), angle->legs_[0]);
    EXPECT_EQ(copy.GetShapeAt(2), angle->legs_[1]);
    // Four shapes in the source plus three clones, for a, b and the angle. The shared line is
    // counted once.
    EXPECT_EQ(7u, gAlive.size());
  }
  EXPECT_TRUE(gAlive.empty()) << "the last frame to let go deletes the shared shape";
}

TEST(FrameShapes, ReleaseLeavesTheShapeToItsOtherHolder) {
  FrameShapesMgr frame;
  // The reference taken here is the first, the frame's is the second. RemoveShape gives back the
  // frame's alone, so the count ends at 1 and the line lives until crop goes out of scope.
  const ShapeRef crop(std::make_unique<Line>());  // held by its sketcher too
  frame.AddShape(crop.get());
  frame.RemoveShape(crop.get());
  EXPECT_EQ(1, crop->ReferenceCount());
  EXPECT_EQ(1u, gAlive.count(crop.get()));
  EXPECT_EQ(0, frame.Count());
}

// One shape on three frames: each frame that lets go leaves it to the others, whichever way
// it lets go, and the last one frees it.
TEST(FrameShapes, ASharedShapeLivesAsLongAsItsLastFrame) {
  struct Case {
    const char* name;
    // The owning pointer is passed by reference because one of the ways destroys the frame itself.
    void (*drop)(std::unique_ptr<FrameShapesMgr>&, BaseMeasurement*);
  } ways[] = {
      {"removed",
       [](std::unique_ptr<FrameShapesMgr>& f, BaseMeasurement* s) { f->RemoveShape(s); }},
      {"emptied", [](std::unique_ptr<FrameShapesMgr>& f, BaseMeasurement*) { f->ReleaseAll(); }},
      {"destroyed", [](std::unique_ptr<FrameShapesMgr>& f, BaseMeasurement*) { f.reset(); }},
      {"shared shapes removed",
       [](std::unique_ptr<FrameShapesMgr>& f, BaseMeasurement*) { f->RemoveSharedShapes(); }},
  };
  for (const Case& first : ways) {
    // Each way of letting go is tried both as the first and as the last, 16 pairs in all, since a
    // way that drops one reference too many or too few may show only in one of the two places.
    for (const Case& last : ways) {
      SCOPED_TRACE(testing::Message() << first.name << " then " << last.name);
      auto* shared = new Line;
      shared->sharedByAllFrames = 1;
      std::unique_ptr<FrameShapesMgr> frames[3];
      for (auto& f : frames) {
        f = std::make_unique<FrameShapesMgr>();
        f->AddShape(new Line);  // a frame's own line, beside the shared one
        f->AddShape(shared);
      }
      EXPECT_EQ(3, shared->ReferenceCount());
      first.drop(frames[0], shared);
      EXPECT_EQ(1u, gAlive.count(shared));
      EXPECT_EQ(2, shared->ReferenceCount());
      frames[1].reset();
      EXPECT_EQ(1u, gAlive.count(shared));
      EXPECT_EQ(1, shared->ReferenceCount());
      EXPECT_EQ(2, frames[2]->Count());
      last.drop(frames[2], shared);
      EXPECT_EQ(0u, gAlive.count(shared)) << "the last frame frees it";
      // A frame that only removed the shared shape still holds its own line, which has to go
      // before gAlive can be empty. Resetting a frame that is already gone does nothing.
      for (auto& f : frames) f.reset();
      EXPECT_TRUE(gAlive.empty());
    }
  }
}

// A holder's reference: taken by every copy, handed over by a move, let go once.
TEST(FrameShapes, ShapeReferencesCountTheirHolders) {
  // A new shape starts without references, so the first ShapeRef brings it to 1 and the copy to 2.
  auto* shape = new Line;
  {
    ShapeRef a(shape);
    ShapeRef b = a;
    EXPECT_EQ(2, shape->ReferenceCount());
    // The move hands b's reference to c: the count stays at 2 and b is left empty.
    ShapeRef c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(2, shape->ReferenceCount());
    c = c;  // NOLINT: assigning a reference to itself keeps it
    EXPECT_EQ(2, shape->ReferenceCount());
    // Now a, b and c each hold one, which makes 3.
    b = a;
    EXPECT_EQ(3, shape->ReferenceCount());
    a.reset();
    // The second reset finds a empty and must not count down again: 3 becomes 2, not 1.
    a.reset();
    EXPECT_EQ(2, shape->ReferenceCount());
    FrameShapesMgr frame;
    frame.AddShape(shape);
    EXPECT_EQ(3, shape->ReferenceCount());
    frame.RemoveShape(shape);
    EXPECT_EQ(2, shape->ReferenceCount());
    EXPECT_EQ(1u, gAlive.count(shape));
  }
  // The pointer is only looked up as a key here. The shape it named has been deleted and must not
  // be dereferenced.
  EXPECT_EQ(0u, gAlive.count(shape)) << "the last reference freed it";
}

// A polygon still being drawn: ending its sketch leaves it too short to stand.
class Sketch : public Line {
 public:
  Sketch() { pending = 1; }
  // Until this is called the sketch is valid. Afterwards IsInvalid answers true, so the frame has
  // to ask again once it has ended the pending edits.
  void CancelPending() override {
    pending = 0;
    cancelled = true;
  }
  bool IsInvalid() const override { return cancelled; }
  bool cancelled = false;
};

TEST(FrameShapes, FinishingPendingEditsPurgesWhatTheyLeaveAndKeepsTheCurrentShape) {
  FrameShapesMgr frame;
  auto* a = new Line;
  auto* sketch = new Sketch;
  auto* b = new Line;
  frame.AddShape(a);
  frame.AddShape(sketch);
  frame.AddShape(b);
  frame.SelectShape(sketch);
  frame.SetCurrentShape(b);
  // True tells that something was pending. The sketch at position 2 is purged, so b moves from 3
  // to 2 and stays current, and the selected count drops from 1 to 0 with the purged shape.
  EXPECT_TRUE(frame.FinishPendingEdits());
  EXPECT_EQ(2, frame.Count());
  EXPECT_EQ(2, frame.currentIndex);
  EXPECT_EQ(b, frame.GetCurrentShape());
  EXPECT_EQ(0, frame.selectedCount);
  // Nothing is pending any more, so a second call reports no change.
  EXPECT_FALSE(frame.FinishPendingEdits());
  frame.SetCurrentShape(nullptr);
  EXPECT_EQ(0, frame.currentIndex);
}

TEST(FrameShapes, ASharedSelectedShapeCopiedStaysCounted) {
  FrameShapesMgr source;
  auto* shared = new Line;
  shared->sharedByAllFrames = 1;
  source.AddShape(shared);
  source.SelectShape(shared);
  FrameShapesMgr copy;
  copy.CopyFrom(source);
  // Both frames hold the same object, and its selected state comes with it. The copy must
  // therefore start with a count of 1, or its count would disagree with its shapes.
  EXPECT_EQ(1, copy.selectedCount);
  copy.DeselectAll();
  EXPECT_EQ(0, copy.selectedCount);
}

// Labels placed one after another in an area 0..100 down: each goes where it is asked when
// that is free, else up or down as little as it takes to clear those placed before it, inside
// the area when it can; a label that must stay is only noted.
TEST(ShapeLabels, EachLabelGoesTheLeastWayClearOfThoseBefore) {
  struct Label {
    // The order is top, left, bottom, right: {10, 0, 20, 50} starts 10 down and is 10 high. Only
    // top and bottom ever change in placing.
    CP_Rect wanted;
    // When false the label is returned as asked, even over an earlier one.
    bool movable;
    CP_Rect placed;
  };
  // "Nearer below" wants 14..24 against a label at 10..20: clearing it takes 6 down or 14 up, so
  // it lands at 20. "Nearer above" wants 6..16: 6 up or 14 down, so it lands at 0. At the foot,
  // going down from 90 would end at 108, outside the area, so the longer way up to 78 is taken.
  const struct {
    const char* name;
    // The order matters, as a label avoids only those before it. Edges that merely touch do not
    // overlap: a label may start at 50 across or at 12 down where another ends.
    std::vector<Label> labels;
  } cases[] = {
      {"apart already",
       {{{10, 0, 20, 50}, true, {10, 0, 20, 50}}, {{30, 0, 40, 50}, true, {30, 0, 40, 50}}}},
      {"side by side",
       {{{10, 0, 20, 50}, true, {10, 0, 20, 50}}, {{12, 50, 22, 90}, true, {12, 50, 22, 90}}}},
      {"nearer below",
       {{{10, 0, 20, 50}, true, {10, 0, 20, 50}}, {{14, 20, 24, 60}, true, {20, 20, 30, 60}}}},
      {"nearer above",
       {{{10, 0, 20, 50}, true, {10, 0, 20, 50}}, {{6, 20, 16, 60}, true, {0, 20, 10, 60}}}},
      {"below the next one too, with no room above",
       {{{2, 0, 12, 50}, true, {2, 0, 12, 50}},
        {{12, 0, 22, 50}, true, {12, 0, 22, 50}},
        {{4, 0, 14, 50}, true, {22, 0, 32, 50}}}},
      {"up at the area's foot",
       {{{88, 0, 98, 50}, true, {88, 0, 98, 50}}, {{90, 0, 100, 50}, true, {78, 0, 88, 50}}}},
      {"out of the area when it is full",
       {{{0, 0, 50, 50}, true, {0, 0, 50, 50}},
        {{50, 0, 100, 50}, true, {50, 0, 100, 50}},
        {{40, 0, 60, 50}, true, {100, 0, 120, 50}}}},
      {"one that stays",
       {{{10, 0, 20, 50}, true, {10, 0, 20, 50}}, {{14, 0, 24, 50}, false, {14, 0, 24, 50}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nullptr, ShapeLabelPlacer::Current());
    // The placer is the current one from construction until it is destroyed at the end of the
    // pass. The check before it shows that the previous pass left none behind.
    ShapeLabelPlacer placer(CP_Rect{0, 0, 100, 200});
    EXPECT_EQ(&placer, ShapeLabelPlacer::Current());
    for (size_t i = 0; i < c.labels.size(); ++i) {
      const CP_Rect r = placer.Place("label", c.labels[i].wanted, c.labels[i].movable);
      const CP_Rect& e = c.labels[i].placed;
      EXPECT_EQ(e, r) << i << ": " << r.top << "," << r.left << " .. " << r.bottom << ","
                      << r.right;
    }
    // Labels that stay are recorded as well, so the count matches the calls of Place.
    EXPECT_EQ(c.labels.size(), placer.Labels().size());
  }
  EXPECT_EQ(nullptr, ShapeLabelPlacer::Current());
}

TEST(SequenceViewState, DefaultsCopiesAndResets) {
  // The codes are four characters long, so a modality of two letters is padded with blanks in
  // front.
  const media::FourCC ct = media::MakeFourCC("  CT"), xa = media::MakeFourCC("  XA");
  SequenceViewState s;
  SequenceViewState::InitForModality(s, ct, 20);
  EXPECT_EQ(3, s.layoutRows);
  EXPECT_EQ(3, s.layoutColumns);
  EXPECT_EQ(1, s.showDemographics);
  ASSERT_NE(nullptr, s.annotations);
  EXPECT_EQ(1, s.annotations->showText);
  SequenceViewState x;
  // XA starts with one image, and its alternate layout of 2 by 3 has room for the six passed here.
  SequenceViewState::InitForModality(x, xa, 6);
  EXPECT_EQ(1, x.layoutRows);
  EXPECT_EQ(2, x.alternateRows);
  EXPECT_EQ(3, x.alternateColumns);
  SequenceViewState unknown;
  // A modality without defaults of its own leaves the demographics and the scale off.
  SequenceViewState::InitForModality(unknown, media::MakeFourCC("ZZZZ"), 2);
  EXPECT_EQ(0, unknown.showDemographics);
  EXPECT_EQ(0, unknown.showScale);
  EXPECT_EQ(2, unknown.layoutColumns);

  s.calibration = 0.5f;
  s.subtractionOn = 1;
  s.maskFrame = 3;
  SequenceViewState copy;
  SequenceViewState::InitCopy(copy, &s, ct);
  EXPECT_EQ(0.5f, copy.calibration);
  EXPECT_EQ(3, copy.maskFrame);
  // The copy gets annotations of its own, so changing them in one state leaves the other alone.
  EXPECT_NE(s.annotations.get(), copy.annotations.get());
  EXPECT_EQ(nullptr, copy.sharedShapes);
  SequenceViewState::ResetForModality(s, ct, 20);
  // A reset clears the calibration but leaves the subtraction and its mask frame as they were set.
  EXPECT_EQ(0.0f, s.calibration);
  EXPECT_EQ(1, s.subtractionOn);
  EXPECT_EQ(3, s.maskFrame);
}

}  // namespace
