#pragma once
// The image window's grid port over a frame grid control: the window's cine commands and
// tests, its status questions and its shape notices go to the grid.

#include "windows/zut_ImageWinPorts.h"

class zut_FrameGrid;

class zut_FrameGridWinPort final : public ImageWinGridPort {
 public:
  explicit zut_FrameGridWinPort(zut_FrameGrid& grid) : grid_(grid) {}

  bool IsViewActive() override;
  bool CanScrollCurrentImage() override;
  bool SetDeferredDrawing(bool on) override;
  void RedrawVisibleItems() override;
  bool CanRunCine() override;
  // With mask subtraction on, only once every frame is in the frame cache.
  bool IsReadyToPlay() override;
  bool HasRenderedFrame() override;
  bool IsVoiWindowingActive() override;
  GridLayout GetLayout() override;
  [[nodiscard]] media::OSErr PlayCine(int32_t frame, bool forward, int32_t loopMode) override;
  void StopCine() override;
  bool AllFramesCached(dk_SequenceBase* sequence) override;
  double GetMeasuredFrameRate() override;
  int64_t GetCineClockMs() override;
  void NotifyFramesChanged(const FramesChange& change) override;
  BaseMeasurement* GetContextShape() override;
  int32_t GetContextFrame() override;
  bool IsContextItemCurrent() override;
  void ClearShapeSelection() override;
  void HideItemTip() override;
  // The current item is drawn again with its frame's shapes as they are now.
  void RedrawCurrentItem(int32_t kind) override;
  // Brings the grid to its current frame: rebinds (keeping the strip) or rebuilds, scrolls the
  // current frame into view and repaints, so that the active-item ring follows it.
  bool ShowCurrentItem(bool keepStrip) override;
  bool ShowSteppedFrame() override;
  [[nodiscard]] media::OSErr CopyCurrentItemPicture() override;
  // The grid's own viewer document, brought to the current frame when a step left it behind.
  zut_QTViewerDoc* CurrentFrameDocument() override;

 private:
  zut_FrameGrid& grid_;
};
