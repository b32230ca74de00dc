#pragma once
// The viewer's splitters: two panes and a bar that the user drags. The first pane can be
// collapsed (a click on the bar, or a drag well past its limit, with option 0x1) and restored;
// the panes can swap; the split can keep its proportion when the splitter is resized (option
// 0x4) or one pane can keep its size (the nailed form). The owner is told each split that a
// move, a drag, a collapse or a restore settles, to keep it with its own settings.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "kit/CP_SplitterView.h"

// Draws the bar: edge lines and a row of grips.
class zut_SplitterAdorner {
 public:
  explicit zut_SplitterAdorner(bool vertical) : vertical_(vertical) {}
  bool IsVertical() const { return vertical_; }
  bool IsEnabled() const { return enabled_; }
  void SetEnabled(bool on) { enabled_ = on; }
  void SetBarRect(const CP_Frame& bar) { bar_ = bar; }
  const CP_Frame& GetBarRect() const { return bar_; }
  // Draws into the current port, in the splitter's coordinates.
  void Draw() const;

 private:
  bool vertical_;
  bool enabled_ = true;
  CP_Frame bar_;
};

class zut_SplitterView : public CP_SplitterView {
 public:
  static constexpr int32_t kClickCollapses = 0x1;
  static constexpr int32_t kFrameworkBarPlacement = 0x2;
  static constexpr int32_t kProportional = 0x4;
  static constexpr int32_t kSwappedMinimum = 92;

  zut_SplitterView(int32_t split, const CP_Frame& frame, int16_t orientation, int32_t options,
                   int32_t barThickness = 10);
  ~zut_SplitterView() override;

  void SetPanes(CP_Pane* first, CP_Pane* second);
  void SetMinimumSizes(int32_t firstMinimum, int32_t secondMinimum);
  int32_t GetFirstMinimum() const { return firstMin_; }
  int32_t GetSecondMinimum() const { return secondMin_; }
  int32_t GetBarThickness() const { return bar_; }
  void SetAdorner(std::unique_ptr<zut_SplitterAdorner> adorner);
  zut_SplitterAdorner* GetAdorner() const { return adorner_.get(); }
  // Told the split to keep (0 while the first pane is collapsed) each time one settles.
  void SetSplitKeeper(std::function<void(int32_t)> keeper) { keeper_ = std::move(keeper); }
  // Told each time the splitter has laid its panes out in a new size of its own.
  void SetResizeFollower(std::function<void()> follower) { resized_ = std::move(follower); }
  // Held while the count is above 0; an unlock never takes it below 0.
  void Lock() { ++lockCount_; }
  void Unlock() {
    if (lockCount_ > 0) --lockCount_;
  }
  bool IsLocked() const { return lockCount_ > 0; }
  bool IsCollapsed() const { return collapsed_; }
  int32_t GetSplit() const { return split_; }
  // The bar in the splitter's own coordinates.
  const CP_Frame& GetBar() const { return barRect_; }

  virtual void SwapPanes();
  virtual void Expand();
  virtual void Collapse();
  // Clamps the split to leave both panes their minimum; when they cannot both fit, the middle.
  void SetSplitPosition(int32_t split) override;
  // Does nothing while locked; expands when `collapsed` is true, else collapses.
  void ToggleCollapse(bool collapsed);

  // The end of a drag of the bar from `start` to `end` (where the press began and where the
  // button came up, in the splitter's coordinates), as the mouse tracking finishes it.
  void FinishDrag(const CP_Point& start, const CP_Point& end);
  // Where the bar's leading edge goes while the mouse is at `where`.
  int32_t DragPosition(const CP_Point& where, int32_t grab) const;
  // While the bar is dragged it follows the mouse; nothing is stored until the drag ends.
  void FollowDrag(const CP_Point& where, int32_t grab);
  // The bar back where the drag began, before FinishDrag decides.
  void RestoreSplit(int32_t split);

  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void AdjustCursor(const CP_Point& where) override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;
  void Draw(const CP_Frame& area) override;

 protected:
  int32_t ExtentOf(const CP_Frame& f) const { return GetOrientation() == 0 ? f.width : f.height; }
  void PlaceBar(int32_t split);
  void LayoutPanes();
  void KeepSplit(int32_t value);

  int32_t options_;
  bool collapsed_ = false;
  int32_t splitBeforeCollapse_ = 0;
  int32_t lockCount_ = 0;
  int32_t split_ = 0;
  int32_t bar_;
  int32_t firstMin_ = 0;
  int32_t secondMin_ = 0;
  CP_Frame barRect_;
  std::unique_ptr<zut_SplitterAdorner> adorner_;
  std::function<void(int32_t)> keeper_;
  std::function<void()> resized_;
};

class zut_NailedPaneSplitterView : public zut_SplitterView {
 public:
  enum Nail : int32_t { kNone = 0, kFirst = 1, kSecond = 2 };

  zut_NailedPaneSplitterView(int32_t split, const CP_Frame& frame, int16_t orientation,
                             int32_t options)
      : zut_SplitterView(split, frame, orientation, options, 10) {}

  void SetNailedPane(Nail nail) { nailed_ = nail; }
  Nail GetNailedPane() const { return nailed_; }

  void SwapPanes() override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;

 private:
  Nail nailed_ = kNone;
};
