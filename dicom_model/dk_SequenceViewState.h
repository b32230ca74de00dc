#pragma once
// The view state shared by all frames of a sequence: its annotation set, the show switches,
// the grid layout, the calibration, the shapes shared by all frames and the frame range.

#include <cstdint>
#include <memory>

#include "dicom_model/dk_Annotations.h"
#include "dicom_model/dk_FrameShapes.h"
#include "media/MediaTypes.h"

struct SequenceViewState {
  int32_t layoutRows = 0;
  int32_t layoutColumns = 0;
  // The layout, or for a one-frame layout a grid from the frame count.
  int32_t alternateRows = 0;
  int32_t alternateColumns = 0;
  uint8_t showDemographics = 0;
  std::unique_ptr<AnnotationManager> annotations;  // may be none
  uint8_t showScale = 0;
  float calibration = 0;  // pixel spacing in mm set by the user; 0 = not calibrated
  uint8_t showDicomOverlays = 1;
  uint8_t showMeasurements = 1;
  uint8_t subtractionOn = 0;  // mask subtraction over the contrast frame range
  int32_t maskFrame = 0;
  float maskShift[2] = {0, 0};
  int32_t contrastFirst = 0;  // 1-based, inclusive
  int32_t contrastLast = 0;
  std::unique_ptr<ShapeList> sharedShapes;  // the shapes shared by all frames

  // A copy of the source (or the defaults without one) with its own annotation set and no
  // shared shape list.
  static void InitCopy(SequenceViewState& state, const SequenceViewState* source,
                       media::FourCC modality);
  static void InitForModality(SequenceViewState& state, media::FourCC modality, int32_t frameCount);
  // Layout and view flags back to the modality's; the annotation set and the subtraction
  // settings are kept.
  static void ResetForModality(SequenceViewState& state, media::FourCC modality,
                               int32_t frameCount);
  // A new annotation set for the modality, taking the record's two show flags.
  static void BuildAnnotations(media::FourCC modality, SequenceViewState& state);
};

// The grid of the modality's row; from the frame count when the row gives none.
void GetModalityGridLayout(media::FourCC modality, int32_t frameCount, int32_t* rows,
                           int32_t* columns);
