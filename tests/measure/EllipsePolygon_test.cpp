// Ellipses and polygons: names and areas, the polygon's clicks, closing and cancelling, its
// pixel count against a hand count and against the winding test of every pixel, its
// perimeter, its Shift diagonal, and the statistics of both shapes over a real frame.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "documents/zut_QTViewerDoc.h"
#include "kit/CP_KeyState.h"
#include "measure/EllipseMeasurement.h"
#include "measure/PolygonMeasurement.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/measure/measure_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using measure::EllipseMeasurement;
using measure::ImagePoint;
using measure::ImageRect;
using measure::PolygonMeasurement;
using measure_test::Identity;

// Arguments go vertical first, then horizontal, like the fields of ImagePoint. Both are narrowed
// to 16 bits, so callers must stay within that range.
media::Point P(int v, int h) { return media::Point{int16_t(v), int16_t(h)}; }

// Sets the fields directly instead of dragging, so a test of names or areas depends on nothing but
// the two corners.
std::unique_ptr<EllipseMeasurement> Ellipse(int top, int left, int bottom, int right) {
  auto e = std::make_unique<EllipseMeasurement>();
  e->firstCorner = ImagePoint{top, left};
  e->secondCorner = ImagePoint{bottom, right};
  e->labelNumber = 1;
  e->newShape = 0;
  return e;
}

// Fills in a finished polygon without any clicks. Clearing pending matters because a new
// PolygonMeasurement starts as one still being built, and closed decides whether the last point is
// joined to the first.
std::unique_ptr<PolygonMeasurement> Polygon(std::vector<ImagePoint> points, bool closed = true) {
  auto p = std::make_unique<PolygonMeasurement>();
  p->points = std::move(points);
  p->closed = closed ? 1 : 0;
  p->pending = 0;
  p->labelNumber = 1;
  p->newShape = 0;
  return p;
}

// One click of the polygon tool: a point placed at mouse-down, dragged and released there.
void Click(PolygonMeasurement& p, media::Point at, GeometricTransDoc* t) {
  // The part is set before the three calls, so that each of them sees a point being added.
  p.draggedPart = measure::kPolygonAddPoint;
  p.SetPoint(at, t);
  p.DragPart(at, t);
  p.FinishDrag(at, t);
}

TEST(EllipseMeasurement, NamesAndAreas) {
  auto circle = Ellipse(0, 0, 10, 10);
  EXPECT_STREQ(circle->GetTypeName(), "Circle");
  EXPECT_EQ(circle->GetLabelPrefix(), 'C');
  // The extents are 10 by 10, so the area is 10 * 10 * pi / 4 = 78.5398; the tolerance allows for
  // the rounded constant.
  EXPECT_NEAR(circle->GetPixelArea(nullptr), 78.54, 0.005);
  auto ellipse = Ellipse(0, 0, 20, 10);
  EXPECT_STREQ(ellipse->GetTypeName(), "Ellipse");
  EXPECT_EQ(ellipse->GetLabelPrefix(), 'E');
  ellipse->pixelSpacing[0] = ellipse->pixelSpacing[1] = 0.5f;
  // The 20 by 10 pixels become 10 by 5 mm at 0.5 mm per pixel, which gives about 39.27 mm².
  EXPECT_NEAR(ellipse->GetCalibratedArea(nullptr), 5 * 10 * measure::kPi / 4, 1e-9);
}

TEST(PolygonMeasurement, ClosesOnTheFirstVertexOnlyWithThreeOthers) {
  SimpleAreaTransDoc t = Identity(100, 100);
  PolygonMeasurement p;
  Click(p, P(10, 10), &t);
  Click(p, P(10, 50), &t);
  Click(p, P(10, 10), &t);  // the third point, on the first vertex: too few to close
  EXPECT_EQ(p.pending, 1);
  // The click that fails to close still counts as an ordinary vertex, so the third point is stored
  // on top of the first.
  EXPECT_EQ(p.PointCount(), 3);
  PolygonMeasurement q;
  Click(q, P(10, 10), &t);
  Click(q, P(10, 50), &t);
  Click(q, P(50, 50), &t);
  Click(q, P(11, 11), &t);  // on the first vertex's handle
  EXPECT_EQ(q.pending, 0);
  EXPECT_EQ(q.closed, 1);
  // The closing click leaves no vertex behind: four clicks give three points. It lands one pixel
  // off on both axes, so an exact hit is not needed.
  EXPECT_EQ(q.PointCount(), 3);
}

