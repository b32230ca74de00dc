// Messages to the controller: display changes by scope, zoom, crop, shapes, navigation, the
// data view keys, export requests, and the heap records that must be freed on every path.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "controller_fixtures.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "windows/DOControllerPayloads.h"
#include "windows/DOZoomLimits.h"

namespace {

using controllertest::GridCall;
using controllertest::RecordingServices;
using controllertest::Wired;

// Frames are numbered from 1, so callers pass 1 to 5 for the five-frame greyscale sequence.
int16_t RotationOf(dk_SequenceBase* s, int32_t frame) {
  return s->GetFrameInfo(frame)->display.rotation;
}

// Sends one rotation per case and then reads back all five frames, so a turn that reaches a frame
// outside the scope fails just like one that is missing.
TEST(ControllerOrientation, RotationReachesTheFramesOfTheScope) {
  const struct {
    int32_t scope;
    intptr_t payload;
    int32_t rotated[5];  // rotation of frames 1..5 afterwards
    // What the grid is told: a change code and a frame, where -1 means the whole sequence. In the
    // frame scope the payload is passed on as it came, so a 0 is reported as 0 although frame 2 is
    // the one that turned.
    GridCall reported;
  } cases[] = {
      {kScopeCurrentFrame, 3, {0, 0, 90, 0, 0}, {4, 3}},
      {kScopeCurrentFrame, 0, {0, 90, 0, 0, 0}, {4, 0}},  // the current frame is 2
      {kScopeWholeSequence, 3, {90, 90, 90, 90, 90}, {4, -1}},
      {kScopeWholeSequence, 0, {90, 90, 90, 90, 90}, {4, -1}},
  };
  // In the frame scope the payload picks the frame: 3 turns frame 3 although frame 2 is shown, and
  // 0 falls back to the shown one. In the sequence scope 3 and 0 give the same result.
  for (const auto& c : cases) {
    // A new fixture for each case keeps rotations from adding up: a second turn of the same frame
    // would no longer read 90.
    Wired w(c.scope);
    w.Show(w.list.usGrey, 2);
    w.Send(kMsgFamilyOrientation, kMsgCodeRotateRight, c.payload);
    for (int32_t f = 1; f <= 5; ++f)
      EXPECT_EQ(c.rotated[f - 1], RotationOf(w.list.usGrey, f))
          << c.scope << "/" << c.payload << " frame " << f;
    // Comparing with a one-element vector also proves that the grid was called exactly once.
    EXPECT_EQ(std::vector<GridCall>{c.reported}, w.grid.changes);
  }
}

TEST(ControllerOrientation, ResetClearsFlipsAndRotation) {
  Wired w(kScopeWholeSequence);
  w.Show(w.list.usGrey);
  w.Send(kMsgFamilyOrientation, kMsgCodeFlipVertical);
  w.Send(kMsgFamilyOrientation, kMsgCodeRotateLeft);
  // The flip and the turn report changes of their own. Dropping them here leaves just what the
  // reset reports.
  w.grid.changes.clear();
  w.Send(kMsgFamilyOrientation, kMsgCodeResetOrientation);
  for (int32_t f = 1; f <= 5; ++f) {
    const FrameDisplayState& d = w.list.usGrey->GetFrameInfo(f)->display;
    // One sum covers three fields: a flip flag left at 1 cannot cancel a rotation left at a
    // multiple of 90.
    EXPECT_EQ(0, d.flipVertical + d.flipHorizontal + d.rotation) << f;
  }
  // The reset reports two changes, 3 and then 7, both for the whole sequence. The comparison is
  // ordered, so swapping the two reports would fail.
  EXPECT_EQ((std::vector<GridCall>{{3, -1}, {7, -1}}), w.grid.changes);
}

TEST(ControllerZoom, LimitsOfFrameSizes) {
  // Hand-computed in 16.16: 32 / 480 = 0.0667 -> 4369; 1/20 -> 3276; 32000 / 4000 = 8.0.
  const struct {
    // Sizes are in pixels and limits in 16.16 fixed point, so 0x10000 is 1.0, 0x80000 is 8.0 and
    // 0x100000 is 16.0.
    int32_t width, height, minimum, maximum;
  } cases[] = {{4, 4, 0x10000, 0x100000},
               {640, 480, 4369, 0x100000},
               {4000, 3000, 3276, 0x80000},
               {0, 10, 0x10000, 0x10000},
               {40000, 40000, 3276, 0x10000}};
  // The quotients are clamped as well. For the minimum, 32 / 4 = 8.0 is cut to 1.0 and 32 / 3000 =
  // 0.0107 is raised to 1/20. For the maximum, 32000 / 640 = 50 is cut to 16.0 and 32000 / 40000 =
  // 0.8 is raised to 1.0. A zero width gives 1.0 for both.
  for (const auto& c : cases) {
    // No expected limit is 0, so an output that the function forgets to write shows up as a
    // failure.
    int32_t minimum = 0, maximum = 0;
    ComputeZoomLimits(c.width, c.height, &minimum, &maximum);
    EXPECT_EQ(c.minimum, minimum) << c.width << "x" << c.height;
    EXPECT_EQ(c.maximum, maximum) << c.width << "x" << c.height;
  }
}

// A zoom of 40.0 is cut to the limit and not refused: the pan from the same record is still
// stored.
TEST(ControllerZoom, AboveTheMaximumStoresTheMaximum) {
  for (int32_t scope : {kScopeCurrentFrame, kScopeWholeSequence}) {
    Wired w(scope);
    w.Show(w.list.usGrey, 2);
    // 4 x 4 frames: at most 16.0.
    w.Hand(kMsgFamilyDisplayChanged, kMsgCodeZoom,
           std::make_unique<DOZoomRecord>(DOZoomRecord{40 * 0x10000, 0x4000, 0xC000}));
    for (int32_t f = 1; f <= 5; ++f) {
      const FrameDisplayState& d = w.list.usGrey->GetFrameInfo(f)->display;
      // In the frame scope frame 2 alone is the target. The other four must keep zoom 1.0, no pan
      // and fit to window, which the expectations below check through this flag.
      const bool target = scope == kScopeWholeSequence || f == 2;
      EXPECT_EQ(target ? 16 * 0x10000 : 0x10000, d.zoom) << scope << " frame " << f;
      EXPECT_EQ(target ? 0x4000 : 0, d.pan[0]);
      // Taking an explicit zoom ends fitting to the window, so the flag drops from 1 to 0 on the
      // frames that were reached.
      EXPECT_EQ(target ? 0 : 1, d.fitToWindow);
    }
    EXPECT_EQ((std::vector<GridCall>{{9, scope == kScopeWholeSequence ? -1 : 0}}), w.grid.changes);
  }
}

// Spells the rectangle out as top, left, bottom, right, the same order as the initialisers below,
// in a vector that the test macros can compare and print.
std::vector<int16_t> CropOf(dk_SequenceBase* s, int32_t frame) {
  const media::Rect r = s->GetFrameInfo(frame)->GetCropRect();
  return {r.top, r.left, r.bottom, r.right};
}

TEST(ControllerCrop, SetRepeatedAndRemovedByTheFullFrame) {
  Wired w(kScopeCurrentFrame);  // a crop is always the sequence's
  w.Show(w.list.usGrey, 2);
  w.controller.SetTool(Tool::Crop);
  // Whatever choosing the tool told the grid is dropped, so the single change expected below
  // belongs to the crop.
  w.grid.changes.clear();
  // Two rows high and one column wide, well inside the 4 x 4 frame, so it can be taken neither for
  // the whole frame nor for an empty rectangle.
  const media::Rect crop{1, 1, 3, 2};
  // The payload is the address of a rectangle on the test's stack. It stays the test's, unlike the
  // heap records that are handed over for the controller to delete.
  w.Send(kMsgFamilyDisplayChanged, kMsgCodeSelectAll, &crop);
  // Frame 2 is current and the scope is a single frame, yet the crop must be found on all five
  // frames.
  for (int32_t f = 1; f <= 5; ++f)
    EXPECT_EQ((std::vector<int16_t>{1, 1, 3, 2}), CropOf(w.list.usGrey, f));
  EXPECT_EQ((std::vector<GridCall>{{14, -1}}), w.grid.changes);
  EXPECT_EQ((std::vector<int16_t>{1, 1, 3, 2}), w.window.shownRect);
  // Each frame holds its own copy.
  EXPECT_NE(w.list.usGrey->GetFrameInfo(1)->crop.get(), w.list.usGrey->GetFrameInfo(2)->crop.get());
  // The same rectangle again changes nothing.
  w.Send(kMsgFamilyDisplayChanged, kMsgCodeSelectAll, &crop);
  // Still the one change from the first crop: the repeated message added no second entry.
  EXPECT_EQ(1u, w.grid.changes.size());
  // The whole frame removes every crop, and again leaves none.
  const media::Rect whole{0, 0, 4, 4};
  for (int i = 0; i < 2; ++i) {
    w.Send(kMsgFamilyDisplayChanged, kMsgCodeSelectAll, &whole);
    for (int32_t f = 1; f <= 5; ++f) EXPECT_EQ(nullptr, w.list.usGrey->GetFrameInfo(f)->crop) << f;
  }
  // So does an empty rectangle after a crop.
  w.Send(kMsgFamilyDisplayChanged, kMsgCodeSelectAll, &crop);
  // Top equals bottom, so the rectangle is one column wide but has no height, which is enough to
  // count as empty.
  const media::Rect empty{2, 2, 2, 3};
  w.Send(kMsgFamilyDisplayChanged, kMsgCodeSelectAll, &empty);
  EXPECT_EQ(nullptr, w.list.usGrey->GetFrameInfo(4)->crop);
}

// The same message sets, repeats and clears the calibration. The value is compared with the stored
// one first, and the scale is shown or hidden along with it.
TEST(ControllerCalibration, ZeroTurnsTheScaleOffAndRepeatsDoNothing) {
  Wired w;
  w.Show(w.list.usGrey);
  w.Send(kMsgFamilyDisplayChanged, kMsgCodeSequenceCalibration, 0.25f);
  SequenceViewState* v = w.list.usGrey->GetViewState();
  EXPECT_FLOAT_EQ(0.25f, v->calibration);
  EXPECT_EQ(1, v->showScale);
  w.Send(kMsgFamilyDisplayChanged, kMsgCodeSequenceCalibration, 0.25f);
  // The second 0.25 equals the stored value, so the grid has still heard of one change.
  EXPECT_EQ(1u, w.grid.changes.size());
  w.Send(kMsgFamilyDisplayChanged, kMsgCodeSequenceCalibration, 0.0f);
  EXPECT_EQ(0, v->showScale);
  // Three messages, two reports: setting 0.25 and clearing it to 0. The repeat in between is
  // absent.
  EXPECT_EQ((std::vector<GridCall>{{16, -1}, {16, -1}}), w.grid.changes);
}

TEST(ControllerMask, RecordFieldsAreTakenByName) {
  Wired w;
  w.Show(w.list.usGrey);
  // The record holds mask frame, top shift, left shift and the first and last contrast frames,
  // while the view state keeps left before top. Copying the two shifts in their stored order would
  // swap 1.5 and -2.5.
  w.Hand(kMsgFamilyWindowCommand, kMsgCodeMaskSubtractionSettings,
         std::make_unique<DOMaskRecord>(DOMaskRecord{2, 1.5f, -2.5f, 3, 5}));
  SequenceViewState* v = w.list.usGrey->GetViewState();
  EXPECT_EQ(1, v->subtractionOn);
  EXPECT_EQ(2, v->maskFrame);
  EXPECT_FLOAT_EQ(-2.5f, v->maskShift[0]);  // left
  EXPECT_FLOAT_EQ(1.5f, v->maskShift[1]);   // top
  EXPECT_EQ(3, v->contrastFirst);
  EXPECT_EQ(5, v->contrastLast);
  // Removing the mask redraws the old range; removing it again does nothing.
  w.Send(kMsgFamilyWindowCommand, kMsgCodeMaskSubtractionSettings, 0);
  w.Send(kMsgFamilyWindowCommand, kMsgCodeMaskSubtractionSettings, 0);
  EXPECT_EQ(0, v->subtractionOn);
  EXPECT_EQ(0, v->contrastLast);
  // One update comes from setting the mask and one from the first removal. Both carry the range 3
  // to 5, so the removal has to read the old range before it clears it to 0.
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{15, 3, 5}, {15, 3, 5}}), w.grid.updates);
}

