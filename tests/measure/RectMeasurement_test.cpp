// The rectangle family: Shift and Alt drags, body drags at the image's edge, hits, labels in
// pixels, millimetres and centimetres, the crop's shading, the eraser's paint, and statistics
// read from real frames (stored values, rescaled values, turned frames, colour frames) that are
// read once per shape and frame.

#include "measure/RectMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "documents/zut_QTViewerDoc.h"
#include "kit/CP_KeyState.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/measure/measure_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using measure::ImagePoint;
using measure::ImageRect;
using measure::RectMeasurement;
using measure_test::Canvas;
using measure_test::Identity;

// Holds keys down for the life of one scope. The destructor resets the whole key state, not just
// the keys this object set, so two overlapping objects would clear each other's keys. In the loop
// below each case gets its own object, which keeps Shift from leaking into the next case.
class Keys {
 public:
  explicit Keys(std::initializer_list<CP_Key> keys) {
    for (CP_Key k : keys) CP_KeyState::Set(k, true);
  }
  ~Keys() { CP_KeyState::Reset(); }
};

// Builds a finished rectangle in image rows and columns. Bottom and right are exclusive: (0, 0, 4,
// 5) covers 4 rows of 5 columns, 20 pixels. Clearing newShape marks the shape as already drawn;
// the test of a new rectangle constructs its own and leaves that flag alone.
std::unique_ptr<RectMeasurement> Rect(int top, int left, int bottom, int right, int number = 1) {
  auto r = std::make_unique<RectMeasurement>();
  r->firstCorner = ImagePoint{top, left};
  r->secondCorner = ImagePoint{bottom, right};
  r->labelNumber = number;
  r->newShape = 0;
  return r;
}

// Vertical comes first, as in media::Point. The casts narrow to 16 bits, so test coordinates must
// fit in int16_t.
media::Point P(int v, int h) { return media::Point{int16_t(v), int16_t(h)}; }

// Grabs a part at a view point and drags it to another.
void Drag(RectMeasurement& r, int32_t part, media::Point from, media::Point to,
          GeometricTransDoc* t) {
  // The part is set before the press so that SetPoint and DragPart both work on it, and cleared
  // after the release so that the shape is left with no part grabbed.
  r.draggedPart = part;
  r.SetPoint(from, t);
  r.DragPart(to, t);
  r.FinishDrag(to, t);
  r.draggedPart = 0;
}

// Bounds read top, left, bottom, right. The shorter side, 10, becomes the side of the square. With
// Shift the top-left corner stays, so rows 10..30 become 10..20. Alt or Meta keeps the middle of
// the cut axis instead: the middle row is 20, which gives rows 15..25. The columns are already 10
// wide and stay as they are.
TEST(RectMeasurement, ShiftOnACornerMakesASquareAndAltCentresItOnTheCutAxis) {
  struct Case {
    const char* name;
    std::initializer_list<CP_Key> keys;
    ImageRect expected;
  };
  // A rectangle 10 wide and 20 high; its bottom-right handle is dragged where it is.
  const Case cases[] = {
      {"no key", {}, {10, 10, 30, 20}},
      {"Shift", {CP_Key::Shift}, {10, 10, 20, 20}},
      {"Shift and Alt", {CP_Key::Shift, CP_Key::Alt}, {15, 10, 25, 20}},
      {"Shift and Meta", {CP_Key::Shift, CP_Key::Meta}, {15, 10, 25, 20}},
  };
  SimpleAreaTransDoc t = Identity(100, 100);
  for (const Case& c : cases) {
    Keys keys(c.keys);
    auto r = Rect(10, 10, 30, 20);
    // Press and release are at the same point, so a change in the bounds can come from the
    // modifier keys alone.
    Drag(*r, measure::kHandleBottomRight, P(30, 20), P(30, 20), &t);
    EXPECT_EQ(r->GetBounds(), c.expected) << c.name;
  }
  // Shift on a side handle changes nothing but that side.
  Keys shift({CP_Key::Shift});
  auto side = Rect(10, 10, 30, 20);
  // The right side follows the mouse by 6 columns, from 20 to 26. The result stays 20 high and 16
  // wide, which shows that Shift forces no square here.
  Drag(*side, measure::kHandleRight, P(20, 20), P(20, 26), &t);
  EXPECT_EQ(side->GetBounds(), (ImageRect{10, 10, 30, 26}));
}

