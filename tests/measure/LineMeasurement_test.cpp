// Lines, arrows and calibration lines: labels in pixels, millimetres, centimetres and region
// units; dragging with its border and modifier rules; handles and hits; exact pixels.

#include "measure/LineMeasurement.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dicom_model/dk_SequenceBase.h"
#include "kit/CP_KeyState.h"
#include "tests/measure/measure_test_support.h"

namespace {

using measure::ImagePoint;
using measure::LineMeasurement;
using measure::ViewRect;
using measure_test::Canvas;
using measure_test::Identity;

std::unique_ptr<LineMeasurement> Line(ImagePoint a, ImagePoint b, int32_t number = 1) {
  auto line = std::make_unique<LineMeasurement>();
  line->start = a;
  line->end = b;
  line->labelNumber = number;
  return line;
}

// Keys held for the length of a scope.
class Keys {
 public:
  // The keys go into global state, and the destructor resets that state as a whole instead of
  // releasing keys_ one by one. Nested scopes would therefore lose the outer keys early.
  explicit Keys(std::initializer_list<CP_Key> keys) : keys_(keys) {
    for (CP_Key k : keys_) CP_KeyState::Set(k, true);
  }
  ~Keys() { CP_KeyState::Reset(); }

 private:
  std::vector<CP_Key> keys_;
};

// A sequence with ultrasound regions.
class RegionSequence : public dk_SequenceBase {
 public:
  // The pointer leads into the vector, so it holds only until regions is resized or reassigned; an
  // empty list gives null.
  const UltrasoundRegion* GetUltrasoundRegions() override {
    return regions.empty() ? nullptr : regions.data();
  }
  int32_t GetUltrasoundRegionCount() override { return static_cast<int32_t>(regions.size()); }
  std::vector<UltrasoundRegion> regions;
};

// Here X comes before Y, the reverse of ImagePoint. The value initialisation zeroes the fields
// that are not set below.
UltrasoundRegion Region(int x0, int y0, int x1, int y1, int ux, int uy, double dx, double dy) {
  UltrasoundRegion r{};
  r.regionLocationMinX0 = x0;
  r.regionLocationMinY0 = y0;
  r.regionLocationMaxX1 = x1;
  r.regionLocationMaxY1 = y1;
  r.physicalUnitsXDirection = ux;
  r.physicalUnitsYDirection = uy;
  r.physicalDeltaX = dx;
  r.physicalDeltaY = dy;
  return r;
}

TEST(LineMeasurement, LabelsInPixelsMillimetresAndCentimetres) {
  SimpleAreaTransDoc t = Identity(4000, 4000);
  // A straight line has a whole pixel length and shows no decimals; the sloped 3-4-5 line after it
  // shows two.
  EXPECT_EQ(Line({10, 10}, {10, 30})->GetValueText(&t), "L1, 20 pix");
  EXPECT_EQ(Line({10, 10}, {13, 14})->GetValueText(&t), "L1, 5.00 pix");
  auto mm = Line({10, 10}, {10, 30});
  mm->pixelSpacing[0] = mm->pixelSpacing[1] = 0.5f;
  EXPECT_EQ(mm->GetValueText(&t), "L1, 10.00 mm");
  // 2400 pixels at 0.5 mm are 1200 mm, and a line this long is labelled in centimetres: 120.00.
  auto cm = Line({10, 10}, {10, 2410});
  cm->pixelSpacing[0] = cm->pixelSpacing[1] = 0.5f;
  EXPECT_EQ(cm->GetValueText(&t), "L1, 120.00 cm");
  EXPECT_EQ(cm->GetLabelText(), "L1, 120.00 cm");
  // Only the horizontal spacing is known: the vertical axis stays in pixels.
  auto half = Line({0, 0}, {4, 6});
  // Index 0 is the horizontal spacing. The 6 columns become 3 while the 4 rows stay 4, so the
  // value is sqrt(9 + 16) = 5.
  half->pixelSpacing[0] = 0.5f;
  EXPECT_DOUBLE_EQ(half->GetValue(), 5.0);

  auto shared = Line({10, 10}, {10, 30}, 3);
  shared->sharedByAllFrames = 1;
  EXPECT_EQ(shared->GetLabelText(), "*L3, 20 pix");
  // The short form cuts the drawn text down to the star and the number, but leaves GetLabelText
  // alone.
  shared->shortDescription = 1;
  EXPECT_EQ(shared->GetValueText(&t), "*L3");
  EXPECT_EQ(shared->GetLabelText(), "*L3, 20 pix") << "the list shows the whole label";
}

TEST(LineMeasurement, DirectionAndExport) {
  // Vertical coordinates grow downward, so an end with a smaller v lies above the start and gives
  // a positive angle.
  EXPECT_EQ(Line({20, 10}, {10, 10})->GetAngle(), 90.0) << "end straight above";
  EXPECT_EQ(Line({10, 10}, {20, 10})->GetAngle(), -90.0);
  // A line of no length has no direction and reports 0.
  EXPECT_EQ(Line({10, 10}, {10, 10})->GetAngle(), 0.0);
  // Pointing left gives 180, not -180.
  EXPECT_EQ(Line({10, 20}, {10, 10})->GetAngle(), 180.0);
  EXPECT_NEAR(Line({10, 10}, {0, 20})->GetAngle(), 45.0, 1e-6);
  std::string line;
  ASSERT_TRUE(Line({10, 10}, {10, 30})->GetExportLine(&line));
  // The export writes horizontal before vertical, so the end {10, 30} appears as (30,10).
  EXPECT_EQ(line, "Line : From (10,10) to (30,10)\tLength: \t20.000000\tSlope:\t0.000000");
}

TEST(LineMeasurement, UltrasoundRegionCalibration) {
  RegionSequence s;
  // Unit code 3 on both axes is labelled in centimetres. At 0.01 per pixel, 100 pixels make 1.000
  // cm.
  s.regions = {Region(0, 0, 199, 199, 3, 3, 0.01, 0.01)};
  auto line = Line({10, 10}, {10, 110});
  line->sequence = &s;
  EXPECT_EQ(line->GetLabelText(), "L1, 1.000 cm");
  // Asking for the label has a side effect: it stores the index of the region it found in the
  // line.
  EXPECT_EQ(line->region, 0);
  // Different units on the two axes: each delta in its own unit.
  RegionSequence doppler;
  // The axes are scaled apart: 100 columns * 0.01 = 1.000 sec and 20 rows * 0.5 = 10.000 cm/sec.
  // No single length can join them, so the label has two parts.
  doppler.regions = {Region(0, 0, 199, 199, 4, 7, 0.01, 0.5)};
  auto d = Line({10, 10}, {30, 110});
  d->sequence = &doppler;
  EXPECT_EQ(d->GetLabelText(), "L1, dX: 1.000 sec,\rdY: 10.000 cm/sec");
  // A region whose X unit is none calibrates nothing; the user can also turn regions off.
  RegionSequence none;
  none.regions = {Region(0, 0, 199, 199, 0, 0, 1, 1)};
  auto n = Line({10, 10}, {10, 110});
  n->sequence = &none;
  EXPECT_EQ(n->GetLabelText(), "L1, 100 pix");
  auto off = Line({10, 10}, {10, 110});
  off->sequence = &s;
  // The sequence is the one that gave centimetres above, so this flag alone brings the label back
  // to pixels.
  off->regionOff = 1;
  EXPECT_EQ(off->GetLabelText(), "L1, 100 pix");
  // A line that leaves the region (one pixel beyond its far side still counts as inside).
  auto out = Line({10, 10}, {10, 201});
  // The region's far side is 199, so 201 is two pixels beyond it and the label falls back to 191
  // pixels.
  out->sequence = &s;
  EXPECT_EQ(out->GetLabelText(), "L1, 191 pix");
  auto edge = Line({10, 10}, {10, 200});
  edge->sequence = &s;
  // An end at 200 is just one beyond and still calibrated: 190 * 0.01 = 1.900 cm.
  EXPECT_EQ(edge->GetLabelText(), "L1, 1.900 cm");
}

TEST(LineMeasurement, RegionLookupPrefersCentimetresThenTheLastRegion) {
  RegionSequence s;
  // Both regions have the same bounds, so only their units can decide between them.
  s.regions = {Region(0, 0, 99, 99, 3, 3, 0.1, 0.1), Region(0, 0, 99, 99, 2, 2, 1, 1)};
  auto line = Line({10, 10}, {10, 20});
  line->sequence = &s;
  (void)line->GetLabelText();
  EXPECT_EQ(line->region, 0) << "the earlier region, in cm";
  s.regions[0].physicalUnitsXDirection = 1;
  // A new line is needed because the first one already has region 0 stored.
  auto other = Line({10, 10}, {10, 20});
  other->sequence = &s;
  (void)other->GetLabelText();
  EXPECT_EQ(other->region, 1) << "without a cm region, the last one that holds the line";
  // No region holds it: none is kept, and the next label looks again.
  auto far = Line({10, 10}, {10, 150});
  far->sequence = &s;
  (void)far->GetLabelText();
  // The line runs to column 150 and both regions end at 99, so the index stays at -1.
  EXPECT_EQ(far->region, -1);
}

TEST(LineMeasurement, BodyDragStopsAtTheImageEdgeOnThatAxisOnly) {
  SimpleAreaTransDoc t = Identity(100, 100);
  auto line = Line({10, 10}, {10, 30});
  line->draggedPart = kShapePartBody;
  line->SetPoint(media::MakePoint(20, 20), &t);
  // The pointer moves 5 down and 20 left, but the start is only 10 from the left edge. The
  // horizontal shift is cut to 10 for both ends, the vertical one is applied in full, and the
  // length stays 20.
  line->DragPart(media::MakePoint(25, 0), &t);
  EXPECT_EQ(line->start, (ImagePoint{15, 0}));
  EXPECT_EQ(line->end, (ImagePoint{15, 20}));
}

TEST(LineMeasurement, ShiftMakesADiagonalOfTheSmallerExtent) {
  SimpleAreaTransDoc t = Identity(100, 100);
  auto line = Line({10, 10}, {10, 11});
  line->draggedPart = kShapePartEnd;
  line->SetPoint(media::MakePoint(10, 11), &t);
  Keys shift{CP_Key::Shift};
  line->DragPart(media::MakePoint(14, 20), &t);
  // The pointer is 4 down and 10 right of the start, so both extents become 4.
  EXPECT_EQ(line->end, (ImagePoint{14, 14}));
  line->DragPart(media::MakePoint(0, 16), &t);
  // Now it is 10 up and 6 right: the smaller extent, 6, gives row 10 - 6 = 4 and column 16.
  EXPECT_EQ(line->end, (ImagePoint{4, 16})) << "upward keeps its sign";
}

TEST(LineMeasurement, AltKeepsTheDirectionAndCtrlAltTurnsIn45DegreeSteps) {
  SimpleAreaTransDoc t = Identity(300, 300);
  {
    auto line = Line({150, 50}, {150, 150});
    line->draggedPart = kShapePartEnd;
    line->SetPoint(media::MakePoint(150, 150), &t);
    // SetPoint records the direction the line had when the drag began. It is read through a free
    // function, so it is not tied to this line object.
    EXPECT_EQ(measure::GetDragStartAngle(), 0.0);
    Keys keys{CP_Key::Alt, CP_Key::Ctrl};
    // About 50 degrees up from the start.
    line->DragPart(media::MakePoint(73, 114), &t);
    // The pointer is 77 up and 64 right of the start, about 50.3 degrees, and the nearest step is
    // 45. Vertical is taken as start minus end so that upward counts as positive.
    const int32_t dh = line->end.h - line->start.h, dv = line->start.v - line->end.v;
    EXPECT_EQ(dh, dv);
    EXPECT_NEAR(line->GetAngle(), 45.0, 1e-6);
    // The pointer is about 100.1 pixels from the start, and that distance is kept after the turn.
    // The tolerance covers rounding the end to whole pixels.
    EXPECT_NEAR(line->GetValue(), std::hypot(64.0, 77.0), 1.5) << "the length it had";
  }
  {
    auto line = Line({150, 50}, {150, 150});
    line->draggedPart = kShapePartEnd;
    line->SetPoint(media::MakePoint(150, 150), &t);
    Keys alt{CP_Key::Alt};
    line->DragPart(media::MakePoint(160, 120), &t);
    EXPECT_EQ(line->end.v, 150) << "Alt alone slides the end along the line";
    // The line is horizontal, so the pointer's 10 rows of drift are dropped and only its 70
    // columns from the start count.
    EXPECT_EQ(line->end.h, 50 + 70);
    // Column 10 is left of the start at 50, so the end passes through the start instead of
    // stopping there.
    line->DragPart(media::MakePoint(160, 10), &t);
    EXPECT_EQ(line->end.v, 150);
    EXPECT_LT(line->end.h, 50) << "past the start it crosses to the other side";
  }
  {
    // Meta does what Alt does, for desktops that keep Alt-drag for moving windows.
    auto line = Line({150, 50}, {150, 150});
    line->draggedPart = kShapePartEnd;
    line->SetPoint(media::MakePoint(150, 150), &t);
    Keys meta{CP_Key::Meta};
    line->DragPart(media::MakePoint(160, 120), &t);
    EXPECT_EQ(line->end.v, 150);
    EXPECT_EQ(line->end.h, 50 + 70);
  }
}

TEST(LineMeasurement, HandlesAreFiveSquareAndHitOnTheirEdges) {
  SimpleAreaTransDoc t = Identity(100, 100);
  auto line = Line({10, 10}, {10, 30});
  ViewRect r;
  ASSERT_TRUE(line->GetHandleRect(kShapePartStart, &t, &r));
  // Rectangles run top, left, bottom, right with the far sides excluded: 8 to 13 covers pixels 8
  // to 12, two on either side of the point at 10.
  EXPECT_EQ(r, (ViewRect{8, 8, 13, 13}));
  ASSERT_TRUE(line->GetHandleRect(kShapePartEnd, &t, &r));
  EXPECT_EQ(r, (ViewRect{8, 28, 13, 33}));
  // The body is a known part without a handle, so the call succeeds with an empty rectangle, while
  // the unknown part 4 makes it fail. Callers have to tell the two cases apart.
  EXPECT_TRUE(line->GetHandleRect(kShapePartBody, &t, &r));
  EXPECT_TRUE(r.Empty());
  EXPECT_FALSE(line->GetHandleRect(4, &t, &r));
  // A short line gets small handles; a single point none.
  EXPECT_EQ(line->HandleSize(ViewRect{0, 0, 0, 6}), 2);
  EXPECT_EQ(line->HandleSize(ViewRect{3, 3, 3, 3}), 0);

  // Handles can be hit only in edit mode, so this comes before the hit tests.
  line->edit = 1;
  EXPECT_EQ(line->FindPart(media::MakePoint(8, 8), &t), kShapePartStart);
  // Hit testing includes the far edge: 13 lies outside the drawn handle but still finds it.
  EXPECT_EQ(line->FindPart(media::MakePoint(13, 13), &t), kShapePartStart);
  EXPECT_EQ(line->FindPart(media::MakePoint(10, 20), &t), kShapePartBody);
  // One pixel past the handle and four rows below the line misses both; three rows below, at
  // (13,20), still counts as the body.
  EXPECT_EQ(line->FindPart(media::MakePoint(14, 14), &t), 0) << "beside the band";
  EXPECT_EQ(line->CursorForPoint(media::MakePoint(10, 30), &t), measure::kCursorHandle);
  EXPECT_EQ(line->CursorForPoint(media::MakePoint(13, 20), &t), measure::kCursorBody);
  line->edit = 0;
  EXPECT_EQ(line->FindPart(media::MakePoint(8, 8), &t), 0) << "handles only while edited";
}

TEST(LineMeasurement, LabelAnchorsFollowThePosition) {
  SimpleAreaTransDoc t = Identity(100, 100);
  auto line = Line({50, 10}, {30, 40});  // rises to the right
  line->labelPosition = measure::kLabelAtStart;
  // The origin lies 3 pixels right of the start.
  EXPECT_EQ(line->GetLabelOrigin(&t), (measure::ViewPoint{50, 13}));
  line->labelPosition = measure::kLabelInMiddle;
  // The midpoint is (40,25), and the same 3 pixels are added.
  EXPECT_EQ(line->GetLabelOrigin(&t), (measure::ViewPoint{40, 28}));
  line->labelPosition = measure::kLabelAtEnd;
  // At the end of a rising line the label also moves up: 17 rows above the end at (30,40), and 3
  // to its right.
  EXPECT_EQ(line->GetLabelOrigin(&t), (measure::ViewPoint{13, 43}));
}

// The stroke and its end bars, black one pixel wider, then in the colour: the dark edge lies
// right of and below the line.
TEST(LineMeasurement, DrawnPixelExact) {
  // The canvas has to exist before anything is drawn, since the drawing call is given no target.
  Canvas canvas(40, 40);
  SimpleAreaTransDoc t = Identity(40, 40);
  auto line = Line({10, 10}, {10, 30});
  // Turns the label off, so that only the stroke and its bars reach the canvas.
  line->descriptionFlag = 0;
  measure::DrawShapeInRect(line.get(), media::MakeRect(0, 0, 40, 40), &t);
  // Column 0 of the string is h = 8, so the coloured bars stand at 10 and 29. The end point 30
  // itself gets only the dark edge, because a stroke covers the pixels between its points.
  const std::string bars = "..Y#.................Y#..";
  EXPECT_EQ(canvas.Rows(8, 5, 25, 12), (std::vector<std::string>{".........................",  // 5
                                                                 bars, bars, bars, bars,  // 6..9
                                                                 "..YYYYYYYYYYYYYYYYYYYY#..",  // 10
                                                                 "..Y##################Y#..",  // 11
                                                                 bars, bars, bars,  // 12..14
                                                                 "..##.................##..",  // 15
                                                                 "........................."}));
  // Coloured and black pixels together account for everything drawn, so nothing stray lies outside
  // the rows compared above.
  EXPECT_EQ(canvas.Count('Y') + canvas.Count('#'), canvas.CountNotWhite());
}

TEST(LineMeasurement, ArrowsHaveAHeadOf16PixelsEvenWhenShort) {
  Canvas canvas(60, 40);
  SimpleAreaTransDoc t = Identity(60, 40);
  measure::ArrowMeasurement arrow;
  arrow.draggedPart = 0;
  arrow.SetPoint(media::MakePoint(20, 20), &t);
  EXPECT_EQ(arrow.arrowStyle, 2) << "without Alt the tip is at the end";
  // The shaft is only 8 pixels long, half the length of the head.
  arrow.end = ImagePoint{20, 28};
  measure::DrawShapeInRect(&arrow, media::MakeRect(0, 0, 40, 60), &t);
  EXPECT_NE(canvas.Code(31, 19), '.') << "the head reaches past the other end";
  for (int v = 0; v < 40; ++v)
    for (int h = 38; h < 60; ++h) EXPECT_EQ(canvas.Code(h, v), '.') << h << "," << v;
  EXPECT_EQ(arrow.GetLabelText(), "Ar0 : tip at (28,20)");
  EXPECT_FALSE(arrow.HasDescription());
  // Clone hands over a raw pointer that the caller must own. The check after it shows that the
  // arrow's own field survives a copy made through the base type.
  std::unique_ptr<BaseMeasurement> copy(arrow.Clone());
  EXPECT_EQ(static_cast<measure::ArrowMeasurement*>(copy.get())->arrowStyle, 2);
  Keys alt{CP_Key::Alt};
  // The style is chosen at SetPoint from the keys held then, so a fresh arrow is placed with Alt
  // down and gets style 1 in place of 2.
  measure::ArrowMeasurement back;
  back.SetPoint(media::MakePoint(5, 5), &t);
  EXPECT_EQ(back.arrowStyle, 1);
}

TEST(LineMeasurement, CalibrationLinesShowTheirLengthAndAreNeverCopied) {
  SimpleAreaTransDoc t = Identity(4000, 4000);
  measure::CalibrateMeasurement cal;
  cal.start = ImagePoint{0, 0};
  cal.end = ImagePoint{0, 100};
  // Unlike an ordinary line, a straight calibration line shows two decimals even in pixels.
  EXPECT_EQ(cal.GetValueText(&t), "Cal: 100.00 pix");
  cal.pixelSpacing[0] = cal.pixelSpacing[1] = 0.5f;
  EXPECT_EQ(cal.GetValueText(&t), "Cal: 50.00 mm");
  cal.end = ImagePoint{0, 2400};
  EXPECT_EQ(cal.GetValueText(&t), "Cal: 120.00 cm");
  cal.sharedByAllFrames = 1;
  cal.shortDescription = 1;
  EXPECT_EQ(cal.GetValueText(&t), "Cal: 120.00 cm") << "no star, no short form";
  // Code that copies shapes has to accept a null clone.
  EXPECT_EQ(cal.Clone(), nullptr);
  EXPECT_FALSE(cal.UsesRegionCalibration());
}

TEST(LineMeasurement, ClonesKeepTheirFieldsAndStartUnheld) {
  const ShapeRef held(Line({1, 2}, {3, 4}, 7));
  // This raw pointer is valid only while held or one of its copies keeps the shape alive.
  auto* line = static_cast<LineMeasurement*>(held.get());
  const std::vector<ShapeRef> holders(3, held);  // three frames hold it
  line->selected = line->edit = 1;
  line->pixelSpacing[0] = 0.25f;
  std::unique_ptr<BaseMeasurement> copy(line->Clone());
  auto* c = static_cast<LineMeasurement*>(copy.get());
  // The count must not be copied along with the fields. The original has several holders, the copy
  // has none yet, and an inherited count would never fall to zero.
  EXPECT_EQ(c->ReferenceCount(), 0);
  EXPECT_EQ(c->labelNumber, 7);
  EXPECT_EQ(c->start, (ImagePoint{1, 2}));
  EXPECT_EQ(c->end, (ImagePoint{3, 4}));
  EXPECT_EQ(c->pixelSpacing[0], 0.25f);
  // Never set in this test, so this also pins the default label position of a line.
  EXPECT_EQ(c->labelPosition, measure::kLabelInMiddle);
}

}  // namespace