TEST(PolygonMeasurement, CancellingRemovesTwoPointsAndLeavesFourOpen) {
  auto two = std::make_unique<PolygonMeasurement>();
  two->points = {{0, 0}, {5, 5}};
  // Two points enclose nothing, so cancelling makes the shape invalid instead of keeping it.
  two->CancelPending();
  EXPECT_TRUE(two->IsInvalid());
  auto four = std::make_unique<PolygonMeasurement>();
  four->points = {{0, 0}, {0, 5}, {5, 5}, {5, 0}};
  // With four points cancelling ends the building but does not join the ends: pending drops to 0
  // while closed stays 0, and no point is lost.
  four->CancelPending();
  EXPECT_FALSE(four->IsInvalid());
  EXPECT_EQ(four->PointCount(), 4);
  EXPECT_EQ(four->closed, 0);
  EXPECT_EQ(four->pending, 0);
  // A pending polygon is kept while it is built.
  EXPECT_FALSE(PolygonMeasurement().IsInvalid());
}

TEST(PolygonMeasurement, PerimeterHasTheClosingSideOnlyWhenClosed) {
  auto closed = Polygon({{0, 0}, {0, 3}, {4, 3}});
  // The sides are 3 and 4, and the closing side from (4,3) back to (0,0) is 5, which makes 12.
  EXPECT_DOUBLE_EQ(closed->GetLength(), 12);
  auto open = Polygon({{0, 0}, {0, 3}, {4, 3}}, false);
  EXPECT_DOUBLE_EQ(open->GetLength(), 7);
  // Lengths scale by 0.5 and areas by 0.25: the open length of 7 becomes 3.50 mm, and the 1.50 mm²
  // below stands for 6 pixels. The area is given even though the polygon is open.
  open->pixelSpacing[0] = open->pixelSpacing[1] = 0.5f;
  EXPECT_EQ(open->GetShortLabel(nullptr), "P1, Length = 3.50 mm");
  // The measurements list shows its area.
  EXPECT_EQ(open->GetLabelText(), "P1, Area = 1.50 mm²");
}

TEST(PolygonMeasurement, AConcavePolygonCountsThePixelsOfAHandCount) {
  // An L: two rows of four pixels, then two rows of two.
  auto l = Polygon({{0, 0}, {0, 4}, {2, 4}, {2, 2}, {4, 2}, {4, 0}});
  // Two rows of four and two rows of two: 8 + 4 = 12.
  EXPECT_DOUBLE_EQ(l->GetPixelArea(nullptr), 12);
  // A square with a notch cut up from its bottom side to its centre, counted by hand:
  //   ######  ######  ######  ######  ##..##  #....#
  auto notch = Polygon({{0, 0}, {0, 6}, {6, 6}, {3, 3}, {6, 0}});
  // The rows hold 6 + 6 + 6 + 6 + 4 + 2 = 30 pixels. The geometric area would be 36 - 9 = 27, so
  // this tells a pixel count from an area formula.
  EXPECT_DOUBLE_EQ(notch->GetPixelArea(nullptr), 30);
  // Row 4 is ##..##, so column 2 lies in the notch while column 1, checked next, is still inside.
  EXPECT_EQ(notch->ContainsPoint(4, 2), 0);
  EXPECT_NE(notch->ContainsPoint(4, 1), 0);
}

TEST(PolygonMeasurement, ThePixelCountIsTheWindingTestOfEveryPixel) {
  // The fixed seed repeats the same polygons on each run with a given standard library, so a
  // failing round can be replayed.
  std::mt19937 random(7);
  // Independent random vertices give crossing sides, and some of them have negative coordinates.
  std::uniform_int_distribution<int> coordinate(-5, 40);
  for (int round = 0; round < 200; ++round) {
    // The vertex count cycles from 3 to 9: round 6 has nine points and round 7 has three again.
    std::vector<ImagePoint> points(3 + round % 7);
    for (ImagePoint& p : points) p = ImagePoint{coordinate(random), coordinate(random)};
    auto polygon = Polygon(points);
    int expected = 0;
    // The scan runs from -10 to 49 on both axes, past the vertex range of -5 to 40, so no inside
    // pixel can be missed. Any nonzero result adds one, whatever its sign or size.
    for (int v = -10; v < 50; ++v)
      for (int h = -10; h < 50; ++h) expected += polygon->ContainsPoint(v, h) != 0 ? 1 : 0;
    ASSERT_DOUBLE_EQ(polygon->GetPixelArea(nullptr), expected) << round;
  }
}

TEST(PolygonMeasurement, ShiftMakesTheNewSideDiagonalUnlessItIsStraight) {
  SimpleAreaTransDoc t = Identity(100, 100);
  // The key state is global and stays set for the whole test, including the first click, which has
  // no earlier vertex to align with.
  CP_KeyState::Set(CP_Key::Shift, true);
  PolygonMeasurement p;
  Click(p, P(10, 10), &t);
  p.draggedPart = measure::kPolygonAddPoint;
  p.SetPoint(P(20, 30), &t);
  p.DragPart(P(20, 30), &t);
  // From (10,10) the pointer is 10 down and 20 right; the smaller extent, 10, is used on both
  // axes.
  EXPECT_EQ(p.points.back(), (ImagePoint{20, 20}));
  // There was no FinishDrag, so this moves the same point again. The vertical extent is now 0;
  // taking the smaller one would collapse the side onto its start, so the straight side is kept.
  p.DragPart(P(10, 40), &t);
  EXPECT_EQ(p.points.back(), (ImagePoint{10, 40}));
  // Without this, tests that run later in the same process would still see Shift held.
  CP_KeyState::Reset();
}