TEST(RectMeasurement, ABodyDragStopsAtTheImageEdgeOnThatAxisOnly) {
  SimpleAreaTransDoc t = Identity(100, 100);
  auto r = Rect(10, 10, 30, 20);
  // The mouse goes up 20 rows and right 20 columns. The top would land at -10, so the move is cut
  // to 10 rows and the height stays 20; the columns still make the full move, from 10..20 to
  // 30..40.
  Drag(*r, kShapePartBody, P(20, 15), P(0, 35), &t);
  EXPECT_EQ(r->GetBounds(), (ImageRect{0, 30, 20, 40}));
}

TEST(RectMeasurement, ANewRectangleWithAltGrowsAroundThePointAndStopsOnBothSides) {
  SimpleAreaTransDoc t = Identity(100, 100);
  Keys alt({CP_Key::Alt});
  auto r = std::make_unique<RectMeasurement>();
  // The press fixes the centre at (50, 50). The mouse then gives the half sizes: (60, 55) is 10
  // rows and 5 columns away, hence rows 40..60 and columns 45..55.
  r->SetPoint(P(50, 50), &t);
  r->DragPart(P(60, 55), &t);
  EXPECT_EQ(r->GetBounds(), (ImageRect{40, 45, 60, 55}));
  // The far side would pass the image's last row: both sides stop as far from the point.
  r->DragPart(P(99, 95), &t);
  EXPECT_EQ(r->GetBounds(), (ImageRect{1, 5, 99, 95}));
}

// The same inside point (70, 70) is asked for three times: it hits without edit, misses with edit,
// and hits again once fillFlag is set, because a filled shape can be grabbed by its interior.
TEST(RectMeasurement, WithoutEditAClickInsideHitsTheBodyWithEditOnlyTheRingAndHandles) {
  SimpleAreaTransDoc t = Identity(200, 200);
  auto r = Rect(20, 20, 120, 120);
  EXPECT_EQ(r->FindPart(P(70, 70), &t), kShapePartBody);
  EXPECT_EQ(r->FindPart(P(150, 150), &t), kShapePartNone);
  r->edit = 1;
  EXPECT_EQ(r->FindPart(P(70, 70), &t), kShapePartNone);
  // One row inside the top edge still counts as the ring. The next two points lie near a corner
  // and on the middle of the top edge, (20 + 120) / 2 = 70, where the handle must win over the
  // ring beneath it.
  EXPECT_EQ(r->FindPart(P(21, 40), &t), kShapePartBody);
  EXPECT_EQ(r->FindPart(P(119, 119), &t), measure::kHandleBottomRight);
  EXPECT_EQ(r->FindPart(P(20, 70), &t), measure::kHandleTop);
  EXPECT_EQ(r->CursorForPoint(P(20, 70), &t), measure::kCursorVertical);
  r->fillFlag = 1;
  EXPECT_EQ(r->FindPart(P(70, 70), &t), kShapePartBody);
}

// A failed ASSERT in SetUp makes GoogleTest skip the test body, so no label is compared unless the
// resource file is open.
class AreaLabels : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr); }
};

