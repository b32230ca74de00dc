#pragma once
// A model sequence as the sequence cine plays.

#include "documents/zut_CinePlayer.h"

class dk_SequenceBase;
class zut_Prefs;

class zut_SequenceCine final : public zut_CineSequence {
 public:
  // The preferences (not owned; null: the defaults) may fix the playback rate.
  zut_SequenceCine(dk_SequenceBase* sequence, const zut_Prefs* prefs)
      : sequence_(sequence), prefs_(prefs) {}

  int32_t GetFrameCount() override;
  float GetTimeOfFrame(int32_t index) override;
  int32_t GetFrameAtTime(float time) override;
  float GetPlaybackRate() override;
  int32_t GetPlaybackSpeed() override;
  void SetPlaybackRate(float framesPerSecond) override;
  int32_t CountFramesWithFlags(int32_t bits) override;
  int32_t GetCurrentFrame() override;
  void SetCurrentFrame(int32_t index) override;

 private:
  dk_SequenceBase* sequence_;  // not owned
  const zut_Prefs* prefs_;     // not owned
};
