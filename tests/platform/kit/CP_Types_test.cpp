// The kit's rectangle: emptiness and intersection, which the grids use to clip cells to the
// visible part of a document.

#include "kit/CP_Types.h"

#include <gtest/gtest.h>

namespace {

TEST(RectTest, EmptyWhenBottomOrRightDoesNotPassTopOrLeft) {
  EXPECT_TRUE(CP_Rect{}.Empty());
  EXPECT_TRUE((CP_Rect{5, 0, 5, 10}.Empty()));
  EXPECT_TRUE((CP_Rect{0, 5, 10, 5}.Empty()));
  EXPECT_TRUE((CP_Rect{6, 0, 5, 10}.Empty()));
  EXPECT_FALSE((CP_Rect{0, 0, 1, 1}.Empty()));
  EXPECT_FALSE((CP_Rect{-10, -10, -9, -9}.Empty()));
}

TEST(RectTest, IntersectionOfTwoRectangles) {
  struct Case {
    CP_Rect a, b, expected;
    bool met;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, true},
      {{5, 5, 20, 20}, {0, 0, 10, 10}, {5, 5, 10, 10}, true},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}, true},
      {{-5, -5, 5, 5}, {0, -20, 3, 20}, {0, -5, 3, 5}, true},
      // Touching edges share no pixel: bottom and right lie outside.
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {}, false},
      {{0, 0, 10, 10}, {0, 10, 10, 20}, {}, false},
      {{0, 0, 10, 10}, {30, 30, 40, 40}, {}, false},
      {{0, 0, 10, 10}, {3, 3, 3, 8}, {}, false},
  };
  for (const Case& c : cases) {
    CP_Rect out{1, 2, 3, 4};
    EXPECT_EQ(CP_SectRect(c.a, c.b, &out), c.met);
    EXPECT_EQ(out, c.expected) << c.a.top << "," << c.a.left << " " << c.b.top << "," << c.b.left;
  }
}

TEST(RectTest, IntersectionMayWriteOverEitherInput) {
  CP_Rect a{0, 0, 10, 10};
  const CP_Rect b{4, 6, 12, 14};
  EXPECT_TRUE(CP_SectRect(a, b, &a));
  EXPECT_EQ(a, (CP_Rect{4, 6, 10, 10}));
}

}  // namespace