TEST(ControllerRevert, SequenceScopeResetsLayoutSubtractionAndDisplay) {
  Wired w(kScopeWholeSequence);
  w.Show(w.list.usGrey);
  SequenceViewState* v = w.list.usGrey->GetViewState();
  // These fields are written straight into the view state without a message, so the revert must
  // find them there and cannot rely on having seen the changes being made.
  v->layoutRows = 3;
  v->subtractionOn = 1;
  v->maskFrame = 2;
  v->contrastFirst = 3;
  v->contrastLast = 5;
  w.Send(kMsgFamilyOrientation, kMsgCodeInvert);
  // The argument is a mask of what to look at, and -1 has every bit set.
  EXPECT_TRUE(w.controller.IsCurrentSequenceModified(-1));
  w.Send(kMsgFamilyDisplayChanged, kMsgCodeRevert);
  EXPECT_EQ(0, v->subtractionOn);
  EXPECT_EQ(0, v->maskFrame);
  EXPECT_EQ(0, v->contrastLast);
  // The full mask takes in the layout and the frames' display too, so this one call covers the
  // changed rows and the inversion, which are not compared field by field.
  EXPECT_FALSE(w.controller.IsCurrentSequenceModified(-1));
  // The inversion sent earlier left no notice with the window, so the one from the revert stands
  // alone.
  EXPECT_EQ(std::vector<WindowNotice>{WindowNotice::Reverted}, w.window.notices);
}

