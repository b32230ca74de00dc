// Flips, quarter turns and the maps between an image and its oriented display.

#include "imaging/zut_FrameOrientation.h"

#include <gtest/gtest.h>

namespace {

using media::Point;
using media::Rect;

// The vertical flip comes first in the arguments, then the horizontal one; what is not named here
// keeps its default.
FrameDisplayState State(uint8_t flipV, uint8_t flipH, int16_t rotation) {
  FrameDisplayState s;
  s.flipVertical = flipV;
  s.flipHorizontal = flipH;
  s.rotation = rotation;
  return s;
}

TEST(FrameOrientation, FlipsAndTurnsStayConsistent) {
  // Flipping both ways equals a half turn, so the vertical toggle on a horizontally flipped frame
  // clears the flips and adds 180: 90 becomes 270. The second toggle finds no horizontal flip to
  // merge with, so it sets the vertical flip and leaves 270 alone.
  FrameDisplayState s = State(0, 1, 90);
  FrameOrientation::ToggleFlipVertical(s);
  EXPECT_EQ(0, s.flipVertical);
  EXPECT_EQ(0, s.flipHorizontal);
  EXPECT_EQ(270, s.rotation);
  FrameOrientation::ToggleFlipVertical(s);
  EXPECT_EQ(1, s.flipVertical);
  EXPECT_EQ(270, s.rotation);
  FrameDisplayState plain;
  FrameOrientation::ToggleFlipHorizontal(plain);
  EXPECT_EQ(1, plain.flipHorizontal);
  EXPECT_EQ(0, plain.flipVertical);

  // With the horizontal flip set a turn runs backwards: from 0 by 90 gives 270, from 90 by 180
  // gives 270. Angles of -90 and 450 are brought to 270 and 90 first; 45 and 0 both take a frame
  // at 90 back to 0. The result is 1 where the sum reaches a full turn, as in 270 + 180 = 450,
  // stored as 90.
  const struct {
    uint8_t flipH;
    int16_t from, angle, to;
    int turns;
  } turns[] = {{0, 0, 90, 90, 0},    {1, 0, 90, 270, -0}, {0, 0, -90, 270, 0},
               {0, 0, 450, 90, 0},   {0, 90, 45, 0, 0},   {0, 90, 0, 0, 0},
               {1, 90, 180, 270, 0}, {0, 270, 90, 0, 1},  {0, 270, 180, 90, 1}};
  for (const auto& t : turns) {
    FrameDisplayState r = State(0, t.flipH, t.from);
    EXPECT_EQ(t.turns, FrameOrientation::Rotate(r, t.angle)) << t.from << " " << t.angle;
    EXPECT_EQ(t.to, r.rotation) << t.from << " " << t.angle << " flip " << int(t.flipH);
  }
}

TEST(FrameOrientation, ValuesAreClampedToTheirLimits) {
  FrameDisplayState s;
  SetBrightnessContrastClamped(150, -150, s);
  EXPECT_EQ(100, s.brightness);
  EXPECT_EQ(-100, s.contrast);
  SetBrightnessContrastClamped(100, -100, s);
  EXPECT_EQ(100, s.brightness);
  EXPECT_EQ(-100, s.contrast);
  s.minWindowWidth = 1;
  s.maxWindowWidth = 4000;
  s.minWindowCentre = -1000;
  s.maxWindowCentre = 3000;
  s.defaultWindowWidth = 400;
  s.defaultWindowCentre = 40;
  // Width and centre are clamped separately, each to its own range: width 0 rises to 1 while
  // centre 3000, exactly at its maximum, stays. The defaults must not move with them.
  SetWindowClamped(s, 0, 3000);
  EXPECT_EQ(1, s.windowWidth);
  EXPECT_EQ(3000, s.windowCentre);
  SetWindowClamped(s, 5000, -2000);
  EXPECT_EQ(4000, s.windowWidth);
  EXPECT_EQ(-1000, s.windowCentre);
  EXPECT_EQ(400, s.defaultWindowWidth);
  EXPECT_EQ(40, s.defaultWindowCentre);
  // This variant writes the default pair and leaves the current window alone, so windowWidth is
  // still the 4000 of the call before it.
  SetWindowClampedAt(s, 350, 50);
  EXPECT_EQ(350, s.defaultWindowWidth);
  EXPECT_EQ(50, s.defaultWindowCentre);
  EXPECT_EQ(4000, s.windowWidth);
}

TEST(FrameOrientation, QuarterTurnsOfPoints) {
  // Points are written v first, then h. In 100 rows by 200 columns a turn of 90 gives v' = h and
  // h' = 100 - v, so (10, 20) becomes (20, 90); 270 gives v' = 200 - h and h' = v, so (180, 10).
  const Rect r{0, 0, 100, 200};
  const struct {
    int16_t angle;
    Point in, out;
  } cases[] = {{0, {10, 20}, {10, 20}},
               {90, {10, 20}, {20, 90}},
               {180, {10, 20}, {90, 180}},
               {270, {10, 20}, {180, 10}},
               {90, {100, 200}, {200, 0}}};
  for (const auto& c : cases) {
    Point out{};
    ASSERT_TRUE(RotatePointInRect(r, c.angle, c.in, &out)) << c.angle;
    EXPECT_TRUE(out == c.out) << c.angle << ": " << out.v << "," << out.h;
    frame_geometry::PointF f{};
    ASSERT_TRUE(
        RotatePointInRectF({0, 0, 100, 200}, c.angle, {double(c.in.v), double(c.in.h)}, &f));
    EXPECT_EQ(double(c.out.v), f.v);
    EXPECT_EQ(double(c.out.h), f.h);
  }
  // Refused are an angle that is no quarter turn, a point below the rectangle and a rectangle
  // without height. The output must keep its old value then.
  Point untouched{-1, -1};
  EXPECT_FALSE(RotatePointInRect(r, 45, {10, 20}, &untouched));
  EXPECT_FALSE(RotatePointInRect(r, 90, {101, 20}, &untouched));
  EXPECT_FALSE(RotatePointInRect({0, 0, 0, 10}, 0, {0, 0}, &untouched));
  EXPECT_TRUE(untouched == (Point{-1, -1}));
  Point flipped{};
  // The flip measures from the width: 200 - 20 = 180. The rectangle's own offset is not added, and
  // v stays 10.
  ASSERT_TRUE(FlipPointInRect({10, 20}, {5, 10, 105, 210}, true, false, &flipped));
  EXPECT_TRUE(flipped == (Point{10, 180}));
}

TEST(FrameOrientation, MapsToTheDisplayAndBack) {
  const Rect image{0, 0, 100, 200};
  Point p{};
  // The turn comes first, then the flip across the turned rectangle. (10, 20) turns to (20, 90);
  // the display is 100 wide, so the flip gives h = 100 - 90 = 10. The way back undoes them in
  // reverse order and takes the display's rectangle, 200 by 100, not the image's.
  ASSERT_EQ(media::noErr, MapPointToDisplay({10, 20}, image, {0, 1, 90}, &p));
  EXPECT_TRUE(p == (Point{20, 10}));
  ASSERT_EQ(media::noErr, MapPointFromDisplay({20, 10}, {0, 0, 200, 100}, {0, 1, 90}, &p));
  EXPECT_TRUE(p == (Point{10, 20}));
  Rect out{};
  // The turned corners are (20, 90) and (60, 70), so left and right have to be put in order again
  // to give 70 and 90.
  ASSERT_EQ(media::noErr, MapRectToDisplay({10, 20, 30, 60}, image, {0, 0, 90}, &out));
  EXPECT_TRUE(out == (Rect{20, 70, 60, 90}));
  ASSERT_EQ(media::noErr, MapRectToDisplay(image, image, {0, 0, 90}, &out));
  EXPECT_TRUE(out == (Rect{0, 0, 200, 100}));
  EXPECT_EQ(media::noErr, MapPointToDisplay({100, 200}, image, {0, 0, 0}, &p));
  EXPECT_EQ(media::paramErr, MapPointToDisplay({101, 20}, image, {0, 0, 0}, &p));
  EXPECT_EQ(media::paramErr, MapPointToDisplay({10, 20}, {0, 0, 0, 200}, {0, 0, 0}, &p));
  EXPECT_EQ(media::paramErr, MapPointToDisplay({10, 20}, image, {0, 0, 45}, &p));
  EXPECT_EQ(media::paramErr, MapRectToDisplay({10, 20, 101, 60}, image, {0, 0, 0}, &out));
  EXPECT_EQ(media::paramErr, MapRectToDisplay({10, 20, 10, 60}, image, {0, 0, 0}, &out));
}

// Every orientation maps every grid point of an image into its display rectangle and back.
TEST(FrameOrientation, EveryOrientationRoundTrips) {
  const Rect image{0, 0, 6, 9};
  for (uint8_t flipV = 0; flipV <= 1; ++flipV) {
    for (uint8_t flipH = 0; flipH <= 1; ++flipH) {
      for (int16_t rotation : {0, 90, 180, 270}) {
        const FrameOrientation o{flipV, flipH, rotation};
        const bool quarter = rotation == 90 || rotation == 270;
        // A quarter turn swaps the sides: the image of 6 rows by 9 columns shows as 9 by 6.
        // Unequal sides make a mix-up of v and h visible.
        const Rect display{0, 0, quarter ? image.right : image.bottom,
                           quarter ? image.bottom : image.right};
        // Both ends are included because points are grid lines, 7 by 10 of them around 6 by 9
        // pixels.
        for (int16_t v = 0; v <= image.bottom; ++v) {
          for (int16_t h = 0; h <= image.right; ++h) {
            Point shown{}, back{};
            ASSERT_EQ(media::noErr, MapPointToDisplay({v, h}, image, o, &shown));
            ASSERT_EQ(media::noErr, MapPointFromDisplay(shown, display, o, &back));
            EXPECT_TRUE(back == (Point{v, h}))
                << int(flipV) << int(flipH) << " " << rotation << " at " << v << "," << h;
            frame_geometry::PointF f{};
            ASSERT_EQ(media::noErr,
                      MapPointToDisplayF({double(v), double(h)}, {0, 0, 6, 9}, o, &f));
            EXPECT_EQ(double(shown.v), f.v);
            EXPECT_EQ(double(shown.h), f.h);
          }
        }
        Rect r{}, restored{};
        ASSERT_EQ(media::noErr, MapRectToDisplay({1, 2, 4, 7}, image, o, &r));
        ASSERT_EQ(media::noErr, MapRectFromDisplay(r, display, o, &restored));
        EXPECT_TRUE(restored == (Rect{1, 2, 4, 7})) << int(flipV) << int(flipH) << rotation;
      }
    }
  }
  // A turn clockwise: the image's top-left corner goes to the display's top-right.
  Point corner{};
  ASSERT_EQ(media::noErr, MapPointToDisplay({0, 0}, image, {0, 0, 90}, &corner));
  EXPECT_TRUE(corner == (Point{0, 6}));
}

}  // namespace
