/*
 * Checks integer rectangle arithmetic: intersection, union, inset, offset, point tests and mapping
 * between frames, with empty results and 16-bit clamping.
 */
#include "media/Geometry.h"

#include <gtest/gtest.h>

namespace media {
namespace {

TEST(GeometryTest, RectangleHelpers) {
  Rect a = MakeRect(0, 0, 10, 10), b = MakeRect(5, 5, 15, 15), out;
  EXPECT_TRUE(SectRect(&a, &b, &out));
  EXPECT_EQ(out, MakeRect(5, 5, 10, 10));
  Rect far = MakeRect(20, 20, 30, 30);
  EXPECT_FALSE(SectRect(&a, &far, &out));
  EXPECT_EQ(out, Rect{});
  UnionRect(&a, &far, &out);
  EXPECT_EQ(out, MakeRect(0, 0, 30, 30));
  Rect r = a;
  // The horizontal inset comes first here, whereas MakeRect starts with the top.
  InsetRect(&r, 2, 3);
  EXPECT_EQ(r, MakeRect(3, 2, 7, 8));
  InsetRect(&r, 5, 5);
  EXPECT_TRUE(EmptyRect(&r));
  r = a;
  OffsetRect(&r, 32760, 0);
  EXPECT_EQ(r.right, 32767);  // clamped, not wrapped
  EXPECT_TRUE(PtInRect(MakePoint(9, 9), &a));
  // The bottom and right edges lie outside.
  EXPECT_FALSE(PtInRect(MakePoint(10, 9), &a));
  Pt2Rect(MakePoint(5, 1), MakePoint(2, 8), &out);
  EXPECT_EQ(out, MakeRect(2, 1, 5, 8));
}

TEST(GeometryTest, MapRectScalesBetweenFrames) {
  Rect from = MakeRect(0, 0, 100, 200), to = MakeRect(10, 20, 60, 120);
  Rect r = MakeRect(50, 100, 100, 200);
  MapRect(&r, &from, &to);
  // Top is 10 + 50 * 50 / 100 = 35, left is 20 + 100 * 100 / 200 = 70.
  EXPECT_EQ(r, MakeRect(35, 70, 60, 120));
  Point p = MakePoint(3, 3);  // 3 * 100 / 200 truncates to 1
  MapPt(&p, &from, &to);
  EXPECT_EQ(p, MakePoint(11, 21));
  Rect empty = MakeRect(0, 0, 0, 0);
  // A source frame without extent leaves the point alone; scaling would divide by zero.
  MapPt(&p, &empty, &to);
  EXPECT_EQ(p, MakePoint(11, 21));
}

}  // namespace
}  // namespace media