TEST(ControllerDisplay, WindowResetOrBrightnessByPixelKind) {
  // Greyscale frames go back to their default window; colour frames to no brightness/contrast.
  for (bool colour : {false, true}) {
    Wired w(kScopeCurrentFrame);
    dk_SequenceBase* s = colour ? static_cast<dk_SequenceBase*>(w.list.usColour) : w.list.usGrey;
    w.Show(s);
    // A reference into the frame's own state: what is set here is what the controller sees, and
    // later reads show what it changed.
    FrameDisplayState& d = s->GetFrameInfo(1)->display;
    // The range of -1000 to 1000 holds the window values used below: 300, 100 and 50.
    d.minWindowWidth = d.minWindowCentre = -1000;
    d.maxWindowWidth = d.maxWindowCentre = 1000;
    d.defaultWindowWidth = 100;
    d.defaultWindowCentre = 50;
    // Both pixel kinds get a changed window and a changed brightness, so each case also shows what
    // must stay. Grey ends with width 100 and brightness still 20, colour with width still 300 and
    // brightness 0.
    d.windowWidth = 300;
    d.brightness = 20;
    w.Send(kMsgFamilyDisplayChanged, kMsgCodeDefaultColors);
    EXPECT_FLOAT_EQ(colour ? 300.0f : 100.0f, d.windowWidth) << colour;
    EXPECT_EQ(colour ? 0 : 20, d.brightness) << colour;
    // The change code tells the two apart: 12 for brightness and contrast, 11 for the window. The
    // frame is 0 as the message named none.
    EXPECT_EQ((std::vector<GridCall>{{colour ? 12 : 11, 0}}), w.grid.changes);
    EXPECT_EQ(std::vector<WindowNotice>{WindowNotice::DisplayChanged}, w.window.notices);
  }
}

