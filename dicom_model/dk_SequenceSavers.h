#pragma once
// Savers of a sequence's state for the length of a scope.

#include <cstdint>

#include "dicom_model/dk_SequenceBase.h"

// Puts the sequence's current frame back at the end of a scope, however it ends; a frame that
// the sequence no longer has is left.
class dk_CurrentFrameSaver {
 public:
  explicit dk_CurrentFrameSaver(dk_SequenceBase* sequence)
      : sequence_(sequence), frame_(sequence->GetCurrentFrame()) {}
  ~dk_CurrentFrameSaver() { (void)sequence_->SetCurrentFrame(frame_); }  // answers the count
  dk_CurrentFrameSaver(const dk_CurrentFrameSaver&) = delete;
  dk_CurrentFrameSaver& operator=(const dk_CurrentFrameSaver&) = delete;

 private:
  dk_SequenceBase* sequence_;
  int32_t frame_;
};
