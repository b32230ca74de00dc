#pragma once
// The outline of an ultrasound region with its reference point, made by the frame grid for
// display while the region preference is on. It has no label and takes no calibration.

#include <cstdint>
#include <memory>
#include <string>

#include "measure/DicomMeasurement.h"

namespace measure {

class USRegionMeasurement : public DicomMeasurement {
 public:
  // The region's rectangle in image pixels (an empty or inverted one makes an empty shape) and
  // its reference point.
  USRegionMeasurement(const ImageRect& bounds, ImagePoint reference);

  uint32_t GetKind() const override { return kKindUltrasoundRegion; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  const char* GetTypeName() const override;
  char GetLabelPrefix() const override;
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kRectangle; }
  bool HasDescription() const override { return false; }
  bool IsEmpty() const override;
  ImageRect GetBounds() const override;
  bool GetExportLine(std::string* /*line*/) override { return false; }
  std::string GetValueText(GeometricTransDoc* /*transform*/) override { return {}; }
  ViewPoint GetLabelOrigin(GeometricTransDoc* transform) override;
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;

  ImagePoint firstCorner;
  ImagePoint secondCorner;
  ImagePoint referencePoint;
};

// A region box for the frame grid (owned by the caller).
std::unique_ptr<BaseMeasurement> MakeUltrasoundRegionBox(const GridRect& bounds,
                                                         GridPoint reference);

}  // namespace measure