// A measurement whose kind the test can choose, since the controller decides by kind whether a
// shape may spread to other frames.
class TestLine : public BaseMeasurement {
 public:
  explicit TestLine(uint32_t kind = 'line') : kind_(kind) {}
  // A copy takes over the kind but not the flags, which start again at their defaults.
  std::unique_ptr<BaseMeasurement> Clone() const override {
    return std::make_unique<TestLine>(kind_);
  }
  uint32_t GetKind() const override { return kind_; }

 private:
  uint32_t kind_;
};

// Counts the frames whose list holds the shape: 5 means it was spread over the whole greyscale
// sequence, 1 that it stayed where it was put.
int CountHolding(dk_SequenceBase* s, const BaseMeasurement* shape) {
  int n = 0;
  for (int32_t f = 1; f <= s->GetFrameCount(); ++f)
    n += s->GetFrameInfo(f)->shapes.ContainsShape(shape) ? 1 : 0;
  return n;
}

// Three things decide the spread. A shape already marked as shared spreads even in the frame
// scope, one marked to spread when finished needs the sequence scope, and the kind must allow it:
// 'cali' stays in one frame with both flags set.
TEST(ControllerShapes, FinishedShapesSpreadByTheirFlags) {
  const struct {
    const char* name;
    int32_t scope;
    uint8_t propagated, propagateWhenFinished;
    uint32_t kind;
    int framesHolding;
  } cases[] = {
      {"propagated, frame scope", kScopeCurrentFrame, 1, 0, 'line', 5},
      {"to spread, sequence scope", kScopeWholeSequence, 0, 1, 'oval', 5},
      {"to spread, frame scope", kScopeCurrentFrame, 0, 1, 'line', 1},
      {"plain", kScopeWholeSequence, 0, 0, 'line', 1},
      {"a kind that is not spread", kScopeWholeSequence, 1, 1, 'cali', 1},
  };
  for (const auto& c : cases) {
    Wired w(c.scope);
    w.Show(w.list.usGrey, 3);
    auto* shape = new TestLine(c.kind);
    shape->sharedByAllFrames = c.propagated;
    shape->propagateWhenFinished = c.propagateWhenFinished;
    w.list.usGrey->GetFrameInfo(3)->shapes.AddShape(shape);
    // The cast comes before the pointer enters the payload, so the address carried is that of a
    // BaseMeasurement whatever derived class was created.
    w.Send(kMsgFamilyShapesChanged, kMsgCodeShapeAddedOrChanged,
           static_cast<BaseMeasurement*>(shape));
    EXPECT_EQ(c.framesHolding, CountHolding(w.list.usGrey, shape)) << c.name;
    // A spread is reported to the grid once. A shape that stays in frame 3 causes no report.
    EXPECT_EQ(c.framesHolding == 5 ? 1u : 0u, w.grid.changes.size()) << c.name;
    // For kinds that may spread, the message uses up the flag even when the frame scope kept the
    // shape in its frame. Nothing is asserted about the flag of a 'cali' shape.
    if (c.kind != 'cali') {
      EXPECT_EQ(0, shape->propagateWhenFinished) << c.name;
    }
    EXPECT_EQ(1, w.window.measurementRefreshes) << c.name;
  }
}

TEST(ControllerShapes, NullShapeOnlyRefreshes) {
  Wired w;
  w.Show(w.list.usGrey);
  // With no shape there is nothing to spread or remove, but both codes still refresh the window's
  // measurements, hence two refreshes below.
  for (int32_t code : {kMsgCodeShapeAddedOrChanged, kMsgCodeShapeRemoved})
    w.Send(kMsgFamilyShapesChanged, code, 0);
  EXPECT_TRUE(w.grid.changes.empty());
  EXPECT_EQ(2, w.window.measurementRefreshes);
}

