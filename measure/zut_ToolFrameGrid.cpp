#include "measure/zut_ToolFrameGrid.h"

#include "measure/zut_DisplayTrackers.h"
#include "measure/zut_MouseTracker.h"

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
    default:
      return nullptr;
  }
  made->SetGrid(this);
  made->SetViewerDoc(&GetViewer());
  return made;
}

void zut_ToolFrameGrid::RunTracker(GridTracker tracker, const CP_Point& where) {
  std::unique_ptr<zut_BaseTracker> made = MakeTracker(tracker);
  if (made) RunMouseTracking(where, made.get());
}
