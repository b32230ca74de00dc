/*
 * Turns mouse movement over the current frame into steps for derived trackers, and supplies the
 * start and end they share. The start copies the frame's display state, which RestoreSnapshot
 * later writes back before new values are broadcast. The end repaints the item's cell only if a
 * tracker set changed_ in between. Grid and viewer document have to be set before tracking starts;
 * without them most steps quietly do nothing.
 */
#include "measure/zut_MouseTracker.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "app/zut_Alerts.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Message.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_QTViewerDoc.h"
#include "kit/CP_KeyState.h"

zut_BaseTracker::zut_BaseTracker(CP_Pane* view) : CP_MouseTracker(view) {}

void RunMouseTracking(const CP_Point& startPoint, zut_BaseTracker* tracker) {
  if (tracker == nullptr || tracker->GetView() == nullptr) return;
  tracker->TrackMouse(startPoint);
}

void zut_BaseTracker::BeginTracking(const CP_Point& point) {
  start_ = last_ = point;
  axisLock_ = 0;
  changed_ = false;
  snapshot_ = FrameDisplayState{};
  if (viewer_ != nullptr && viewer_->frameRecord() != nullptr) {
    snapshot_ = viewer_->frameRecord()->display;
  }
}

void zut_BaseTracker::EndTracking(const CP_Point&) { FinishTracking(); }

// Leaves last_ alone: the caller has to advance it once the step is used, or the same movement is
// counted again.
void zut_BaseTracker::ReadMovement(const CP_Point& point, int32_t* dh, int32_t* dv, int32_t* gain) {
  const bool alt = CP_KeyState::IsDown(CP_Key::Alt) || CP_KeyState::IsDown(CP_Key::Meta);
  *gain = alt ? 8 : CP_KeyState::IsDown(CP_Key::Ctrl) ? 32 : 2;
  *dh = point.h - last_.h;
  *dv = point.v - last_.v;
  if (!CP_KeyState::IsDown(CP_Key::Shift)) {
    axisLock_ = 0;
    return;
  }
  // A still mouse must not choose an axis, since the test below would lock 0 against 0 to
  // vertical.
  if (*dh == 0 && *dv == 0) return;
  // A tie also goes to vertical: a first step of dh 3, dv -3 gives 2, and dh is then zeroed until
  // Shift is released.
  if (axisLock_ == 0) axisLock_ = std::abs(*dh) <= std::abs(*dv) ? 2 : 1;
  if (axisLock_ == 1) *dv = 0;
  if (axisLock_ == 2) *dh = 0;
}

int32_t zut_BaseTracker::CurrentItem() const {
  if (grid_ == nullptr) return 0;
  zut_FrameGridDoc* doc = grid_->GetFrameDoc();
  const int32_t item = doc->GetCurrentFrame();
  return doc->IsValidItem(item) ? item : 0;
}

void zut_BaseTracker::RedrawCurrentItem(media::CodecQ quality) {
  const int32_t item = CurrentItem();
  if (item == 0 || grid_->GetFrameView() == nullptr) return;
  const media::OSErr err = grid_->GetFrameView()->RedrawItemImage(item, viewer_, quality);
  if (err != media::noErr) RECORD_ERROR(err);
}

void zut_BaseTracker::Notice(GridNotice notice) {
  if (grid_ != nullptr) grid_->BroadcastInViewPort(NoticeMessage(notice, grid_));
}

bool zut_BaseTracker::RestoreSnapshot() {
  dk_FrameInfo* frame = viewer_ != nullptr ? viewer_->frameRecord() : nullptr;
  if (frame == nullptr) return false;
  frame->display = snapshot_;
  return true;
}

bool zut_BaseTracker::BroadcastDisplayChange(int32_t code, dk_Payload payload) {
  if (grid_ == nullptr) return false;
  dk_Message message(code, kMsgFamilyDisplayChanged, grid_, payload);
  grid_->dk_M_Broadcaster::BroadcastMessage(&message);
  return message.payload.IsEmpty();
}

void zut_BaseTracker::FinishTracking() {
  // HasChanged lets a derived tracker hold back the repaint even when changed_ is set.
  if (!HasChanged() || !changed_ || grid_ == nullptr || viewer_ == nullptr) return;
  const int32_t item = CurrentItem();
  zut_FrameGridView* view = grid_->GetFrameView();
  if (item == 0 || view == nullptr) return;
  grid_->GetFrameDoc()->ForgetItemPicture(item);
  CP_Frame cell;
  if (view->ItemCellRectInPort(item, &cell)) {
    view->Invalidate(cell);
    view->UpdateNow();
  }
}
