/*
 * Divides a view between two panes with a bar that can be dragged, clicked to collapse the first
 * pane, or moved by code. PlaceBar limits a wished split and derives the bar's rectangle from it;
 * LayoutPanes then sizes the panes from the result, so it must come second. A press on the bar
 * runs a tracker that previews the split, puts the old one back on release and leaves the outcome
 * to FinishDrag. Settled changes go to the keeper callback, with 0 standing for collapsed;
 * previews do not.
 */
#include "tables/zut_SplitterView.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/zut_App.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_SystemInfo.h"
#include "kit/CP_Cursor.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_MouseTracker.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"

namespace {
// Tracks one press on the bar. The grab is the distance from the bar's leading edge to the press,
// so the bar does not jump under the mouse.
class BarTracker : public CP_MouseTracker {
 public:
  BarTracker(zut_SplitterView* splitter, int32_t grab)
      : CP_MouseTracker(splitter), splitter_(splitter), grab_(grab) {}
  void BeginTracking(const CP_Point& where) override {
    start_ = where;
    startSplit_ = splitter_->GetSplit();
  }
  void ContinueTracking(const CP_Point& where) override {
    // A collapsed bar does not follow the mouse; FinishDrag decides on release whether it opens.
    if (!splitter_->IsCollapsed()) splitter_->FollowDrag(where, grab_);
  }
  void EndTracking(const CP_Point& where) override {
    // The preview must be undone before FinishDrag, which takes the current split as the one the
    // drag began with, both for the grab and for telling whether anything moved.
    if (!splitter_->IsCollapsed()) splitter_->RestoreSplit(startSplit_);
    splitter_->FinishDrag(start_, where);
  }

 private:
  zut_SplitterView* splitter_;
  int32_t grab_;
  CP_Point start_;
  int32_t startSplit_ = 0;
};

void Paint(int32_t t, int32_t l, int32_t b, int32_t r, const media::RGBColor& c) {
  media::RGBForeColor(&c);
  const media::Rect rect = media::MakeRect(t, l, b, r);
  media::PaintRect(&rect);
}

// One grip with its top-left corner at (h, v): 6 by 27 on a vertical bar, 27 by 6 on a
// horizontal one, from the grip bitmaps; a plain block of `fallback` without them.
void DrawGrip(bool vertical, int32_t h, int32_t v, const media::RGBColor& fallback) {
  const int32_t w = vertical ? 6 : 27, height = vertical ? 27 : 6;
  // The bitmaps are fetched at the first call and shared by every splitter; index 1 is the tall
  // grip of a vertical bar.
  static const std::shared_ptr<CP_ImageList> grips[2] = {
      GetToolbarImageList(res::SplitterGripWide, 27, 6),
      GetToolbarImageList(res::SplitterGripTall, 6, 27)};
  const std::shared_ptr<CP_ImageList>& list = grips[vertical ? 1 : 0];
  if (list && list->Count() > 0) {
    list->Draw(0, h, v, false);
  } else {
    // The plain block is 21 pixels long rather than 27, so blocks set 27 apart leave gaps of 6
    // between them.
    Paint(v, h, v + height - (vertical ? 6 : 0), h + w - (vertical ? 0 : 6), fallback);
  }
}
}  // namespace

void zut_SplitterAdorner::Draw() const {
  if (!enabled_) return;
  const int32_t t = bar_.top, l = bar_.left, b = bar_.Bottom(), r = bar_.Right();
  const media::RGBColor slate = kColorClassicFrame;
  const media::RGBColor grey = kColorGreyA0;
  const media::RGBColor light = kColorGreyBB;
  const media::RGBColor white = kColorWhite;
  const media::RGBColor grip{0x8080, 0x8080, 0x9090};
  if (vertical_) {
    Paint(t, l, b, l + 1, slate);
    Paint(t, r - 1, b, r, slate);
    const int32_t gx = l + 1 + (r - l - 6 - 1) / 2;
    const int32_t c = t + (b - t) / 2;
    // Six grips of 27 pixels run without a gap from 81 above the centre to 81 below it.
    for (int32_t dv : {-81, -54, -27, 0, 27, 54}) DrawGrip(true, gx, c + dv, grip);
    // Painted after the grips, so that the light edges stay whole where a narrow bar makes them
    // overlap.
    Paint(t + 1, l + 1, b - 1, l + 2, white);
    Paint(t + 1, r - 2, b - 1, r - 1, light);
  } else {
    const media::RGBColor& edge = IsWindows7OrLater() ? grey : slate;
    Paint(t, l, t + 1, r, edge);
    Paint(b - 1, l, b, r, edge);
    const int32_t gy = t + 1 + (b - t - 6 - 1) / 2;
    const int32_t c = l + (r - l) / 2;
    for (int32_t dh : {-54, -27, 0, 27}) DrawGrip(false, c + dh, gy, grip);
  }
  media::ForeColor(media::blackColor);
}

