// Splitter views: clamping the split, collapse and restore, proportional and nailed resizing,
// swapping, locking and the settled split told to the owner.

#include "tables/zut_SplitterView.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Checks the geometry and state of splitter views on bare panes with no window. The helper builds
// a plain or nailed splitter, gives it two panes and an initial split, and offers accessors that
// let one test body serve both orientations. Tests then resize, drag, collapse, lock or swap, and
// compare the split with the frames the panes received. Drags are driven by FollowDrag and
// FinishDrag directly, with points made by At.
struct Splitter {
  Splitter(int32_t width, int32_t height, int16_t orientation, int32_t options, int32_t split,
           int32_t minimum, bool nailed = false) {
    const CP_Frame frame{0, 0, width, height};
    if (nailed) {
      auto s = std::make_unique<zut_NailedPaneSplitterView>(split, frame, orientation, options);
      // The typed pointer is taken before ownership moves to the base pointer; it stays null for a
      // plain splitter, so only tests that pass nailed = true may use it.
      nailedView = s.get();
      owner = std::move(s);
    } else {
      owner = std::make_unique<zut_SplitterView>(split, frame, orientation, options);
    }
    view = owner.get();
    first = view->MakeSubPane<CP_Pane>(CP_Frame{});
    second = view->MakeSubPane<CP_Pane>(CP_Frame{});
    view->SetMinimumSizes(minimum, minimum);
    view->SetAdorner(std::make_unique<zut_SplitterAdorner>(orientation == 0));
    view->SetPanes(first, second);
    // The split is set last, when the minima that limit it and the panes it sizes are in place.
    view->SetSplitPosition(split);
  }
  // Orientation 0 puts the panes side by side, so the split runs along the width; otherwise they
  // are stacked and it runs along the height.
  int32_t Along(const CP_Frame& f) const {
    return view->GetOrientation() == 0 ? f.width : f.height;
  }
  int32_t Start(const CP_Frame& f) const { return view->GetOrientation() == 0 ? f.left : f.top; }
  // A point is vertical first, then horizontal, so pos changes place with the orientation. The 50
  // only lands somewhere across the bar.
  CP_Point At(int32_t pos) const {
    return view->GetOrientation() == 0 ? CP_Point{50, pos} : CP_Point{pos, 50};
  }

  std::unique_ptr<zut_SplitterView> owner;
  zut_SplitterView* view = nullptr;
  zut_NailedPaneSplitterView* nailedView = nullptr;
  CP_Pane* first = nullptr;
  CP_Pane* second = nullptr;
};

TEST(SplitterView, SplitLeavesBothPanesTheirMinimum) {
  struct Case {
    int32_t width, split, expected;
  };
  // Bar 10, minima 92: a splitter too narrow for both puts the bar in the middle.
  for (const Case& c : {Case{500, 10, 92}, Case{500, 450, 398}, Case{500, 250, 250},
                        Case{150, 10, 75}, Case{150, 140, 75}}) {
    // With width 500 the split may lie in 92..398, since 500 - 10 - 92 = 398. With width 150 the
    // upper limit would be 48, below the lower one, so the split becomes 150 / 2 = 75 and the
    // second pane gets the remaining 65.
    Splitter s(c.width, 300, 0, 0, 200, 92);
    s.view->SetSplitPosition(c.split);
    EXPECT_EQ(c.expected, s.view->GetSplit()) << c.width << " " << c.split;
    EXPECT_EQ((CP_Frame{0, c.expected, 10, 300}), s.view->GetBar());
    EXPECT_EQ(c.expected, s.first->GetFrame().width);
    EXPECT_EQ(c.expected + 10, s.second->GetFrame().left);
    EXPECT_EQ(c.width - c.expected - 10, s.second->GetFrame().width);
  }
}

