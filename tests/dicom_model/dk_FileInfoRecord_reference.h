#pragma once
// The file record filled the slow, plain way: the element list, then one parser request per
// attribute and per value. The record filler must give exactly this on every file.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FileInfoRecord.h"

namespace modeltest {

namespace reference {

using dicom::DicomElementRef;
using media::ComponentInstance;

inline void ReadText(ComponentInstance parser, DicomElementRef e, char* field, size_t size) {
  char text[1024];
  const size_t n = size < sizeof text ? size : sizeof text;
  if (ReadElementText(1, text, parser, e, n) != media::noErr) return;
  TrimTrailingBlanks(text);
  std::memcpy(field, text, std::strlen(text) + 1);
}

inline bool ReadDecimal(ComponentInstance parser, DicomElementRef e, int32_t valueIndex,
                        double* out) {
  char text[64];
  if (ReadElementText(valueIndex, text, parser, e, sizeof text) != media::noErr) return false;
  *out = std::strtod(text, nullptr);
  return true;
}

inline int32_t ReadDecimals(ComponentInstance parser, DicomElementRef e, int32_t most,
                            double* values) {
  int32_t n = 0;
  while (n < most && ReadDecimal(parser, e, n + 1, &values[n])) ++n;
  return n;
}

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
  media::Handle list = nullptr;
  const media::OSErr err = dicom::DicomParserGetElementList(parser, parent, &list);
  if (err != media::noErr) return err;
  const uint32_t n = dicom::ElementListCount(list);
  for (uint32_t i = 0; i < n; ++i) {
    DicomElementRef e = dicom::ElementListAt(list, i);
    dicom::DicomTag tag{};
    if (dicom::DicomParserGetElementTag(parser, e, &tag) != media::noErr) continue;
    const uint32_t t = (static_cast<uint32_t>(tag.group) << 16) | tag.element;
    if (!imageFields &&
        (tag.group == 0x0028 || t == 0x00200032 || t == 0x00200037 || t == 0x00180050 ||
         t == 0x00180088 || t == 0x00020010) &&
        t != 0x00280008)
      continue;
    switch (t) {
      case 0x00020010:
        ReadText(parser, e, r.transferSyntaxUID, sizeof r.transferSyntaxUID);
        break;
      case 0x00080018:
        ReadText(parser, e, r.sopInstanceUID, sizeof r.sopInstanceUID);
        break;
      case 0x00080060:
        ReadText(parser, e, r.modality, sizeof r.modality);
        break;
      case 0x00100010:
        ReadText(parser, e, r.patientName, sizeof r.patientName);
        CleanPersonName(r.patientName);
        TrimTrailingBlanks(r.patientName);
        break;
      case 0x00100020:
        ReadText(parser, e, r.patientID, sizeof r.patientID);
        break;
      case 0x00100040:
        ReadText(parser, e, r.patientSex, sizeof r.patientSex);
        break;
      case 0x0020000D:
        ReadText(parser, e, r.studyInstanceUID, sizeof r.studyInstanceUID);
        break;
      case 0x00080050:
        ReadText(parser, e, r.accessionNumber, sizeof r.accessionNumber);
        break;
      case 0x00200010: {
        ReadText(parser, e, r.studyID, sizeof r.studyID);
        bool zeros = r.studyID[0] != '\0';
        for (const char* c = r.studyID; *c != '\0'; ++c) zeros = zeros && *c == '0';
        if (zeros) r.studyID[0] = '\0';
        break;
      }
      case 0x00080020:
        ReadText(parser, e, r.studyDate, sizeof r.studyDate);
        break;
      case 0x00080030:
        ReadText(parser, e, r.studyTime, sizeof r.studyTime);
        break;
      case 0x00081030:
        ReadText(parser, e, r.studyDescription, sizeof r.studyDescription);
        break;
      case 0x0020000E:
        ReadText(parser, e, r.seriesInstanceUID, sizeof r.seriesInstanceUID);
        break;
      case 0x00200011:
        r.seriesNumber = ReadElementInteger(parser, e);
        break;
      case 0x0008103E:
        ReadText(parser, e, r.seriesDescription, sizeof r.seriesDescription);
        break;
      case 0x00200013:
        r.instanceNumber = ReadElementInteger(parser, e);
        break;
      case 0x00180015:
        ReadText(parser, e, r.bodyPartExamined, sizeof r.bodyPartExamined);
        break;
      case 0x00280008:
        r.numberOfFrames = ReadElementInteger(parser, e);
        break;
      case 0x00280004: {
        char text[64];
        const media::OSErr status = ReadElementText(1, text, parser, e, sizeof text);
        if (status == dicom::kElementNotFound)
          r.photometric = PhotometricCodeFromText("MONOCHROME2 ");
        else if (status == media::noErr && PhotometricCodeFromText(text) != kPhotometricUnknown)
          r.photometric = PhotometricCodeFromText(text);
        break;
      }
      case 0x00280100:
        r.bitsAllocated = ReadElementInteger(parser, e);
        break;
      case 0x00280101:
        r.bitsStored = ReadElementInteger(parser, e);
        break;
      case 0x00280102:
        r.highBit = ReadElementInteger(parser, e);
        break;
      case 0x00200032:
        ReadVector(parser, e, 3, true, r.imagePosition, &r.positionValid);
        break;
      case 0x00200037: {
        double v[6] = {};
        ReadVector(parser, e, 6, false, v, &r.orientationValid);
        for (int k = 0; k < 3; ++k) {
          r.rowDirection[k] = v[k];
          r.columnDirection[k] = v[k + 3];
        }
        break;
      }
      case 0x00280030: {
        double spacing[3] = {};
        if (ReadDecimals(parser, e, 3, spacing) == 2) {
          r.pixelSpacing[0] = spacing[0];
          r.pixelSpacing[1] = spacing[1];
        }
        break;
      }
      case 0x00180050:
        (void)ReadDecimal(parser, e, 1, &r.sliceThickness);
        break;
      case 0x00180088:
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