zut_SplitterView::zut_SplitterView(int32_t split, const CP_Frame& frame, int16_t orientation,
                                   int32_t options, int32_t barThickness)
    : CP_SplitterView(frame, orientation, split, barThickness),
      options_(options),
      bar_(std::max(1, barThickness)) {
  SetCursorId(0);
  PlaceBar(split);
}

zut_SplitterView::~zut_SplitterView() = default;

void zut_SplitterView::SetPanes(CP_Pane* first, CP_Pane* second) {
  CP_SplitterView::SetPanes(first, second);
  LayoutPanes();
}

void zut_SplitterView::SetMinimumSizes(int32_t firstMinimum, int32_t secondMinimum) {
  firstMin_ = std::max(0, firstMinimum);
  secondMin_ = std::max(0, secondMinimum);
  // While collapsed the new minimums are only stored; Expand applies them through PlaceBar.
  if (!collapsed_) {
    PlaceBar(split_);
    LayoutPanes();
  }
}

void zut_SplitterView::SetAdorner(std::unique_ptr<zut_SplitterAdorner> adorner) {
  adorner_ = std::move(adorner);
  // PlaceBar informs only the adorner installed at the time, so a new one needs the present
  // rectangle at once.
  if (adorner_) adorner_->SetBarRect(barRect_);
}

void zut_SplitterView::PlaceBar(int32_t s) {
  const CP_Frame f = GetLocalFrame();
  const int32_t extent = ExtentOf(f);
  // When the bar and both minimums do not fit, the minimums are dropped and the bar starts at half
  // the extent. Otherwise, with an extent of 500, a bar of 8 and minimums of 100, the split is
  // held to 100..392.
  if (extent < firstMin_ + bar_ + secondMin_) {
    s = extent / 2;
  } else {
    s = std::min(s, extent - bar_ - secondMin_);
    s = std::max(s, firstMin_);
  }
  split_ = s;
  // Orientation 0 means panes side by side with a vertical bar; any other value stacks them.
  barRect_ = GetOrientation() == 0 ? CP_Frame{0, s, bar_, f.height} : CP_Frame{s, 0, f.width, bar_};
  if (adorner_) adorner_->SetBarRect(barRect_);
}

void zut_SplitterView::LayoutPanes() {
  CP_Pane* first = GetFirstPane();
  CP_Pane* second = GetSecondPane();
  if (first == nullptr || second == nullptr) return;
  const CP_Frame f = GetLocalFrame();
  const int32_t far = ExtentOf(f);
  if (collapsed_) {
    // With kFrameworkBarPlacement the second pane starts one pixel in; without it, room for the
    // whole bar is kept at the leading edge, where Collapse puts it.
    const int32_t strip = (options_ & kFrameworkBarPlacement) != 0 ? 1 : bar_;
    second->SetFrame(GetOrientation() == 0
                         ? CP_Frame{0, strip, std::max(0, f.width - strip), f.height}
                         : CP_Frame{strip, 0, f.width, std::max(0, f.height - strip)});
  } else if (GetOrientation() == 0) {
    first->SetFrame(CP_Frame{0, 0, split_, f.height});
    // In a very small frame the split and the bar can exceed the extent; the width is then 0
    // instead of negative.
    second->SetFrame(CP_Frame{0, split_ + bar_, std::max(0, far - split_ - bar_), f.height});
  } else {
    first->SetFrame(CP_Frame{0, 0, f.width, split_});
    second->SetFrame(CP_Frame{split_ + bar_, 0, f.width, std::max(0, far - split_ - bar_)});
  }
  InvalidateAll();
}

