/*
 * Lays a sequence's texts and ruler over one frame of a pixel world, or only reports where the
 * ruler would lie. Both entry points reach the annotation manager through the sequence's view
 * state, leave early when it has nothing to show, and bind it to the sequence before asking it to
 * work.
 */
#include "documents/zut_FrameAnnotations.h"

#include "dicom_model/dk_IntrusiveList.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "imaging/zut_DrawingHelpers.h"
#include "media/QuickDraw.h"

media::OSErr DrawFrameAnnotations(dk_SequenceBase* sequence, media::GWorldPtr world,
                                  const media::Rect& image, int32_t frame, media::Region* drawn) {
  if (sequence == nullptr || world == nullptr) return media::paramErr;
  SequenceViewState* state = sequence->GetViewState();
  AnnotationManager* set = state != nullptr ? state->annotations.get() : nullptr;
  if (set == nullptr || (set->showText == 0 && set->showRuler == 0)) return media::noErr;
  media::GWorldSaver saver(world);
  // The world is made current first, so the guards and the pen state below record its port's
  // settings and put them back before the saver leaves it.
  ForeBackColorsGuard colours;
  TextStateSaver text;
  media::PenState pen;
  media::GetPenState(&pen);
  media::ForeColor(media::blackColor);
  media::BackColor(media::whiteColor);
  set->SetSequence(sequence);
  set->Draw(image, frame, drawn);
  media::SetPenState(&pen);
  return media::noErr;
}

std::vector<media::Rect> FrameRulerAreas(dk_SequenceBase* sequence, media::GWorldPtr world,
                                         const media::Rect& image, int32_t frame) {
  if (sequence == nullptr || world == nullptr) return {};
  SequenceViewState* state = sequence->GetViewState();
  AnnotationManager* set = state != nullptr ? state->annotations.get() : nullptr;
  if (set == nullptr || set->showRuler == 0) return {};
  media::GWorldSaver saver(world);
  TextStateSaver text;
  set->SetSequence(sequence);
  return set->RulerAreas(image, frame);
}
