#pragma once
// The rectangle family: the rectangle measurement with its area and statistics, the crop
// rectangle of a frame (which fades everything outside it and shows no label), and the eraser,
// a rectangle painted in one colour over the image without outline or label.

#include <cstdint>
#include <memory>
#include <string>

#include "dicom_model/dk_FrameInfo.h"
#include "measure/AreaBaseMeasurement.h"

class zut_FrameGrid;

namespace measure {

class RectMeasurement : public AreaBaseMeasurement {
 public:
  uint32_t GetKind() const override { return kKindRectangle; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  // "Square" and 'S' when width and height are equal.
  const char* GetTypeName() const override;
  char GetLabelPrefix() const override;
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kRectangle; }
  bool HasDescription() const override { return true; }
  double GetPixelArea(GeometricTransDoc* transform) override;
  double GetCalibratedArea(GeometricTransDoc* transform) override;
  std::unique_ptr<media::Region> BuildOutlineRegion(GeometricTransDoc* transform) override;
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;
};

class CropMeasurement : public RectMeasurement, public CropShape {
 public:
  CropMeasurement();

  uint32_t GetKind() const override { return kKindCrop; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  bool HasDescription() const override { return false; }
  bool UsesRegionCalibration() const override { return false; }
  std::unique_ptr<media::Region> BuildOutlineRegion(GeometricTransDoc* transform) override;
  // The view outside the rectangle faded toward white by the shade colour, then the frame in
  // greys (white while it is drawn or moved).
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;

  void SetShadeColor(const media::RGBColor& colour) { shadeColor = colour; }

  std::unique_ptr<CropShape> CloneCrop() const override;
  media::Rect GetCropBounds() const override;

  media::RGBColor shadeColor{0x8080, 0x8080, 0x8080};
  uint8_t shade = 1;

 private:
  std::unique_ptr<CropMeasurement> CopyCrop() const;
};

class RectEraserMeasurement : public RectMeasurement {
 public:
  // Painted in its second colour, with no frame and no label.
  RectEraserMeasurement();

  uint32_t GetKind() const override { return kKindEraser; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kEraser; }
  bool HasDescription() const override { return false; }
  bool UsesRegionCalibration() const override { return false; }
  std::string GetLabelText() override;
  // With a sampling grid the colour under the first point becomes the paint; Alt samples again
  // under the top-left corner while dragging.
  void SetPoint(media::Point point, GeometricTransDoc* transform) override;
  void DragPart(media::Point point, GeometricTransDoc* transform) override;
  void FinishDrag(media::Point point, GeometricTransDoc* transform) override;

  zut_FrameGrid* samplingGrid = nullptr;  // for one drag; not owned

 private:
  void Sample(ImagePoint at);
};

// A frame's crop as the window's controller makes it from a rectangle (top, left, bottom,
// right).
std::unique_ptr<CropShape> MakeCropMeasurement(const media::Rect& rect);

}  // namespace measure
