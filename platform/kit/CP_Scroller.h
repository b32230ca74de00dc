#pragma once
// A scroller: a pane holding a scrolled view and its horizontal and vertical bars. The bars
// follow the view (range, page, position) and move it; either bar can be shown or hidden at
// any time, and the view takes the room a hidden bar leaves.

#include <cstdint>
#include <memory>

#include "kit/CP_Pane.h"

class CP_View;
class QScrollBar;

class CP_Scroller : public CP_Pane {
 public:
  // Line steps above 0 become the installed view's line units.
  CP_Scroller(const CP_Frame& frame, bool horizontalBar, bool verticalBar, int32_t lineStepH = 0,
              int32_t lineStepV = 0);
  ~CP_Scroller() override;

  // The view to scroll; it becomes a sub-pane of the scroller and fills the room the bars
  // leave. Its line units stay as the view has them.
  void InstallView(CP_View* view);
  CP_View* GetScrolledView() const { return view_; }

  void ShowHorizontalBar(bool show);
  void ShowVerticalBar(bool show);
  bool HasHorizontalBar() const { return hasH_; }
  bool HasVerticalBar() const { return hasV_; }
  // Thickness of a bar in pixels.
  int32_t GetBarThickness() const;

  // Brings the bars up to date with the view (called by the view).
  void SyncBars();
  // Bar state, as the user would see it.
  struct BarState {
    int32_t minimum = 0, maximum = 0, value = 0, pageStep = 0, lineStep = 0;
    bool visible = false;
  };
  BarState GetBarState(bool horizontal) const;

  bool HandleWheel(int32_t delta, bool horizontal) override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;

 private:
  void Layout();

  CP_View* view_ = nullptr;
  QScrollBar* barH_ = nullptr;  // children of the scroller's widget
  QScrollBar* barV_ = nullptr;
  bool hasH_;
  bool hasV_;
  int32_t lineH_;
  int32_t lineV_;
  bool syncing_ = false;
};
