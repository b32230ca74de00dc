/*
 * Reads and changes properties of a measurement through its base-class pointer, so that the
 * callers need not know the concrete classes. Where a field belongs to a derived class, the
 * pointer is narrowed with a dynamic cast; a null pointer or a shape of another class then gives a
 * neutral answer, and a setter does nothing. No shape is kept here: the one piece of state is the
 * document callback, with which a description is brought up to date. GetLineEnds and NewLineLike
 * serve the same task from two sides, reading an existing line and building a new one with its
 * settings.
 */
#include "windows/zut_MeasurementShapes.h"

#include "measure/AngleMeasurement.h"
#include "measure/LineMeasurement.h"
#include "measure/PolygonMeasurement.h"
#include "measure/TextMeasurement.h"

namespace {

// Null in gives null out, so callers need one test for both a missing shape and one of another
// class.
measure::DicomMeasurement* Dicom(BaseMeasurement* shape) {
  return dynamic_cast<measure::DicomMeasurement*>(shape);
}

// A line of the line tool; arrows and calibration lines are drawn otherwise.
measure::LineMeasurement* Line(BaseMeasurement* shape) {
  auto* line = dynamic_cast<measure::LineMeasurement*>(shape);
  return line && line->GetKind() == measure::kKindLine ? line : nullptr;
}

}  // namespace

std::string MeasurementShapes::GetDescription(BaseMeasurement* shape) {
  if (!shape) return {};
  auto* probe = dynamic_cast<measure::EyeDropMeasurement*>(shape);
  // The pixel has to be read before the label text is taken, or the text could tell the value of
  // an earlier frame. Without a callback the probe keeps what it last read.
  if (probe && probe->sharedByAllFrames != 0 && currentFrameDocument)
    probe->ReadSharedPixel(currentFrameDocument());
  return shape->GetLabelText();
}

bool MeasurementShapes::IsEmpty(BaseMeasurement* shape) { return !shape || shape->IsEmpty(); }

bool MeasurementShapes::CanShowDescription(BaseMeasurement* shape) {
  measure::DicomMeasurement* m = Dicom(shape);
  return m && m->HasDescription();
}

bool MeasurementShapes::IsDescriptionShown(BaseMeasurement* shape) {
  measure::DicomMeasurement* m = Dicom(shape);
  return m && m->descriptionFlag != 0;
}

void MeasurementShapes::SetDescriptionShown(BaseMeasurement* shape, bool shown) {
  if (measure::DicomMeasurement* m = Dicom(shape)) m->descriptionFlag = shown ? 1 : 0;
}

bool MeasurementShapes::IsShortDescription(BaseMeasurement* shape) {
  measure::DicomMeasurement* m = Dicom(shape);
  return m && m->shortDescription != 0;
}

void MeasurementShapes::SetShortDescription(BaseMeasurement* shape, bool on) {
  if (measure::DicomMeasurement* m = Dicom(shape)) m->shortDescription = on ? 1 : 0;
}

int32_t MeasurementShapes::GetLabelPosition(BaseMeasurement* shape) {
  // CanShowDescription has already shown that the cast succeeds, so the second Dicom call cannot
  // give null here.
  return CanShowDescription(shape) ? Dicom(shape)->labelPosition : 0;
}

void MeasurementShapes::SetLabelPosition(BaseMeasurement* shape, int32_t position) {
  if (measure::DicomMeasurement* m = Dicom(shape))
    m->labelPosition = static_cast<int16_t>(position);
}

bool MeasurementShapes::HasSideLabels(BaseMeasurement* shape) {
  auto* polygon = dynamic_cast<measure::PolygonMeasurement*>(shape);
  return polygon && polygon->sideLabels != 0;
}

void MeasurementShapes::SetSideLabels(BaseMeasurement* shape, bool on) {
  if (auto* polygon = dynamic_cast<measure::PolygonMeasurement*>(shape))
    polygon->sideLabels = on ? 1 : 0;
}

// Both legs must exist and both must be shared; one shared leg is not enough.
bool MeasurementShapes::AreLegsShared(BaseMeasurement* shape) {
  auto* angle = dynamic_cast<measure::AngleMeasurement*>(shape);
  return angle && angle->FirstLeg() && angle->SecondLeg() &&
         angle->FirstLeg()->sharedByAllFrames != 0 && angle->SecondLeg()->sharedByAllFrames != 0;
}

bool MeasurementShapes::CanBelongToRegion(BaseMeasurement* shape) {
  return shape && shape->UsesRegionCalibration();
}

bool MeasurementShapes::LiesInRegion(BaseMeasurement* shape, const UltrasoundRegion& region) {
  measure::DicomMeasurement* m = Dicom(shape);
  return m && m->LiesInRegion(region);
}

int32_t MeasurementShapes::GetRegion(BaseMeasurement* shape) {
  measure::DicomMeasurement* m = Dicom(shape);
  // -1 means no region and is also the answer for a shape that is no DicomMeasurement.
  return m ? m->region : -1;
}

void MeasurementShapes::SetRegion(BaseMeasurement* shape, int32_t region) {
  // Negative numbers are folded into one value, so -5 reads back as -1.
  if (measure::DicomMeasurement* m = Dicom(shape)) m->region = region < 0 ? -1 : region;
}

bool MeasurementShapes::IsOutsideRegions(BaseMeasurement* shape) {
  measure::DicomMeasurement* m = Dicom(shape);
  return m && m->regionOff != 0;
}

// Kept apart from the region number: setting one leaves the other as it is.
void MeasurementShapes::SetOutsideRegions(BaseMeasurement* shape, bool outside) {
  if (measure::DicomMeasurement* m = Dicom(shape)) m->regionOff = outside ? 1 : 0;
}

// Index 0 is the vertical and index 1 the horizontal coordinate. When the shape is no plain line,
// the arrays stay untouched.
bool MeasurementShapes::GetLineEnds(BaseMeasurement* shape, int32_t start[2], int32_t end[2]) {
  measure::LineMeasurement* line = Line(shape);
  if (!line) return false;
  start[0] = line->start.v, start[1] = line->start.h;
  end[0] = line->end.v, end[1] = line->end.h;
  return true;
}

// The caller owns the new line. The points come from the arguments and the settings from `source`,
// which may be any DicomMeasurement; another shape or null leaves the line's own defaults.
std::unique_ptr<BaseMeasurement> MeasurementShapes::NewLineLike(BaseMeasurement* source,
                                                                const int32_t start[2],
                                                                const int32_t end[2]) {
  auto line = std::make_unique<measure::LineMeasurement>();
  line->start = measure::ImagePoint{start[0], start[1]};
  line->end = measure::ImagePoint{end[0], end[1]};
  line->last = line->end;
  if (measure::DicomMeasurement* from = Dicom(source)) {
    line->dicomFlag = from->dicomFlag;
    line->pixelSpacing[0] = from->pixelSpacing[0];
    line->pixelSpacing[1] = from->pixelSpacing[1];
    line->lineWidth = from->lineWidth;
    line->sequence = from->sequence;
  }
  return line;
}