TEST(ControllerShapes, AChosenMeasurementsRowGoesToTheWindow) {
  Wired w;
  w.Show(w.list.usGrey);
  // The payload is the row number itself, not a pointer, and reaches the window unchanged.
  w.Send(kMsgFamilyShapesChanged, kMsgCodeMeasurementRowChosen, 2);
  EXPECT_EQ(w.window.chosenRows, (std::vector<int32_t>{2}));
  EXPECT_TRUE(w.grid.changes.empty());
}

TEST(ControllerShapes, DeletedPropagatedShapeLeavesEveryFrame) {
  Wired w;
  w.Show(w.list.usGrey);
  auto* shape = new TestLine;
  // No frame holds this shape yet: command 106 puts it into all five frames and marks it as
  // shared.
  w.Send(kMsgFamilyWindowCommand, 106, static_cast<BaseMeasurement*>(shape));
  ASSERT_EQ(5, CountHolding(w.list.usGrey, shape));
  EXPECT_EQ(1, shape->sharedByAllFrames);
  // The last frame to let it go deletes it (the sanitizers see a leak or a double free).
  w.Send(kMsgFamilyShapesChanged, kMsgCodeShapeRemoved, static_cast<BaseMeasurement*>(shape));
  // The shape no longer exists at this point, so the lists are counted and not searched for its
  // pointer.
  for (int32_t f = 1; f <= 5; ++f)
    EXPECT_EQ(0, w.list.usGrey->GetFrameInfo(f)->shapes.List().Count());
  // A shape never spread is left to its frame.
  auto* own = new TestLine;
  w.list.usGrey->GetFrameInfo(1)->shapes.AddShape(own);
  w.Send(kMsgFamilyShapesChanged, kMsgCodeShapeRemoved, static_cast<BaseMeasurement*>(own));
  // The shape is still in frame 1, which stays its owner, so the test must not delete it.
  EXPECT_EQ(1, CountHolding(w.list.usGrey, own));
}

TEST(ControllerRevert, FrameScopeWithASpreadShapeClearsEveryFrame) {
  Wired w(kScopeCurrentFrame);
  w.Show(w.list.usGrey, 2);
  auto* shape = new TestLine;
  w.Send(kMsgFamilyWindowCommand, 106, static_cast<BaseMeasurement*>(shape));
  ASSERT_EQ(5, CountHolding(w.list.usGrey, shape));
  // Turns frame 4 while frame 2 is shown. A revert limited to the shown frame would leave this one
  // at 90.
  w.Send(kMsgFamilyOrientation, kMsgCodeRotateRight, 4);
  w.grid.changes.clear();
  w.Send(kMsgFamilyDisplayChanged, kMsgCodeRevert);
  for (int32_t f = 1; f <= 5; ++f) {
    EXPECT_EQ(0, w.list.usGrey->GetFrameInfo(f)->shapes.List().Count()) << f;
    EXPECT_EQ(0, RotationOf(w.list.usGrey, f)) << f;
  }
  // The scope is a single frame, but the shared shape sits in all five, so the revert widens to
  // the sequence and reports it once with -1.
  EXPECT_EQ((std::vector<GridCall>{{17, -1}}), w.grid.changes);
}

// Steps are cut off at the ends: a row down from frame 4 would be 6 and stops at 5, a row up from
// 2 would be 0 and stops at 1. A frame asked for by number is not cut off: 9 of 5 leaves frame 1
// current.
TEST(ControllerNavigation, FrameStepsStopAtTheEnds) {
  const struct {
    int32_t from, code;
    intptr_t payload;
    int32_t to;
  } cases[] = {{1, 4, 0, 1}, {3, 4, 0, 2}, {5, 5, 0, 5}, {2, 3, 0, 1}, {2, 6, 0, 5},
               {1, 7, 4, 4}, {1, 7, 9, 1}, {4, 9, 0, 5}, {1, 9, 0, 3}, {2, 8, 0, 1}};
  for (const auto& c : cases) {
    Wired w;
    w.Show(w.list.usGrey, c.from);
    // Rows are packed in the high 16 bits and columns in the low ones. The layout must be set
    // before the step, because codes 8 and 9 move by its column count.
    w.Send(kMsgFamilyLayoutChosen, 2, (1 << 16) | 2);  // two columns: a row is two frames
    w.Send(kMsgFamilyNavigation, c.code, c.payload);
    EXPECT_EQ(c.to, w.list.usGrey->GetCurrentFrame()) << c.from << " code " << c.code;
  }
}

