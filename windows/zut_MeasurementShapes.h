#pragma once
// What the window and its controller ask of the measurement shapes, answered by the
// measurement classes: descriptions and their settings, angle legs, ultrasound regions, and
// the line ends and new lines of the perpendicular command.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "windows/DOControllerPorts.h"
#include "windows/zut_ImageWinMeasurePort.h"

class zut_QTViewerDoc;

class MeasurementShapes : public ImageWinMeasurePort, public DOLineShapes {
 public:
  // A shape shared by all frames describes what it measures on the current frame, read from
  // this document of it (null: what it read last).
  std::function<zut_QTViewerDoc*()> currentFrameDocument;

  std::string GetDescription(BaseMeasurement* shape) override;
  bool IsEmpty(BaseMeasurement* shape) override;

  bool CanShowDescription(BaseMeasurement* shape) override;
  bool IsDescriptionShown(BaseMeasurement* shape) override;
  void SetDescriptionShown(BaseMeasurement* shape, bool shown) override;
  bool IsShortDescription(BaseMeasurement* shape) override;
  void SetShortDescription(BaseMeasurement* shape, bool on) override;
  int32_t GetLabelPosition(BaseMeasurement* shape) override;
  void SetLabelPosition(BaseMeasurement* shape, int32_t position) override;
  bool HasSideLabels(BaseMeasurement* shape) override;
  void SetSideLabels(BaseMeasurement* shape, bool on) override;
  bool AreLegsShared(BaseMeasurement* shape) override;

  bool CanBelongToRegion(BaseMeasurement* shape) override;
  bool LiesInRegion(BaseMeasurement* shape, const UltrasoundRegion& region) override;
  int32_t GetRegion(BaseMeasurement* shape) override;
  void SetRegion(BaseMeasurement* shape, int32_t region) override;
  bool IsOutsideRegions(BaseMeasurement* shape) override;
  void SetOutsideRegions(BaseMeasurement* shape, bool outside) override;

  bool GetLineEnds(BaseMeasurement* line, int32_t start[2], int32_t end[2]) override;
  std::unique_ptr<BaseMeasurement> NewLineLike(BaseMeasurement* source, const int32_t start[2],
                                               const int32_t end[2]) override;
};