TEST(SplitterView, ProportionalSplitFollowsTheSize) {
  for (int16_t orientation : {0, 1}) {
    Splitter s(400, 400, orientation, zut_SplitterView::kProportional, 200, 0);
    // The ratio is taken over the whole extent, bar included: 200 of 400 becomes 300 of 600. The
    // second pane starts after the bar at 310 and gets 290.
    s.view->ResizeFrameTo(600, 600);
    EXPECT_EQ(300, s.view->GetSplit()) << orientation;
    EXPECT_EQ(300, s.Along(s.first->GetFrame()));
    EXPECT_EQ(310, s.Start(s.second->GetFrame()));
    EXPECT_EQ(290, s.Along(s.second->GetFrame()));
  }
  // Without the option the first pane keeps its size.
  Splitter plain(400, 400, 0, 0, 200, 0);
  plain.view->ResizeFrameTo(600, 400);
  EXPECT_EQ(200, plain.view->GetSplit());
}

TEST(SplitterView, NailedPaneKeepsItsSizeOnResize) {
  for (int16_t orientation : {0, 1}) {
    Splitter second(500, 500, orientation, 0, 256, 92, true);
    second.nailedView->SetNailedPane(zut_NailedPaneSplitterView::kSecond);
    // The second pane has 500 - 256 - 10 = 234. Growing by 100 must move the bar by the same 100,
    // to 356, so that 600 - 366 is 234 again.
    const int32_t extent = second.Along(second.second->GetFrame());
    second.view->ResizeFrameTo(600, 600);
    EXPECT_EQ(356, second.view->GetSplit()) << orientation;
    EXPECT_EQ(extent, second.Along(second.second->GetFrame())) << orientation;
    EXPECT_EQ(366, second.Start(second.second->GetFrame())) << orientation;

    Splitter first(500, 500, orientation, 0, 256, 92, true);
    first.nailedView->SetNailedPane(zut_NailedPaneSplitterView::kFirst);
    first.view->ResizeFrameTo(600, 600);
    EXPECT_EQ(256, first.view->GetSplit()) << orientation;
    EXPECT_EQ(256, first.Along(first.first->GetFrame()));
  }
}

TEST(SplitterView, ClickOnTheBarCollapsesAndRestores) {
  Splitter s(500, 300, 0, zut_SplitterView::kClickCollapses, 200, 92);
  // Press and release at one point count as a click. The bar covers 200 to 209, so 205 is on it;
  // once collapsed it lies at 0, which is why the second click is at 5.
  s.view->FinishDrag(s.At(205), s.At(205));
  EXPECT_TRUE(s.view->IsCollapsed());
  EXPECT_FALSE(s.first->IsShownSelf());
  EXPECT_EQ((CP_Frame{0, 0, 10, 300}), s.view->GetBar());
  EXPECT_EQ((CP_Frame{0, 10, 490, 300}), s.second->GetFrame());
  s.view->FinishDrag(s.At(5), s.At(5));
  EXPECT_FALSE(s.view->IsCollapsed());
  EXPECT_TRUE(s.first->IsShownSelf());
  EXPECT_EQ(200, s.view->GetSplit());
  EXPECT_EQ(200, s.first->GetFrame().width);
}

TEST(SplitterView, DragWellPastTheFirstPaneLimitCollapses) {
  struct Case {
    int32_t releaseAt;
    bool collapses;
    int32_t split;
  };
  // Minimum 92: the bar stops at 92; a release more than 46 beyond it collapses.
  for (const Case& c : {Case{30, true, 200}, Case{60, false, 92}, Case{300, false, 295}}) {
    Splitter s(500, 300, 0, zut_SplitterView::kClickCollapses, 200, 92);
    // The press is 5 pixels into the bar, so a release at 30 asks for a split of 25, 67 short of
    // the minimum. A release at 60 asks for 55, only 37 short, and is held at 92; 300 gives 295.
    s.view->FinishDrag(s.At(205), s.At(c.releaseAt));
    EXPECT_EQ(c.collapses, s.view->IsCollapsed()) << c.releaseAt;
    // Expanding shows that the collapse remembered the split from before the drag, 200, and not
    // the limit the bar was held at.
    if (c.collapses) s.view->Expand();
    EXPECT_EQ(c.split, s.view->GetSplit()) << c.releaseAt;
  }
  // Without the option a drag only moves the bar.
  Splitter plain(500, 300, 0, 0, 200, 92);
  plain.view->FinishDrag(plain.At(205), plain.At(30));
  EXPECT_FALSE(plain.view->IsCollapsed());
  EXPECT_EQ(92, plain.view->GetSplit());
}

