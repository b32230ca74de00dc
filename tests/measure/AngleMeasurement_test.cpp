// Angles between two lines: the sector chosen and its value, the arc and its radius, parallel
// legs with their connector, the hit ring, and the angle's life with its legs in a frame list.

#include "measure/AngleMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/zut_Strings.h"
#include "measure/LineMeasurement.h"
#include "measure/TextMeasurement.h"
#include "tests/measure/measure_test_support.h"

namespace {

using measure::AngleMeasurement;
using measure::ImagePoint;
using measure::LineMeasurement;
using measure::ViewPoint;
using measure_test::Canvas;
using measure_test::Identity;
using measure_test::NewLine;

// Two lines and their angle in a frame list, drawn once on a 200 x 200 canvas.
struct Drawn {
  Drawn(ImagePoint a0, ImagePoint a1, ImagePoint b0, ImagePoint b1)
      : canvas(200, 200), t(Identity(200, 200)) {
    first = NewLine(a0, a1);
    second = NewLine(b0, b1);
    angle = new AngleMeasurement(first, second);
    angle->descriptionFlag = 0;  // the pixels of the arc alone
    frame.AddShape(first);
    frame.AddShape(second);
    frame.AddShape(angle);
    frame.Draw(media::MakeRect(0, 0, 200, 200), &t);
  }
  // Non-white pixels at a distance from the vertex between r0 and r1 in a quadrant.
  int RingPixels(double r0, double r1, int signV, int signH) const {
    int n = 0;
    const ViewPoint c = angle->GetVertex();
    for (int v = 0; v < 200; ++v)
      for (int h = 0; h < 200; ++h) {
        const double dv = v + 0.5 - c.v, dh = h + 0.5 - c.h;
        // Away from the legs and their end bars.
        if (dv * signV < 6 || dh * signH < 6) continue;
        const double d = std::hypot(dv, dh);
        if (d >= r0 && d <= r1 && canvas.Code(h, v) != '.') ++n;
      }
    return n;
  }
  Canvas canvas;
  SimpleAreaTransDoc t;
  FrameShapesMgr frame;
  LineMeasurement* first;
  LineMeasurement* second;
  AngleMeasurement* angle;
};

TEST(AngleMeasurement, PerpendicularLinesCrossingAtTheirMiddles) {
  Drawn d({100, 60}, {100, 140}, {60, 100}, {140, 100});
  EXPECT_EQ(d.angle->GetCrossingState(), measure::kLegsCrossing);
  EXPECT_EQ(d.angle->GetVertex(), (ViewPoint{100, 100}));
  EXPECT_EQ(d.angle->GetRadius(), 40.0);
  EXPECT_EQ(d.angle->GetValueText(&d.t), "A3, 90.0 deg");
  EXPECT_EQ(d.angle->GetLabelText(), "A3, 90.0 deg btw. L1, L2");
  // The arc lies between the legs, in one quadrant only.
  EXPECT_GT(d.RingPixels(37, 43, 1, 1), 20);
  EXPECT_EQ(d.RingPixels(20, 60, -1, -1), 0);
  EXPECT_EQ(d.RingPixels(20, 60, 1, -1), 0);
  EXPECT_EQ(d.RingPixels(20, 60, -1, 1), 0);
  // The hit ring: 3 pixels off the circle within the arc's span hits, 4 does not.
  EXPECT_TRUE(d.angle->HitTest(&d.t, media::MakePoint(100, 143)));
  EXPECT_FALSE(d.angle->HitTest(&d.t, media::MakePoint(100, 144)));
  EXPECT_TRUE(d.angle->HitTest(&d.t, media::MakePoint(100, 137)));
  EXPECT_FALSE(d.angle->HitTest(&d.t, media::MakePoint(100, 136)));
  EXPECT_TRUE(d.angle->HitTest(&d.t, media::MakePoint(124, 132)));
  EXPECT_FALSE(d.angle->HitTest(&d.t, media::MakePoint(76, 68))) << "on the circle, off the arc";
  EXPECT_EQ(d.frame.HitTestShapes(media::MakePoint(124, 132), &d.t), d.angle);
  // The label sits on the arc's middle.
  const ViewPoint label = d.angle->GetLabelOrigin(&d.t);
  EXPECT_NEAR(std::hypot(label.v - 100.0, label.h - 100.0), 40.0, 1.0);
}

// The labels the shapes write themselves take the interface language: the angle's legs, the
// arrow's tip and a new comment's text.
TEST(AngleMeasurement, LabelsAreInTheInterfaceLanguage) {
  const int16_t saved = gInterfaceLanguage;
  const struct {
    int16_t language;
    const char* angle;
    const char* arrow;
    const char* comment;
  } cases[] = {
      {0, "A3, 90.0 deg btw. L1, L2", "Ar0 : tip at (28,20)", "text annot"},
      {1, "A3, 90.0\u00b0 entre L1 et L2", "Ar0\u00a0: pointe en (28,20)", "annotation"},
      {3, "A3, 90.0 gradi tra L1 e L2", "Ar0: punta in (28,20)", "annotazione"},
      {6, "A3, 90.0 grados entre L1 y L2", "Ar0: punta en (28,20)", "anotaci\u00f3n"},
      {8, "A3, 90.0 graus entre L1 e L2", "Ar0: ponta em (28,20)", "anota\u00e7\u00e3o"},
  };
  for (const auto& c : cases) {
    gInterfaceLanguage = c.language;
    Drawn d({100, 60}, {100, 140}, {60, 100}, {140, 100});
    EXPECT_EQ(d.angle->GetLabelText(), c.angle);
    measure::ArrowMeasurement arrow;
    arrow.start = ImagePoint{20, 20};
    arrow.end = ImagePoint{20, 28};
    arrow.arrowStyle = 2;
    EXPECT_EQ(arrow.GetLabelText(), c.arrow);
    EXPECT_EQ(measure::TextMeasurement().GetText(), c.comment);
  }
  gInterfaceLanguage = saved;
}

TEST(AngleMeasurement, ParallelLinesGetAPerpendicularConnector) {
  Drawn d({100, 60}, {100, 140}, {140, 60}, {140, 140});
  EXPECT_EQ(d.angle->GetCrossingState(), measure::kLegsParallel);
  EXPECT_EQ(d.angle->GetValueText(&d.t), "A3, 0.0 deg");
  EXPECT_EQ(d.angle->GetVertex(), (ViewPoint{120, 100}));
  EXPECT_EQ(d.angle->GetArcStart(), (ViewPoint{100, 100}));
  EXPECT_EQ(d.angle->GetArcEnd(), (ViewPoint{140, 100}));
  for (int v = 101; v < 140; ++v) EXPECT_NE(d.canvas.Code(100, v), '.') << v;
  for (int v = 102; v < 140; ++v) EXPECT_EQ(d.canvas.Code(80, v), '.') << v;
  EXPECT_TRUE(d.angle->HitTest(&d.t, media::MakePoint(120, 101)));
  EXPECT_FALSE(d.angle->HitTest(&d.t, media::MakePoint(120, 120)));

  // Ten pixels apart the gap gets two stubs of 20 pixels from outside.
  Drawn close({100, 60}, {100, 140}, {110, 60}, {110, 140});
  EXPECT_NE(close.canvas.Code(100, 90), '.');
  EXPECT_EQ(close.canvas.Code(100, 105), '.');
  EXPECT_NE(close.canvas.Code(100, 120), '.');
  EXPECT_EQ(close.canvas.Code(100, 135), '.');
}

TEST(AngleMeasurement, LegsOnOneLine) {
  Drawn d({100, 20}, {100, 60}, {100, 100}, {100, 140});
  EXPECT_EQ(d.angle->GetCrossingState(), measure::kLegsOnOneLine);
  EXPECT_EQ(d.angle->GetValue(), 0.0);
}

TEST(AngleMeasurement, LegsFarFromTheirCrossingSetTheRadius) {
  // The vertex at (100, 100); the horizontal leg ends 60 to 100 pixels from it, the vertical
  // one 20 to 50: the radius lies between the vertical leg's far end and the other's near one.
  Drawn d({100, 160}, {100, 200}, {80, 100}, {50, 100});
  EXPECT_EQ(d.angle->GetVertex(), (ViewPoint{100, 100}));
  EXPECT_EQ(d.angle->GetRadius(), 55.0);
  // Overlapping reaches: 10 beyond the larger near distance.
  Drawn o({100, 130}, {100, 180}, {80, 100}, {10, 100});
  EXPECT_EQ(o.angle->GetRadius(), 40.0);
  // Never below 20.
  Drawn s({100, 101}, {100, 104}, {99, 100}, {96, 100});
  EXPECT_EQ(s.angle->GetRadius(), 20.0);
}

TEST(AngleMeasurement, SmallAnglesAreShownFromOutsideTheLegs) {
  // About 7 degrees: an arc of 5 pixels would not show.
  Drawn d({100, 20}, {100, 180}, {110, 20}, {90, 180});
  EXPECT_NEAR(std::abs(d.angle->GetValue()), 7.125, 0.01);
  // One of the two outside arcs: 20 pixels below the horizontal leg, at the radius.
  int arc = 0;
  for (int v = 107; v <= 112; ++v)
    for (int h = 136; h <= 141; ++h) arc += d.canvas.Code(h, v) != '.' ? 1 : 0;
  EXPECT_GT(arc, 0);
  EXPECT_TRUE(d.angle->HitTest(&d.t, media::MakePoint(110, 139)));
  EXPECT_FALSE(d.angle->HitTest(&d.t, media::MakePoint(125, 132))) << "beyond the outside arc";
}

TEST(AngleMeasurement, SameLegsInEitherOrder) {
  LineMeasurement a, b, c;
  AngleMeasurement ab(&a, &b), ba(&b, &a), ac(&a, &c);
  EXPECT_TRUE(ab.HasSameLegs(ba));
  EXPECT_TRUE(ba.HasSameLegs(ab));
  EXPECT_FALSE(ab.HasSameLegs(ac));
  EXPECT_FALSE(ab.HasSameLegs(a));
}

TEST(AngleMeasurement, EmptyWhenALegIsGoneOrEmpty) {
  LineMeasurement a, b;
  a.end = ImagePoint{0, 5};
  AngleMeasurement angle(&a, &b);
  EXPECT_TRUE(angle.IsEmpty()) << "the second leg is a single point";
  EXPECT_EQ(angle.GetValueText(nullptr), "");
  EXPECT_EQ(angle.GetLabelText(), "");
  b.end = ImagePoint{5, 0};
  EXPECT_FALSE(angle.IsEmpty());
  angle.ForgetShape(&b);
  EXPECT_TRUE(angle.IsInvalid());
  EXPECT_EQ(angle.SecondLeg(), nullptr);
}

// Shapes in frame lists with the real classes.
TEST(FrameShapesWithMeasurements, RemovingALegPurgesItsAngle) {
  for (bool angleLast : {true, false}) {
    FrameShapesMgr frame;
    LineMeasurement* a = NewLine({0, 0}, {0, 10});
    LineMeasurement* b = NewLine({0, 0}, {10, 0});
    auto* angle = new AngleMeasurement(a, b);
    frame.AddShape(a);
    if (!angleLast) frame.AddShape(angle);
    frame.AddShape(b);
    if (angleLast) frame.AddShape(angle);
    frame.RemoveShape(b);
    EXPECT_EQ(frame.Count(), 1);
    EXPECT_EQ(frame.GetShapeAt(1), a);
  }
}

TEST(FrameShapesWithMeasurements, CopiesCloneLinesAndAnglesAndShareSharedShapes) {
  FrameShapesMgr source;
  LineMeasurement* a = NewLine({0, 0}, {0, 10});
  LineMeasurement* b = NewLine({0, 0}, {10, 0});
  auto* angle = new AngleMeasurement(a, b);
  LineMeasurement* shared = NewLine({5, 5}, {20, 20});
  shared->sharedByAllFrames = 1;
  source.AddShape(a);
  source.AddShape(b);
  source.AddShape(angle);
  source.AddShape(shared);
  auto* cal = new measure::CalibrateMeasurement;
  cal->end = ImagePoint{0, 4};
  source.AddShape(cal);
  source.SelectShape(a);
  const int32_t sharedCount = shared->ReferenceCount();

  FrameShapesMgr copy;
  copy.CopyFrom(source);
  ASSERT_EQ(copy.Count(), 4) << "the calibration line stays behind";
  auto* a2 = dynamic_cast<LineMeasurement*>(copy.GetShapeAt(1));
  auto* b2 = dynamic_cast<LineMeasurement*>(copy.GetShapeAt(2));
  auto* angle2 = dynamic_cast<AngleMeasurement*>(copy.GetShapeAt(3));
  ASSERT_TRUE(a2 && b2 && angle2);
  EXPECT_NE(a2, a);
  EXPECT_NE(b2, b);
  EXPECT_NE(angle2, angle);
  EXPECT_EQ(angle2->FirstLeg(), a2);
  EXPECT_EQ(angle2->SecondLeg(), b2);
  EXPECT_EQ(a2->selected, 0);
  EXPECT_EQ(copy.GetShapeAt(4), shared);
  EXPECT_EQ(shared->ReferenceCount(), sharedCount + 1);
  EXPECT_EQ(angle2->labelNumber, 3);
  // The copy's angle is found by its pair of lines, in either order.
  AngleMeasurement probe(b2, a2);
  EXPECT_EQ(copy.FindAngleOfPair(probe), 3);
  AngleMeasurement other(a, b);
  EXPECT_EQ(copy.FindAngleOfPair(other), 0);
}

}  // namespace
