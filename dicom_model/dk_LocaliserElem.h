#pragma once
// Entries of the localiser lists: one frame (1-based) of a sequence. The sequence is not owned;
// the list lives in the tree that owns the sequences.

#include <cstdint>

#include "dicom_model/dk_DicomElem.h"

class dk_SequenceBase;

class dk_LocaliserElem : public dk_DicomBaseElem {
 public:
  dk_LocaliserElem() = default;
  dk_LocaliserElem(dk_SequenceBase* sequence, int32_t frame) : sequence(sequence), frame(frame) {}
  ~dk_LocaliserElem() override { sequence = nullptr; }

  std::unique_ptr<dk_DicomBaseElem> Clone() const override { return nullptr; }
  // The Frame of Reference UID of the frame's file (256 bytes); empty without a sequence.
  void GetReferenceUID(char* buffer) override;

  dk_SequenceBase* sequence = nullptr;
  int32_t frame = 0;
};

// An item of the current file's Referenced Image Sequence, once matched to a frame of the scope.
class dk_ReferencedLocaliserElem : public dk_LocaliserElem {
 public:
  dk_ReferencedLocaliserElem() { classUID[0] = instanceUID[0] = '\0'; }
  dk_ReferencedLocaliserElem(dk_SequenceBase* sequence, int32_t frame)
      : dk_LocaliserElem(sequence, frame) {
    classUID[0] = instanceUID[0] = '\0';
  }

  // The referenced SOP Instance UID.
  void GetReferenceUID(char* buffer) override;

  char classUID[256];
  char instanceUID[256];
};
