#pragma once
// A polygon built click by click: while pending every click adds a vertex and the next one
// follows the mouse; a click on the first vertex (with at least three others) closes it, and
// cancelling leaves it open or, with fewer than three points, removes it. Once finished its
// vertices or the whole polygon can be dragged. Its area is the number of pixels whose
// integer coordinates lie inside it by the winding rule; while drawn or dragged it shows its
// perimeter, and each side can show its length.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measure/AreaBaseMeasurement.h"

namespace measure {

// The part of a pending polygon (a point is being added); vertex n is part 18 + n.
constexpr int32_t kPolygonAddPoint = 18;
constexpr int32_t kPolygonFirstVertex = 19;

constexpr int32_t kCursorAddPoint = 818;
constexpr int32_t kCursorClosePolygon = 819;

class PolygonMeasurement : public AreaBaseMeasurement {
 public:
  PolygonMeasurement();

  uint32_t GetKind() const override { return kKindPolygon; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  const char* GetTypeName() const override { return "Polygon"; }
  char GetLabelPrefix() const override { return 'P'; }
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kPolygon; }
  bool HasDescription() const override { return true; }

  bool IsEmpty() const override { return points.empty(); }
  bool IsInvalid() const override { return points.empty() && pending == 0; }
  ImageRect GetBounds() const override;
  // The perimeter, each axis in millimetres when its spacing is known; the closing side only
  // when closed.
  double GetValue() override { return GetLength(); }
  double GetLength() const;
  // The pixels inside, and those times the spacings.
  double GetPixelArea(GeometricTransDoc* transform) override;
  double GetCalibratedArea(GeometricTransDoc* transform) override;
  bool LiesInRegion(const UltrasoundRegion& region) const override;
  bool StatisticsStale() const override;
  void MarkStatisticsCurrent() override;
  std::string GetShortLabel(GeometricTransDoc* transform) override;

  bool GetHandleRect(int32_t part, GeometricTransDoc* transform, ViewRect* rect) override;
  int32_t FirstDrawnHandle() const override { return kPolygonFirstVertex; }
  int32_t LastDrawnHandle() const override { return kPolygonAddPoint + PointCount(); }
  int32_t FirstHitHandle() const override { return kPolygonFirstVertex; }
  int32_t LastHitHandle() const override { return kPolygonAddPoint + PointCount(); }
  int32_t HitPart(media::Point point, GeometricTransDoc* transform) override {
    return FindPart(point, transform);
  }
  int32_t FindPart(media::Point point, GeometricTransDoc* transform) override;
  int32_t CursorForPoint(media::Point point, GeometricTransDoc* transform) override;
  std::unique_ptr<media::Region> BuildOutlineRegion(GeometricTransDoc* transform) override;

  void SetPoint(media::Point point, GeometricTransDoc* transform) override;
  // Shift while adding a point makes the new side a 45-degree diagonal unless it is
  // horizontal or vertical.
  void DragPart(media::Point point, GeometricTransDoc* transform) override;
  void FinishDrag(media::Point point, GeometricTransDoc* transform) override;
  void CancelPending() override;
  void FinishSketch(bool closedPolygon);
  bool EndSketch() override;

  // The winding number of the polygon around the point; 0 outside.
  int32_t ContainsPoint(int32_t v, int32_t h) const;
  // Where the point being placed starts its drag, in the view.
  bool GetVertexInView(GeometricTransDoc* transform, ViewPoint* view) const;
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;

  int32_t PointCount() const { return static_cast<int32_t>(points.size()); }

  std::vector<ImagePoint> points;
  uint8_t closed = 0;
  uint8_t sideLabels = 1;
  uint8_t statisticsDirty = 0;

 protected:
  bool IsRectangleFamily() const override { return false; }
  void BeginRows() override;
  // Rows are asked for top to bottom, so each one looks only at the sides that cross it.
  void RowSpans(int32_t v, int32_t left, int32_t right, std::vector<PixelSpan>* spans) override;

 private:
  struct Side {
    int32_t top = 0;
    int32_t bottom = 0;
    ImagePoint a, b;
    int32_t direction = 0;
  };
  uint32_t CountPixels();
  std::string SideLabel(int32_t side, ImagePoint a, ImagePoint b) const;

  // The points the statistics and the pixel count were made for.
  std::vector<ImagePoint> counted_;
  uint32_t pixelCount_ = 0;
  bool countKnown_ = false;
  std::vector<ImagePoint> statisticsPoints_;
  // The sides that are not horizontal, by their top row; those crossing the last row asked.
  std::vector<Side> sides_;
  std::vector<size_t> crossing_;
  size_t nextSide_ = 0;
  int32_t lastRow_ = 0;
  bool rowsBegun_ = false;
};

}  // namespace measure
