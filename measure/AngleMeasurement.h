#pragma once
// The angle between two lines of the same frame, its legs. Each drawing works out where the
// two lines (extended if need be) cross, chooses which of the four angles formed there to
// show, and draws it as an arc around the crossing point, with dashed extensions where a leg
// does not reach the arc; parallel lines get a connector across the gap instead. The angle
// has no geometry of its own: it follows its legs and dies with either of them.

#include <cstdint>
#include <functional>
#include <string>

#include "measure/DicomMeasurement.h"

namespace measure {

class LineMeasurement;

// How the two legs lie.
constexpr int32_t kLegsOnOneLine = 1;
constexpr int32_t kLegsParallel = 2;
constexpr int32_t kLegsCrossing = 3;

class AngleMeasurement : public DicomMeasurement {
 public:
  // The first leg is the line selected first, the second the one clicked next.
  AngleMeasurement(LineMeasurement* first, LineMeasurement* second);

  uint32_t GetKind() const override { return kKindAngle; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  const char* GetTypeName() const override { return "Angle"; }
  char GetLabelPrefix() const override { return 'A'; }
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kAngle; }
  bool HasDescription() const override { return true; }

  bool IsEmpty() const override;
  bool IsInvalid() const override { return IsEmpty(); }
  void ForgetShape(BaseMeasurement* shape) override;
  bool HasSameLegs(const BaseMeasurement& other) const override;
  void ReplaceLegs(const std::function<BaseMeasurement*(BaseMeasurement*)>& copyOf) override;

  // The signed sweep of the chosen sector in degrees; labels show its size.
  double GetValue() override;
  ImageRect GetBounds() const override { return ImageRect{}; }
  bool GetExportLine(std::string* /*line*/) override { return false; }

  // On the arc's circle (3 pixels either side) within the arc's span, or, for parallel legs,
  // near the connector; from the latest drawing.
  bool HitTest(GeometricTransDoc* transform, media::Point point) override;
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;

  std::string GetLabelText() override;
  std::string GetValueText(GeometricTransDoc* transform) override;
  ViewPoint GetLabelOrigin(GeometricTransDoc* transform) override;

  LineMeasurement* FirstLeg() const { return legs_[0]; }
  LineMeasurement* SecondLeg() const { return legs_[1]; }

  // The geometry of the latest drawing.
  int32_t GetCrossingState() const { return crossing_; }
  double GetRadius() const { return radius_; }
  ViewPoint GetVertex() const { return vertex_; }
  ViewPoint GetArcStart() const { return arcStart_; }
  ViewPoint GetArcEnd() const { return arcEnd_; }

 private:
  struct PointD {
    double h = 0, v = 0;
  };
  // Steps that place the arc; false when a leg end cannot be mapped.
  bool ComputeGeometry(const std::function<bool(ImagePoint, ViewPoint*)>& map);
  void ChooseSector(double firstDirection, double theta);
  ViewPoint PointOnCircle(double direction) const;
  static int32_t PositionOnSegment(PointD s, PointD e, PointD p);
  void DrawArcPass(const media::RGBColor& colour, int16_t pen);
  void DrawArc(double start, double sweep);
  void DrawConnector();
  void DrawExtensions(const media::RGBColor& colour);

  LineMeasurement* legs_[2] = {nullptr, nullptr};  // not owned; null once a leg is gone
  ViewPoint viewPts_[4];  // first leg's start, second's start, first's end, second's end
  PointD pts_[4];
  PointD vertexD_;
  ViewPoint vertex_;
  double radius_ = 0;
  ViewRect arcRect_;
  double angle_ = 0;
  double startDirection_ = 0, endDirection_ = 0, middleDirection_ = 0;
  int32_t vertexPosition_[2] = {0, 0};
  int32_t arcEndPosition_[2] = {0, 0};
  int32_t sector_ = -1;
  ViewPoint arcStart_, arcEnd_, arcMiddle_;
  int32_t crossing_ = 0;
  double extension_ = 0;
  bool computed_ = false;
};

}  // namespace measure
