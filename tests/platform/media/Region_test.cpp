/*
 * Checks the set operations and shape builders of Region, and the handle functions that work on
 * regions. Results are compared as areas, bounds, single points or rows of text, and in places
 * with the same shape reached by another operation. Two conventions matter when reading the
 * numbers: rectangles are given as top, left, bottom, right with the last two exclusive, and
 * points are given as (v, h), while Contains takes the column first.
 */
#include "media/Region.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace media {
namespace {

// The region as rows of '#' and '.', over a w x h grid starting at (0, 0).
std::vector<std::string> Picture(const Region& r, int w, int h) {
  std::vector<std::string> rows;
  for (int v = 0; v < h; ++v) {
    std::string s;
    for (int x = 0; x < w; ++x) s += r.Contains(x, v) ? '#' : '.';
    rows.push_back(s);
  }
  return rows;
}

TEST(RegionTest, BooleanOperationsOfRectangles) {
  Region a(MakeRect(0, 0, 10, 10)), b(MakeRect(5, 5, 15, 15));
  Region u = Region::Union(a, b);
  // The squares share 5 x 5 pixels, which must be counted once; Xor drops them from both sides and
  // leaves 75 + 75.
  EXPECT_EQ(u.Area(), 100 + 100 - 25);
  EXPECT_EQ(u.Bounds(), MakeRect(0, 0, 15, 15));
  EXPECT_FALSE(u.IsRect());
  Region i = Region::Intersection(a, b);
  EXPECT_TRUE(i.IsRect());
  EXPECT_EQ(i.Bounds(), MakeRect(5, 5, 10, 10));
  Region d = Region::Difference(a, b);
  EXPECT_EQ(d.Area(), 75);
  EXPECT_TRUE(d.Contains(4, 9));
  EXPECT_FALSE(d.Contains(5, 5));
  EXPECT_EQ(Region::Xor(a, b).Area(), 150);
  // A hole.
  Region ring = Region::Difference(Region(MakeRect(0, 0, 5, 5)), Region(MakeRect(1, 1, 4, 4)));
  EXPECT_EQ(ring.Area(), 16);
  EXPECT_FALSE(ring.Contains(2, 2));
  // Union of touching pieces merges back into one rectangle.
  Region left(MakeRect(0, 0, 4, 2)), right(MakeRect(0, 2, 4, 6));
  // Columns 0 to 1 and 2 to 5 over the same rows must join into one piece, yet they share no
  // pixel, so their intersection is empty.
  EXPECT_TRUE(Region::Union(left, right).IsRect());
  EXPECT_TRUE(Region::Intersection(left, right).IsEmpty());
}

TEST(RegionTest, IntersectionsOfRectanglesAreWhatRemovingTheRestLeaves) {
  const Rect base = MakeRect(10, 20, 30, 50);
  // Against the base these are: the same, one inside, two corner overlaps, a strip across it,
  // three that only touch an edge or corner, the full coordinate range, and one well apart.
  const Rect others[] = {
      MakeRect(10, 20, 30, 50), MakeRect(15, 25, 20, 40), MakeRect(0, 0, 15, 25),
      MakeRect(25, 45, 40, 60), MakeRect(0, 30, 100, 35), MakeRect(30, 20, 40, 50),
      MakeRect(10, 50, 30, 60), MakeRect(0, 0, 10, 20),   MakeRect(-32768, -32768, 32767, 32767),
      MakeRect(20, 60, 25, 70)};
  for (const Rect& other : others) {
    SCOPED_TRACE(testing::Message()
                 << other.top << " " << other.left << " " << other.bottom << " " << other.right);
    const Region a(base), b(other);
    // Removing from a what lies outside b leaves the shared part, so the expected value is found
    // without calling Intersection.
    const Region walked = Region::Difference(a, Region::Difference(a, b));
    for (const Region& i : {Region::Intersection(a, b), Region::Intersection(b, a)}) {
      EXPECT_EQ(i, walked);
      EXPECT_EQ(i.IsEmpty(), walked.IsEmpty());
      EXPECT_EQ(i.Bounds(), walked.Bounds());
    }
  }
  // One rectangle and a region of two pieces still meet piece by piece.
  const Region two = Region::Union(Region(MakeRect(0, 0, 5, 5)), Region(MakeRect(10, 10, 15, 15)));
  // The rectangle reaches 2 x 2 pixels into each piece: 3 to 4 in the first and 10 to 11 in the
  // second.
  EXPECT_EQ(Region::Intersection(two, Region(MakeRect(3, 3, 12, 12))).Area(), 4 + 4);
}

TEST(RegionTest, HandleInterfaceAndTests) {
  RgnHandle a = NewRgn(), b = NewRgn(), c = NewRgn();
  SetRectRgn(a, 0, 0, 10, 10);  // left, top, right, bottom
  Rect r = MakeRect(20, 20, 30, 30);
  RectRgn(b, &r);
  UnionRgn(a, b, c);
  EXPECT_TRUE(PtInRgn(MakePoint(25, 25), c));
  EXPECT_FALSE(PtInRgn(MakePoint(15, 15), c));
  EXPECT_FALSE(PtInRgn(MakePoint(10, 0), c));  // right edge lies outside
  // The first lies in the gap between the squares, though inside their common bounds, so a test
  // against the bounds alone would fail. The second reaches pixel 9 of one and pixel 20 of the
  // other.
  Rect between = MakeRect(12, 12, 18, 18), touching = MakeRect(9, 9, 21, 21);
  EXPECT_FALSE(RectInRgn(&between, c));
  EXPECT_TRUE(RectInRgn(&touching, c));
  // Horizontal distance first: columns move right by 5 and rows up by 5.
  OffsetRgn(c, 5, -5);
  Rect bounds;
  GetRegionBounds(c, &bounds);
  EXPECT_EQ(bounds, MakeRect(-5, 5, 25, 35));
  // c still holds the moved union; the result replaces it, and a and b share nothing.
  SectRgn(a, b, c);
  EXPECT_TRUE(EmptyRgn(c));
  CopyRgn(a, c);
  EXPECT_TRUE(EqualRgn(a, c));
  EXPECT_TRUE(IsRegionRectangular(c));
  // Null handles are refused quietly.
  UnionRgn(nullptr, a, c);
  EXPECT_FALSE(PtInRgn(MakePoint(0, 0), nullptr));
  EXPECT_TRUE(EmptyRgn(nullptr));
  DisposeRgn(a);
  DisposeRgn(b);
  DisposeRgn(c);
}

TEST(RegionTest, InsetShrinksAndGrows) {
  RgnHandle r = NewRgn();
  SetRectRgn(r, 0, 0, 10, 10);
  // Horizontal first again: 2 off the left and right, 3 off the top and bottom, leaving 6 columns
  // and 4 rows.
  InsetRgn(r, 2, 3);
  Rect b;
  EXPECT_EQ(*GetRegionBounds(r, &b), MakeRect(3, 2, 7, 8));
  EXPECT_TRUE(IsRegionRectangular(r));
  InsetRgn(r, -1, -1);
  EXPECT_EQ(*GetRegionBounds(r, &b), MakeRect(2, 1, 8, 9));
  // An L shape shrinks by one pixel on every side of its outline.
  *r = Region::Union(Region(MakeRect(0, 0, 6, 3)), Region(MakeRect(3, 0, 6, 6)));
  InsetRgn(r, 1, 1);
  EXPECT_EQ(Picture(*r, 6, 6),
            (std::vector<std::string>{"......", ".#....", ".#....", ".#....", ".####.", "......"}));
  // An inset larger than half the shape empties it instead of turning its edges round.
  InsetRgn(r, 5, 5);
  EXPECT_TRUE(EmptyRgn(r));
  DisposeRgn(r);
}

TEST(RegionTest, OvalsOfOddAndEvenSizes) {
  EXPECT_EQ(Picture(Region::Oval(MakeRect(0, 0, 4, 4)), 4, 4),
            (std::vector<std::string>{".##.", "####", "####", ".##."}));
  EXPECT_EQ(Picture(Region::Oval(MakeRect(0, 0, 5, 5)), 5, 5),
            (std::vector<std::string>{".###.", "#####", "#####", "#####", ".###."}));
  EXPECT_EQ(Picture(Region::Oval(MakeRect(0, 0, 1, 1)), 1, 1), std::vector<std::string>{"#"});
}

TEST(RegionTest, OvalsAreSymmetricAndTouchTheirRectangle) {
  // The widths are all odd, while the heights switch between odd and even.
  for (int w = 1; w <= 21; w += 4) {
    for (int h = 1; h <= 19; h += 3) {
      Rect r = MakeRect(3, 2, 3 + h, 2 + w);
      Region o = Region::Oval(r);
      EXPECT_EQ(o.Bounds(), r) << w << "x" << h;
      for (int v = r.top; v < r.bottom; ++v)
        for (int x = r.left; x < r.right; ++x) {
          // The mirrored pixel, with -1 because right and bottom are exclusive: for columns 2 to
          // 6, x = 2 gives 2 + 7 - 1 - 2 = 6.
          int mx = r.left + r.right - 1 - x, my = r.top + r.bottom - 1 - v;
          ASSERT_EQ(o.Contains(x, v), o.Contains(mx, v)) << w << "x" << h;
          ASSERT_EQ(o.Contains(x, v), o.Contains(x, my)) << w << "x" << h;
        }
    }
  }
  EXPECT_TRUE(Region::Oval(MakeRect(0, 0, 0, 5)).IsEmpty());
}

TEST(RegionTest, PolygonFillsPixelCentres) {
  Point square[4] = {MakePoint(10, 10), MakePoint(10, 20), MakePoint(20, 20), MakePoint(20, 10)};
  EXPECT_EQ(Region::Polygon(square, 4), Region(MakeRect(10, 10, 20, 20)));
  Point tri[3] = {MakePoint(0, 0), MakePoint(0, 4), MakePoint(4, 0)};  // (v, h)
  EXPECT_EQ(Picture(Region::Polygon(tri, 3), 4, 4),
            (std::vector<std::string>{"###.", "##..", "#...", "...."}));
  // Two points enclose no area, and a null list is treated like an empty one.
  EXPECT_TRUE(Region::Polygon(tri, 2).IsEmpty());
  EXPECT_TRUE(Region::Polygon(nullptr, 3).IsEmpty());
}

TEST(RegionTest, ArcsTakeTheirWedgeOfTheOval) {
  Rect r = MakeRect(0, 0, 10, 10);
  Region oval = Region::Oval(r);
  // 0 degrees is 12 o'clock; 90 degrees clockwise is 3 o'clock.
  EXPECT_EQ(Region::Arc(r, 0, 90), Region::Intersection(oval, Region(MakeRect(0, 5, 5, 10))));
  // A negative angle runs counterclockwise, so going back from 90 covers the same quarter.
  EXPECT_EQ(Region::Arc(r, 90, -90), Region::Arc(r, 0, 90));
  // From 6 o'clock half a turn clockwise is the left half, columns 0 to 4.
  EXPECT_EQ(Region::Arc(r, 180, 180), Region::Intersection(oval, Region(MakeRect(0, 0, 10, 5))));
  EXPECT_EQ(Region::Arc(r, 30, 360), oval);
  EXPECT_TRUE(Region::Arc(r, 30, 0).IsEmpty());
}

TEST(RegionTest, RoundRectRoundsOnlyTheCorners) {
  Region rr = Region::RoundRect(MakeRect(0, 0, 6, 8), 4, 4);
  EXPECT_EQ(Picture(rr, 8, 6), (std::vector<std::string>{".######.", "########", "########",
                                                         "########", "########", ".######."}));
  // Corner ovals without size cut nothing off.
  EXPECT_EQ(Region::RoundRect(MakeRect(0, 0, 6, 8), 0, 0), Region(MakeRect(0, 0, 6, 8)));
}

TEST(RegionTest, OffsetClampsAtTheCoordinateLimits) {
  Region r(MakeRect(0, 0, 10, 10));
  r.Offset(32760, 32760);
  // The far edges would land on 32770, beyond the 16-bit limit, and stop at 32767, so 7 x 7 pixels
  // remain.
  EXPECT_EQ(r.Bounds(), MakeRect(32760, 32760, 32767, 32767));
  r.Offset(-70000, 0);
  // Both side edges would pass the lower limit. An empty result is accepted, as is one with some
  // width, but not one whose edges have changed places.
  EXPECT_TRUE(r.IsEmpty() || r.Bounds().right > r.Bounds().left);
}

}  // namespace
}  // namespace media
