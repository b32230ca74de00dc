/*
 * Gets the UID text of a localiser entry: the base class reads it through its frame's parser,
 * which may open the file, while the derived class copies the stored instance UID. Callers must
 * pass 256 bytes.
 */
#include "dicom_model/dk_LocaliserElem.h"

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"

void dk_LocaliserElem::GetReferenceUID(char* buffer) {
  buffer[0] = '\0';
  if (sequence == nullptr) return;
  dk_FrameInfo* f = sequence->GetFrameInfo(frame);
  media::ComponentInstance parser =
      f != nullptr && f->imageSource != nullptr ? f->imageSource->GetParser() : nullptr;
  // Empty when missing.
  if (parser != nullptr)
    (void)ReadElementTextByTag(parser, dicom::tag::FrameOfReferenceUID, 1, buffer, 256);
}

void dk_ReferencedLocaliserElem::GetReferenceUID(char* buffer) {
  CopyElemText(buffer, 256, instanceUID);
}
