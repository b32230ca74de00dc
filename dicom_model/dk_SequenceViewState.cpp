#include "dicom_model/dk_SequenceViewState.h"

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_ValueTexts.h"

void AnnotationManager::SetSequence(dk_SequenceBase* sequence) {
  if (sequence == sequence_) return;
  sequence_ = sequence;
  SequenceChanged();
}

namespace {

void LoadShowSwitches(SequenceViewState& state, media::FourCC modality) {
  const dk_ModalityRow& row = dk_ModalityTable::RowForCode(modality);
  state.showAnnotations = row.flags[4];
  state.showRuler = row.flags[5];
  if (state.annotations != nullptr) {
    state.annotations->showText = state.showAnnotations;
    state.annotations->showRuler = state.showRuler;
  }
}

void ClearViewFields(SequenceViewState& state) {
  state.calibration = 0;
  state.frameRangeEnabled = 0;
  state.maskFrame = 0;
  state.maskShift[0] = state.maskShift[1] = 0;
  state.firstFrame = state.lastFrame = 0;
}

}  // namespace

void SequenceViewState::InitCopy(SequenceViewState& state, const SequenceViewState* source,
                                 media::FourCC modality) {
  if (source == nullptr) {
    InitForModality(state, modality, 0);
    return;
  }
  state.showAnnotations = source->showAnnotations;
  state.showRuler = source->showRuler;
  state.gridRows = source->gridRows;
  state.gridColumns = source->gridColumns;
  state.calibration = source->calibration;
  state.frameRangeEnabled = source->frameRangeEnabled;
  state.maskFrame = source->maskFrame;
  state.maskShift[0] = source->maskShift[0];
  state.maskShift[1] = source->maskShift[1];
  state.firstFrame = source->firstFrame;
  state.lastFrame = source->lastFrame;
  state.annotations = std::make_unique<AnnotationManager>();
  if (source->annotations != nullptr) {
    state.annotations->showText = source->annotations->showText;
    state.annotations->showRuler = source->annotations->showRuler;
    state.annotations->SetColor(source->annotations->GetColor());
  }
  state.sharedShapes.reset();
}

void SequenceViewState::InitForModality(SequenceViewState& state, media::FourCC modality,
                                        int32_t frameCount) {
  ClearViewFields(state);
  state.annotations = std::make_unique<AnnotationManager>();
  state.sharedShapes = std::make_unique<ShapeList>();
  LoadShowSwitches(state, modality);
  GetModalityGridLayout(modality, frameCount, &state.gridRows, &state.gridColumns);
}

void SequenceViewState::ResetForModality(SequenceViewState& state, media::FourCC modality,
                                         int32_t frameCount) {
  ClearViewFields(state);
  state.sharedShapes = std::make_unique<ShapeList>();
  GetModalityGridLayout(modality, frameCount, &state.gridRows, &state.gridColumns);
  LoadShowSwitches(state, modality);
}

void GetModalityGridLayout(media::FourCC modality, int32_t frameCount, int16_t* rows,
                           int16_t* columns) {
  const dk_ModalityRow& row = dk_ModalityTable::RowForCode(modality);
  if (row.gridRows > 0 && row.gridColumns > 0) {
    *rows = row.gridRows;
    *columns = row.gridColumns;
    return;
  }
  int32_t r = 0, c = 0;
  GridLayoutForCount(frameCount, &r, &c);
  *rows = static_cast<int16_t>(r);
  *columns = static_cast<int16_t>(c);
}
