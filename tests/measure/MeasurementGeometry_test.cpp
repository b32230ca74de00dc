// The drawing helpers of the measurement shapes: exact pixels of segments, marks and dashes,
// the rotation into the view, and strokes whose points lie beyond the 16-bit range.

#include "measure/MeasurementGeometry.h"

#include <gtest/gtest.h>

#include "tests/measure/measure_test_support.h"

namespace {

using measure::Rotation;
using measure::ViewPoint;
using measure::ViewRect;
using measure_test::Canvas;

TEST(MeasurementGeometry, RectCentreTruncatesHalvesTowardZero) {
  ViewPoint c;
  const ViewRect a{0, 0, 5, 5}, b{-5, -5, 0, 0};
  measure::RectCentre(&a, &c);
  EXPECT_EQ(c, (ViewPoint{2, 2}));
  measure::RectCentre(&b, &c);
  EXPECT_EQ(c, (ViewPoint{-3, -3}));
  measure::RectCentre(nullptr, &c);  // nothing, and no crash
  measure::RectCentre(&a, nullptr);
}

TEST(MeasurementGeometry, RoundingIsHalfAwayFromZero) {
  EXPECT_EQ(measure::RoundCoordinate(2.5), 3);
  EXPECT_EQ(measure::RoundCoordinate(-2.5), -3);
  EXPECT_EQ(measure::RoundCoordinate(2.49), 2);
  EXPECT_EQ(measure::RoundCoordinate(0.0), 0);
  EXPECT_EQ(measure::RoundCoordinate(1e300), 2147483000);
}

// A one-pixel pen covers exactly the pixels between the two points, in either direction.
TEST(MeasurementGeometry, SegmentsCoverThePixelsBetweenTheirPoints) {
  struct Case {
    ViewPoint a, b;
    std::vector<std::string> rows;  // of the 12 x 4 area at (8, 9)
  };
  const Case cases[] = {
      {{10, 10}, {10, 20}, {"............", "..##########", "............", "............"}},
      {{10, 20}, {10, 10}, {"............", "..##########", "............", "............"}},
      {{10, 12}, {10, 12}, {"............", "....#.......", "............", "............"}},
      {{10, 10}, {13, 13}, {"............", "..#.........", "...#........", "....#......."}},
  };
  for (const Case& c : cases) {
    Canvas canvas(32, 32);
    measure::DrawSegment(c.a, c.b);
    EXPECT_EQ(canvas.Rows(8, 9, 12, 4), c.rows);
  }
}

TEST(MeasurementGeometry, CrossMarkHasTwoStrokesTwoPixelsEachWay) {
  Canvas canvas(16, 16);
  measure::DrawCrossMark(ViewPoint{8, 8});
  EXPECT_EQ(canvas.Rows(5, 5, 7, 7), (std::vector<std::string>{".......",  //
                                                               ".#...#.",  //
                                                               "..#.#..",  //
                                                               "...#...",  //
                                                               "..#.#..",  //
                                                               ".#...#.",  //
                                                               "......."}));
}

TEST(MeasurementGeometry, DashesDrawTheFirstHalfOfEachEightPixelPeriod) {
  Canvas canvas(40, 8);
  measure::DrawDashedLine(ViewPoint{2, 4}, ViewPoint{2, 20}, 0, measure_test::kRed);
  EXPECT_EQ(canvas.Rows(0, 2, 26, 1)[0], "....RRRRR...RRRRR.........");
  media::RGBColor fore;
  media::GetForeColor(&fore);
  EXPECT_EQ(fore, measure_test::kBlack) << "the fore colour is put back";
  // An extension carries the dashes past the end.
  Canvas longer(40, 8);
  measure::DrawDashedLine(ViewPoint{2, 4}, ViewPoint{2, 20}, 8, measure_test::kRed);
  EXPECT_EQ(longer.Rows(0, 2, 32, 1)[0], "....RRRRR...RRRRR...RRRRR.......");
  // Equal points and no extension draw nothing.
  Canvas none(8, 8);
  measure::DrawDashedLine(ViewPoint{2, 2}, ViewPoint{2, 2}, 0, measure_test::kRed);
  EXPECT_EQ(none.CountNotWhite(), 0);
}

TEST(MeasurementGeometry, RotationPlacesLocalPointsAlongTheLine) {
  Rotation r;
  measure::RotationFromAngle(0, ViewPoint{100, 50}, &r);
  ViewPoint p;
  measure::RotatePoint(ViewPoint{4, 10}, r, &p);
  EXPECT_EQ(p, (ViewPoint{104, 60}));
  measure::RotationFromAngle(measure::kPi / 2, ViewPoint{100, 50}, &r);
  measure::RotatePoint(ViewPoint{0, 10}, r, &p);
  EXPECT_EQ(p, (ViewPoint{90, 50})) << "a line pointing up";
  measure::RotatePointByAngle(measure::kPi / 2, ViewPoint{0, 10}, ViewPoint{100, 50}, &p);
  EXPECT_EQ(p, (ViewPoint{90, 50}));
  // From two points: a line going down the screen has an angle of three quarters of a turn.
  measure::RotationFromPoints(ViewPoint{0, 0}, ViewPoint{10, 0}, &r);
  EXPECT_NEAR(r.angle, 3 * measure::kPi / 2, 1e-9);
  measure::RotatePoint(ViewPoint{0, 10}, r, &p);
  EXPECT_EQ(p, (ViewPoint{10, 0}));
}

TEST(MeasurementGeometry, RotatedBandIsTwelvePixelsEitherSide) {
  Canvas canvas(64, 40);
  Rotation r;
  measure::RotationFromAngle(0, ViewPoint{20, 10}, &r);
  measure::DrawRotatedBand(r, 30);
  EXPECT_EQ(canvas.Code(10, 8), '#');   // top-left corner
  EXPECT_EQ(canvas.Code(40, 32), '#');  // bottom-right corner
  EXPECT_EQ(canvas.Code(25, 20), '.');  // inside
  EXPECT_EQ(canvas.Count('#'), 2 * 31 + 2 * 23);
}

// View points far beyond the 16-bit range (a high zoom) are clipped, never wrapped: the
// part of the stroke that shows lands where it belongs.
TEST(MeasurementGeometry, FarStrokesLandWhereTheyBelong) {
  Canvas canvas(64, 32);
  measure::StrokeLine(ViewPoint{-400000, -400000}, ViewPoint{400000, 400000});
  for (int k = 0; k < 32; ++k) EXPECT_EQ(canvas.Code(k, k), '#') << k;
  EXPECT_EQ(canvas.Count('#'), 32);

  Canvas row(64, 32);
  measure::StrokeLine(ViewPoint{10, -70000}, ViewPoint{10, 70000});
  EXPECT_EQ(row.Count('#'), 64);
  EXPECT_EQ(row.Rows(0, 10, 64, 1)[0], std::string(64, '#'));

  // A stroke that passes outside the port entirely draws nothing, whatever its length.
  Canvas away(64, 32);
  measure::StrokeLine(ViewPoint{70000, -70000}, ViewPoint{70000, 70000});
  measure::StrokeLine(ViewPoint{40000, 5}, ViewPoint{90000, 5});
  EXPECT_EQ(away.CountNotWhite(), 0);

  EXPECT_FALSE(measure::ToDrawingPoint(ViewPoint{32768, 0}));
  EXPECT_TRUE(measure::ToDrawingPoint(ViewPoint{32767, -32768}));
  EXPECT_FALSE(measure::ToDrawingRect(ViewRect{0, 0, 40000, 10}));
}

TEST(MeasurementGeometry, FarPolygonsAreClippedToTheirVisiblePart) {
  Canvas canvas(32, 32);
  // A triangle far larger than the port that covers its left half.
  measure::PaintPolygon({{-100000, 16}, {100000, 16}, {100000, -300000}});
  EXPECT_EQ(canvas.Count('#'), 16 * 32);
  EXPECT_EQ(canvas.Code(15, 0), '#');
  EXPECT_EQ(canvas.Code(16, 31), '.');
  EXPECT_TRUE(measure::PolygonRegion({{0, 0}, {5, 5}})->IsEmpty());
}

TEST(MeasurementGeometry, ClipToRectangleNarrowsAndRestoreGivesTheClipBack) {
  Canvas canvas(32, 32);
  media::RgnHandle saved = media::NewRgn();
  media::GetClip(saved);
  measure::ClipToRectangle(saved, media::MakeRect(4, 4, 8, 8));
  const media::Rect all = media::MakeRect(0, 0, 32, 32);
  media::PaintRect(&all);
  EXPECT_EQ(canvas.Count('#'), 16);
  measure::RestoreClipRegion(saved);  // disposes of it
  media::PaintRect(&all);
  EXPECT_EQ(canvas.Count('#'), 32 * 32);
  measure::RestoreClipRegion(nullptr);
}

}  // namespace
