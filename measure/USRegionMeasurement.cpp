/*
 * Draws the outline of an ultrasound region with a small mark at its reference point. The
 * constructor turns the rectangle into two opposite corners; GetBounds puts them in order again,
 * and the type name and label prefix are worked out from its result. Corners that share a row or a
 * column make the shape empty, and Draw leaves an empty shape out, mark included.
 */
#include "measure/USRegionMeasurement.h"

#include "media/QuickDraw.h"

namespace measure {

namespace {
constexpr media::RGBColor kRegionColour{0xD8D8, 0x3F3F, 0x3F3F};
}  // namespace

USRegionMeasurement::USRegionMeasurement(const ImageRect& bounds, ImagePoint reference)
    : referencePoint(reference) {
  // An empty rectangle leaves both corners at their default, so they coincide and IsEmpty holds.
  if (!bounds.Empty()) {
    firstCorner = ImagePoint{bounds.top, bounds.left};
    secondCorner = ImagePoint{bounds.bottom, bounds.right};
  }
  // The box keeps its red when printing ends.
  color = ownColor = kRegionColour;
  dicomFlag = 0;
}

std::unique_ptr<BaseMeasurement> USRegionMeasurement::Clone() const {
  // Built from an empty rectangle because the corners are copied below just as this shape holds
  // them.
  auto copy = std::make_unique<USRegionMeasurement>(ImageRect{}, referencePoint);
  CopyDicomMeasurementFields(copy.get(), *this);
  copy->firstCorner = firstCorner;
  copy->secondCorner = secondCorner;
  return copy;
}

const char* USRegionMeasurement::GetTypeName() const {
  const ImageRect b = GetBounds();
  return b.right - b.left == b.bottom - b.top ? "Square" : "Rectangle";
}

char USRegionMeasurement::GetLabelPrefix() const {
  const ImageRect b = GetBounds();
  return b.right - b.left == b.bottom - b.top ? 'S' : 'R';
}

bool USRegionMeasurement::IsEmpty() const {
  return firstCorner.v == secondCorner.v || firstCorner.h == secondCorner.h || lineWidth == 0;
}

ImageRect USRegionMeasurement::GetBounds() const {
  // The corners may lie either way round: 50, 10 and 20, 40 (v, h) give top 20, left 10, bottom
  // 50, right 40.
  return ImageRect{std::min(firstCorner.v, secondCorner.v), std::min(firstCorner.h, secondCorner.h),
                   std::max(firstCorner.v, secondCorner.v),
                   std::max(firstCorner.h, secondCorner.h)};
}

ViewPoint USRegionMeasurement::GetLabelOrigin(GeometricTransDoc* transform) {
  const ViewRect v = GetViewBounds(transform);
  return ViewPoint{v.top - 5, v.left + 4};
}

void USRegionMeasurement::Draw(const media::Rect& rect, GeometricTransDoc* transform, bool) {
  if (media::EmptyRect(&rect) || IsEmpty()) return;
  const ViewRect v = GetViewBounds(transform);
  const std::optional<media::Rect> box = ToDrawingRect(v);
  if (v.Empty() || !box) return;
  media::PenNormal();
  media::RGBForeColor(&color);
  media::PenSize(lineWidth, lineWidth);
  media::FrameRect(&*box);
  ViewPoint at;
  if (MapToView(transform, referencePoint, &at)) {
    // A box of 5 by 5 pixels centred on the point: 100, 40 gives 98, 38, 103, 43, with bottom and
    // right just outside.
    const std::optional<media::Rect> mark =
        ToDrawingRect(ViewRect{at.v - 2, at.h - 2, at.v + 3, at.h + 3});
    if (mark && !media::EmptyRect(&*mark)) media::FrameRect(&*mark);
  }
  if (edit != 0) DrawHandles(this, transform, media::RGBColor{0xFFFF, 0xFFFF, 0xFFFF});
}

std::unique_ptr<BaseMeasurement> MakeUltrasoundRegionBox(const GridRect& bounds,
                                                         GridPoint reference) {
  return std::make_unique<USRegionMeasurement>(bounds, reference);
}

}  // namespace measure