TEST(ControllerNavigation, SequenceStepsAndPositions) {
  Wired w;
  w.Show(w.list.ct);
  // Code 15 goes to the next sequence and 14 to the previous one. The second 14 is sent on the
  // first sequence, where it changes nothing.
  w.Send(kMsgFamilyCine, 15);
  EXPECT_EQ(w.list.usGrey, w.controller.GetCurrentSequence());
  w.Send(kMsgFamilyCine, 14);
  EXPECT_EQ(w.list.ct, w.controller.GetCurrentSequence());
  w.Send(kMsgFamilyCine, 14);
  EXPECT_EQ(w.list.ct, w.controller.GetCurrentSequence());
  // The payload of code 16 is a row of the patient table, where the colour sequence has row 8.
  w.Send(kMsgFamilyCine, 16, 8);
  EXPECT_EQ(w.list.usColour, w.controller.GetCurrentSequence());
}

TEST(ControllerLayout, OneUpTogglesWithTheSavedLayout) {
  Wired w;
  w.Show(w.list.usGrey);
  w.Send(kMsgFamilyLayoutChosen, 2, (2 << 16) | 3);
  SequenceViewState* v = w.list.usGrey->GetViewState();
  EXPECT_EQ(2, v->layoutRows);
  EXPECT_EQ(3, v->layoutColumns);
  // The first 18 remembers 2 x 3 and goes to 1 x 1. The second finds 1 x 1 and brings the
  // remembered layout back.
  w.Send(kMsgFamilyGridRefresh, 18, 4);
  EXPECT_EQ(1, v->layoutRows * v->layoutColumns);
  w.Send(kMsgFamilyGridRefresh, 18, 4);
  EXPECT_EQ(2, v->layoutRows);
  EXPECT_EQ(3, v->layoutColumns);
  // Rows and columns are signed 16-bit: none, or a negative count, is refused.
  for (intptr_t packed :
       {intptr_t{0}, intptr_t{(2 << 16)}, intptr_t{0xFFFF0003}, intptr_t{(1 << 16) | 0xFFFF}}) {
    // Unpacked, the four values are 0 x 0, 2 x 0, -1 x 3 and 1 x -1. Each is refused as a whole,
    // so a valid half does not get stored either.
    w.Send(kMsgFamilyLayoutChosen, 2, packed);
    EXPECT_EQ(2, v->layoutRows) << packed;
    EXPECT_EQ(3, v->layoutColumns) << packed;
  }
}

// Code 55 moves up and 56 down among rows 1 to 4. With nothing selected, -1, up starts at the last
// row and down at the first, without a beep. At an end the selection stays and the window beeps
// once.
TEST(ControllerDataView, RowKeysBeepAtTheEnds) {
  const struct {
    int32_t selected, code, after, beeps;
  } cases[] = {{1, 55, 1, 1},  {-1, 55, 4, 0}, {3, 55, 2, 0},
               {-1, 56, 1, 0}, {4, 56, 4, 1},  {2, 56, 3, 0}};
  for (const auto& c : cases) {
    Wired w;
    w.dataTable.rows = 4;
    w.dataTable.selected = c.selected;
    w.Send(kMsgFamilyKeys, c.code);
    EXPECT_EQ(c.after, w.dataTable.selected) << c.selected << " " << c.code;
    EXPECT_EQ(c.beeps, w.window.beeps);
  }
}

TEST(ControllerMarks, MarkCommandsInvertTheCurrentSequence) {
  Wired w;
  w.Show(w.list.usGrey);
  // Commands from two families lead to the same toggle: this one marks the sequence, and code 87
  // of the context family takes the mark off again.
  w.Send(kMsgFamilyWindowCommand, 1220);
  EXPECT_TRUE(w.list.usGrey->IsMarked());
  w.Send(kMsgFamilyContextCommand, 87);
  EXPECT_FALSE(w.list.usGrey->IsMarked());
  w.Send(kMsgFamilyContextCommand, 86);  // not a mark command
  EXPECT_FALSE(w.list.usGrey->IsMarked());
}

