// Grid controls: props checks that make no panes, placement on any side with the bar it needs,
// the scroll position kept across a move, the wheel, and a control that outlives its view.

#include "documents/zut_BaseGridControl.h"

#include <gtest/gtest.h>

#include <memory>

#include "grid_test_support.h"

namespace {

using grid_test::ColorGridDoc;

// A grid of 20 coloured items, two lines, cells of 50 x 50.
class TestGridControl : public zut_BaseGridControl {
 public:
  TestGridControl() : zut_BaseGridControl(MakeDoc()) {}
  // Static because the base constructor takes the finished document, before this object could be
  // used. With two lines, the 20 items fill 10 cells along the scrolling direction.
  static std::unique_ptr<zut_BaseGridDoc> MakeDoc() {
    auto doc = std::make_unique<ColorGridDoc>();
    doc->count = 20;
    doc->SetLineCount(2);
    doc->SetDeferredDrawingFlag(false);
    return doc;
  }
  media::OSErr Create(const zut_GridProps& props, CP_Pane* parent) {
    // The cell size is set before the rebuild, so the layout that CreateParts finds is already 2 x
    // 10 cells of 50. A refused size gets its own code, which keeps it apart from the paramErr
    // that bad props give.
    if (GetDocument()->SetCellSize(50, 50) != media::noErr) return media::memFullErr;
    (void)GetDocument()->Rebuild(kGridChangeItemCount);
    zut_GridBaseView* view = nullptr;
    media::OSErr err = CreateParts(props, parent, &view);
    // Readiness follows the result, so a failed CreateParts leaves the control not ready.
    SetReady(err == media::noErr);
    return err;
  }
};

// The pane tree's root belongs to the fixture and so outlives the grid control that each test
// makes as a local.
class GridControlTest : public grid_test::MediaFixture {
 protected:
  // Valid props, 200 high and 120 wide, from which a test changes just the field it is about.
  zut_GridProps Props(int32_t side) {
    zut_GridProps p;
    p.top = 0;
    p.left = 0;
    p.bottom = 200;
    p.right = 120;
    p.side = side;
    p.barsBySide = 1;
    p.stepFactor = 1;
    return p;
  }
  CP_Pane root_{CP_Frame{0, 0, 400, 400}};
};

TEST_F(GridControlTest, InvalidPropsFailWithoutMakingPanes) {
  struct Case {
    const char* what;
    void (*spoil)(zut_GridProps&);
  };
  const Case cases[] = {
      {"bottom = top", [](zut_GridProps& p) { p.bottom = p.top; }},
      {"right < left", [](zut_GridProps& p) { p.right = -1; }},
      {"side 0", [](zut_GridProps& p) { p.side = 0; }},
      {"side 5", [](zut_GridProps& p) { p.side = 5; }},
      {"negative step", [](zut_GridProps& p) { p.stepFactor = -1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The props are made afresh for each case, so a spoiled field does not carry over into the
    // next one.
    zut_GridProps props = Props(kGridSideLeft);
    c.spoil(props);
    EXPECT_FALSE(props.IsValid());
    TestGridControl grid;
    EXPECT_EQ(grid.Create(props, &root_), media::paramErr);
    EXPECT_TRUE(root_.GetSubPanes().empty());
    EXPECT_FALSE(grid.IsCreated());
    EXPECT_EQ(grid.GetScroller(), nullptr);
  }
  // The props are valid here, so the missing parent alone is the reason for the refusal.
  TestGridControl grid;
  EXPECT_EQ(grid.Create(Props(kGridSideLeft), nullptr), media::paramErr);
}

TEST_F(GridControlTest, TheSideDecidesOrientationAndBars) {
  TestGridControl grid;
  ASSERT_EQ(grid.Create(Props(kGridSideLeft), &root_), media::noErr);
  ASSERT_TRUE(grid.IsViewActive());
  // On the left the two lines become columns and the items run downwards, which calls for the
  // vertical bar alone. The unit of 15 is the distance one wheel notch scrolls.
  EXPECT_EQ(grid.GetDocument()->GetOrientation(), 1);
  EXPECT_EQ(grid.GetDocument()->GetColumns(), 2);
  EXPECT_TRUE(grid.GetScroller()->HasVerticalBar());
  EXPECT_FALSE(grid.GetScroller()->HasHorizontalBar());
  EXPECT_EQ(grid.GetView()->GetVerticalUnit(), 15);

  // Moving to the top turns the same two lines into rows, so the 20 items now take 10 columns and
  // the bar changes direction.
  EXPECT_EQ(grid.SetPlacement(kGridSideTop, false), media::noErr);
  EXPECT_EQ(grid.GetDocument()->GetOrientation(), 0);
  EXPECT_EQ(grid.GetDocument()->GetRows(), 2);
  EXPECT_FALSE(grid.GetScroller()->HasVerticalBar());
  EXPECT_TRUE(grid.GetScroller()->HasHorizontalBar());
  // Top to bottom keeps the orientation and the layout.
  auto* doc = static_cast<ColorGridDoc*>(grid.GetDocument());
  doc->count = 22;  // a rebuild now would change the layout
  EXPECT_EQ(grid.SetPlacement(kGridSideBottom, false), media::noErr);
  // A rebuild with 22 items in two rows would give 11 columns; 10 proves that the old layout was
  // kept.
  EXPECT_EQ(grid.GetDocument()->GetColumns(), 10);
  EXPECT_EQ(grid.SetPlacement(kGridSideBottom, false), media::noErr);
}

TEST_F(GridControlTest, MovingFromLeftToTopKeepsTheRelativeScrollPosition) {
  TestGridControl grid;
  ASSERT_EQ(grid.Create(Props(kGridSideLeft), &root_), media::noErr);
  zut_GridBaseView* view = grid.GetView();
  // 20 items in 2 columns make 10 rows of 50, hence 500.
  ASSERT_EQ(view->GetImageHeight(), 500);
  // ScrollTo takes the horizontal position first, while CP_Point holds the vertical one first. The
  // share kept is that of the image's extent: 150 of 500 before and 150 of 500 after.
  view->ScrollTo(0, 150);  // 30 % down
  ASSERT_EQ(grid.SetPlacement(kGridSideTop, false), media::noErr);
  ASSERT_EQ(view->GetImageWidth(), 500);
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{0, 150}));  // 30 % across
}

TEST_F(GridControlTest, AWheelNotchScrollsOneLineAlongTheBar) {
  TestGridControl grid;
  ASSERT_EQ(grid.Create(Props(kGridSideLeft), &root_), media::noErr);
  zut_GridScroller* scroller = grid.GetScroller();
  // A full notch is 120. A smaller turn is still reported as handled, although the view stays
  // where it is.
  EXPECT_TRUE(scroller->HandleWheel(-119, false));  // less than a notch
  EXPECT_EQ(grid.GetView()->GetScrollPosition(), (CP_Point{0, 0}));
  // 240 / 120 gives two notches of 15 each, so the view ends at 30. The later 120 takes one notch
  // back to 15, so the 119 from before has no effect on it.
  EXPECT_TRUE(scroller->HandleWheel(-240, false));  // two notches towards the user
  EXPECT_EQ(grid.GetView()->GetScrollPosition(), (CP_Point{30, 0}));
  EXPECT_TRUE(scroller->HandleWheel(120, false));
  EXPECT_EQ(grid.GetView()->GetScrollPosition(), (CP_Point{15, 0}));
}

TEST_F(GridControlTest, AfterTheViewIsDestroyedTheControlDoesNothing) {
  TestGridControl grid;
  ASSERT_EQ(grid.Create(Props(kGridSideLeft), &root_), media::noErr);
  // Update succeeds while the view lives, so the same call returning false further down is due to
  // the missing view.
  ASSERT_TRUE(grid.Update(kGridChangeCellSize));
  // Deleting the scroller from the parent takes the view with it, without the control being asked.
  // The control has to notice this, since its own object lives on.
  root_.DeleteSubPane(grid.GetScroller());
  EXPECT_EQ(grid.GetView(), nullptr);
  EXPECT_FALSE(grid.IsViewActive());
  EXPECT_FALSE(grid.Update(kGridChangeCellSize));
  EXPECT_FALSE(grid.ScrollToItem(12));
  EXPECT_EQ(grid.GetCurrentImageSource(), nullptr);
  grid.RefreshViews();
  grid.RefreshVisibleItems();
  grid.ShowScroller();
  // Starts at -1 so that the 0 checked below must have been written by the call.
  int32_t item = -1;
  grid.GetContextItem(&item);
  EXPECT_EQ(item, 0);
  EXPECT_EQ(grid.SetPlacement(kGridSideTop, false), media::noErr);
}

TEST_F(GridControlTest, ACaptionHeightChangeRebuildsTheDocument) {
  zut_GridProps props = Props(kGridSideLeft);
  props.captionHeight = 12;
  TestGridControl grid;
  ASSERT_EQ(grid.Create(props, &root_), media::noErr);
  EXPECT_EQ(grid.GetDocument()->GetCaptionHeight(), 12);
  // The new height differs from the 12 set at creation, and the document has to be ready again by
  // the time the call returns.
  EXPECT_EQ(grid.SetCaptionHeight(14), media::noErr);
  EXPECT_EQ(grid.GetDocument()->GetState(), kGridDocReady);
}

}  // namespace
