/*
 * Walks an element list once and, by each element's tag, copies its value into the matching field
 * of a FileInfoRecord, asking the parser anew for each value. FillRecordByAttribute picks the
 * field; ReadText handles strings, and ReadVector, ReadDecimals and ReadDecimal build on one
 * another for numbers. A field whose attribute is absent keeps what the caller put there, so the
 * record must be cleared first. When an attribute comes twice, the later one in the list writes
 * last.
 */
#pragma once
// The file record filled the slow, plain way: the element list, then one parser request per
// attribute and per value. The record filler must give exactly this on every file.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_FileInfoRecord.h"

namespace modeltest {

namespace reference {

using dicom::DicomElementRef;
using media::ComponentInstance;

// The field changes only when the read succeeds, so a refused element leaves the cleared text. The
// parser is given the smaller of the field's size and the buffer's, so a text ended within that
// limit fits the field.
inline void ReadText(ComponentInstance parser, DicomElementRef e, char* field, size_t size) {
  char text[1024];
  const size_t n = size < sizeof text ? size : sizeof text;
  if (ReadElementText(1, text, parser, e, n) != media::noErr) return;
  TrimTrailingBlanks(text);
  std::memcpy(field, text, std::strlen(text) + 1);
}

// False means that the parser refused the value, not that the text held no number: strtod turns
// abc into 0, which still counts as a value. On refusal *out keeps its old content.
inline bool ReadDecimal(ComponentInstance parser, DicomElementRef e, int32_t valueIndex,
                        double* out) {
  char text[64];
  if (ReadElementText(valueIndex, text, parser, e, sizeof text) != media::noErr) return false;
  *out = std::strtod(text, nullptr);
  return true;
}

// The parser numbers values from 1 and the array starts at 0, hence n + 1. Reading stops at the
// first refused value, so 1\2 with most at 4 returns 2 and leaves the other places untouched.
inline int32_t ReadDecimals(ComponentInstance parser, DicomElementRef e, int32_t most,
                            double* values) {
  int32_t n = 0;
  while (n < most && ReadDecimal(parser, e, n + 1, &values[n])) ++n;
  return n;
}

// With exact set, one value more than wanted is requested so that a surplus shows: 1\2\3\4 with
// wanted 3 counts 4 and is marked invalid. Values are copied even when invalid, so callers must
// look at the valid byte.
inline void ReadVector(ComponentInstance parser, DicomElementRef e, int32_t wanted, bool exact,
                       double* values, uint8_t* valid) {
  double read[7] = {};
  const int32_t count = ReadDecimals(parser, e, exact ? wanted + 1 : wanted, read);
  *valid = (count == wanted) ? 1 : 0;
  for (int32_t i = 0; i < std::min(count, wanted); ++i) values[i] = read[i];
}

}  // namespace reference

inline media::OSErr FillRecordByAttribute(media::ComponentInstance parser,
                                          dicom::DicomElementRef parent, FileInfoRecord& r,
                                          bool imageFields) {
  using namespace reference;
  using dicom::TagKey;
  media::Handle list = nullptr;
  const media::OSErr err = dicom::DicomParserGetElementList(parser, parent, &list);
  if (err != media::noErr) return err;
  const uint32_t n = dicom::ElementListCount(list);
  for (uint32_t i = 0; i < n; ++i) {
    DicomElementRef e = dicom::ElementListAt(list, i);
    dicom::DicomTag tag{};
    if (dicom::DicomParserGetElementTag(parser, e, &tag) != media::noErr) continue;
    const uint32_t t = TagKey(tag);
    // Without image fields, group 0x0028 is skipped along with five geometry and syntax attributes
    // outside it. Number of Frames belongs to that group, so the last condition lets it through.
    if (!imageFields &&
        (tag.group == 0x0028 || t == TagKey(dicom::tag::ImagePositionPatient) ||
         t == TagKey(dicom::tag::ImageOrientationPatient) ||
         t == TagKey(dicom::tag::SliceThickness) || t == TagKey(dicom::tag::SpacingBetweenSlices) ||
         t == TagKey(dicom::tag::TransferSyntaxUID)) &&
        t != TagKey(dicom::tag::NumberOfFrames))
      continue;
    switch (t) {
      case TagKey(dicom::tag::TransferSyntaxUID):
        ReadText(parser, e, r.transferSyntaxUID, sizeof r.transferSyntaxUID);
        break;
      case TagKey(dicom::tag::SOPInstanceUID):
        ReadText(parser, e, r.sopInstanceUID, sizeof r.sopInstanceUID);
        break;
      case TagKey(dicom::tag::Modality):
        ReadText(parser, e, r.modality, sizeof r.modality);
        break;
      case TagKey(dicom::tag::PatientName):
        ReadText(parser, e, r.patientName, sizeof r.patientName);
        CleanPersonName(r.patientName);
        // Cleaning turns carets into blanks, so a name that ended in a caret needs a second trim.
        TrimTrailingBlanks(r.patientName);
        break;
      case TagKey(dicom::tag::PatientID):
        ReadText(parser, e, r.patientID, sizeof r.patientID);
        break;
      case TagKey(dicom::tag::PatientSex):
        ReadText(parser, e, r.patientSex, sizeof r.patientSex);
        break;
      case TagKey(dicom::tag::StudyInstanceUID):
        ReadText(parser, e, r.studyInstanceUID, sizeof r.studyInstanceUID);
        break;
      case TagKey(dicom::tag::AccessionNumber):
        ReadText(parser, e, r.accessionNumber, sizeof r.accessionNumber);
        break;
      case TagKey(dicom::tag::StudyID): {
        ReadText(parser, e, r.studyID, sizeof r.studyID);
        bool zeros = r.studyID[0] != '\0';
        for (const char* c = r.studyID; *c != '\0'; ++c) zeros = zeros && *c == '0';
        if (zeros) r.studyID[0] = '\0';
        break;
      }
      case TagKey(dicom::tag::StudyDate):
        ReadText(parser, e, r.studyDate, sizeof r.studyDate);
        break;
      case TagKey(dicom::tag::StudyTime):
        ReadText(parser, e, r.studyTime, sizeof r.studyTime);
        break;
      case TagKey(dicom::tag::StudyDescription):
        ReadText(parser, e, r.studyDescription, sizeof r.studyDescription);
        break;
      case TagKey(dicom::tag::SeriesInstanceUID):
        ReadText(parser, e, r.seriesInstanceUID, sizeof r.seriesInstanceUID);
        break;
      case TagKey(dicom::tag::SeriesNumber):
        r.seriesNumber = ReadElementInteger(parser, e);
        break;
      case TagKey(dicom::tag::SeriesDescription):
        ReadText(parser, e, r.seriesDescription, sizeof r.seriesDescription);
        break;
      case TagKey(dicom::tag::InstanceNumber):
        r.instanceNumber = ReadElementInteger(parser, e);
        break;
      case TagKey(dicom::tag::BodyPartExamined):
        ReadText(parser, e, r.bodyPartExamined, sizeof r.bodyPartExamined);
        break;
      case TagKey(dicom::tag::NumberOfFrames):
        r.numberOfFrames = ReadElementInteger(parser, e);
        break;
      case TagKey(dicom::tag::PhotometricInterpretation): {
        char text[64];
        // When the parser finds no first value, the code of MONOCHROME2 is taken. A name that is
        // not recognised leaves the field as it was.
        const media::OSErr status = ReadElementText(1, text, parser, e, sizeof text);
        if (status == dicom::kElementNotFound)
          r.photometric = PhotometricCodeFromText("MONOCHROME2 ");
        else if (status == media::noErr && PhotometricCodeFromText(text) != kPhotometricUnknown)
          r.photometric = PhotometricCodeFromText(text);
        break;
      }
      case TagKey(dicom::tag::BitsAllocated):
        r.bitsAllocated = ReadElementInteger(parser, e);
        break;
      case TagKey(dicom::tag::BitsStored):
        r.bitsStored = ReadElementInteger(parser, e);
        break;
      case TagKey(dicom::tag::HighBit):
        r.highBit = ReadElementInteger(parser, e);
        break;
      case TagKey(dicom::tag::ImagePositionPatient):
        ReadVector(parser, e, 3, true, r.imagePosition, &r.positionValid);
        break;
      case TagKey(dicom::tag::ImageOrientationPatient): {
        // Both directions are written even when fewer than six values came: 1\0\0\0\1 gives the
        // column 0, 1, 0 with the valid byte at 0.
        double v[6] = {};
        ReadVector(parser, e, 6, false, v, &r.orientationValid);
        for (int k = 0; k < 3; ++k) {
          r.rowDirection[k] = v[k];
          r.columnDirection[k] = v[k + 3];
        }
        break;
      }
      case TagKey(dicom::tag::PixelSpacing): {
        // Three values are requested so that a third is noticed. Only a count of exactly two is
        // stored; one value or three leave the spacing unchanged.
        double spacing[3] = {};
        if (ReadDecimals(parser, e, 3, spacing) == 2) {
          r.pixelSpacing[0] = spacing[0];
          r.pixelSpacing[1] = spacing[1];
        }
        break;
      }
      case TagKey(dicom::tag::SliceThickness):
        (void)ReadDecimal(parser, e, 1, &r.sliceThickness);
        break;
      case TagKey(dicom::tag::SpacingBetweenSlices):
        (void)ReadDecimal(parser, e, 1, &r.sliceSpacing);
        break;
      default:
        break;
    }
  }
  media::DisposeHandle(list);
  return media::noErr;
}

}  // namespace modeltest
