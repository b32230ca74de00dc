/*
 * Divides a pane between two others with a draggable bar, side by side for orientation 0 and one
 * above the other otherwise. split_ is both the first pane's size and the bar's start, and each
 * change to it passes through ClampSplit. Layout then derives both panes' frames from it, whether
 * the change came from a drag, a setter or a new frame.
 */
#include "kit/CP_SplitterView.h"

#include <algorithm>

#include "kit/CP_Cursor.h"
#include "kit/CP_MouseTracker.h"
#include "media/QuickDraw.h"

namespace {
class BarTracker : public CP_MouseTracker {
 public:
  // grab is the distance from the bar's start to the press. Pressing at 123 with the split at 120
  // gives 3, so a pointer at 143 puts the split at 140; without it the bar would jump to the
  // pointer.
  BarTracker(CP_SplitterView* splitter, int32_t grab)
      : CP_MouseTracker(splitter), splitter_(splitter), grab_(grab) {}
  void ContinueTracking(const CP_Point& where) override {
    const int32_t pos = splitter_->GetOrientation() == 0 ? where.h : where.v;
    splitter_->SetSplitPosition(pos - grab_);
  }

 private:
  CP_SplitterView* splitter_;
  int32_t grab_;  // where in the bar the press was
};
}  // namespace

CP_SplitterView::CP_SplitterView(const CP_Frame& frame, int16_t orientation, int32_t split,
                                 int32_t barThickness)
    : CP_Pane(frame),
      orientation_(orientation == 0 ? 0 : 1),
      split_(split),
      bar_(std::max(1, barThickness)) {
  split_ = ClampSplit(split_);
}

int32_t CP_SplitterView::Extent() const {
  return orientation_ == 0 ? GetFrame().width : GetFrame().height;
}

// Keeps both minimum sizes when there is room. With extent 300, bar 6 and minimums 50 and 80, the
// split stays within 50 to 214. When the room is too small the first pane's minimum wins: extent
// 100 gives an upper limit of 14, yet the answer is 50.
int32_t CP_SplitterView::ClampSplit(int32_t split) const {
  const int32_t hi = Extent() - bar_ - secondMin_;
  return std::max(firstMin_, std::min(split, hi));
}

// Either pane may be null; its side is then left out of the layout.
void CP_SplitterView::SetPanes(CP_Pane* first, CP_Pane* second) {
  first_ = first;
  second_ = second;
  for (CP_Pane* p : {first_, second_}) {
    // Refused only for a loop.
    if (p && p->GetSuperView() != this && p->GetSuperView()) (void)p->MoveToSuperview(this);
  }
  Layout();
}

void CP_SplitterView::SetSplitPosition(int32_t split) {
  const int32_t s = ClampSplit(split);
  if (s == split_) return;
  split_ = s;
  Layout();
}

void CP_SplitterView::SetBarThickness(int32_t pixels) {
  bar_ = std::max(1, pixels);
  split_ = ClampSplit(split_);
  Layout();
}

void CP_SplitterView::SetMinimumSizes(int32_t firstMinimum, int32_t secondMinimum) {
  firstMin_ = std::max(0, firstMinimum);
  secondMin_ = std::max(0, secondMinimum);
  // The old split may break the new minimums, so it is clamped before the panes are laid out.
  split_ = ClampSplit(split_);
  Layout();
}

// Drawing, the press test and the cursor all use this rectangle, so they agree on where the bar
// is.
CP_Frame CP_SplitterView::GetBarRect() const {
  const CP_Frame f = GetLocalFrame();
  return orientation_ == 0 ? CP_Frame{0, split_, bar_, f.height}
                           : CP_Frame{split_, 0, f.width, bar_};
}

void CP_SplitterView::Layout() {
  const CP_Frame f = GetLocalFrame();
  // Held at 0, because a first minimum larger than the room would make the second pane's size
  // negative.
  const int32_t rest = std::max(0, Extent() - split_ - bar_);
  if (orientation_ == 0) {
    if (first_) first_->SetFrame(CP_Frame{0, 0, split_, f.height});
    if (second_) second_->SetFrame(CP_Frame{0, split_ + bar_, rest, f.height});
  } else {
    if (first_) first_->SetFrame(CP_Frame{0, 0, f.width, split_});
    if (second_) second_->SetFrame(CP_Frame{split_ + bar_, 0, f.width, rest});
  }
  InvalidateAll();
}

void CP_SplitterView::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  split_ = ClampSplit(split_);
  Layout();
}

void CP_SplitterView::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  const CP_Frame bar = GetBarRect();
  // Presses outside the bar do nothing here.
  if (!bar.Contains(where)) return;
  const int32_t grab = orientation_ == 0 ? where.h - split_ : where.v - split_;
  BarTracker tracker(this, grab);
  tracker.TrackMouse(where);
}

void CP_SplitterView::AdjustCursor(const CP_Point& where) {
  if (GetBarRect().Contains(where)) {
    CP_Cursor::Set(orientation_ == 0 ? CP_Cursor::kSizeHorizontal : CP_Cursor::kSizeVertical);
  } else {
    CP_Cursor::Set(CP_Cursor::kArrow);
  }
}

void CP_SplitterView::Draw(const CP_Frame& area) {
  const CP_Frame b = GetBarRect();
  const media::Rect r = media::MakeRect(b.top, b.left, b.Bottom(), b.Right());
  const media::RGBColor face{0xD0D0, 0xD0D0, 0xD0D0};
  media::RGBForeColor(&face);
  media::PaintRect(&r);
}
