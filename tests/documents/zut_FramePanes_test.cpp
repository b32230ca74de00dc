// Framed panes: content sizes, the frame colour taken once at creation, a frame drawn inside
// the pane over its fill, and sub-panes kept in place by a move.

#include "documents/zut_FramePanes.h"

#include <gtest/gtest.h>

#include "grid_test_support.h"

namespace {

TEST(FramePanes, ContentSizesLeaveTheFrameOut) {
  zut_FramePane frame(CP_Frame{0, 0, 100, 50}, CP_RGBColor{0, 0, 0});
  // The default frame takes one pixel at each edge: 100 - 2 across and 50 - 2 down.
  EXPECT_EQ(frame.GetContentWidth(), 98);
  EXPECT_EQ(frame.GetContentHeight(), 48);
  zut_TapePane tape(CP_Frame{0, 0, 100, 50}, CP_RGBColor{0, 0, 0});
  EXPECT_EQ(tape.GetFrameWidth(), 2);
  EXPECT_EQ(tape.GetContentWidth(), 98);  // 100 - 4 + 2
  // 50 - 4: the height loses the 2-pixel frame at both edges and, unlike the width, gets nothing
  // back.
  EXPECT_EQ(tape.GetContentHeight(), 46);
}

TEST(FramePanes, TheFrameColourIsTakenOnceWhenThePaneIsMade) {
  SetVisualThemesActive(false);
  zut_FramePane classic(CP_Frame{0, 0, 20, 20}, CP_RGBColor{0, 0, 0});
  // Switched after construction but before the colour is read, so a pane that looked its colour up
  // on each call would fail here.
  SetVisualThemesActive(true);
  EXPECT_EQ(classic.GetFrameColor(), GetEdgeColors().classic[0]);
  zut_FramePane themed(CP_Frame{0, 0, 20, 20}, CP_RGBColor{0, 0, 0});
  EXPECT_EQ(themed.GetFrameColor(), GetEdgeColors().themedFrame);
}

TEST(FramePanes, DrawsItsFrameInsideOverTheFill) {
  CP_Pane root(CP_Frame{0, 0, 60, 40});
  // CP_Frame lists top, left, width, height, so the pane's own pixels run from (0, 0) to (39, 29).
  auto* pane = root.MakeSubPane<zut_FramePane>(CP_Frame{5, 5, 40, 30}, CP_RGBColor{0, 0, 0});
  pane->SetFillColor(CP_RGBColor{0, 0xFFFF, 0});
  pane->SetFrameColor(CP_RGBColor{0xFFFF, 0, 0});
  pane->SetFrameWidth(2, false);
  pane->Refresh();
  media::GWorldPtr world = pane->GetPixelWorld();
  EXPECT_EQ(grid_test::PixelAt(world, 0, 0), (media::RGBColor{0xFFFF, 0, 0}));
  // Column 1 is the inner column of the 2-pixel left band; (2, 2) below is the first pixel past
  // the frame on both axes.
  EXPECT_EQ(grid_test::PixelAt(world, 1, 15), (media::RGBColor{0xFFFF, 0, 0}));
  EXPECT_EQ(grid_test::PixelAt(world, 39, 29), (media::RGBColor{0xFFFF, 0, 0}));
  EXPECT_EQ(grid_test::PixelAt(world, 2, 2), (media::RGBColor{0, 0xFFFF, 0}));
  EXPECT_EQ(grid_test::PixelAt(world, 20, 15), (media::RGBColor{0, 0xFFFF, 0}));
}

TEST(FramePanes, AMoveKeepsUnboundSubPanesWhereTheyWere) {
  CP_Pane root(CP_Frame{0, 0, 200, 200});
  auto* pane = root.MakeSubPane<zut_FramePane>(CP_Frame{10, 10, 100, 100}, CP_RGBColor{0, 0, 0});
  auto* bound = pane->MakeSubPane<CP_Pane>(CP_Frame{20, 20, 10, 10});
  auto* free = pane->MakeSubPane<CP_Pane>(CP_Frame{40, 40, 10, 10});
  free->SetBindings(CP_Bindings{false, false, false, false});
  // MoveBy takes the horizontal step first, while a frame starts with its top: the pane goes from
  // top 10, left 10 to top 17, left 15.
  pane->MoveBy(5, 7);
  EXPECT_EQ(bound->GetFrame(), (CP_Frame{20, 20, 10, 10}));
  // Sub-pane frames are relative to the parent, so staying put means subtracting the move: top 40
  // - 7 = 33, left 40 - 5 = 35. In the root it is at 17 + 33 = 50, as before at 10 + 40.
  EXPECT_EQ(free->GetFrame(), (CP_Frame{33, 35, 10, 10}));
}

}  // namespace
