// The image window's measurement commands: deleting the selected shape and clearing the
// shapes of the current frame or of the whole sequence.

#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "windows/zut_ImageWin.h"

namespace {
constexpr int32_t kAllFrames = FramesChange::kAllFrames;
constexpr int32_t kCurrentFrame = 0;
}  // namespace

void zut_ImageWin::DeleteSelectedMeasurement() {
  dk_SequenceBase* s = controller_->GetCurrentSequence();
  BaseMeasurement* shape = s ? s->GetSelectedShape() : nullptr;
  if (!shape || !shape->selected) return;
  const bool shared = shape->sharedByAllFrames != 0;
  s->DeleteSelectedShape();
  grid_->NotifyFramesChanged({.frame = shared ? kAllFrames : kCurrentFrame});
  RefreshMeasurementsPane();
}

void zut_ImageWin::ClearMeasurements(bool allFrames) {
  dk_SequenceBase* s = controller_->GetCurrentSequence();
  dk_FrameInfo* current = controller_->GetCurrentFrameInfo();
  if (!s || !current) return;
  if (current->HasMarkedShape()) {
    // A shape shared by all frames goes from every frame: one report covers them all.
    s->DeleteFrameShapes(allFrames ? kAllFrames : kCurrentFrame);
    grid_->NotifyFramesChanged({.frame = kAllFrames});
    return;
  }
  if (!allFrames) {
    s->DeleteFrameShapes(kCurrentFrame);
    grid_->NotifyFramesChanged({.frame = kCurrentFrame});
    return;
  }
  const int32_t n = s->GetFrameCount();
  const int32_t k = s->GetCurrentFrame();
  for (int32_t i = 1; i <= n; ++i) {
    dk_FrameInfo* f = s->GetFrameInfo(i);
    if (!f || f->shapes.List().Count() == 0) continue;
    f->shapes.ReleaseAll();
    grid_->NotifyFramesChanged({.frame = i, .rerender = i == k});
  }
}
