/*
 * Scrolls the view by whole line units on a wheel turn, using the vertical bar when there are two,
 * and repaints everything after a resize.
 */
#include "documents/zut_GridScroller.h"

#include "kit/CP_View.h"

bool zut_GridScroller::HandleWheel(int32_t delta, bool) {
  // A delta of 240 gives -2.
  const int32_t lines = -(delta / 120);
  CP_View* view = GetScrolledView();
  if (lines == 0 || view == nullptr) return true;
  if (HasVerticalBar()) {
    view->ScrollViewBy(0, lines * view->GetVerticalUnit(), true);
  } else if (HasHorizontalBar()) {
    view->ScrollViewBy(lines * view->GetHorizontalUnit(), 0, true);
  }
  return true;
}

void zut_GridScroller::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  CP_Scroller::FrameChanged(oldFrame, newFrame);
  InvalidateAll();
}
