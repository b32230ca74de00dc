/*
 * Turns a press on the grid into a run of one mouse tool. RunTracker starts the selection, crop
 * and angle tools through functions that take the press point, and gets a tracker for the others
 * from MakeTracker. A tracker is bound to this grid and its viewer document before
 * RunMouseTracking receives it, and it is destroyed when RunTracker returns.
 */
#include "measure/zut_ToolFrameGrid.h"

#include "measure/zut_DisplayTrackers.h"
#include "measure/zut_MouseDownTools.h"
#include "measure/zut_MouseTracker.h"
#include "measure/zut_ShapeSketchers.h"

// Gives null when the grid has no frame view, and for Select, Crop and Angle, which end in the
// default case because RunTracker starts them itself.
std::unique_ptr<zut_BaseTracker> zut_ToolFrameGrid::MakeTracker(GridTracker tracker) {
  CP_Pane* view = GetFrameView();
  if (view == nullptr) return nullptr;
  std::unique_ptr<zut_BaseTracker> made;
  switch (tracker) {
    case GridTracker::Hand:
      made = std::make_unique<zut_HandTracker>(view);
      break;
    case GridTracker::Zoom:
      made = std::make_unique<zut_ZoomTracker>(view);
      break;
    case GridTracker::Window:
      made = std::make_unique<zut_VOITracker>(view);
      break;
    case GridTracker::BrightnessContrast:
      made = std::make_unique<zut_BnCTracker>(view);
      break;
    case GridTracker::Line:
      made = std::make_unique<zut_LineSketcher>(view);
      break;
    case GridTracker::Calibrate: {
      auto calibrator = std::make_unique<zut_Calibrator>(view);
      // The runner is set while the pointer still has the calibrator's own type, since `made` only
      // knows the base class. The text tool's starter below follows the same pattern.
      calibrator->SetCalibrationRunner(calibrationRunner_);
      made = std::move(calibrator);
      break;
    }
    case GridTracker::Arrow:
      made = std::make_unique<zut_ArrowSketcher>(view);
      break;
    case GridTracker::Rectangle:
      made = std::make_unique<zut_RectSketcher>(view);
      break;
    case GridTracker::Eraser:
      made = std::make_unique<zut_EraserSketcher>(view);
      break;
    case GridTracker::Polygon:
      made = std::make_unique<zut_PolygonSketcher>(view);
      break;
    case GridTracker::Text: {
      auto text = std::make_unique<zut_TextSketcher>(view);
      text->SetTextEditStarter(textEditStarter_);
      made = std::move(text);
      break;
    }
    case GridTracker::PixelValue:
      made = std::make_unique<zut_EyedropSketcher>(view);
      break;
    case GridTracker::Oval:
      made = std::make_unique<zut_OvalSketcher>(view);
      break;
    default:
      return nullptr;
  }
  made->SetGrid(this);
  made->SetViewerDoc(&GetViewer());
  return made;
}

void zut_ToolFrameGrid::RunTracker(GridTracker tracker, const CP_Point& where) {
  std::unique_ptr<zut_BaseTracker> made;
  if (tracker == GridTracker::Select) {
    made = BeginSelectTool(this, &GetViewer(), where);
    if (made) {
      made->SetGrid(this);
      made->SetViewerDoc(&GetViewer());
    }
  } else if (tracker == GridTracker::Crop) {
    made = BeginCropTool(this, &GetViewer(), where);
    if (made) {
      made->SetGrid(this);
      made->SetViewerDoc(&GetViewer());
    }
  } else if (tracker == GridTracker::Angle) {
    // This branch leaves `made` null, so the tracking call at the end is skipped for the angle
    // tool.
    BeginAngleTool(this, &GetViewer(), where);
  } else {
    made = MakeTracker(tracker);
  }
  if (made) RunMouseTracking(where, made.get());
}