// The prefix follows the sides: 4 by 5 is an R, 5 by 5 an S. With a spacing of 0.5 on both axes a
// pixel covers 0.25 mm², so 10 x 20 pixels give 50 mm².
TEST_F(AreaLabels, PixelsMillimetresAndCentimetresAndTheSquarePrefix) {
  SimpleAreaTransDoc t = Identity(4000, 4000);
  auto r = Rect(0, 0, 4, 5);
  EXPECT_EQ(r->GetShortLabel(&t), "R1, Area = 20 sq.pix");
  EXPECT_EQ(r->GetLabelText(), "R1, Area = 20 sq.pix");
  EXPECT_EQ(Rect(0, 0, 5, 5)->GetShortLabel(&t), "S1, Area = 25 sq.pix");
  auto mm = Rect(0, 0, 10, 20);
  mm->pixelSpacing[0] = mm->pixelSpacing[1] = 0.5f;
  EXPECT_EQ(mm->GetShortLabel(&t), "R1, Area = 50.00 mm²");
  // 12000 mm2.
  auto cm = Rect(0, 0, 200, 240);
  // 200 x 240 = 48000 pixels of 0.25 mm² each, shown as 120 cm². The tests use one area well below
  // and one well above the change of unit and do not pin down where it happens.
  cm->pixelSpacing[0] = cm->pixelSpacing[1] = 0.5f;
  EXPECT_EQ(cm->GetShortLabel(&t), "R1, Area = 120.00 cm²");
  cm->sharedByAllFrames = 1;
  EXPECT_EQ(cm->GetLabelText(), "*R1, Area = 120.00 cm²");
  cm->shortDescription = 1;
  EXPECT_EQ(cm->GetValueText(&t), "*R1");
  std::string line;
  ASSERT_TRUE(r->GetExportLine(&line));
  // Finding the text at position 0 means that the line starts with it; whatever follows the area
  // is left unchecked. Corners are written row first here.
  EXPECT_EQ(line.rfind("Rectangle : TopLeft (0,0) BottomRight (4,5)\tArea: \t20.000000", 0), 0u)
      << line;
}

// ---------------------------------------------------------------------------------------------
// Statistics on real frames

// A transform that draws through a viewer document, as a grid item's does.
class ViewerTransform : public SimpleAreaTransDoc {
 public:
  ViewerTransform(const media::Rect* area, zut_QTViewerDoc* viewer)
      : SimpleAreaTransDoc(area), viewer_(viewer) {}
  zut_QTViewerDoc* GetViewerDoc() override { return viewer_; }

 private:
  zut_QTViewerDoc* viewer_;
};

// Writes real DICOM files into a temporary folder that lives as long as the test, then opens them
// as a sequence.
class AreaStatisticsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
  }
  // A sequence of one file per image description.
  std::unique_ptr<dk_Sequence> Sequence(std::vector<testdata::ImageSpec> specs) {
    // The order of the specs is the order of the frames, and frames are numbered from 1: specs[1]
    // is frame 2. A failed write is recorded without stopping, so callers still check the returned
    // sequence for null.
    std::vector<std::string> paths;
    for (size_t i = 0; i < specs.size(); ++i) {
      paths.push_back(dir_.file("f" + std::to_string(i) + ".dcm"));
      EXPECT_EQ("", testdata::WriteDicom(paths.back(), specs[i]));
    }
    return doctest::MakeSequence(paths);
  }
  testdata::TempDir dir_;
};

// Samples are given row by row. The list may be empty when the caller fills it afterwards, as the
// CT test does.
testdata::ImageSpec Grey(uint16_t rows, uint16_t columns, std::vector<int32_t> samples) {
  testdata::ImageSpec spec;
  spec.rows = rows;
  spec.columns = columns;
  spec.samples = std::move(samples);
  return spec;
}

// The squared distances from the mean 2.5 add up to 5. Dividing by all 4 values gives 1.25, whose
// root is shown as 1.12; dividing by 3 would fail here.
TEST_F(AreaStatisticsTest, FourStoredValuesGiveThePopulationStatistics) {
  auto sequence = Sequence({Grey(2, 2, {1, 2, 3, 4})});
  ASSERT_NE(sequence, nullptr);
  zut_QTViewerDoc doc;
  ASSERT_EQ(doc.SetSequence(sequence.get()), media::noErr);
  ASSERT_EQ(doc.RenderFrame(), media::noErr);
  const media::Rect area{0, 0, 2, 2};
  ViewerTransform t(&area, &doc);
  auto r = Rect(0, 0, 2, 2);
  r->ComputeStatistics(&t);
  EXPECT_DOUBLE_EQ(r->mean, 2.5);
  EXPECT_DOUBLE_EQ(r->minimum, 1);
  EXPECT_DOUBLE_EQ(r->maximum, 4);
  EXPECT_NEAR(r->deviation, std::sqrt(1.25), 1e-12);
  EXPECT_EQ(r->GetValueText(&t), "S1, Area = 4 sq.pix, Mean = 2.50,\rMin = 1, Max = 4, SD = 1.12");
}

