#pragma once
// Lines: the distance between two points of a frame, in pixels, millimetres or the units of
// the ultrasound region they lie in; the arrow, a line drawn as a filled arrow pointing at one
// end; and the calibration line, whose length the sequence calibration takes and which is
// never copied to other frames. Lines are also the legs of angles.

#include <cstdint>
#include <string>

#include "measure/DicomMeasurement.h"

namespace measure {

class LineMeasurement : public DicomMeasurement {
 public:
  LineMeasurement();

  uint32_t GetKind() const override { return kKindLine; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  const char* GetTypeName() const override { return "Line"; }
  char GetLabelPrefix() const override { return 'L'; }
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kLine; }
  bool HasDescription() const override { return true; }
  bool UsesRegionCalibration() const override { return true; }

  // Direction in degrees from start to end with v upward, in (-180, 180]: 0 or 180 for a
  // horizontal line, 90 (end above) or -90 for a vertical one; 0 for a single point.
  double GetAngle() const;
  // The same direction between the two points in the view, radians in [0, 2 pi); 0 when a
  // point cannot be mapped.
  double GetViewDirection(GeometricTransDoc* transform) const;
  // While one end is dragged, the other end in the view; false otherwise.
  bool GetFixedEndInView(GeometricTransDoc* transform, ViewPoint* view) const;

  ImageRect GetBounds() const override;
  bool IsEmpty() const override;
  void CancelPending() override;
  // The length, each axis in millimetres when its spacing is known.
  double GetValue() override;
  void GetDeltas(double* dx, double* dy) const override;
  bool LiesInRegion(const UltrasoundRegion& region) const override;
  int32_t HandleSize(const ViewRect& view) const override;
  int32_t GetGrabSize(const ViewRect& view) const override { return HandleSize(view); }
  bool GetHandleRect(int32_t part, GeometricTransDoc* transform, ViewRect* rect) override;
  int32_t FirstDrawnHandle() const override { return kShapePartStart; }
  int32_t LastDrawnHandle() const override { return kShapePartEnd; }
  int32_t FirstHitHandle() const override { return kShapePartStart; }
  int32_t LastHitHandle() const override { return kShapePartEnd; }

  std::unique_ptr<media::Region> BuildOutlineRegion(GeometricTransDoc* transform) override;
  int32_t FindPart(media::Point point, GeometricTransDoc* transform) override;
  int32_t CursorForPoint(media::Point point, GeometricTransDoc* transform) override;
  void SetPoint(media::Point point, GeometricTransDoc* transform) override;
  // Shift makes the line a 45-degree diagonal; Alt keeps it on the direction it had when the
  // drag began, and Alt with Ctrl turns it from there in steps of 45 degrees.
  void DragPart(media::Point point, GeometricTransDoc* transform) override;
  void FinishDrag(media::Point point, GeometricTransDoc* transform) override {
    DragPart(point, transform);
  }
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;

  std::string GetLabelText() override;
  std::string GetValueText(GeometricTransDoc* transform) override;
  ViewPoint GetLabelOrigin(GeometricTransDoc* transform) override;
  bool GetExportLine(std::string* line) override;

  ImagePoint start;
  ImagePoint end;
  ImagePoint last;  // where the current drag last was

 protected:
  // The segment and its two end bars, first in black with a pen one pixel wider, then in the
  // colour; false when a point cannot be mapped.
  bool DrawStrokes(GeometricTransDoc* transform, const media::RGBColor& colour);
  // The line's label in its units; the region is looked up in `regions` when the shape has
  // none (null: no lookup).
  std::string FormatLength(dk_SequenceBase* regions);
  void CopyLineFields(LineMeasurement* to) const;
};

class ArrowMeasurement : public LineMeasurement {
 public:
  uint32_t GetKind() const override { return kKindArrow; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  const char* GetTypeName() const override { return "Arrow"; }
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kArrow; }
  bool HasDescription() const override { return false; }
  bool UsesRegionCalibration() const override { return false; }
  // The first point placed chooses the tip: the start with Alt, else the end.
  void SetPoint(media::Point point, GeometricTransDoc* transform) override;
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;
  std::string GetLabelText() override;

  int16_t arrowStyle = 0;  // 0 not chosen yet, 1 tip at the start, 2 tip at the end
};

class CalibrateMeasurement : public LineMeasurement {
 public:
  uint32_t GetKind() const override { return kKindCalibration; }
  // Calibration lines stay on the frame they were drawn on.
  std::unique_ptr<BaseMeasurement> Clone() const override { return nullptr; }
  bool HasDescription() const override { return false; }
  bool UsesRegionCalibration() const override { return false; }
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;
  std::string GetValueText(GeometricTransDoc* transform) override;
};

// The direction of the line last placed with SetPoint, which an Alt drag keeps.
double GetDragStartAngle();

}  // namespace measure
