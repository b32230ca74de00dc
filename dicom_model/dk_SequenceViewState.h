#pragma once
// The view state shared by all frames of a sequence: its annotation set, the show switches,
// the grid layout, the calibration, the shapes shared by all frames and the frame range. The
// annotation tools fill in how the annotation set lays itself out and draws.

#include <cstdint>
#include <memory>

#include "dicom_model/dk_FrameShapes.h"
#include "media/MediaTypes.h"

class dk_SequenceBase;

struct dk_RGBColor {
  uint16_t red = 0, green = 0, blue = 0;
};

class AnnotationManager {
 public:
  AnnotationManager() = default;
  virtual ~AnnotationManager() = default;
  AnnotationManager(const AnnotationManager&) = delete;
  AnnotationManager& operator=(const AnnotationManager&) = delete;

  // Nothing happens when the sequence already is the set's.
  void SetSequence(dk_SequenceBase* sequence);
  dk_SequenceBase* GetSequence() const { return sequence_; }
  void SetColor(const dk_RGBColor& color) { color_ = color; }
  const dk_RGBColor& GetColor() const { return color_; }

  uint8_t showText = 1;
  uint8_t showRuler = 1;

 protected:
  // Hands the sequence to every annotation of the set.
  virtual void SequenceChanged() {}

 private:
  dk_SequenceBase* sequence_ = nullptr;
  dk_RGBColor color_;
};

struct SequenceViewState {
  std::unique_ptr<AnnotationManager> annotations;
  uint8_t showAnnotations = 0;
  uint8_t showRuler = 0;
  int16_t gridRows = 0;
  int16_t gridColumns = 0;
  float calibration = 0;  // 0 = not calibrated
  std::unique_ptr<ShapeList> sharedShapes;
  uint8_t frameRangeEnabled = 0;  // mask subtraction is on while set
  int32_t maskFrame = 0;
  float maskShift[2] = {0, 0};
  int32_t firstFrame = 0;
  int32_t lastFrame = 0;

  // A copy of the source (or the defaults without one) with its own annotation set and no
  // shared shape list.
  static void InitCopy(SequenceViewState& state, const SequenceViewState* source,
                       media::FourCC modality);
  static void InitForModality(SequenceViewState& state, media::FourCC modality,
                              int32_t frameCount);
  static void ResetForModality(SequenceViewState& state, media::FourCC modality,
                               int32_t frameCount);
};

// The grid of the modality's row; from the frame count when the row gives none.
void GetModalityGridLayout(media::FourCC modality, int32_t frameCount, int16_t* rows,
                           int16_t* columns);
