/*
 * Converts between port coordinates, frame coordinates where the image is drawn, and the image's
 * own pixels. originOffset separates the first two; scroll position and zoom lead from the drawn
 * rectangle to the visible part of the image. ZoomToFit derives the zoom from frame and image
 * size, then updates the extent and scroll position that the conversions read. Frame, extent and
 * scroll must therefore be current before a point is mapped.
 */
#include "imaging/QTViewGeometry.h"

#include <algorithm>
#include <cmath>

#include "app/zut_Alerts.h"

using namespace media;

namespace {

// Edges outside the 16-bit range are clamped, not wrapped.
Rect ToRect(const Rect32& r) {
  return MakeRect(Clamp16(r.top), Clamp16(r.left), Clamp16(r.bottom), Clamp16(r.right));
}

bool Inverted(const Rect& r) { return r.bottom < r.top || r.right < r.left; }

bool RectInside(const Rect& inner, const Rect& outer) {
  return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
         inner.right <= outer.right;
}

}  // namespace

Rect QTViewGeometry::FrameInPort() const {
  return MakeRect(originOffset.v, originOffset.h, originOffset.v + frameHeight,
                  originOffset.h + frameWidth);
}

void QTViewGeometry::GetImageDrawRect(Rect* rect) const {
  if (!rect) return;
  *rect = Rect{};
  // States before kViewImagePresent have no image and give an empty rectangle.
  if (state < kViewImagePresent) return;
  const int32_t w = std::min<int32_t>(frameWidth, extentWidth);
  const int32_t h = std::min<int32_t>(frameHeight, extentHeight);
  int32_t left = 0, top = 0;
  // A frame 500 wide with an extent of 300 puts the left edge at 100.
  if (centerImage) {
    if (frameWidth > w) left = (frameWidth - w) / 2;
    if (frameHeight > h) top = (frameHeight - h) / 2;
  }
  *rect = MakeRect(top, left, top + h, left + w);
}

// Clamps the scrolled window to the extent, then divides by the zoom. With zoom 2, scrollH 100, a
// frame 400 wide and an extent of 1000, the image columns 50 to 250 are visible.
Rect32 QTViewGeometry::VisibleImage() const {
  Rect drawn;
  GetImageDrawRect(&drawn);
  auto clampTo = [](int64_t v, int64_t limit) { return std::clamp<int64_t>(v, 0, limit); };
  const int64_t top = clampTo(scrollV, extentHeight);
  const int64_t left = clampTo(scrollH, extentWidth);
  // Added in 64 bits, so a large scroll position cannot overflow.
  const int64_t bottom = clampTo(int64_t{scrollV} + RectHeight(drawn), extentHeight);
  const int64_t right = clampTo(int64_t{scrollH} + RectWidth(drawn), extentWidth);
  const double zoom = Fix2X(GetZoom());
  auto scale = [zoom](int64_t v) {
    return static_cast<int32_t>(std::lround(static_cast<double>(v) / zoom));
  };
  Rect32 r;
  r.top = scale(top);
  r.left = scale(left);
  r.bottom = scale(bottom);
  r.right = scale(right);
  return r;
}

void QTViewGeometry::GetVisibleImageRect(Rect32* rect) const {
  if (!rect) return;
  *rect = Rect32{};
  if (state < kViewImagePresent) return;
  *rect = VisibleImage();
}

void QTViewGeometry::GetVisibleSourceRect(Rect* rect) const {
  if (!rect) return;
  *rect = Rect{};
  if (state < kViewImagePresent) return;
  const Fixed zoom = GetZoom();
  // The shown size comes from image size and zoom, not from the stored extent.
  const int32_t shownW = std::min<int64_t>(frameWidth, std::llround(imageWidth * Fix2X(zoom)));
  const int32_t shownH = std::min<int64_t>(frameHeight, std::llround(imageHeight * Fix2X(zoom)));
  auto scale = [zoom](int32_t v) { return FixRound(FixDiv(Long2Fix(v), zoom)); };
  *rect =
      MakeRect(scale(scrollV), scale(scrollH), scale(scrollV + shownH), scale(scrollH + shownW));
}

OSErr QTViewGeometry::ImageToPortPoint(Point* point) const {
  if (!point) return paramErr;
  Rect drawn;
  GetImageDrawRect(&drawn);
  // Tested before the shift, because the drawn rectangle is in frame coordinates. The point is
  // converted even when kPointOutsideErr is returned.
  const bool inside = PtInRect(*point, &drawn);
  point->v = Clamp16(int32_t{point->v} + originOffset.v);
  point->h = Clamp16(int32_t{point->h} + originOffset.h);
  const Rect frame = FrameInPort();
  return inside && PtInRect(*point, &frame) ? noErr : kPointOutsideErr;
}

OSErr QTViewGeometry::ImageToPortRect(Rect* rect) const {
  if (!rect || Inverted(*rect)) return paramErr;
  Rect drawn;
  GetImageDrawRect(&drawn);
  const bool inside = RectInside(*rect, drawn);
  OffsetRect(rect, originOffset.h, originOffset.v);
  return inside && RectInside(*rect, FrameInPort()) ? noErr : kPointOutsideErr;
}

