// Grid views: pointer notices over items, scrolling to items, whole-cell paging and snapping,
// what the view paints, and the background work that fills the caches in slices.

#include "documents/zut_GridBaseView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "documents/zut_FrameGridView.h"
#include "grid_test_support.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_KeyState.h"
#include "media/ScopeExit.h"

namespace {

using grid_test::CachingGridDoc;
using grid_test::ItemColor;
using grid_test::Recorder;

class GridViewTest : public grid_test::MediaFixture {
 protected:
  // `count` items of 50 x 50 in `columns` columns, shown in a view of the given size.
  zut_FrameGridView* Make(int32_t count, int32_t columns, int32_t width, int32_t height) {
    doc_.count = count;
    doc_.SetOrientation(1);
    doc_.SetLineCount(columns);
    EXPECT_EQ(doc_.SetCellSize(50, 50), media::noErr);
    EXPECT_EQ(doc_.Rebuild(kGridChangeItemCount), count > 0);
    root_ = std::make_unique<CP_Pane>(CP_Frame{0, 0, width, height});
    auto* view = root_->MakeSubPane<zut_FrameGridView>(CP_Frame{0, 0, width, height});
    view->SetScrollUnit(50, 50);
    EXPECT_EQ(view->AttachPort(), media::noErr);
    view->OnDocumentChanged(&doc_);
    view->AddListener(&recorder_);
    return view;
  }
  // 12 items, 8 visible, drawn through both caches: decoded frames in `frames`, pictures in
  // the document's own.
  zut_FrameGridView* MakeCaching(zut_ImageBuffer* frames, bool deferred) {
    doc_.SetFrameCache(frames);
    EXPECT_EQ(doc_.EnsureItemPictureCache(), media::noErr);
    doc_.SetDeferredDrawingFlag(deferred);
    return Make(12, 4, 200, 100);
  }
  // Input noted by a test counts as the user at work for a moment: the tests after it find the
  // user away again, as they expect.
  static auto UserAwayAfterwards() {
    return media::MakeScopeExit(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  }
  CachingGridDoc doc_;
  std::unique_ptr<CP_Pane> root_;
  Recorder recorder_;
};

TEST_F(GridViewTest, PointerNoticesFollowTheItemUnderThePointer) {
  zut_FrameGridView* view = Make(8, 4, 200, 100);
  ASSERT_EQ(view->GetViewState(), kGridViewBound);
  view->MouseMoved({10, 110});  // item 3
  recorder_.heard.clear();
  view->MouseMoved({10, 160});  // item 4
  view->MouseMoved({40, 190});  // still item 4
  view->MouseLeft();
  using P = std::pair<int32_t, intptr_t>;
  EXPECT_EQ(recorder_.Codes(17), (std::vector<P>{{4, 3}, {3, 4}, {4, 4}}));

  recorder_.heard.clear();
  view->HandleMouseDown({60, 10}, 0);  // item 5
  view->HandleDoubleClick({60, 60}, 0);
  EXPECT_EQ(recorder_.Codes(17), (std::vector<P>{{1, 5}, {2, 6}}));
  EXPECT_EQ(view->GetClickPosition(), (CP_Point{60, 60}));
}

TEST_F(GridViewTest, ScrollToItemMovesOnlyForItemsNotWhollyVisible) {
  zut_FrameGridView* view = Make(20, 4, 200, 100);  // 5 rows of 50, two visible
  EXPECT_FALSE(view->ScrollToItem(1, false, false));
  EXPECT_FALSE(view->ScrollToItem(8, false, false));
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{0, 0}));
  EXPECT_FALSE(view->ScrollToItem(21, false, false));

  // Item 13 (row 3, 150..200) below the view: its bottom meets the view's bottom.
  EXPECT_TRUE(view->ScrollToItem(13, false, false));
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{100, 0}));
  // Item 2 above it: its top meets the view's top.
  EXPECT_TRUE(view->ScrollToItem(2, false, false));
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{0, 0}));
  // Centred on the last item: clamped to the end of the range.
  EXPECT_TRUE(view->ScrollToItem(20, true, false));
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{150, 0}));
}

TEST_F(GridViewTest, PagingMovesOneFrameInWholeCellsAndDragsSnapBack) {
  zut_FrameGridView* view = Make(40, 4, 200, 140);  // 10 rows, the frame shows 2.8 rows
  ASSERT_EQ(view->GetVerticalPage(), 90);
  view->ScrollViewBy(0, view->GetVerticalPage(), true);
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{150, 0}));  // 140 taken to the nearer row
  view->ScrollViewBy(0, -view->GetVerticalPage(), true);
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{0, 0}));
  // A small step passes unchanged.
  view->ScrollViewBy(0, 10, true);
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{10, 0}));

  // A position inside a cell snaps after the scroll, to the nearer boundary...
  view->ScrollTo(0, 130);
  CP_M_DeferredTask::RunPending();
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{150, 0}));
  view->ScrollTo(0, 170);
  CP_M_DeferredTask::RunPending();
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{150, 0}));
  // ...but the end of the range, where the last row is partly shown, stays.
  ASSERT_EQ(view->GetMaxScrollV(), 360);
  view->ScrollTo(0, 360);
  CP_M_DeferredTask::RunPending();
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{360, 0}));
}