TEST(ControllerRequests, NodesAndScopesHandedToTheRunners) {
  // Declared ahead of the fixture, so it is destroyed after the controller that reports to it.
  RecordingServices services;
  Wired w;
  w.Show(w.list.usGrey, 2);
  dk_ImageFile* usFile = w.list.usGrey->GetCurrentFile();
  // Children count from 1, so this is the second CT file, and its export must name frame 2.
  auto* ctSecond = static_cast<dk_ImageFile*>(w.list.ct->GetChild(2));

  w.Send(kMsgFamilyWindowCommand, kMsgCodeDicomSend);
  w.Send(kMsgFamilyWindowCommand, kMsgCodeAnonymize);
  // Patient row of the first patient: the first sequence, the whole patient.
  w.patientTable.level = 0;
  // A patient is no sequence, so the controller has to go down to the first sequence below it and
  // pass on that one's current file, here a CT file although the greyscale sequence is shown.
  w.patientTable.node = w.controller.GetPatientRoot()->FirstChild();
  w.Send(kMsgFamilyContextCommand, 65);
  // A file row: that file alone.
  w.patientTable.level = 4;
  w.patientTable.node = ctSecond;
  w.Send(kMsgFamilyContextCommand, 69);
  w.Send(kMsgFamilyContextCommand, 61);
  // A row deeper than a file picks nothing.
  w.patientTable.level = 5;
  w.Send(kMsgFamilyContextCommand, 65);

  // Six commands were sent and the last must ask for nothing. Stopping here on another count also
  // keeps the loop below inside the five expected rows.
  ASSERT_EQ(5u, services.calls.size());
  const struct {
    const char* what;
    int32_t scope;
    // Untyped because the node differs by request: export gets the sequence together with a frame
    // number, the others get a file and frame 0.
    const void* node;
    int32_t frame;
    bool patientList;
  } expected[] = {
      {"send", kScopeSequence, usFile, 0, true},
      {"anonymize", kScopeSequence, usFile, 0, true},
      {"anonymize", kScopePatient, w.list.ct->GetCurrentFile(), 0, true},
      {"metadata", kScopeFile, ctSecond, 0, true},
      {"export", kScopeFile, w.list.ct, 2, true},
  };
  for (size_t i = 0; i < services.calls.size(); ++i) {
    EXPECT_EQ(expected[i].what, services.calls[i].what) << i;
    EXPECT_EQ(expected[i].scope, services.calls[i].scope) << i;
    EXPECT_EQ(expected[i].node, services.calls[i].node) << i;
    EXPECT_EQ(expected[i].frame, services.calls[i].frame) << i;
    EXPECT_EQ(expected[i].patientList, services.calls[i].patientList) << i;
  }
}

TEST(ControllerRequests, ExportScopeFollowsTheView) {
  RecordingServices services;
  Wired w;
  w.Show(w.list.usGrey, 4);
  w.Send(kMsgFamilyWindowCommand, kMsgCodeExport);
  ASSERT_EQ(1u, services.calls.size());
  EXPECT_EQ(kScopeSequence, services.calls[0].scope);
  EXPECT_EQ(4, services.calls[0].frame);
  // Without a current sequence nothing is asked.
  w.Send(kMsgFamilySequenceShown, 105, kViewFiles);
  w.Send(kMsgFamilyWindowCommand, kMsgCodeExport);
  w.Send(kMsgFamilyWindowCommand, kMsgCodeAnonymize);
  // Still the one call made before the switch: neither the export nor the anonymize command got
  // through.
  EXPECT_EQ(1u, services.calls.size());
}

// The heap records of family 30 are the controller's to delete: with and without a current
// sequence, with a null record, in both scopes. A leak or double free fails under LSan/ASan.
TEST(ControllerPayloads, HeapRecordsAreFreedOnEveryPath) {
  for (int32_t scope : {kScopeCurrentFrame, kScopeWholeSequence}) {
    for (bool withSequence : {false, true}) {
      Wired w(scope);
      if (withSequence) w.Show(w.list.usGrey);
      // Takes a record of whatever type and hands it over inside a message of the display family.
      auto send = [&](int32_t code, auto* record) {
        dk_Message m(code, kMsgFamilyDisplayChanged, nullptr, dk_Payload::HandedRecord(record));
        w.controller.ListenToMessage(&m);
        // An empty payload afterwards shows that the controller took the record out, which must
        // also happen when there is no sequence to apply it to.
        EXPECT_TRUE(m.payload.IsEmpty()) << code;
      };
      send(kMsgCodeWindowCenterWidth, new DOWindowRecord{400, 40});
      send(kMsgCodeBrightnessContrast, new DOBrightnessRecord{150, -150});
      send(kMsgCodeZoom, new DOZoomRecord{0x20000, kFixedHalf, kFixedHalf});
      send(kMsgCodePan, new DOPanRecord{kFixedHalf, kFixedHalf});
      // The mask settings belong to the window command family, so this message is built by hand
      // and not through the lambda.
      dk_Message mask(kMsgCodeMaskSubtractionSettings, kMsgFamilyWindowCommand, nullptr,
                      dk_Payload::HandedRecord(new DOMaskRecord{1, 0, 0, 2, 3}));
      w.controller.ListenToMessage(&mask);
      for (int32_t code :
           {kMsgCodeWindowCenterWidth, kMsgCodeBrightnessContrast, kMsgCodeZoom, kMsgCodePan})
        send(code, static_cast<DOWindowRecord*>(nullptr));  // no record at all
      if (withSequence) {
        const FrameDisplayState& d = w.list.usGrey->GetFrameInfo(1)->display;
        EXPECT_EQ(100, d.brightness);  // clamped
        EXPECT_EQ(-100, d.contrast);
        EXPECT_EQ(0x20000, d.zoom);
        // Frame 2 tells the scopes apart: it follows to 2.0 in the sequence scope and stays at 1.0
        // when frame 1 alone is the target.
        EXPECT_EQ(scope == kScopeWholeSequence ? 0x20000 : 0x10000,
                  w.list.usGrey->GetFrameInfo(2)->display.zoom);
      }
    }
  }
}