OSErr QTViewGeometry::PortToImagePoint(Point* point) const {
  if (!point) return paramErr;
  const Rect frame = FrameInPort();
  const bool inside = PtInRect(*point, &frame);
  // The reverse of ImageToPortPoint: the frame test comes first, the drawn rectangle after the
  // shift. Neither scroll nor zoom is applied.
  point->v = Clamp16(int32_t{point->v} - originOffset.v);
  point->h = Clamp16(int32_t{point->h} - originOffset.h);
  Rect drawn;
  GetImageDrawRect(&drawn);
  return inside && PtInRect(*point, &drawn) ? noErr : kPointOutsideErr;
}

OSErr QTViewGeometry::PortToImageRect(Rect* rect) const {
  if (!rect || Inverted(*rect)) return paramErr;
  const bool inside = RectInside(*rect, FrameInPort());
  OffsetRect(rect, static_cast<int16_t>(-originOffset.h), static_cast<int16_t>(-originOffset.v));
  Rect drawn;
  GetImageDrawRect(&drawn);
  return inside && RectInside(*rect, drawn) ? noErr : kPointOutsideErr;
}

OSErr QTViewGeometry::MapPointToImage(Point drawn, Point* image) const {
  if (!image) return paramErr;
  Rect area;
  GetImageDrawRect(&area);
  return MapPointToRect(image, area, drawn, ToRect(VisibleImage()));
}

OSErr QTViewGeometry::MapPointFromImage(Point image, Point* drawn) const {
  if (!drawn) return paramErr;
  Rect area;
  GetImageDrawRect(&area);
  return MapPointToRect(drawn, ToRect(VisibleImage()), image, area);
}

OSErr QTViewGeometry::MapRectFromImage(const Rect& image, Rect* drawn) const {
  if (!drawn || Inverted(image)) return paramErr;
  Point topLeft, bottomRight;
  // Both corners are read before *drawn is written, so image may refer to the same rectangle. If
  // both fail, the top-left error is returned.
  const OSErr a = MapPointFromImage(MakePoint(image.top, image.left), &topLeft);
  const OSErr b = MapPointFromImage(MakePoint(image.bottom, image.right), &bottomRight);
  *drawn = MakeRect(topLeft.v, topLeft.h, bottomRight.v, bottomRight.h);
  return a != noErr ? a : b;
}

OSErr QTViewGeometry::ZoomToFit() {
  OSErr err = noErr;
  // Without a zoom mode nothing changes and the result is noErr, even with no image.
  if (zoomMode == kZoomNone) {
    RecordLastError(err, __FILE__, __LINE__);
    return err;
  }
  if (imageWidth <= 0 || imageHeight <= 0) return paramErr;
  const Fixed rw = FixDiv(Long2Fix(frameWidth), Long2Fix(imageWidth));
  const Fixed rh = FixDiv(Long2Fix(frameHeight), Long2Fix(imageHeight));
  Fixed zoom;
  switch (zoomMode) {
    case kZoomFit:
      zoom = std::min(rw, rh);
      break;
    case kZoomFitWidth:
      zoom = rw;
      break;
    case kZoomFitHeight:
      zoom = rh;
      break;
    case kZoomFitNoEnlarge:
      // An axis that already fits counts as 1: a 200 by 1000 image in a 400 by 500 frame gives
      // min(1, 0.5) = 0.5.
      zoom =
          std::min(imageWidth > frameWidth ? rw : fixed1, imageHeight > frameHeight ? rh : fixed1);
      break;
    default:
      RecordLastError(paramErr, __FILE__, __LINE__);
      return paramErr;
  }
  // Keeps the zoom between 0.05 and 16. An empty frame would otherwise give 0, by which the
  // mappings divide.
  zoom = std::clamp(zoom, FixRatio(1, 20), Long2Fix(16));
  const Fixed before = GetZoom();
  err = SetZoom(zoom);
  // Reads the zoom back, so the extent follows what SetZoom stored.
  if (GetZoom() != before) {
    const double z = Fix2X(GetZoom());
    const auto w = static_cast<int32_t>(std::llround(imageWidth * z));
    const auto h = static_cast<int32_t>(std::llround(imageHeight * z));
    if (w != extentWidth || h != extentHeight) {
      // Redrawing is held off while extent and scroll disagree; the former value is restored, not
      // simply true.
      const bool allowed = redrawAllowed_;
      redrawAllowed_ = false;
      extentWidth = w;
      extentHeight = h;
      // An extent of 1000 in a frame of 400 allows 0 to 600. The inner max keeps the upper bound
      // from falling below 0, which std::clamp does not permit.
      scrollH = std::clamp(scrollH, 0, std::max(0, extentWidth - frameWidth));
      scrollV = std::clamp(scrollV, 0, std::max(0, extentHeight - frameHeight));
      // Virtual: QTBaseView's override hands the new extent to the kit.
      ExtentChanged();
      redrawAllowed_ = allowed;
    }
  }
  RecordLastError(err, __FILE__, __LINE__);
  return err;
}