TEST_F(AreaStatisticsTest, ACtRectangleReportsHounsfieldUnitsThroughTheRescale) {
  testdata::ImageSpec spec = Grey(4, 5, {});
  spec.modality = "CT";
  spec.isSigned = true;
  spec.bitsStored = 16;
  spec.highBit = 15;
  spec.rescaleSlope = 1;
  spec.rescaleIntercept = -1024;
  // Stored values run from 1000 to 1038 in steps of 2, and the intercept takes 1024 off. The mean
  // is (-24 + 14) / 2 = -5.
  for (int i = 0; i < 20; ++i) spec.samples.push_back(1000 + 2 * i);  // -24 .. 14 HU
  auto sequence = Sequence({spec});
  ASSERT_NE(sequence, nullptr);
  zut_QTViewerDoc doc;
  ASSERT_EQ(doc.SetSequence(sequence.get()), media::noErr);
  ASSERT_EQ(doc.RenderFrame(), media::noErr);
  const media::Rect area{0, 0, 4, 5};
  ViewerTransform t(&area, &doc);
  auto r = Rect(0, 0, 4, 5);
  r->pixelValueUnit = kUnitHounsfield;
  // ComputeStatistics is not called first: GetValueText obtains the statistics itself.
  EXPECT_EQ(r->GetValueText(&t),
            "R1, Area = 20 sq.pix, Mean = -5.00 HU,\rMin = -24 HU, Max = 14 HU, SD = 11.53 HU");
}

// The frame is 6 by 7 and the rectangle lies off centre, so a missed turn or mirror reads other
// pixels. Taken through a half turn, for instance, rows 1..3 would become 2..4 and the minimum
// would no longer be 102.
TEST_F(AreaStatisticsTest, TurnedMirroredAndInvertedFramesReadTheShapesOwnPixels) {
  // Each pixel's value is known from its image position whatever the display does to it.
  std::vector<int32_t> samples;
  for (int v = 0; v < 6; ++v)
    for (int h = 0; h < 7; ++h) samples.push_back(100 * v + h);
  testdata::ImageSpec mono1 = Grey(6, 7, samples);
  mono1.photometric = "MONOCHROME1";
  struct Case {
    const char* name;
    testdata::ImageSpec spec;
    int16_t rotation;
    uint8_t flipH;
  };
  const Case cases[] = {
      {"upright", Grey(6, 7, samples), 0, 0},
      {"quarter turn", Grey(6, 7, samples), 90, 0},
      {"half turn mirrored", Grey(6, 7, samples), 180, 1},
      {"three quarters", Grey(6, 7, samples), 270, 0},
      {"MONOCHROME1", mono1, 90, 1},
  };
  // Rows 1..3, columns 2..5: values 100 v + h.
  double sum = 0, squares = 0;
  for (int v = 1; v < 4; ++v)
    for (int h = 2; h < 6; ++h) sum += 100 * v + h, squares += double(100 * v + h) * (100 * v + h);
  // 3 rows of 4 columns make the 12 pixels.
  const double mean = sum / 12, sd = std::sqrt(squares / 12 - mean * mean);
  for (const Case& c : cases) {
    auto sequence = Sequence({c.spec});
    ASSERT_NE(sequence, nullptr) << c.name;
    // The rotation and flip are stored before the document takes the sequence and renders, so that
    // the frame is rendered turned.
    sequence->GetFrameInfo(1)->display.rotation = c.rotation;
    sequence->GetFrameInfo(1)->display.flipHorizontal = c.flipH;
    zut_QTViewerDoc doc;
    ASSERT_EQ(doc.SetSequence(sequence.get()), media::noErr) << c.name;
    ASSERT_EQ(doc.RenderFrame(), media::noErr) << c.name;
    const media::Rect area{0, 0, 6, 7};
    ViewerTransform t(&area, &doc);
    auto r = Rect(1, 2, 4, 6);
    r->ComputeStatistics(&t);
    EXPECT_DOUBLE_EQ(r->mean, mean) << c.name;
    // Row 1, column 2 gives 102 and row 3, column 5 gives 305. The MONOCHROME1 case expects the
    // same numbers, so its inversion must not reach the statistics.
    EXPECT_DOUBLE_EQ(r->minimum, 102) << c.name;
    EXPECT_DOUBLE_EQ(r->maximum, 305) << c.name;
    EXPECT_NEAR(r->deviation, sd, 1e-9) << c.name;
  }
}

