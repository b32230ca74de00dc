#pragma once
// The order in which a reslice reads the frames of its source: a plain list element whose
// children each hold one frame number.

#include <cstdint>
#include <memory>

#include "dicom_model/dk_DicomElem.h"

class dk_SequenceBase;

class dk_SliceOrderedElem : public dk_DicomBaseElem {
 public:
  explicit dk_SliceOrderedElem(int32_t frame) : frameNumber(frame) {}

  int32_t frameNumber = 0;
};

// One dk_SliceOrderedElem per frame of the source, holding 1 .. frame count in frame order.
std::unique_ptr<dk_DicomBaseElem> MakeSliceOrderList(dk_SequenceBase* source);
// The frame number at 1-based position `position` of the list; 0 when there is none.
int32_t SliceOrderFrame(const dk_DicomBaseElem* list, int32_t position);
