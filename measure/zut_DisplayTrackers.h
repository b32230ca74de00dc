#pragma once
// The trackers that change how the current frame is shown: window width and centre,
// brightness and contrast, pan and zoom.

#include <cstdint>

#include "measure/zut_MouseTracker.h"
#include "media/QuickDraw.h"

// Window width and centre: a drag to the right widens the window, upward raises the centre,
// by M / 256 / gain per pixel (M = the widest window the frame allows).
class zut_VOITracker : public zut_BaseTracker {
 public:
  using zut_BaseTracker::zut_BaseTracker;
  void BeginTracking(const CP_Point& point) override;
  void ContinueTracking(const CP_Point& point) override;
  void EndTracking(const CP_Point& point) override;

  int32_t GetWidth() const { return width_; }
  int32_t GetCentre() const { return centre_; }

 private:
  int32_t width_ = 0;
  int32_t centre_ = 0;  // in stored-value units
  int32_t widthMinimum_ = 0;
  int32_t centreMinimum_ = 0;
  int32_t widthMaximum_ = 0;
  int32_t centreMaximum_ = 0;
};

// Brightness (to the right) and contrast (upward), 100 / 256 / gain per pixel, each within
// -100..100; the frame is adjusted from its unadjusted copy, never decoded again.
class zut_BnCTracker : public zut_BaseTracker {
 public:
  using zut_BaseTracker::zut_BaseTracker;
  void ContinueTracking(const CP_Point& point) override;
  void EndTracking(const CP_Point& point) override;
};

// Moves the image inside its cell once the mouse has gone more than 3 pixels along an axis
// the image can move along; smaller moves add up.
class zut_HandTracker : public zut_BaseTracker {
 public:
  using zut_BaseTracker::zut_BaseTracker;
  void ContinueTracking(const CP_Point& point) override;
  void EndTracking(const CP_Point& point) override;
};

// One percent of zoom per pixel (upward zooms in), 5 % to 1600 %, keeping the image point
// under the mouse-down point where it was.
class zut_ZoomTracker : public zut_BaseTracker {
 public:
  using zut_BaseTracker::zut_BaseTracker;
  void BeginTracking(const CP_Point& point) override;
  void ContinueTracking(const CP_Point& point) override;
  void EndTracking(const CP_Point& point) override;

  media::Point GetImagePoint() const { return imagePoint_; }

 private:
  media::Point imagePoint_{0, 0};  // of the source image; 0, 0 when not mapped
  media::Point itemPoint_{0, 0};   // the same point in the item's cell
};

constexpr int32_t kZoomTrackerMinimum = 0x10000 / 20;
constexpr int32_t kZoomTrackerMaximum = 16 * 0x10000;
