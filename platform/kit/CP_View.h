#pragma once
// Views: panes that show part of a larger image (a grid of frames, a table, a text) and
// scroll over it. The image size and the scroll position are 32-bit; the position always
// stays in 0 .. image size - frame size. Drawing and hooks use the pane's own coordinates;
// ImageToLocal and LocalToImage convert.

#include <cstdint>

#include "kit/CP_Pane.h"

class CP_View : public CP_Pane {
 public:
  explicit CP_View(const CP_Frame& frame) : CP_Pane(frame) {}

  void SetImageSize(int32_t width, int32_t height);
  int32_t GetImageWidth() const { return imageWidth_; }
  int32_t GetImageHeight() const { return imageHeight_; }
  // The image point shown at the pane's top-left corner.
  CP_Point GetScrollPosition() const { return position_; }

  // Line units: one wheel notch or arrow click scrolls this far.
  void SetScrollUnit(int32_t horizontal, int32_t vertical);
  int32_t GetHorizontalUnit() const { return unitH_; }
  int32_t GetVerticalUnit() const { return unitV_; }
  // One page: the frame less one line unit (at least one unit), so that a line of the old
  // page stays in sight.
  int32_t GetHorizontalPage() const;
  int32_t GetVerticalPage() const;

  // Scrolls to an image point, clamped into range. With refresh the pane redraws now.
  void ScrollTo(int32_t h, int32_t v, bool refresh = true);
  // Scrolls by a distance; ScrollBits moves what is already drawn.
  void ScrollBy(int32_t dh, int32_t dv, bool refresh = true);
  // A scroll the user asked for, by the wheel or the scroll bars: a line, a page, or the
  // thumb's drag as the distance from the position. Views that scroll in steps of their own
  // (a page that is a whole frame of cells) or follow a scroll with work of their own take it
  // here; the plain scroll by default.
  virtual void ScrollViewBy(int32_t dh, int32_t dv, bool refresh) { ScrollBy(dh, dv, refresh); }
  // The largest position of each axis (0 when the image fits).
  int32_t GetMaxScrollH() const;
  int32_t GetMaxScrollV() const;

  CP_Point ImageToLocal(const CP_Point& image) const;
  CP_Point LocalToImage(const CP_Point& local) const;

  // Hook after the position changed by (dh, dv). The default moves what is drawn along when
  // the view draws nothing at a fixed place (SetMovesDrawnPixels) and only the position
  // changed, else it invalidates the whole pane.
  virtual void ScrollBits(int32_t dh, int32_t dv);
  void SetMovesDrawnPixels(bool on) { movesDrawnPixels_ = on; }
  // Hook after the image size or position changed (a scroller follows it).
  virtual void ScrollStateChanged() {}

  // A notch (120) scrolls one vertical line unit as the user's scroll; less than a notch
  // does nothing.
  bool HandleWheel(int32_t delta, bool horizontal) override;
  void FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) override;

  // Something that follows this view's scrolling (its scroller).
  void SetScrollWatcher(CP_Pane* watcher) { watcher_ = watcher; }

 private:
  void Clamp();
  void Notify();

  int32_t imageWidth_ = 0;
  int32_t imageHeight_ = 0;
  CP_Point position_;
  int32_t unitH_ = 1;
  int32_t unitV_ = 1;
  CP_Pane* watcher_ = nullptr;
  bool movesDrawnPixels_ = false;
  // Within ScrollTo: the image under the view is the one drawn, only moved.
  bool onlyPositionChanged_ = false;
};