TEST_F(GridViewTest, PaintsVisibleCellsAndTheBackgroundAroundThem) {
  doc_.SetDeferredDrawingFlag(false);
  zut_FrameGridView* view = Make(5, 4, 220, 120);
  view->SetBackgroundColor(CP_RGBColor{0, 0, 0xFFFF});
  view->ScrollTo(0, 20, false);  // frame larger than the grid: nothing to scroll
  view->Refresh();
  media::GWorldPtr world = view->GetPixelWorld();
  EXPECT_EQ(grid_test::PixelAt(world, 25, 25), ItemColor(1));
  EXPECT_EQ(grid_test::PixelAt(world, 175, 75), (media::RGBColor{0, 0, 0xFFFF}));  // no item 8
  EXPECT_EQ(grid_test::PixelAt(world, 25, 75), ItemColor(5));
  EXPECT_EQ(grid_test::PixelAt(world, 210, 10), (media::RGBColor{0, 0, 0xFFFF}));
  EXPECT_EQ(grid_test::PixelAt(world, 10, 110), (media::RGBColor{0, 0, 0xFFFF}));
}

TEST_F(GridViewTest, WithoutAReadyDocumentTheViewShowsItsPlaceholderPicture) {
  zut_FrameGridView* view = Make(0, 4, 400, 200);  // no items: load error 1
  EXPECT_EQ(view->GetViewState(), kGridViewAttached);
  view->SetBackgroundColor(CP_RGBColor{0, 0x8080, 0});
  view->Refresh();
  media::GWorldPtr world = view->GetPixelWorld();
  EXPECT_EQ(grid_test::PixelAt(world, 5, 5), (media::RGBColor{0, 0x8080, 0}));
  // 1996.png (299 x 72) centred: its dark ground at its own (5, 5).
  int32_t left = (400 - 299) / 2, top = (200 - 72) / 2;
  EXPECT_EQ(grid_test::PixelAt(world, left + 5, top + 5),
            (media::RGBColor{0x2020, 0x2020, 0x2020}));
}

TEST_F(GridViewTest, BackgroundWorkFillsBothCachesInSlicesAndReportsProgress) {
  zut_ImageBuffer frames;
  doc_.SetFrameCache(&frames);
  ASSERT_EQ(doc_.EnsureItemPictureCache(), media::noErr);
  zut_FrameGridView* view = Make(12, 4, 200, 100);  // 8 items visible
  view->SetSliceLimits(0, 0);                       // one item per step and pass
  view->Refresh();  // deferred: placeholders, all visible items dirty
  EXPECT_TRUE(doc_.rendered.empty());
  ASSERT_EQ(view->FirstDirtyItem(), 1);

  int passes = 0;
  while (passes < 200) {
    ++passes;
    view->DoBackgroundWork();
    auto codes = recorder_.Codes(17);
    if (std::any_of(codes.begin(), codes.end(), [](auto c) { return c.first == 12; })) break;
  }
  EXPECT_GT(passes, 3);  // the work was cut into several slices
  EXPECT_EQ(view->FirstDirtyItem(), 0);
  for (int32_t item = 1; item <= 12; ++item) {
    EXPECT_TRUE(doc_.IsItemPictureValid(item)) << item;
    EXPECT_TRUE(doc_.IsItemFrameCached(item)) << item;
  }
  EXPECT_EQ(grid_test::PixelAt(view->GetPixelWorld(), 125, 75), ItemColor(7));

  // Progress went up through the items, and the end was reported once, before the last 0.
  auto codes = recorder_.Codes(17);
  std::vector<intptr_t> progress;
  int finished = 0;
  for (auto [code, payload] : codes) {
    if (code == 11) progress.push_back(payload);
    if (code == 12) ++finished;
  }
  ASSERT_GE(progress.size(), 3u);
  EXPECT_LT(progress.front(), 100);
  EXPECT_GT(progress[progress.size() - 2], 50);
  EXPECT_EQ(progress.back(), 0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));
  EXPECT_EQ(finished, 1);
  view->DoBackgroundWork();
  finished = 0;
  for (auto [code, payload] : recorder_.Codes(17)) finished += code == 12;
  EXPECT_EQ(finished, 1);
}

TEST_F(GridViewTest, DestroyingTheViewTellsItsListeners) {
  zut_FrameGridView* view = Make(4, 4, 200, 100);
  root_->DeleteSubPane(view);
  ASSERT_FALSE(recorder_.heard.empty());
  EXPECT_EQ(recorder_.heard.back().code, grid_msg::kDestroyed);
}

