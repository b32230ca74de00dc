#pragma once
// The scroller around a grid view: the kit's scroller, with a wheel turn scrolling whole line
// units along the bar it has, and a repaint after every resize.

#include "kit/CP_Scroller.h"

class zut_GridScroller : public CP_Scroller {
 public:
  zut_GridScroller(const CP_Frame& frame, bool horizontalBar, bool verticalBar)
      : CP_Scroller(frame, horizontalBar, verticalBar) {}

  // -(delta / 120) lines, truncated: less than a notch does nothing, but the turn is taken.
  bool HandleWheel(int32_t delta, bool horizontal) override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;
  void SetScrollBarVisible(bool show) { ShowHorizontalBar(show); }
};
