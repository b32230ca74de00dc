#pragma once
// A splitter: two panes side by side (orientation 0, a vertical bar, the split is an x
// position) or stacked (orientation 1, a horizontal bar, the split is a y position),
// separated by a bar the user drags. The split is the bar's left or top edge; it always
// leaves each pane at least its minimum extent (the first pane's minimum wins when both
// cannot fit). Resizing the splitter keeps the first pane's extent where it can.

#include <cstdint>

#include "kit/CP_Pane.h"

class CP_SplitterView : public CP_Pane {
 public:
  CP_SplitterView(const CP_Frame& frame, int16_t orientation, int32_t split,
                  int32_t barThickness = 6);

  // The two panes become sub-panes of the splitter; they are placed by it.
  void SetPanes(CP_Pane* first, CP_Pane* second);
  CP_Pane* GetFirstPane() const { return first_; }
  CP_Pane* GetSecondPane() const { return second_; }
  int16_t GetOrientation() const { return orientation_; }

  virtual void SetSplitPosition(int32_t split);
  int32_t GetSplitPosition() const { return split_; }
  void SetBarThickness(int32_t pixels);
  int32_t GetBarThickness() const { return bar_; }
  void SetMinimumSizes(int32_t firstMinimum, int32_t secondMinimum);
  int32_t GetFirstMinimum() const { return firstMin_; }
  int32_t GetSecondMinimum() const { return secondMin_; }
  // The bar's rectangle in the splitter's own coordinates.
  CP_Frame GetBarRect() const;

  // A press on the bar drags it.
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void AdjustCursor(const CP_Point& where) override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;
  void Draw(const CP_Frame& area) override;

 protected:
  int32_t Extent() const;
  int32_t ClampSplit(int32_t split) const;
  void Layout();

 private:
  CP_Pane* first_ = nullptr;
  CP_Pane* second_ = nullptr;
  int16_t orientation_;
  int32_t split_;
  int32_t bar_;
  int32_t firstMin_ = 0;
  int32_t secondMin_ = 0;
};