TEST_F(AreaStatisticsTest, AColourFrameCountsTheGreyLevelOfEachPixel) {
  testdata::ImageSpec spec;
  spec.rows = 1;
  spec.columns = 2;
  spec.bitsAllocated = 8;
  spec.bitsStored = 8;
  spec.highBit = 7;
  spec.photometric = "RGB";
  spec.samplesPerPixel = 3;
  spec.samples = {255, 255, 255, 0, 0, 90};
  auto sequence = Sequence({spec});
  ASSERT_NE(sequence, nullptr);
  zut_QTViewerDoc doc;
  ASSERT_EQ(doc.SetSequence(sequence.get()), media::noErr);
  ASSERT_EQ(doc.RenderFrame(), media::noErr);
  const media::Rect area{0, 0, 1, 2};
  ViewerTransform t(&area, &doc);
  auto r = Rect(0, 0, 1, 2);
  r->ComputeStatistics(&t);
  // The division drops the fraction: white is 3 * 65535 / 768 = 255.99, which must read 255 and
  // not 256.
  EXPECT_DOUBLE_EQ(r->maximum, 255);  // white
  EXPECT_DOUBLE_EQ(r->minimum, 30);   // (0 + 0 + 90 * 257) / 768
}

// statisticsWalks counts the passes over the pixels. Asking for the text twice and drawing cost
// one pass; moving the shape makes the stored result stale and costs a second.
TEST_F(AreaStatisticsTest, PixelsAreReadOncePerShapeAndFrameUntilTheShapeMoves) {
  auto sequence =
      Sequence({Grey(4, 4, std::vector<int32_t>(16, 7)), Grey(4, 4, std::vector<int32_t>(16, 9))});
  ASSERT_NE(sequence, nullptr);
  zut_QTViewerDoc doc;
  ASSERT_EQ(doc.SetSequence(sequence.get()), media::noErr);
  ASSERT_EQ(doc.RenderFrame(), media::noErr);
  const media::Rect area{0, 0, 4, 4};
  ViewerTransform t(&area, &doc);
  auto r = Rect(0, 0, 2, 3);
  const std::string first = r->GetValueText(&t);
  EXPECT_EQ(r->GetValueText(&t), first);
  // Gives Draw a current world to paint into.
  Canvas canvas(4, 4);
  r->Draw(area, &t, true);
  EXPECT_EQ(r->statisticsWalks, 1u);
  Drag(*r, kShapePartBody, P(1, 1), P(2, 1), &t);
  r->GetValueText(&t);
  EXPECT_EQ(r->statisticsWalks, 2u);

  // Shared by all frames: each frame's own pixels, each read once.
  r->sharedByAllFrames = 1;
  r->ComputeStatistics(&t);
  EXPECT_DOUBLE_EQ(r->mean, 7);
  (void)sequence->SetCurrentFrame(2);
  // The document must load the newly chosen frame before the statistics are read again.
  ASSERT_EQ(doc.ReloadCurrentFrame(), media::noErr);
  r->ComputeStatistics(&t);
  EXPECT_DOUBLE_EQ(r->mean, 9);
  (void)sequence->SetCurrentFrame(1);
  ASSERT_EQ(doc.ReloadCurrentFrame(), media::noErr);
  r->ComputeStatistics(&t);
  EXPECT_DOUBLE_EQ(r->mean, 7);
  // Frame 1 was read by the second pass, after the drag, so only frame 2 adds one. Going back to
  // frame 1 must find its earlier result.
  EXPECT_EQ(r->statisticsWalks, 3u);
}

