// Transform documents: image points survive the trip to the view and back in every
// orientation, quarter turns land where a hand-drawn picture says, and plain areas accept
// their edges but nothing of an inverted rectangle.

#include "documents/GeometricTransDoc.h"

#include <gtest/gtest.h>

#include "dicom_model/dk_FrameDisplayState.h"

namespace {

struct Orientation {
  int16_t rotation;
  uint8_t flipHorizontal;
};
// The four quarter turns, plain and mirrored. A vertical flip equals a horizontal flip plus a half
// turn, so these eight cover every way a rectangle can be laid onto the axes.
const Orientation kAllEight[] = {{0, 0}, {90, 0}, {180, 0}, {270, 0},
                                 {0, 1}, {90, 1}, {180, 1}, {270, 1}};

TEST(GenericTransDoc, ImagePointsComeBackInAllEightOrientations) {
  const media::Rect image{0, 0, 40, 60};  // 40 high, 60 wide
  // All four corners, the far edges included, then two off-centre points that would expose swapped
  // or mirrored axes, and the centre, which every orientation leaves in the middle.
  const GridPoint points[] = {{0, 0}, {40, 60}, {0, 60}, {40, 0}, {13, 7}, {39, 1}, {20, 30}};
  // Whole-number scales of at least 1 give each image point its own view point, so the round trip
  // can be held to exact equality.
  for (int scale : {1, 2}) {
    for (const Orientation& o : kAllEight) {
      SCOPED_TRACE(testing::Message() << "rotation " << o.rotation << " flip "
                                      << int{o.flipHorizontal} << " scale " << scale);
      FrameDisplayState display;
      display.rotation = o.rotation;
      display.flipHorizontal = o.flipHorizontal;
      // A quarter turn swaps height and width. At 90 degrees and scale 2 the view is 120 high and
      // 80 wide, so the destination is {10, 20, 130, 100}.
      const bool turned = o.rotation == 90 || o.rotation == 270;
      const int16_t h = static_cast<int16_t>((turned ? 60 : 40) * scale);
      const int16_t w = static_cast<int16_t>((turned ? 40 : 60) * scale);
      const media::Rect destination{10, 20, static_cast<int16_t>(10 + h),
                                    static_cast<int16_t>(20 + w)};
      GenericTransDoc doc(image, destination, &display);
      for (GridPoint p : points) {
        media::Point view;
        ASSERT_TRUE(doc.MapImageToView(p, &view));
        EXPECT_GE(view.v, destination.top);
        // The bottom edge itself is allowed: unrotated at scale 1, image row 40 lands on view row
        // 50, which is destination.bottom.
        EXPECT_LE(view.v, destination.bottom);
        GridPoint back;
        ASSERT_TRUE(doc.TransformPoint(view, &back));
        EXPECT_EQ(back, p) << "from " << p.v << "," << p.h;
      }
    }
  }
}

TEST(GenericTransDoc, QuarterTurnsPutTheTopLeftCornerWhereTheTurnTakesIt) {
  const media::Rect image{0, 0, 40, 60};
  struct Case {
    int16_t rotation;
    uint8_t flip;
    media::Point topLeftGoesTo;  // in a destination at the origin, scale 1
  };
  // Worked by hand for image point (0, 0), as (v, h): 90 degrees sends (v, h) to (h, 40 - v),
  // giving (0, 40), the top right corner, so turns run clockwise. 180 gives (40 - v, 60 - h), 270
  // gives (60 - h, v), and the flip alone gives (v, 60 - h).
  const Case cases[] = {
      {0, 0, {0, 0}}, {90, 0, {0, 40}}, {180, 0, {40, 60}}, {270, 0, {60, 0}}, {0, 1, {0, 60}},
  };
  for (const Case& c : cases) {
    FrameDisplayState display;
    display.rotation = c.rotation;
    display.flipHorizontal = c.flip;
    const bool turned = c.rotation == 90 || c.rotation == 270;
    media::Rect destination{0, 0, static_cast<int16_t>(turned ? 60 : 40),
                            static_cast<int16_t>(turned ? 40 : 60)};
    GenericTransDoc doc(image, destination, &display);
    media::Point view;
    ASSERT_TRUE(doc.MapImageToView(GridPoint{0, 0}, &view));
    EXPECT_EQ(view, c.topLeftGoesTo) << c.rotation << " " << int{c.flip};
  }
}

// A null display state means no turn and no flip. The view is half the image size, and image
// centre (50, 100) must land on the destination's centre: (10 + 60) / 2 = 35 and (10 + 110) / 2 =
// 60.
TEST(GenericTransDoc, WithoutOrientationTheCentresMatch) {
  GenericTransDoc doc(media::Rect{0, 0, 100, 200}, media::Rect{10, 10, 60, 110}, nullptr);
  media::Point view;
  ASSERT_TRUE(doc.MapImageToView(GridPoint{50, 100}, &view));
  EXPECT_EQ(view, (media::Point{35, 60}));
  GridRect back;
  ASSERT_TRUE(doc.GetImageRectOfView(&back));
  EXPECT_EQ(back, (GridRect{0, 0, 100, 200}));
  // An image without height or width gives no scale to map by, so mapping is refused.
  GenericTransDoc empty(media::Rect{0, 0, 0, 0}, media::Rect{0, 0, 10, 10}, nullptr);
  EXPECT_FALSE(empty.MapImageToView(GridPoint{0, 0}, &view));
}

// Points pass through unchanged here; the area only decides which are accepted. Row 30 is the
// bottom edge and passes, row 31 is one beyond; row 10 is the top edge and passes, row 9 is one
// above.
TEST(SimpleAreaTransDoc, AcceptsItsEdgesAndRejectsEverythingOfAnInvertedArea) {
  media::Rect area{10, 20, 30, 40};
  SimpleAreaTransDoc doc(&area);
  GridPoint image;
  EXPECT_TRUE(doc.TransformPoint(media::Point{30, 40}, &image));
  EXPECT_EQ(image, (GridPoint{30, 40}));
  EXPECT_FALSE(doc.TransformPoint(media::Point{31, 40}, &image));
  media::Point view;
  EXPECT_TRUE(doc.MapImageToView(GridPoint{10, 20}, &view));
  EXPECT_FALSE(doc.MapImageToView(GridPoint{9, 20}, &view));
  EXPECT_TRUE(doc.IsCurrentFrame());

  // Top lies below bottom and left beyond right. Point (20, 30) would be inside if the edges were
  // swapped back, so its refusal shows that they are not.
  media::Rect inverted{30, 40, 10, 20};
  SimpleAreaTransDoc none(&inverted);
  EXPECT_FALSE(none.TransformPoint(media::Point{20, 30}, &image));
  EXPECT_FALSE(none.MapImageToView(GridPoint{20, 30}, &view));
  media::Rect r;
  EXPECT_FALSE(none.GetViewRect(&r));
}

TEST(MapRect, BothWaysThroughAQuarterTurnGiveNormalisedRectangles) {
  // Image 40 high, 60 wide, turned 90 degrees into a 60 x 40 view at the origin: image (v, h)
  // lands at view (h, 40 - v), so the corners swap and must be put back in order.
  const media::Rect image{0, 0, 40, 60};
  FrameDisplayState display;
  display.rotation = 90;
  GenericTransDoc doc(image, media::Rect{0, 0, 60, 40}, &display);
  media::Rect view;
  // Corner (10, 20) goes to (20, 30) and corner (30, 50) to (50, 10). Left would then be 30 and
  // right 10, so the two are exchanged to give {20, 10, 50, 30}.
  ASSERT_TRUE(MapRectForward(GridRect{10, 20, 30, 50}, &doc, &view));
  EXPECT_EQ(view, (media::Rect{20, 10, 50, 30}));
  GridRect back;
  ASSERT_TRUE(MapRectBackward(view, &doc, &back));
  EXPECT_EQ(back, (GridRect{10, 20, 30, 50}));
}

TEST(MapRect, ACornerThatDoesNotMapLeavesTheResultAlone) {
  media::Rect area{10, 20, 30, 40};
  SimpleAreaTransDoc doc(&area);
  const media::Rect untouchedView{1, 2, 3, 4};
  media::Rect view = untouchedView;
  // The first corner (10, 20) maps and only the second, on row 31, fails, so the result may be
  // written only once both corners are known.
  EXPECT_FALSE(MapRectForward(GridRect{10, 20, 31, 40}, &doc, &view));
  EXPECT_EQ(view, untouchedView);
  const GridRect untouchedImage{5, 6, 7, 8};
  GridRect image = untouchedImage;
  // Here it is the first corner that fails, on row 9, and the next call has no document at all;
  // both must return false.
  EXPECT_FALSE(MapRectBackward(media::Rect{9, 20, 30, 40}, &doc, &image));
  EXPECT_EQ(image, untouchedImage);
  EXPECT_FALSE(MapRectBackward(media::Rect{10, 20, 30, 40}, nullptr, &image));
  EXPECT_TRUE(MapRectBackward(media::Rect{10, 20, 30, 40}, &doc, &image));
  EXPECT_EQ(image, (GridRect{10, 20, 30, 40}));
}

}  // namespace
