// The windows' fractional geometry (x, y) and the frame grid's (v, h) come from two headers
// that one file may need at once; each keeps its own field order.

#include <gtest/gtest.h>

#include <type_traits>

#include "app/zut_AppHelpers.h"
#include "imaging/zut_FrameOrientation.h"

namespace {

static_assert(!std::is_same_v<window_geometry::PointF, frame_geometry::PointF>);
static_assert(!std::is_same_v<window_geometry::RectF, frame_geometry::RectF>);

TEST(GeometryHeaders, BothKindsMapTheirOwnRectangles) {
  // One set of numbers: left 0, top 0, right 4, bottom 2 for the window kind, and top 0,
  // left 0, bottom 4, right 2 for the grid kind.
  const window_geometry::RectF wide{0, 0, 4, 2};
  const frame_geometry::RectF tall{0, 0, 4, 2};

  window_geometry::PointF onWindow{};
  ASSERT_TRUE(MapPointF(wide, {0, 0, 8, 8}, {4, 1}, &onWindow));
  EXPECT_DOUBLE_EQ(8, onWindow.x);
  EXPECT_DOUBLE_EQ(4, onWindow.y);

  frame_geometry::PointF onGrid{};
  ASSERT_TRUE(RotatePointInRectF(tall, 90, {4, 1}, &onGrid));
  EXPECT_DOUBLE_EQ(1, onGrid.v);
  EXPECT_DOUBLE_EQ(0, onGrid.h);
}

}  // namespace
