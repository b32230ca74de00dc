#pragma once
// Where an image lies inside a picture view and how points move between the view's port, the
// drawn image area and the image's own pixels, with the four zoom-to-fit modes. The scrolling
// view of the kit supplies the frame, its origin in the port, the scrolled image extent and the
// scroll position; this class holds them so that the geometry stands on its own.

#include <cstdint>

#include "app/zut_AppHelpers.h"
#include "media/Fixed.h"
#include "media/Geometry.h"

enum : int32_t {
  kZoomNone = 0,
  kZoomFit = 1,
  kZoomFitWidth = 2,
  kZoomFitHeight = 3,
  kZoomFitNoEnlarge = 4,
};

// The view's state from which the geometry answers.
enum : int32_t { kViewNoPort = 0, kViewPortAttached = 1, kViewImagePresent = 3 };

class QTViewGeometry {
 public:
  virtual ~QTViewGeometry() = default;

  // The kit view's side.
  int16_t frameWidth = 0;
  int16_t frameHeight = 0;
  media::Point originOffset;  // of the frame in its port
  int32_t extentWidth = 0;    // the scrolled image extent, in view pixels
  int32_t extentHeight = 0;
  int32_t scrollV = 0;
  int32_t scrollH = 0;
  // The view's own.
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  int32_t zoomMode = kZoomNone;
  bool centerImage = true;
  int32_t state = kViewNoPort;

  // The base views keep the zoom at 1.0 and ignore SetZoom; a view with a zoom of its own
  // replaces both.
  virtual media::Fixed GetZoom() const { return media::fixed1; }
  [[nodiscard]] virtual media::OSErr SetZoom(media::Fixed) { return media::noErr; }

  // In the frame's own coordinates; empty below kViewImagePresent.
  void GetImageDrawRect(media::Rect* rect) const;
  // The visible part of the image in image pixels (top, left, bottom, right).
  void GetVisibleImageRect(Rect32* rect) const;
  void GetVisibleSourceRect(media::Rect* rect) const;

  [[nodiscard]] media::OSErr ImageToPortPoint(media::Point* point) const;
  [[nodiscard]] media::OSErr ImageToPortRect(media::Rect* rect) const;
  [[nodiscard]] media::OSErr PortToImagePoint(media::Point* point) const;
  [[nodiscard]] media::OSErr PortToImageRect(media::Rect* rect) const;
  [[nodiscard]] media::OSErr MapPointToImage(media::Point drawn, media::Point* image) const;
  [[nodiscard]] media::OSErr MapPointFromImage(media::Point image, media::Point* drawn) const;
  [[nodiscard]] media::OSErr MapRectFromImage(const media::Rect& image, media::Rect* drawn) const;

  // Fits the image by the zoom mode (between 1/20 and 16); a changed zoom changes the extent
  // and brings the scroll position back inside it.
  [[nodiscard]] media::OSErr ZoomToFit();

 protected:
  // Called when the extent changes; redraws are held back meanwhile.
  virtual void ExtentChanged() {}
  bool redrawAllowed_ = true;

 private:
  media::Rect FrameInPort() const;
  Rect32 VisibleImage() const;
};
