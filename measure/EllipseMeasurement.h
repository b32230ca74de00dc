#pragma once
// The ellipse inscribed in an area shape's rectangle: edited as a rectangle is, with its own
// area, outline, drawing, label anchor and pixel test.

#include <cstdint>
#include <memory>

#include "measure/AreaBaseMeasurement.h"

namespace measure {

class EllipseMeasurement : public AreaBaseMeasurement {
 public:
  uint32_t GetKind() const override { return kKindEllipse; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  // "Circle" and 'C' when width and height are equal.
  const char* GetTypeName() const override;
  char GetLabelPrefix() const override;
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kEllipse; }
  bool HasDescription() const override { return true; }
  double GetPixelArea(GeometricTransDoc* transform) override;
  double GetCalibratedArea(GeometricTransDoc* transform) override;
  std::unique_ptr<media::Region> BuildOutlineRegion(GeometricTransDoc* transform) override;
  ViewPoint GetLabelOrigin(GeometricTransDoc* transform) override;
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;

  // A pixel lies inside when (cv - v)^2 / ry^2 + (h - ch)^2 / rx^2 <= 1, with the bounds'
  // centre and half sides.
  bool ContainsPixel(int32_t v, int32_t h) const;

 protected:
  bool IsRectangleFamily() const override { return false; }
  void RowSpans(int32_t v, int32_t left, int32_t right, std::vector<PixelSpan>* spans) override;
};

}  // namespace measure
