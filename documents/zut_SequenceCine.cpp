/*
 * Forwards each cine query and setting to the model sequence, passing the preferences along with
 * the playback rate and speed queries, so the adapter holds no playback state of its own and needs
 * a non-null sequence that outlives it.
 */
#include "documents/zut_SequenceCine.h"

#include "dicom_model/dk_SequenceBase.h"

int32_t zut_SequenceCine::GetFrameCount() { return sequence_->GetFrameCount(); }
float zut_SequenceCine::GetTimeOfFrame(int32_t index) { return sequence_->GetTimeOfFrame(index); }
int32_t zut_SequenceCine::GetFrameAtTime(float time) { return sequence_->GetFrameAtTime(time); }
float zut_SequenceCine::GetPlaybackRate() { return sequence_->GetPlaybackRate(prefs_); }
int32_t zut_SequenceCine::GetPlaybackSpeed() { return sequence_->GetPlaybackSpeed(prefs_); }
void zut_SequenceCine::SetPlaybackRate(float framesPerSecond) {
  sequence_->SetPlaybackRate(framesPerSecond);
}
int32_t zut_SequenceCine::CountFramesWithFlags(int32_t bits) {
  return sequence_->CountFramesWithFlags(bits);
}
int32_t zut_SequenceCine::GetCurrentFrame() { return sequence_->GetCurrentFrame(); }
// Answers the frame count only.
void zut_SequenceCine::SetCurrentFrame(int32_t index) { (void)sequence_->SetCurrentFrame(index); }