void zut_SplitterView::KeepSplit(int32_t value) {
  if (keeper_) keeper_(value);
}

void zut_SplitterView::SetSplitPosition(int32_t split) {
  PlaceBar(split);
  LayoutPanes();
  KeepSplit(split_);
}

void zut_SplitterView::Collapse() {
  if (GetFirstPane() == nullptr || GetSecondPane() == nullptr || !adorner_ || collapsed_) return;
  GetFirstPane()->Hide();
  collapsed_ = true;
  // Remembered apart from split_, which Expand overwrites when it places the bar again.
  splitBeforeCollapse_ = split_;
  if ((options_ & kFrameworkBarPlacement) == 0) {
    barRect_.top = 0;
    barRect_.left = 0;
    adorner_->SetBarRect(barRect_);
  }
  LayoutPanes();
  KeepSplit(0);
}

void zut_SplitterView::Expand() {
  if (GetFirstPane() == nullptr || GetSecondPane() == nullptr || !adorner_ || !collapsed_) return;
  GetFirstPane()->Show();
  collapsed_ = false;
  // The limits are applied again because the frame or the minimums may have changed while
  // collapsed.
  PlaceBar(splitBeforeCollapse_);
  LayoutPanes();
  KeepSplit(split_);
}

// The argument is the present state, not the wanted one: true expands, false collapses.
void zut_SplitterView::ToggleCollapse(bool collapsed) {
  if (IsLocked()) return;
  if (collapsed) {
    Expand();
  } else {
    Collapse();
  }
}

void zut_SplitterView::SwapPanes() {
  CP_Pane* first = GetFirstPane();
  CP_Pane* second = GetSecondPane();
  if (first == nullptr || second == nullptr) return;
  if (GetOrientation() == 0) {
    second->SetBindings(CP_Bindings{true, true, false, true});
  } else {
    second->SetBindings(CP_Bindings{false, false, false, false});
  }
  first->SetBindings(CP_Bindings{true, true, true, true});
  CP_SplitterView::SetPanes(second, first);
  // The old minimums belonged to the panes in their former order, so both are replaced. The split
  // keeps its number, and the new first pane takes over the size of the old one.
  firstMin_ = secondMin_ = kSwappedMinimum;
  PlaceBar(split_);
  LayoutPanes();
}

int32_t zut_SplitterView::DragPosition(const CP_Point& where, int32_t grab) const {
  const int32_t extent = ExtentOf(GetLocalFrame());
  const int32_t half = bar_ / 2;
  const int32_t pos = GetOrientation() == 0 ? where.h : where.v;
  // Limits the bar's centre, then returns its leading edge. With a bar of 8, an extent of 500 and
  // minimums of 100, a mouse at 253 with grab 3 gives centre 254 and split 250. The inner max
  // keeps the upper bound from falling below the lower, which std::clamp does not allow.
  const int32_t centre = std::clamp(pos - grab + half, firstMin_ + half,
                                    std::max(firstMin_ + half, extent - secondMin_ - half));
  return centre - half;
}

void zut_SplitterView::FinishDrag(const CP_Point& start, const CP_Point& end) {
  const int32_t before = split_;
  const int32_t startPos = GetOrientation() == 0 ? start.h : start.v;
  const int32_t endPos = GetOrientation() == 0 ? end.h : end.v;
  const int32_t grab = startPos - (collapsed_ ? 0 : before);
  if ((options_ & kClickCollapses) != 0) {
    // Press and release at the same point count as a click, which toggles the first pane.
    if (start == end) {
      ToggleCollapse(collapsed_);
      return;
    }
    // Dragged well past the first pane's limit: the old split stays for the restore.
    const int32_t clamped = DragPosition(end, grab);
    // With a first minimum of 100, a release at 40 is 60 short of the limit, more than half the
    // minimum, and collapses the pane; a release at 60 is only 40 short and leaves the bar at 100.
    if (!collapsed_ && clamped - endPos > firstMin_ / 2) {
      Collapse();
      return;
    }
  }
  const int32_t target = DragPosition(end, grab);
  if (target == before && !collapsed_) return;
  // Dragging a collapsed bar only reopens the pane at its remembered split; where the drag ended
  // does not matter.
  if (collapsed_) {
    Expand();
    return;
  }
  PlaceBar(target);
  LayoutPanes();
  KeepSplit(split_);
}

