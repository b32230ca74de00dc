/*
 * Builds the frame order as a chain of child elements and looks up a frame number by walking that
 * chain from its start.
 */
#include "dicom_model/dk_SliceOrderedElem.h"

#include "dicom_model/dk_SequenceBase.h"

std::unique_ptr<dk_DicomBaseElem> MakeSliceOrderList(dk_SequenceBase* source) {
  auto list = std::make_unique<dk_DicomBaseElem>();
  // A null source gives an empty list, not a null one.
  const int32_t count = source != nullptr ? source->GetFrameCount() : 0;
  for (int32_t i = 1; i <= count; ++i)
    dk_DicomBaseElem::AppendChild(list.get(), std::make_unique<dk_SliceOrderedElem>(i));
  return list;
}

int32_t SliceOrderFrame(const dk_DicomBaseElem* list, int32_t position) {
  if (list == nullptr || position < 1 || position > list->ChildCount()) return 0;
  const dk_DicomBaseElem* child = list->FirstChild();
  for (int32_t i = 1; i < position && child != nullptr; ++i) child = child->Next();
  // The cast gives null for a missing child or one of another type, and both end as 0.
  const auto* slice = dynamic_cast<const dk_SliceOrderedElem*>(child);
  return slice != nullptr ? slice->frameNumber : 0;
}
