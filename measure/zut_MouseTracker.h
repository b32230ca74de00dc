#pragma once
// The mouse tools' trackers: while the left button is held over the current frame of a frame
// grid, a tracker follows the mouse. Display trackers change the frame's display state live
// and redraw the frame at once; on release they put the state back as it was at mouse-down
// and broadcast the new values (family 30), so that the window's controller applies them,
// with undo, to the frame or to the whole scope.

#include <cstdint>
#include <memory>

#include "dicom_model/dk_FrameDisplayState.h"
#include "dicom_model/dk_Message.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_Notices.h"
#include "kit/CP_MouseTracker.h"

class zut_FrameGrid;
class zut_QTViewerDoc;

class zut_BaseTracker : public CP_MouseTracker {
 public:
  explicit zut_BaseTracker(CP_Pane* view);

  void SetGrid(zut_FrameGrid* grid) { grid_ = grid; }
  void SetViewerDoc(zut_QTViewerDoc* viewer) { viewer_ = viewer; }
  zut_FrameGrid* GetGrid() const { return grid_; }
  zut_QTViewerDoc* GetViewerDoc() const { return viewer_; }

  // Points are in the view's own coordinates.
  void BeginTracking(const CP_Point& point) override;
  void ContinueTracking(const CP_Point& point) override {}
  void EndTracking(const CP_Point& point) override;
  virtual bool HasChanged() const { return true; }

  bool IsChanged() const { return changed_; }
  int32_t GetAxisLock() const { return axisLock_; }
  const FrameDisplayState& GetSnapshot() const { return snapshot_; }

 protected:
  // The step's movement since the last point with the drag gain of the modifier keys: 8 with
  // Alt or Meta, else 32 with Ctrl, else 2. Shift locks the first axis it moves along.
  void ReadMovement(const CP_Point& point, int32_t* dh, int32_t* dv, int32_t* gain);
  // The current item of the grid document; 0 when there is none.
  int32_t CurrentItem() const;
  // Draws the current item at once from the viewer document; failures are recorded.
  void RedrawCurrentItem(media::CodecQ quality = kGridCineQuality);
  // Sends a notice to the image window through the grid (17/9 values changed, 17/12 zoom).
  void Notice(GridNotice notice);
  // Puts the frame's display state back as it was at mouse-down and broadcasts `payload`
  // (null for none) as the display change `code`; the receiver takes the record.
  template <typename Record>
  void RestoreAndBroadcast(int32_t code, std::unique_ptr<Record> payload) {
    if (!RestoreSnapshot() || payload == nullptr) return;
    if (BroadcastDisplayChange(code, dk_Payload::HandedRecord(payload.get()))) {
      (void)payload.release();  // the listeners own it now
    }
  }
  bool RestoreSnapshot();
  // True when a receiver took the payload (by clearing the message's payload).
  bool BroadcastDisplayChange(int32_t code, dk_Payload payload);
  // The common end: the whole item is rendered again when the display changed.
  void FinishTracking();

  zut_FrameGrid* grid_ = nullptr;      // not owned
  zut_QTViewerDoc* viewer_ = nullptr;  // not owned
  CP_Point start_;
  CP_Point last_;
  int32_t axisLock_ = 0;  // 0 none, 1 horizontal only, 2 vertical only
  bool changed_ = false;
  FrameDisplayState snapshot_;
};

// Runs the tracker from a mouse-down point in its view; returns when the button is up. The
// caller deletes the tracker afterwards.
void RunMouseTracking(const CP_Point& startPoint, zut_BaseTracker* tracker);
