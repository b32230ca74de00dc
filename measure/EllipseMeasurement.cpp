/*
 * Answers the geometry questions of an ellipse that fills its area shape's bounds: name, area,
 * covered pixels, hit outline and label anchor. Nothing about the ellipse itself is stored; centre
 * and half sides are worked out from the bounds at each call. Areas and pixel tests work in image
 * pixels, while the outline and the label anchor start from GetViewBounds and are in view
 * coordinates. ContainsPixel settles which pixels belong, and RowSpans corrects its quicker
 * estimate to agree with it.
 */
#include "measure/EllipseMeasurement.h"

#include <algorithm>
#include <cmath>

#include "media/QuickDraw.h"

namespace measure {

namespace {

constexpr double kQuarterPi = kPi * 0.25;

// Compares whole image pixels before any spacing, so 40 by 40 is a circle even where the two
// spacings differ.
bool IsCircle(const ImageRect& b) { return b.right - b.left == b.bottom - b.top; }

}  // namespace

std::unique_ptr<BaseMeasurement> EllipseMeasurement::Clone() const {
  auto copy = std::make_unique<EllipseMeasurement>();
  CopyAreaFields(copy.get());
  return copy;
}

const char* EllipseMeasurement::GetTypeName() const {
  return IsCircle(GetBounds()) ? "Circle" : "Ellipse";
}

char EllipseMeasurement::GetLabelPrefix() const { return IsCircle(GetBounds()) ? 'C' : 'E'; }

double EllipseMeasurement::GetPixelArea(GeometricTransDoc*) {
  const ImageRect b = GetBounds();
  return double(b.right - b.left) * kPi * double(b.bottom - b.top) * 0.25;
}

double EllipseMeasurement::GetCalibratedArea(GeometricTransDoc*) {
  const ImageRect b = GetBounds();
  double w = double(b.right - b.left), h = double(b.bottom - b.top);
  // A spacing of 0 leaves its axis in pixels. Bounds 20 wide and 10 high with 0.5 on both axes
  // give 10 * 5 * pi / 4, about 39.3.
  if (pixelSpacing[0] != 0) w *= pixelSpacing[0];
  if (pixelSpacing[1] != 0) h *= pixelSpacing[1];
  return w * h * kQuarterPi;
}

bool EllipseMeasurement::ContainsPixel(int32_t v, int32_t h) const {
  const ImageRect b = GetBounds();
  const double rx = (b.right - b.left) * 0.5, ry = (b.bottom - b.top) * 0.5;
  const double ch = b.left + rx, cv = b.top + ry;
  // Flat bounds leave here, before the divisions by the squared half sides.
  if (rx <= 0 || ry <= 0) return false;
  return (cv - v) * (cv - v) / (ry * ry) + (h - ch) * (h - ch) / (rx * rx) <= 1;
}

void EllipseMeasurement::RowSpans(int32_t v, int32_t left, int32_t right,
                                  std::vector<PixelSpan>* spans) {
  const ImageRect b = GetBounds();
  const double rx = (b.right - b.left) * 0.5, ry = (b.bottom - b.top) * 0.5;
  if (rx <= 0 || ry <= 0) return;
  const double ch = b.left + rx, cv = b.top + ry;
  // Bounds of 0 to 10 on both axes and row 2 give t = 1 - 9 / 25 = 0.64 and half = 4, so the span
  // is 1 to 10, end excluded. A negative t is a row above or below the ellipse.
  const double t = 1 - (cv - v) * (cv - v) / (ry * ry);
  if (t < 0) return;
  const double half = rx * std::sqrt(t);
  // The span from the root, then its ends settled by the exact test of each pixel.
  auto from = static_cast<int32_t>(std::ceil(ch - half)),
       to = static_cast<int32_t>(std::floor(ch + half)) + 1;
  from = std::max(from, left);
  to = std::min(to, right);
  while (from > left && ContainsPixel(v, from - 1)) --from;
  while (from < to && !ContainsPixel(v, from)) ++from;
  while (to < right && ContainsPixel(v, to)) ++to;
  while (to > from && !ContainsPixel(v, to - 1)) --to;
  if (to > from) spans->push_back(PixelSpan{from, to});
}

std::unique_ptr<media::Region> EllipseMeasurement::BuildOutlineRegion(
    GeometricTransDoc* transform) {
  if (!transform) return nullptr;
  const ViewRect V = GetViewBounds(transform);
  const std::optional<media::Rect> grown =
      ToDrawingRect(ViewRect{V.top - 2, V.left - 2, V.bottom + 2, V.right + 2});
  // V itself is tested, since the 2 pixels of growth would make empty bounds look filled.
  if (V.Empty() || !grown) return nullptr;
  auto region = std::make_unique<media::Region>(media::Region::Oval(*grown));
  // With a line width of 1 the band that hits runs from 2 pixels outside the bounds to 6 inside; a
  // filled or very small ellipse keeps the whole oval.
  const int32_t inset = lineWidth + 5;
  const ViewRect inner{V.top + inset, V.left + inset, V.bottom - inset, V.right - inset};
  if (fillFlag == 0 && !inner.Empty())
    *region = media::Region::Difference(*region, media::Region::Oval(*ToDrawingRect(inner)));
  ViewRect area;
  if (GetViewArea(transform, &area)) {
    if (const std::optional<media::Rect> a = ToDrawingRect(area))
      *region = media::Region::Intersection(*region, media::Region(*a));
  }
  return region;
}

ViewPoint EllipseMeasurement::GetLabelOrigin(GeometricTransDoc* transform) {
  const ViewRect V = GetViewBounds(transform);
  const int32_t W = V.right - V.left;
  switch (labelPosition) {
    case kLabelInMiddle:
      return ViewPoint{(V.top + V.bottom) / 2 + 10, (V.left + V.right) / 2 + 4};
    case kLabelAtEnd:
      return ViewPoint{V.bottom + 26, V.left + (W + 1) / 2};
    default:
      return ViewPoint{V.top - 5, V.left + (W + 1) / 2};
  }
}

void EllipseMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform,
                              bool drawLabel) {
  DrawArea(rect, transform, drawLabel, true);
}

}  // namespace measure