// Every code of every family, with an empty payload, with and without a current sequence and
// in the data view: nothing crashes, nothing leaks.
TEST(ControllerPayloads, EveryCodeWithoutPayloadIsHarmless) {
  // Requests that a code may set off are recorded here, and this object outlives both controllers.
  RecordingServices services;
  for (bool withSequence : {false, true}) {
    Wired w;
    if (withSequence) w.Show(w.list.usGrey);
    // One controller takes the whole series of messages, so a tool, layout or view changed by one
    // code is carried into the next. There are no expectations: a crash or a sanitizer report is
    // the failure.
    for (int32_t family = 16; family <= 35; ++family) {
      if (family == kMsgFamilySequenceShown) continue;  // the view switch is tested above
      for (int32_t code : {0,  1,  3,   4,   5,   6,   7,   8,    9,    10,   11,   12,  13, 14, 15,
                           16, 21, 22,  23,  24,  25,  26,  27,   30,   31,   32,   48,  49, 50, 51,
                           52, 53, 54,  55,  56,  57,  58,  59,   60,   61,   62,   63,  64, 67, 68,
                           71, 84, 101, 102, 103, 104, 106, 1003, 1004, 1006, 1007, 1220}) {
        if (family == kMsgFamilyDisplayChanged &&
            (code == 28 || code == 29 || code == 44 || code == 47))
          continue;
        if (family == kMsgFamilyWindowCommand && code == 33) continue;
        w.Send(family, code, 0);
      }
    }
  }
}

// In the DICOM data view, choosing a file that is not DICOM returns the window to its image.
TEST(ControllerDataView, FileRowsInTheDataView) {
  // Counts how often the data view is filled again, which tells a real change of file from a mere
  // change of selection.
  struct CountingTable : controllertest::RecordingTable {
    void Refill() override { ++refills; }
    int refills = 0;
  };
  Wired w;
  CountingTable data;
  w.controller.SetDataTable(&data);
  controllertest::RecordingTable files;
  w.controller.SetFileTable(&files);
  dk_FolderElem* root = w.controller.GetFilesRoot();
  auto* dicomFile = new dk_FileSequence;
  dk_DicomBaseElem::AppendChild(dicomFile,
                                std::unique_ptr<dk_DicomBaseElem>(
                                    controllertest::MakeFile(w.list.dir, "plain.dcm", "OT", 1)));
  const std::string textPath = w.list.dir.file("notes.txt");
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before it is opened below.
  std::ofstream(textPath) << "not an image";
  auto* textFile = new dk_FileSequence;
  auto text = std::make_unique<dk_ImageFile>();
  // Opening must succeed although the content is plain text. The file then takes part in the files
  // view like the DICOM one.
  ASSERT_EQ(media::noErr, text->OpenImageSource(kOpenAnyImage, dk_FileSpec(textPath, false)));
  dk_DicomBaseElem::AppendChild(textFile, std::move(text));
  // The folder takes over both items here, while the raw pointers stay usable for the comparisons
  // below.
  dk_DicomBaseElem::AppendChild(root, std::unique_ptr<dk_DicomBaseElem>(dicomFile));
  dk_DicomBaseElem::AppendChild(root, std::unique_ptr<dk_DicomBaseElem>(textFile));

  w.Send(kMsgFamilySequenceShown, 105, kViewFiles);
  w.controller.SetContentMode(kContentDicomData);
  w.Send(kMsgFamilyFileRowChosen, 19, static_cast<dk_DicomBaseElem*>(dicomFile));
  EXPECT_EQ(dicomFile, w.controller.GetCurrentSequence());
  EXPECT_EQ(kContentDicomData, w.controller.GetContentMode());
  EXPECT_EQ(1, data.refills);
  // The data view has nothing to show for plain text, so the content mode goes back to the image
  // and the table is not refilled.
  w.Send(kMsgFamilyFileRowChosen, 19, static_cast<dk_DicomBaseElem*>(textFile));
  EXPECT_EQ(textFile, w.controller.GetCurrentSequence());
  EXPECT_EQ(kContentImage, w.controller.GetContentMode());
  EXPECT_EQ(1, data.refills);
  // Choosing its folder gives the folder's first file.
  w.Send(kMsgFamilyFileRowChosen, 19, static_cast<dk_DicomBaseElem*>(root));
  EXPECT_EQ(dicomFile, w.controller.GetCurrentSequence());
  // The content mode changed twice, to the data and back. Choosing the folder at the end adds no
  // notice, as the window is already showing images.
  EXPECT_EQ(
      std::vector<WindowNotice>({WindowNotice::ViewModeChanged, WindowNotice::ContentModeChanged,
                                 WindowNotice::ContentModeChanged}),
      w.window.notices);
}

}  // namespace
