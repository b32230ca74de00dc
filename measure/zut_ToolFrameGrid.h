#pragma once
// The image window's frame grid with its mouse tools: a press on the current frame runs the
// tracker of the tool the window's controller has chosen (or the space bar's hand).

#include <functional>
#include <memory>

#include "documents/zut_FrameGrid.h"
#include "measure/zut_ShapeSketchers.h"

class zut_BaseTracker;
class zut_QTViewerDoc;

class zut_ToolFrameGrid : public zut_FrameGrid {
 public:
  // The tracker of a tool, bound to this grid and its viewer document; null for the tools
  // whose sketchers are not built here.
  std::unique_ptr<zut_BaseTracker> MakeTracker(GridTracker tracker);
  // What the text tool opens to edit a new comment (the window provides it); without one the
  // tool only moves comments.
  void SetTextEditStarter(
      std::function<bool(const CP_Point&, zut_FrameGrid*, zut_QTViewerDoc*)> starter) {
    textEditStarter_ = std::move(starter);
  }

  // What the calibration tool hands its line's length to (the window provides it); without one
  // the tool's line only comes and goes.
  void SetCalibrationRunner(CalibrationRunner runner) { calibrationRunner_ = std::move(runner); }

 protected:
  void RunTracker(GridTracker tracker, const CP_Point& where) override;

 private:
  std::function<bool(const CP_Point&, zut_FrameGrid*, zut_QTViewerDoc*)> textEditStarter_;
  CalibrationRunner calibrationRunner_;
};
