/*
 * Turns a mouse drag into a live change of the current frame's window, brightness and contrast,
 * pan or zoom. Moves are measured from last_, applied to the viewer or the grid's document and
 * redrawn at once, and changed_ notes that something happened. When the drag ends, the values
 * reached are copied into a payload, the display state goes back to its snapshot and the payload
 * is broadcast, so the dragged values travel on in the message. A drag that changed nothing passes
 * a null payload.
 */
#include "measure/zut_DisplayTrackers.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "dicom_model/dk_DisplayRecords.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_Message.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_QTViewerDoc.h"

namespace {

// Notices to the image window.
constexpr GridNotice kNoticeValuesChanged = GridNotice::ValuesChanged;
constexpr GridNotice kNoticeZoomChanged = GridNotice::CurrentItemChanged;

// Below the minimum gives the minimum, else above the maximum the maximum.
int64_t ClampLowFirst(int64_t value, int64_t minimum, int64_t maximum) {
  // Crossed limits are tolerated, where std::clamp would be undefined: with minimum 10 and maximum
  // 5, 7 gives 10 and 20 gives 5.
  if (value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}

void Record(media::OSErr err) {
  if (err != media::noErr) RECORD_ERROR(err);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window width and centre

void zut_VOITracker::BeginTracking(const CP_Point& point) {
  zut_BaseTracker::BeginTracking(point);
  if (viewer_ == nullptr) return;
  // Without a windowed grey frame the limits stay 0 and the drag changes nothing.
  Record(
      viewer_->GetWindowLimits(&widthMinimum_, &centreMinimum_, &widthMaximum_, &centreMaximum_));
  // The drag starts from the window now shown; later moves add to width_ and centre_ rather than
  // reading it again.
  Record(viewer_->GetWindow(&width_, &centre_));
}

void zut_VOITracker::ContinueTracking(const CP_Point& point) {
  if (viewer_ == nullptr) return;
  int32_t dh = 0, dv = 0, gain = 2;
  ReadMovement(point, &dh, &dv, &gain);
  const int32_t oldWidth = width_, oldCentre = centre_;
  // The step grows with the widest window: with m = 4096 and gain 2, 10 pixels to the right add
  // 4096 * 10 / 256 / 2 = 80 to the width. The centre uses the same scale, subtracted because v
  // grows downward.
  const double m = static_cast<uint32_t>(widthMaximum_);
  int64_t width = width_, centre = centre_;
  if (dh != 0) width += RoundHalfAway(m * dh / 256.0 / gain);
  if (dv != 0) centre -= RoundHalfAway(m * dv / 256.0 / gain);
  width_ = static_cast<int32_t>(ClampLowFirst(width, widthMinimum_, widthMaximum_));
  centre_ = static_cast<int32_t>(ClampLowFirst(centre, centreMinimum_, centreMaximum_));
  // A width below 0 would turn into a huge number in the unsigned argument, so it is held at 0
  // here.
  media::OSErr err = viewer_->SetWindow(static_cast<uint32_t>(std::max(width_, 0)), centre_, false);
  last_ = point;
  // Compared after clamping, so a drag held against a limit costs no further redraw.
  if (width_ != oldWidth || centre_ != oldCentre) {
    // The window is applied only once the offscreen is selected, and the item is redrawn only if
    // both worked. The notice goes out either way, since width_ and centre_ have changed.
    media::OSErr stage = viewer_->SelectDisplayOffscreen();
    if (stage == media::noErr) stage = viewer_->ApplyVoiDeferred();
    Record(stage);
    changed_ = true;
    if (stage == media::noErr) RedrawCurrentItem(kGridDragQuality);
    Notice(kNoticeValuesChanged);
    if (err == media::noErr) err = stage;
  }
  Record(err);
}

void zut_VOITracker::EndTracking(const CP_Point& point) {
  dk_FrameInfo* frame = viewer_ != nullptr ? viewer_->frameRecord() : nullptr;
  if (frame != nullptr) {
    // The display pixels take the dragged window before the state goes back to the snapshot.
    Record(viewer_->CatchUpDisplay());
    std::unique_ptr<DOWindowRecord> payload;
    if (changed_) {
      // Filled before RestoreAndBroadcast, which puts the display state back; the dragged window
      // could not be read from the frame afterwards.
      payload = std::make_unique<DOWindowRecord>();
      payload->width = frame->display.windowWidth;
      payload->centre = frame->display.windowCentre;
    }
    RestoreAndBroadcast(kMsgCodeWindowCenterWidth, std::move(payload));
  }
  zut_BaseTracker::EndTracking(point);
}

// ---------------------------------------------------------------------------------------------
// Brightness and contrast

void zut_BnCTracker::ContinueTracking(const CP_Point& point) {
  FrameDisplayState* d = viewer_ != nullptr ? viewer_->GetDisplayState() : nullptr;
  if (d == nullptr) return;
  int32_t dh = 0, dv = 0, gain = 2;
  ReadMovement(point, &dh, &dv, &gain);
  const int32_t b = d->brightness, c = d->contrast;
  // With gain 2, 10 pixels to the right give 10 * 100 / 256 / 2 = 1.95, so brightness rises by 2.
  // The sum is kept in 64 bits and unclamped for the comparison below.
  const int64_t nb = dh != 0 ? int64_t{b} + RoundHalfAway(dh * 100.0 / 256.0 / gain) : b;
  const int64_t nc = dv != 0 ? int64_t{c} - RoundHalfAway(dv * 100.0 / 256.0 / gain) : c;
  // Written straight into the viewer's own state, which the deferred adjustment then works from.
  // At brightness 100 a further step to 102 stores 100 again.
  d->brightness = static_cast<int32_t>(std::clamp<int64_t>(nb, -100, 100));
  d->contrast = static_cast<int32_t>(std::clamp<int64_t>(nc, -100, 100));
  last_ = point;
  // Compared before clamping: a drag against a bound still counts as a change.
  if (nb != b || nc != c) {
    const media::OSErr err = viewer_->ApplyBrightnessContrastDeferred();
    changed_ = true;
    if (err == media::noErr) RedrawCurrentItem(kGridDragQuality);
    Notice(kNoticeValuesChanged);
    Record(err);
  }
}

void zut_BnCTracker::EndTracking(const CP_Point& point) {
  dk_FrameInfo* frame = viewer_ != nullptr ? viewer_->frameRecord() : nullptr;
  if (frame != nullptr) {
    // The pixels take the dragged values before the state goes back to the snapshot.
    Record(viewer_->CatchUpDisplay());
    std::unique_ptr<DOBrightnessRecord> payload;
    if (changed_) {
      payload = std::make_unique<DOBrightnessRecord>();
      payload->brightness = frame->display.brightness;
      payload->contrast = frame->display.contrast;
    }
    RestoreAndBroadcast(kMsgCodeBrightnessContrast, std::move(payload));
    // The adjustment starts from this copy, so it is kept until the pixels have caught up and is
    // let go only here.
    viewer_->ReleaseUnadjustedCopy();
  }
  zut_BaseTracker::EndTracking(point);
}

// ---------------------------------------------------------------------------------------------
// Pan

void zut_HandTracker::ContinueTracking(const CP_Point& point) {
  const int32_t item = CurrentItem();
  if (item == 0) return;
  const int32_t dv = point.v - last_.v, dh = point.h - last_.h;
  zut_FrameGridDoc* doc = grid_->GetFrameDoc();
  int32_t limitV = 0, limitH = 0;
  if (!doc->GetItemScrollLimits(item, &limitV, &limitH)) return;
  // Only an axis with room to move can start a scroll, but then both distances are passed on: 4
  // across and 1 down scrolls by -4, -1. Below the threshold last_ stays put, so two moves of 2
  // pixels count as 4.
  if ((limitH > 0 && std::abs(dh) > 3) || (limitV > 0 && std::abs(dv) > 3)) {
    doc->ScrollItemBy(item, -dh, -dv);
    changed_ = true;
    RedrawCurrentItem();
    last_ = point;
  }
}

void zut_HandTracker::EndTracking(const CP_Point& point) {
  dk_FrameInfo* frame = viewer_ != nullptr ? viewer_->frameRecord() : nullptr;
  if (frame != nullptr) {
    // This drag defers no pixel work, so there is nothing to catch up before the state goes back.
    std::unique_ptr<DOPanRecord> payload;
    if (changed_) {
      payload = std::make_unique<DOPanRecord>();
      payload->panX = frame->display.pan[0];
      payload->panY = frame->display.pan[1];
    }
    RestoreAndBroadcast(kMsgCodePan, std::move(payload));
  }
  zut_BaseTracker::EndTracking(point);
}

// ---------------------------------------------------------------------------------------------
// Zoom

void zut_ZoomTracker::BeginTracking(const CP_Point& point) {
  zut_BaseTracker::BeginTracking(point);
  // Cleared first, so a press that cannot be mapped does not reuse the anchor of an earlier drag.
  // The two points are set together at the end, or not at all.
  imagePoint_ = itemPoint_ = media::Point{0, 0};
  const int32_t item = CurrentItem();
  zut_FrameGridView* view = grid_ != nullptr ? grid_->GetFrameView() : nullptr;
  if (item == 0 || view == nullptr) return;
  int32_t hit = 0;
  media::Point cellPoint{0, 0};
  // A press in another item's cell gives no anchor; the drag still zooms the current item.
  if (!view->ItemPointFromViewPoint(point, &hit, &cellPoint) || hit != item) return;
  media::Rect content;
  zut_FrameGridDoc* doc = grid_->GetFrameDoc();
  doc->GetCellContentRect(&content);
  GridPoint image;
  if (!doc->ItemPointToImagePoint(item, &image, cellPoint, content)) return;
  imagePoint_ = media::Point{media::Clamp16(image.v), media::Clamp16(image.h)};
  itemPoint_ = cellPoint;
}

void zut_ZoomTracker::ContinueTracking(const CP_Point& point) {
  const int32_t dv = point.v - last_.v;
  // Leaving before last_ moves lets slow drags add up until they pass 3 pixels.
  if (std::abs(dv) <= 3 || viewer_ == nullptr) return;
  const int32_t z = viewer_->GetZoom();
  // Zoom is 16.16 fixed point, 0x10000 being 100 %. From there, 10 pixels upward add 655360 / 100
  // = 6553, giving 72089 or about 110 %.
  const int64_t next = int64_t{z} + (int64_t{-dv} << 16) / 100;
  const int32_t zoom =
      static_cast<int32_t>(std::clamp<int64_t>(next, kZoomTrackerMinimum, kZoomTrackerMaximum));
  const int32_t item = CurrentItem();
  dk_FrameInfo* frame = viewer_->frameRecord();
  if (zoom != z && item != 0 && frame != nullptr) {
    zut_FrameGridDoc* doc = grid_->GetFrameDoc();
    // A zoom set by hand ends the fit to the window.
    frame->display.fitToWindow = 0;
    Record(viewer_->SetZoom(zoom));
    // 0, 0 stands for no anchor, and the zoom then changes without moving the scroll position to
    // match.
    if (imagePoint_.v > 0 || imagePoint_.h > 0) {
      const int32_t aspect = frame->GetPixelAspect();
      doc->SetItemZoom(item, frame->display.zoom, aspect > 0 ? aspect : media::fixed1);
      GridPoint scaled;
      media::Rect content, placed;
      doc->GetCellContentRect(&content);
      // Needs the zoom set just above, as the point is mapped at the new scale. If it lands at
      // column 300 and was pressed at cell column 120 in an image placed at 20, the scroll becomes
      // 300 - (120 - 20) = 200.
      if (doc->MapItemPointToSource(item, GridPoint{imagePoint_.v, imagePoint_.h}, &scaled) &&
          doc->MapItemRect(item, &placed, content)) {
        // The scaled image point goes back under the cell point it was pressed at.
        doc->SetItemScroll(item, scaled.h - (itemPoint_.h - placed.left),
                           scaled.v - (itemPoint_.v - placed.top));
      }
    }
    RedrawCurrentItem();
    changed_ = true;
    Notice(kNoticeZoomChanged);
  }
  // Moves on even when the zoom is held at a bound, so turning back takes effect from there and
  // not from where the bound was reached.
  last_ = point;
}

void zut_ZoomTracker::EndTracking(const CP_Point& point) {
  dk_FrameInfo* frame = viewer_ != nullptr ? viewer_->frameRecord() : nullptr;
  if (frame != nullptr) {
    std::unique_ptr<DOZoomRecord> payload;
    if (changed_) {
      payload = std::make_unique<DOZoomRecord>();
      // The pan goes with the zoom, because holding the anchor in place scrolls the image too.
      payload->zoom = frame->display.zoom;
      payload->panX = frame->display.pan[0];
      payload->panY = frame->display.pan[1];
    }
    RestoreAndBroadcast(kMsgCodeZoom, std::move(payload));
  }
  zut_BaseTracker::EndTracking(point);
}
