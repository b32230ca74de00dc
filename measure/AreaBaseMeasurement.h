#pragma once
// The base of every shape that encloses an area (rectangles, crop, eraser, ellipses,
// polygons): its rectangle with eight handles, the Shift (square) and Alt or Meta (centred)
// drag rules, its area in pixels, millimetres or the units of an ultrasound region, its pixel
// statistics and its labels.
//
// Statistics are kept per frame: a shape shared by all frames reads each frame's own pixels,
// and drawing a label again reads none while the shape, the frame and its display stay as
// they were.

#include <cstdint>
#include <string>
#include <vector>

#include "measure/AreaStatistics.h"
#include "measure/DicomMeasurement.h"

namespace measure {

constexpr uint32_t kKindRectangle = FourChars("rect");
constexpr uint32_t kKindCrop = FourChars("crop");
constexpr uint32_t kKindEraser = FourChars("eras");
constexpr uint32_t kKindEllipse = FourChars("oval");
constexpr uint32_t kKindPolygon = FourChars("poly");

// Parts of an area shape: the handles, drawn and hit, then the edges, hit only (they move the
// whole shape).
constexpr int32_t kHandleTopLeft = 5;
constexpr int32_t kHandleTop = 6;
constexpr int32_t kHandleTopRight = 7;
constexpr int32_t kHandleRight = 8;
constexpr int32_t kHandleBottomRight = 9;
constexpr int32_t kHandleBottom = 10;
constexpr int32_t kHandleBottomLeft = 11;
constexpr int32_t kHandleLeft = 12;
constexpr int32_t kEdgeTop = 13;
constexpr int32_t kEdgeLeft = 16;

// Cursors over an area shape's handles.
constexpr int32_t kCursorVertical = 801;
constexpr int32_t kCursorHorizontal = 802;
constexpr int32_t kCursorRising = 804;

// The unit of a calibrated area: chosen by the area's own size, or once for the shape.
enum class AreaUnit : uint8_t { kBySize = 0, kSquareMillimetres, kSquareCentimetres };
// The unit of every area drawn on an image of rows x columns pixels at the spacings (mm, 0 for
// uncalibrated): cm2 when the whole image would show in cm2, so that no area inside it changes
// unit as it grows; by size without a spacing.
AreaUnit AreaUnitForImage(int32_t rows, int32_t columns, float rowSpacing, float columnSpacing);

class AreaBaseMeasurement : public DicomMeasurement, protected RowSpanSource {
 public:
  bool IsEmpty() const override;
  ImageRect GetBounds() const override;
  bool LiesInRegion(const UltrasoundRegion& region) const override;
  double GetValue() override { return GetCalibratedArea(nullptr); }
  int32_t HandleSize(const ViewRect& view) const override;
  int32_t GetGrabSize(const ViewRect& view) const override { return HandleSize(view); }
  bool GetHandleRect(int32_t part, GeometricTransDoc* transform, ViewRect* rect) override;
  int32_t FirstDrawnHandle() const override { return kHandleTopLeft; }
  int32_t LastDrawnHandle() const override { return kHandleLeft; }
  int32_t FirstHitHandle() const override { return kHandleTopLeft; }
  int32_t LastHitHandle() const override { return kEdgeLeft; }
  bool UsesRegionCalibration() const override { return true; }

  int32_t FindPart(media::Point point, GeometricTransDoc* transform) override;
  int32_t CursorForPoint(media::Point point, GeometricTransDoc* transform) override;
  void SetPoint(media::Point point, GeometricTransDoc* transform) override;
  // Shift on a corner (or on a new shape) makes a square; Alt or Meta keeps the centre.
  void DragPart(media::Point point, GeometricTransDoc* transform) override;
  void FinishDrag(media::Point point, GeometricTransDoc* transform) override {
    DragPart(point, transform);
  }

  std::string GetLabelText() override;
  std::string GetValueText(GeometricTransDoc* transform) override;
  ViewPoint GetLabelOrigin(GeometricTransDoc* transform) override;
  bool GetExportLine(std::string* line) override;

  // The label drawn while the shape is new or dragged: its area only.
  virtual std::string GetShortLabel(GeometricTransDoc* transform);
  // The label drawn beside the shape: the short one while it is new or dragged, else the value
  // text with the statistics.
  std::string LabelToDraw(GeometricTransDoc* transform);
  // The statistics' geometry no longer matches the shape.
  virtual bool StatisticsStale() const;
  virtual void MarkStatisticsCurrent();
  // Makes mean, minimum, maximum and deviation those of the frame that the transform draws
  // (or of the data source without one), reading its pixels only when they are not known yet.
  void ComputeStatistics(GeometricTransDoc* transform);

  void SetBounds(const media::Rect& rect);
  void SetBoundsFromView(const media::Rect& view, GeometricTransDoc* transform);

  ImagePoint anchorTopLeft;
  ImagePoint anchorBottomRight;
  ImagePoint workingFirst;
  ImagePoint workingSecond;
  ImagePoint firstCorner;
  ImagePoint secondCorner;
  ImagePoint last;
  ImageRect statisticsRect;
  double mean = 0;
  double minimum = 0;
  double maximum = 0;
  double deviation = 0;
  // The statistics are of real values (a dose grid, a parametric map), shown to more digits.
  bool realValued = false;
  // How many times the shape has read a frame's pixels.
  uint32_t statisticsWalks = 0;
  // The tools choose it once, when the shape is drawn, from the size of the frame it is drawn
  // on: an area that grows or shrinks while it is drawn or edited keeps its unit, in its label
  // and in the measurements table.
  AreaUnit areaUnit = AreaUnit::kBySize;

 protected:
  // "R1, Area = 20 sq.pix": the area in pixels, mm2 or cm2, without statistics.
  std::string AreaLabel(GeometricTransDoc* transform);
  // A calibrated area of `squareMillimetres` is shown in cm2.
  bool ShowsSquareCentimetres(double squareMillimetres) const;
  // The area label's entry without statistics, for the rectangle family or for the others.
  virtual bool IsRectangleFamily() const { return true; }
  // The frame's pixel count inside the shape and the spans of each row (the whole row here).
  void RowSpans(int32_t v, int32_t left, int32_t right, std::vector<PixelSpan>* spans) override;
  // Centre mark, frame, fill, handles and label of a rectangle-like shape; `oval` draws ovals.
  void DrawArea(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel, bool oval);
  void DrawAreaLabel(GeometricTransDoc* transform, const media::RGBColor& colour);
  std::unique_ptr<media::Region> RectangleOutline(GeometricTransDoc* transform, bool ring);
  void CopyAreaFields(AreaBaseMeasurement* to) const;
  // Pixel area times the region's deltas, when region calibration applies and a region with
  // matching units is found in `regions`; false otherwise.
  bool RegionArea(dk_SequenceBase* regions, GeometricTransDoc* transform, double* value,
                  bool* centimetres);

 private:
  struct FrameStatistics {
    uintptr_t frame = 0;
    int32_t frameNumber = 0;
    int32_t brightness = 0;
    int32_t contrast = 0;
    uint8_t invert = 0;
    bool stored = false;
    AreaStatistics statistics;
  };
  std::vector<FrameStatistics> frames_;
};

}  // namespace measure
