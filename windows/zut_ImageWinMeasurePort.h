#pragma once
// What the image window asks of a measurement beyond what every shape answers: the settings
// of a measurement that carries a description, a polygon's side labels, an angle's legs and
// the ultrasound region a measurement belongs to. The measurement tools answer for their
// shapes; the defaults describe a shape that has none of these.

#include <cstdint>
#include <string>

class BaseMeasurement;
struct UltrasoundRegion;

class ImageWinMeasurePort {
 public:
  virtual ~ImageWinMeasurePort() = default;

  // The measurements table's text for the shape (its value and unit).
  virtual std::string GetDescription(BaseMeasurement* /*shape*/) { return {}; }
  // A shape still being drawn, with nothing to measure yet.
  virtual bool IsEmpty(BaseMeasurement* /*shape*/) { return false; }

  // Description and its label
  virtual bool CanShowDescription(BaseMeasurement* /*shape*/) { return false; }
  virtual bool IsDescriptionShown(BaseMeasurement* /*shape*/) { return false; }
  virtual void SetDescriptionShown(BaseMeasurement* /*shape*/, bool /*shown*/) {}
  virtual bool IsShortDescription(BaseMeasurement* /*shape*/) { return false; }
  virtual void SetShortDescription(BaseMeasurement* /*shape*/, bool /*on*/) {}
  // 1 at the start, 2 in the middle, 3 at the end; 0 for a shape without a label.
  virtual int32_t GetLabelPosition(BaseMeasurement* /*shape*/) { return 0; }
  virtual void SetLabelPosition(BaseMeasurement* /*shape*/, int32_t /*position*/) {}
  // Polygons
  virtual bool HasSideLabels(BaseMeasurement* /*shape*/) { return false; }
  virtual void SetSideLabels(BaseMeasurement* /*shape*/, bool /*on*/) {}
  // Angles: both lines shared by all frames, so the angle can be spread with them.
  virtual bool AreLegsShared(BaseMeasurement* /*shape*/) { return false; }

  // Ultrasound regions. Regions count from 0; -1 is none.
  virtual bool CanBelongToRegion(BaseMeasurement* /*shape*/) { return false; }
  virtual bool LiesInRegion(BaseMeasurement* /*shape*/, const UltrasoundRegion& /*region*/) {
    return false;
  }
  virtual int32_t GetRegion(BaseMeasurement* /*shape*/) { return -1; }
  virtual void SetRegion(BaseMeasurement* /*shape*/, int32_t /*region*/) {}
  // The user said that the shape belongs to no region.
  virtual bool IsOutsideRegions(BaseMeasurement* /*shape*/) { return false; }
  virtual void SetOutsideRegions(BaseMeasurement* /*shape*/, bool /*outside*/) {}
};