TEST_F(AreaStatisticsTest, BeforeTheFrameIsReadyTheLabelShowsZerosAndLaterTheValues) {
  auto sequence = Sequence({Grey(2, 2, {5, 5, 5, 5})});
  ASSERT_NE(sequence, nullptr);
  zut_QTViewerDoc doc;
  const media::Rect area{0, 0, 2, 2};
  ViewerTransform t(&area, &doc);
  auto r = Rect(0, 0, 2, 2);
  // The document has no sequence yet. These zeros must not be kept as the result for this shape,
  // or the second call below would return them again.
  r->ComputeStatistics(&t);
  EXPECT_DOUBLE_EQ(r->mean, 0);
  ASSERT_EQ(doc.SetSequence(sequence.get()), media::noErr);
  ASSERT_EQ(doc.RenderFrame(), media::noErr);
  r->ComputeStatistics(&t);
  EXPECT_DOUBLE_EQ(r->mean, 5);
}

// ---------------------------------------------------------------------------------------------
// Crop and eraser

TEST(CropMeasurement, ShadesTheOutsideAtHalfWeightAndFramesTheCrop) {
  // The canvas is made first because it becomes the current world. It is then painted black, so
  // that half-weight white shows up as mid grey outside the crop.
  Canvas canvas(40, 40);
  const media::Rect all{0, 0, 40, 40};
  media::ForeColor(media::blackColor);
  media::PaintRect(&all);
  SimpleAreaTransDoc t = Identity(40, 40);
  const media::Rect bounds{10, 10, 30, 30};
  std::unique_ptr<CropShape> shape = measure::MakeCropMeasurement(bounds);
  // The cast pointer only borrows; shape still owns the crop.
  auto* crop = dynamic_cast<measure::CropMeasurement*>(shape.get());
  ASSERT_NE(crop, nullptr);
  crop->Draw(all, &t, true);
  const media::RGBColor outside = canvas.At(2, 2);
  EXPECT_NEAR(outside.red, 0x8080, 0x200);
  EXPECT_EQ(canvas.At(20, 20).red, 0);                // inside stays as it was
  // At takes the column first: column 10 is the first one inside the crop and column 9 the last
  // one outside.
  EXPECT_NEAR(canvas.At(10, 20).red, 0x5555, 0x100);  // the dark frame
  EXPECT_NEAR(canvas.At(9, 20).red, 0xAAAA, 0x100);   // the light frame around it
  EXPECT_TRUE(crop->GetCropBounds() == bounds);
  // CloneCrop hands over a new object, which the caller must delete.
  std::unique_ptr<CropShape> copy(crop->CloneCrop());
  EXPECT_EQ(copy->GetCropBounds().bottom, 30);
}

TEST(RectEraserMeasurement, PaintsItsColourWithoutOutlineOrLabel) {
  Canvas canvas(40, 40);
  SimpleAreaTransDoc t = Identity(40, 40);
  measure::RectEraserMeasurement eraser;
  eraser.firstCorner = ImagePoint{10, 10};
  eraser.secondCorner = ImagePoint{20, 25};
  eraser.labelNumber = 2;
  eraser.newShape = 0;
  eraser.Draw(media::Rect{0, 0, 40, 40}, &t, true);
  // 10 rows by 15 columns are black, and the same count of pixels is not white, so nothing was
  // drawn beside the fill.
  EXPECT_EQ(canvas.Count('#'), 10 * 15);
  EXPECT_EQ(canvas.CountNotWhite(), 10 * 15);
  // The label writes the column first: the corner at row 20, column 25 reads (25, 20).
  EXPECT_EQ(eraser.GetLabelText(), "Er2, from (10, 10) to (25, 20)");
}

}  // namespace
