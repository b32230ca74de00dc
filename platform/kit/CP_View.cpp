/*
 * Keeps a scroll position inside the range that image and frame sizes allow, and turns each change
 * into a repaint and a notification. Whatever changes a size or the position goes through Clamp,
 * passes the distance really moved to ScrollBits, and ends in Notify, which runs the subclass hook
 * before the scroller's bars are synchronised.
 */
#include "kit/CP_View.h"

#include <algorithm>

#include "kit/CP_Scroller.h"

void CP_View::SetImageSize(int32_t width, int32_t height) {
  imageWidth_ = std::max(0, width);
  imageHeight_ = std::max(0, height);
  const CP_Point before = position_;
  Clamp();
  if (!(before == position_)) ScrollBits(position_.h - before.h, position_.v - before.v);
  Notify();
}

void CP_View::SetScrollUnit(int32_t horizontal, int32_t vertical) {
  unitH_ = std::max(1, horizontal);
  unitV_ = std::max(1, vertical);
  Notify();
}

// With a frame of 100 and a unit of 16 a page is 84; with a frame of 10 it is 16, so a page step
// is never zero.
int32_t CP_View::GetHorizontalPage() const { return std::max(unitH_, GetFrame().width - unitH_); }

int32_t CP_View::GetVerticalPage() const { return std::max(unitV_, GetFrame().height - unitV_); }

int32_t CP_View::GetMaxScrollH() const { return std::max(0, imageWidth_ - GetFrame().width); }
int32_t CP_View::GetMaxScrollV() const { return std::max(0, imageHeight_ - GetFrame().height); }

void CP_View::Clamp() {
  position_.h = std::clamp(position_.h, 0, GetMaxScrollH());
  position_.v = std::clamp(position_.v, 0, GetMaxScrollV());
}

void CP_View::ScrollTo(int32_t h, int32_t v, bool refresh) {
  const CP_Point before = position_;
  position_ = CP_Point{v, h};
  Clamp();
  const int32_t dh = position_.h - before.h, dv = position_.v - before.v;
  if (dh == 0 && dv == 0) return;
  // Set only around the hook: a move caused by a new image or frame size leaves it false, and the
  // default ScrollBits then invalidates the pane.
  onlyPositionChanged_ = true;
  ScrollBits(dh, dv);
  onlyPositionChanged_ = false;
  Notify();
  if (refresh) UpdateNow();
}

void CP_View::ScrollBy(int32_t dh, int32_t dv, bool refresh) {
  // 64-bit sums: a huge step must clamp, not wrap.
  const auto sum = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
  };
  ScrollTo(sum(position_.h, dh), sum(position_.v, dv), refresh);
}

void CP_View::ScrollBits(int32_t dh, int32_t dv) {
  if (movesDrawnPixels_ && onlyPositionChanged_) {
    // What is drawn moves against the position: 10 further down the image shifts the pixels by
    // -10.
    ScrollPixels(-dh, -dv);
  } else {
    InvalidateAll();
  }
}

CP_Point CP_View::ImageToLocal(const CP_Point& image) const {
  return CP_Point{image.v - position_.v, image.h - position_.h};
}

CP_Point CP_View::LocalToImage(const CP_Point& local) const {
  return CP_Point{local.v + position_.v, local.h + position_.h};
}

bool CP_View::HandleWheel(int32_t delta, bool horizontal) {
  // Whole notches only, towards the user scrolls down.
  const int32_t lines = -delta / 120;
  // A delta of -240 gives 2 lines and 60 gives 0; the part notch is dropped, yet reported as
  // handled.
  if (lines == 0) return true;
  if (horizontal) {
    ScrollViewBy(lines * unitH_, 0, true);
  } else {
    ScrollViewBy(0, lines * unitV_, true);
  }
  return true;
}

void CP_View::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  const CP_Point before = position_;
  Clamp();
  if (!(before == position_)) ScrollBits(position_.h - before.h, position_.v - before.v);
  Notify();
}

void CP_View::Notify() {
  ScrollStateChanged();
  if (auto* scroller = dynamic_cast<CP_Scroller*>(watcher_)) scroller->SyncBars();
}
