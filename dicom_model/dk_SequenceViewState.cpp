/*
 * Sets up, copies and resets the view state that the frames of a sequence share. The modality's
 * table row supplies the show flags and, if it has one, the grid; otherwise the grid comes from
 * the frame count. The two show flags live both in the state and in its annotation set, so
 * whichever function changes one side passes the values on. The annotation set may be missing
 * after a failed allocation, and the code here checks for that before using it.
 */
#include "dicom_model/dk_SequenceViewState.h"

#include <new>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_ValueTexts.h"

namespace {

// A modality without a row gets both flags off. The annotation set is updated only if it already
// exists; one built later copies the flags itself.
void LoadShowFlags(SequenceViewState& state, media::FourCC modality) {
  const dk_ModalityRow* row = dk_ModalityTable::FindByCode(modality);
  state.showDemographics = row != nullptr ? row->flags[4] : 0;
  state.showScale = row != nullptr ? row->flags[5] : 0;
  if (state.annotations != nullptr) {
    state.annotations->showText = state.showDemographics;
    state.annotations->showRuler = state.showScale;
  }
}

// The alternate grid differs from the layout only when the layout is 1 x 1. For such a modality
// with 12 frames, the alternate becomes 3 x 4.
void SetLayout(SequenceViewState& state, media::FourCC modality, int32_t frameCount) {
  state.layoutRows = state.layoutColumns = 0;
  GetModalityGridLayout(modality, frameCount, &state.layoutRows, &state.layoutColumns);
  state.alternateRows = state.layoutRows;
  state.alternateColumns = state.layoutColumns;
  if (state.layoutRows == 1 && state.layoutColumns == 1)
    GridLayoutForCount(frameCount, &state.alternateRows, &state.alternateColumns);
}

}  // namespace

void SequenceViewState::BuildAnnotations(media::FourCC modality, SequenceViewState& state) {
  state.annotations.reset(new (std::nothrow) AnnotationManager);
  if (state.annotations != nullptr) {
    BuildAnnotationSet(modality, *state.annotations);
    state.annotations->showText = state.showDemographics;
    state.annotations->showRuler = state.showScale;
  }
}

void SequenceViewState::InitForModality(SequenceViewState& state, media::FourCC modality,
                                        int32_t frameCount) {
  // Assigning a fresh state also releases the old annotation set and shape list. The flags must be
  // loaded before the annotations are built, since the new set copies them.
  state = SequenceViewState{};
  state.sharedShapes = std::make_unique<ShapeList>();
  LoadShowFlags(state, modality);
  BuildAnnotations(modality, state);
  SetLayout(state, modality, frameCount);
}

// The source must be a different record, because `state` is cleared before the source is read.
// Only a state made without a source gets a shape list here; a copy is left with none.
void SequenceViewState::InitCopy(SequenceViewState& state, const SequenceViewState* source,
                                 media::FourCC modality) {
  state = SequenceViewState{};
  if (source != nullptr) {
    state.layoutRows = source->layoutRows;
    state.layoutColumns = source->layoutColumns;
    state.alternateRows = source->alternateRows;
    state.alternateColumns = source->alternateColumns;
    state.showDemographics = source->showDemographics;
    state.showScale = source->showScale;
    state.calibration = source->calibration;
    state.showDicomOverlays = source->showDicomOverlays;
    state.showMeasurements = source->showMeasurements;
    state.subtractionOn = source->subtractionOn;
    state.maskFrame = source->maskFrame;
    state.maskShift[0] = source->maskShift[0];
    state.maskShift[1] = source->maskShift[1];
    state.contrastFirst = source->contrastFirst;
    state.contrastLast = source->contrastLast;
  } else {
    state.sharedShapes = std::make_unique<ShapeList>();
  }
  BuildAnnotations(modality, state);
  // The new set comes from the modality, so of the source's annotations only a colour that was
  // explicitly set is carried over.
  if (source != nullptr && source->annotations != nullptr && source->annotations->HasColor() &&
      state.annotations != nullptr)
    state.annotations->SetColor(source->annotations->GetColor());
}

void SequenceViewState::ResetForModality(SequenceViewState& state, media::FourCC modality,
                                         int32_t frameCount) {
  state.calibration = 0;
  SetLayout(state, modality, frameCount);
  state.showDicomOverlays = 1;
  state.showMeasurements = 1;
  // Also writes the flags into the annotation set, which a reset keeps.
  LoadShowFlags(state, modality);
}

void GetModalityGridLayout(media::FourCC modality, int32_t frameCount, int32_t* rows,
                           int32_t* columns) {
  *rows = *columns = 0;
  const dk_ModalityRow* row = dk_ModalityTable::FindByCode(modality);
  // Both dimensions must be non-zero for the row's grid to count; a row with just one of them is
  // treated as giving none.
  if (row != nullptr && row->gridRows != 0 && row->gridColumns != 0) {
    *rows = row->gridRows;
    *columns = row->gridColumns;
    return;
  }
  GridLayoutForCount(frameCount, rows, columns);
}