TEST(SplitterView, BarFollowsTheDragAndTheEndDecidesFromWhereItBegan) {
  Splitter s(500, 300, 0, zut_SplitterView::kClickCollapses, 200, 92);
  // Pressed 5 pixels into the bar, dragged towards the first pane's limit and beyond.
  for (int32_t at : {150, 100, 60, 30}) s.view->FollowDrag(s.At(at), 5);
  EXPECT_EQ(92, s.view->GetSplit());
  EXPECT_EQ(92, s.first->GetFrame().width);
  // The live drag left the split at 92. It is put back to 200 before the drag ends, so that the
  // press at 205 is on the bar again and Expand returns to the split the user started from.
  s.view->RestoreSplit(200);
  s.view->FinishDrag(s.At(205), s.At(30));
  EXPECT_TRUE(s.view->IsCollapsed());
  s.view->Expand();
  EXPECT_EQ(200, s.view->GetSplit());
}

TEST(SplitterView, LockedSplitterNeitherCollapsesNorExpands) {
  Splitter s(500, 300, 0, zut_SplitterView::kClickCollapses, 200, 92);
  s.view->Lock();
  s.view->ToggleCollapse(false);
  EXPECT_FALSE(s.view->IsCollapsed());
  s.view->Unlock();
  s.view->ToggleCollapse(false);
  EXPECT_TRUE(s.view->IsCollapsed());
  s.view->Lock();
  // The lock holds whichever state the splitter is in, so a collapsed one stays collapsed too.
  s.view->ToggleCollapse(true);
  EXPECT_TRUE(s.view->IsCollapsed());
}

TEST(SplitterView, SwapExchangesPanesAndNails) {
  Splitter s(500, 300, 0, 0, 150, 20, true);
  s.nailedView->SetNailedPane(zut_NailedPaneSplitterView::kFirst);
  s.view->SwapPanes();
  EXPECT_EQ(s.second, s.view->GetFirstPane());
  EXPECT_EQ(s.first, s.view->GetSecondPane());
  // The helper asked for minima of 20, yet both sides read 92; a split of 150 satisfies either.
  EXPECT_EQ(92, s.view->GetFirstMinimum());
  EXPECT_EQ(92, s.view->GetSecondMinimum());
  // The nail belongs to the pane, not the side: the nailed pane is now second, so the nail reads
  // kSecond. The split itself stays at 150, and the panes trade extents around it.
  EXPECT_EQ(zut_NailedPaneSplitterView::kSecond, s.nailedView->GetNailedPane());
  EXPECT_EQ(150, s.second->GetFrame().width);
  EXPECT_EQ(160, s.first->GetFrame().left);
}

// The owner hears every split that settles, 0 while collapsed, and keeps it where it likes.
TEST(SplitterView, SettledSplitsAreToldToTheOwner) {
  Splitter side(500, 300, 0, zut_SplitterView::kClickCollapses, 200, 92);
  std::vector<int32_t> kept;
  // The keeper is set after the helper's own SetSplitPosition, so the initial 200 is not among the
  // recorded values.
  side.view->SetSplitKeeper([&](int32_t split) { kept.push_back(split); });
  side.view->SetSplitPosition(240);
  side.view->Collapse();
  side.view->Expand();
  EXPECT_EQ((std::vector<int32_t>{240, 0, 240}), kept);

  Splitter stacked(300, 500, 1, 0, 200, 92);
  kept.clear();
  stacked.view->SetSplitKeeper([&](int32_t split) { kept.push_back(split); });
  // A drag that follows the mouse tells nothing until it ends.
  stacked.view->FollowDrag(stacked.At(250), 5);
  stacked.view->RestoreSplit(200);
  EXPECT_TRUE(kept.empty());
  // The bar moves from 200 by the 100 pixels between press and release, and the owner hears the
  // final 300 once.
  stacked.view->FinishDrag(stacked.At(205), stacked.At(305));
  EXPECT_EQ((std::vector<int32_t>{300}), kept);
}

}  // namespace
