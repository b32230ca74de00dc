/*
 * Passes the zoomed image size to the kit as the scrolled extent, and reads frame, extent and
 * scroll position back into a QTViewGeometry.
 */
#include "imaging/QTBaseView.h"

#include <cmath>

#include "media/Fixed.h"

void QTBaseView::SetImageDimensions(int32_t width, int32_t height) {
  imageWidth = width > 0 ? width : 0;
  imageHeight = height > 0 ? height : 0;
  state = imageWidth > 0 && imageHeight > 0 ? kViewImagePresent : kViewPortAttached;
  ExtentChanged();
}

void QTBaseView::ExtentChanged() {
  // Rounded to the nearest pixel: 101 pixels at zoom 0.5 give 51.
  const double zoom = media::Fix2X(GetZoom());
  SetImageSize(static_cast<int32_t>(std::lround(imageWidth * zoom)),
               static_cast<int32_t>(std::lround(imageHeight * zoom)));
}

QTViewGeometry QTBaseView::CurrentGeometry() const {
  // The copy keeps zoom and image size; the kit's values then replace the rest.
  QTViewGeometry g = *this;
  const CP_Frame f = GetLocalFrame();
  g.frameWidth = media::Clamp16(f.width);
  g.frameHeight = media::Clamp16(f.height);
  g.originOffset = media::Point{0, 0};
  g.extentWidth = GetImageWidth();
  g.extentHeight = GetImageHeight();
  const CP_Point scroll = GetScrollPosition();
  g.scrollV = scroll.v;
  g.scrollH = scroll.h;
  return g;
}