// ---------------------------------------------------------------------------------------------

class ViewerTransform : public SimpleAreaTransDoc {
 public:
  // The viewer is borrowed, not owned, and has to outlive the transform.
  ViewerTransform(const media::Rect* area, zut_QTViewerDoc* viewer)
      : SimpleAreaTransDoc(area), viewer_(viewer) {}
  zut_QTViewerDoc* GetViewerDoc() override { return viewer_; }

 private:
  zut_QTViewerDoc* viewer_;
};

class ShapeStatistics : public testing::Test {
 protected:
  // The order matters: the file must be written before the sequence is made from it, and the
  // document needs the sequence before it can render. A failed ASSERT here also keeps the test
  // body from running.
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    testdata::ImageSpec spec;
    spec.rows = 40;
    spec.columns = 50;
    // Rows are the outer loop, so pixel (v, h) is sample v * 50 + h. The largest value is 39 * 37
    // + 49 * 11 = 1982, so the modulo never wraps.
    for (int v = 0; v < 40; ++v)
      for (int h = 0; h < 50; ++h) spec.samples.push_back((v * 37 + h * 11) % 4000);
    samples_ = spec.samples;
    const std::string path = dir_.file("f.dcm");
    ASSERT_EQ("", testdata::WriteDicom(path, spec));
    sequence_ = doctest::MakeSequence({path});
    ASSERT_NE(sequence_, nullptr);
    ASSERT_EQ(doc_.SetSequence(sequence_.get()), media::noErr);
    ASSERT_EQ(doc_.RenderFrame(), media::noErr);
  }
  // Mean and population deviation of the pixels the test lets in.
  template <typename Inside>
  std::pair<double, double> Expected(Inside inside) {
    // The test must let in at least one pixel, since both results are divided by n.
    double sum = 0, squares = 0;
    int n = 0;
    for (int v = 0; v < 40; ++v)
      for (int h = 0; h < 50; ++h)
        if (inside(v, h)) {
          const double x = samples_[size_t(v * 50 + h)];
          sum += x, squares += x * x, ++n;
        }
    const double mean = sum / n;
    // Mean of the squares minus square of the mean: for 2 and 4 that is 10 - 9 = 1, a deviation of
    // 1.
    return {mean, std::sqrt(squares / n - mean * mean)};
  }
  // Members are destroyed in reverse order: doc_ goes before the sequence whose raw pointer it was
  // given, and the directory goes last.
  testdata::TempDir dir_;
  std::vector<int32_t> samples_;
  std::unique_ptr<dk_Sequence> sequence_;
  zut_QTViewerDoc doc_;
};

TEST_F(ShapeStatistics, AnEllipseMeasuresThePixelsThatPassItsTest) {
  const media::Rect area{0, 0, 40, 50};
  ViewerTransform t(&area, &doc_);
  auto e = Ellipse(3, 4, 30, 41);
  e->ComputeStatistics(&t);
  const auto [mean, sd] = Expected([&](int v, int h) { return e->ContainsPixel(v, h); });
  EXPECT_NEAR(e->mean, mean, 1e-9);
  // The tolerance is wider than for the mean because the deviation comes from subtracting two
  // large, close numbers, which loses digits.
  EXPECT_NEAR(e->deviation, sd, 1e-6);
}

TEST_F(ShapeStatistics, APolygonMeasuresThePixelsInsideIt) {
  const media::Rect area{0, 0, 40, 50};
  ViewerTransform t(&area, &doc_);
  // The vertex at index 3, (20,20), dents the bottom side and makes the shape concave; it is also
  // the one moved below.
  auto p = Polygon({{2, 2}, {2, 45}, {35, 45}, {20, 20}, {35, 3}});
  p->ComputeStatistics(&t);
  const auto [mean, sd] = Expected([&](int v, int h) { return p->ContainsPoint(v, h) != 0; });
  EXPECT_NEAR(p->mean, mean, 1e-9);
  EXPECT_NEAR(p->deviation, sd, 1e-6);
  // Moving a vertex reads the pixels again.
  const uint32_t walks = p->statisticsWalks;
  // Nothing has changed since the last call, so the stored result is reused and the walk counter
  // stays put.
  p->ComputeStatistics(&t);
  EXPECT_EQ(p->statisticsWalks, walks);
  p->points[3] = ImagePoint{10, 20};
  p->ComputeStatistics(&t);
  // One changed vertex costs exactly one new walk over the pixels, although the number of points
  // is the same.
  EXPECT_EQ(p->statisticsWalks, walks + 1);
}

}  // namespace