void zut_SplitterView::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  if (!barRect_.Contains(where) || !adorner_ || !adorner_->IsEnabled() || IsLocked() ||
      GetFirstPane() == nullptr || GetSecondPane() == nullptr)
    return;
  try {
    const int32_t pos = GetOrientation() == 0 ? where.h : where.v;
    BarTracker tracker(this, collapsed_ ? 0 : pos - split_);
    tracker.TrackMouse(where);
  } catch (...) {
    // The splitter stays as the last completed step left it.
  }
}

void zut_SplitterView::FollowDrag(const CP_Point& where, int32_t grab) {
  PlaceBar(DragPosition(where, grab));
  LayoutPanes();
  // Redraws at once, since the tracker still has control while the mouse is down.
  UpdateNow();
}

void zut_SplitterView::RestoreSplit(int32_t split) {
  PlaceBar(split);
  LayoutPanes();
}

void zut_SplitterView::AdjustCursor(const CP_Point& where) {
  if (adorner_ && !IsLocked() && barRect_.Contains(where)) {
    CP_Cursor::Set(GetOrientation() == 0 ? CP_Cursor::kSizeHorizontal : CP_Cursor::kSizeVertical);
  } else {
    CP_Cursor::Set(CP_Cursor::kArrow);
  }
}

void zut_SplitterView::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  if (GetFirstPane() == nullptr || GetSecondPane() == nullptr) return;
  // Only the bar's length follows the frame here; the remembered split is not scaled, and the
  // resize callback is not called.
  if (collapsed_) {
    const CP_Frame f = GetLocalFrame();
    if (GetOrientation() == 0) {
      barRect_.height = f.height;
    } else {
      barRect_.width = f.width;
    }
    if (adorner_) adorner_->SetBarRect(barRect_);
    LayoutPanes();
    return;
  }
  int32_t s = split_;
  const int32_t oldExtent = ExtentOf(oldFrame);
  if ((options_ & kProportional) != 0 && oldExtent > 0) {
    // Keeps the first pane's share: a split of 200 in 800 becomes 250 in 1000. A fraction outside
    // 0 to 1 leaves the split in pixels.
    const double f = static_cast<double>(split_) / oldExtent;
    if (f > 0.0 && f < 1.0) s = static_cast<int32_t>(std::lround(f * ExtentOf(newFrame)));
  }
  PlaceBar(s);
  LayoutPanes();
  // Called after the layout, so the listener finds the panes at their new sizes, and only when the
  // extent across the bar has changed.
  if (resized_ && ExtentOf(newFrame) != oldExtent) resized_();
}

void zut_SplitterView::Draw(const CP_Frame& area) {
  const media::RGBColor face{0xD0D0, 0xD0D0, 0xD0D0};
  Paint(barRect_.top, barRect_.left, barRect_.Bottom(), barRect_.Right(), face);
  if (adorner_) adorner_->Draw();
}

void zut_NailedPaneSplitterView::SwapPanes() {
  zut_SplitterView::SwapPanes();
  // The nailed side changes with the swap, so the same pane stays nailed.
  if (nailed_ == kFirst) {
    nailed_ = kSecond;
  } else if (nailed_ == kSecond) {
    nailed_ = kFirst;
  }
}

void zut_NailedPaneSplitterView::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  if (nailed_ != kSecond || collapsed_ || GetFirstPane() == nullptr || GetSecondPane() == nullptr) {
    zut_SplitterView::FrameChanged(oldFrame, newFrame);
    return;
  }
  // The second pane keeps its size and the first takes the change: with a bar of 8, a split of 500
  // in 800 leaves 292, so a frame of 1000 puts the split at 700. PlaceBar may still move it to
  // respect the minimums.
  const int32_t secondExtent = ExtentOf(oldFrame) - split_ - bar_;
  PlaceBar(ExtentOf(newFrame) - bar_ - secondExtent);
  LayoutPanes();
  if (resized_ && ExtentOf(newFrame) != ExtentOf(oldFrame)) resized_();
}