TEST_F(GridViewTest, TrackersConvertBetweenViewPointsAndItemPoints) {
  ASSERT_EQ(doc_.SetMargins(2, 2), media::noErr);
  zut_FrameGridView* view = Make(12, 4, 200, 100);
  view->ScrollTo(0, 50, false);  // rows 2 and 3 on show: items 5..12
  int32_t item = 0;
  media::Point inCell;
  ASSERT_TRUE(view->ItemPointFromViewPoint(CP_Point{10, 60}, &item, &inCell));
  EXPECT_EQ(item, 6);
  EXPECT_EQ(inCell, (media::Point{10, 10}));
  CP_Point back;
  ASSERT_TRUE(view->ViewPointFromItemPoint(6, inCell, &back));
  EXPECT_EQ(back, (CP_Point{10, 60}));
  // The margin belongs to the cell but not to its content.
  EXPECT_FALSE(view->ItemPointFromViewPoint(CP_Point{1, 60}, &item, &inCell));
  EXPECT_EQ(item, 6);
  EXPECT_FALSE(view->ViewPointFromItemPoint(6, media::Point{49, 10}, &back));

  doc_.SetItemImageSize(7, 20, 46);
  doc_.SetItemScale(7, 0x10000, 0x10000);
  CP_Frame image;
  ASSERT_TRUE(view->ItemImageRectInView(7, &image));
  EXPECT_EQ(image, (CP_Frame{0 + 2 + 13, 100 + 2, 46, 20}));  // centred in the 46 x 46 content
}

}  // namespace

TEST_F(GridViewTest, WorkAheadWaitsWhileAPaintOfTheViewIsDue) {
  zut_ImageBuffer frames;
  zut_FrameGridView* view = MakeCaching(&frames, false);
  view->SetSliceLimits(0, 0);
  ASSERT_TRUE(view->IsVisible());
  view->Refresh();
  const size_t drawn = doc_.rendered.size();

  // A paint is due: the items out of sight and the caches wait for it.
  view->InvalidateAll();
  for (int pass = 0; pass < 3; ++pass) view->DoBackgroundWork();
  EXPECT_EQ(doc_.rendered.size(), drawn);
  EXPECT_FALSE(doc_.IsItemFrameCached(9));

  // Once painted, the work ahead goes on.
  view->UpdateNow();
  for (int pass = 0; pass < 200 && !doc_.IsItemFrameCached(12); ++pass) view->DoBackgroundWork();
  EXPECT_TRUE(doc_.IsItemFrameCached(12));
}

// While the user is at work, passes do one item each and leave the look over all items (how
// far the work has got, whether it is done) to the pass that finds nothing left: the end and
// the last progress (0) are still told, once.
TEST_F(GridViewTest, WhileTheUserIsAtWorkOnlyTheLastPassReportsProgress) {
  zut_ImageBuffer frames;
  zut_FrameGridView* view = MakeCaching(&frames, false);
  view->Refresh();
  recorder_.heard.clear();
  const auto away = UserAwayAfterwards();
  int passes = 0;
  for (bool more = true; more && passes < 200; ++passes) {
    CP_KeyState::NoteInput();
    more = view->DoBackgroundWork();
  }
  EXPECT_GT(passes, 4);  // one item a pass
  for (int32_t item = 1; item <= 12; ++item) EXPECT_TRUE(doc_.IsItemFrameCached(item)) << item;
  std::vector<intptr_t> progress;
  int finished = 0;
  for (auto [code, payload] : recorder_.Codes(17)) {
    if (code == 11) progress.push_back(payload);
    if (code == 12) ++finished;
  }
  EXPECT_EQ(progress, std::vector<intptr_t>{0});
  EXPECT_EQ(finished, 1);
}

// A new window/level leaves every cached picture out of date. While the user steps (each step
// paints the view, drawing the cells in sight from their old pictures until new ones are
// cached), the cells in sight still get their new pictures cached, a cell a pass.
TEST_F(GridViewTest, WhileTheUserStepsTheCellsInSightGetTheirPicturesCached) {
  zut_ImageBuffer frames;
  zut_FrameGridView* view = MakeCaching(&frames, true);
  view->Refresh();
  for (int pass = 0; pass < 200 && view->DoBackgroundWork(); ++pass) {
  }
  for (int32_t item = 1; item <= 8; ++item) ASSERT_TRUE(doc_.IsItemPictureValid(item)) << item;
  doc_.ForgetAllItemPictures();
  const auto away = UserAwayAfterwards();
  for (int step = 0; step < 20; ++step) {
    CP_KeyState::NoteInput();
    view->InvalidateAll();
    view->UpdateNow();  // the step's paint
    view->DoBackgroundWork();
  }
  for (int32_t item = 1; item <= 8; ++item) EXPECT_TRUE(doc_.IsItemPictureValid(item)) << item;
}
