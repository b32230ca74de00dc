#pragma once
// The file record as it should be, read by DCMTK: the same attributes taken from DcmFileFormat's
// meta header and data set (or from one directory record), with the record's rules for texts,
// whole numbers and decimal vectors written out here, so that a reading fault of the program's
// parser or of its record filler shows as a difference.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "dicom_model/dk_FileInfoRecord.h"

namespace modeltest {

namespace dcmtk_record {

// A text field of the record and the attribute it holds.
struct TextField {
  DcmTagKey key;
  std::span<char> (*field)(FileInfoRecord&);
};

// The element of `key` in the meta header (group 2) or the data set, or null.
inline DcmElement* Find(DcmItem* meta, DcmItem& data, const DcmTagKey& key) {
  DcmItem* where = key.getGroup() == 0x0002 ? meta : &data;
  DcmElement* e = nullptr;
  if (where == nullptr || where->findAndGetElement(key, e).bad()) return nullptr;
  return e;
}

// Value `index` (from 0) as stored, or false when the element has no such value. The program
// hands out dates without dots and times without colons.
inline bool RawValue(DcmElement* e, unsigned long index, std::string* out) {
  OFString text;
  if (e->getLength() == 0 || e->getOFString(text, index, false).bad()) return false;
  out->assign(text.c_str(), text.length());
  if (e->getVR() == EVR_DA) std::erase(*out, '.');
  if (e->getVR() == EVR_TM) std::erase(*out, ':');
  return !out->empty();
}

// A value as a field of `size` bytes keeps it: at most size - 1 bytes up to the first NUL,
// trailing blanks removed after the cut.
inline std::string Kept(const std::string& value, size_t size) {
  std::string s = value.substr(0, std::min(value.size(), size - 1));
  s.resize(std::strlen(s.c_str()));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

inline void PutText(std::span<char> field, const std::string& text) {
  std::memcpy(field.data(), text.c_str(), text.size() + 1);
}

// Value 1 of an integer attribute: a number of any binary type, a decimal or integer string
// read as C reads it, 0 when there is none.
inline int32_t WholeNumber(DcmElement* e) {
  if (e == nullptr || e->getLength() == 0) return 0;
  switch (e->getVR()) {
    case EVR_US: {
      Uint16 v = 0;
      return e->getUint16(v).good() ? v : 0;
    }
    case EVR_SS: {
      Sint16 v = 0;
      return e->getSint16(v).good() ? v : 0;
    }
    case EVR_UL: {
      Uint32 v = 0;
      return e->getUint32(v).good() ? static_cast<int32_t>(v) : 0;
    }
    case EVR_SL: {
      Sint32 v = 0;
      return e->getSint32(v).good() ? v : 0;
    }
    case EVR_IS: {
      std::string text;
      if (!RawValue(e, 0, &text) || text.find_first_not_of(' ') == std::string::npos) return 0;
      return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    }
    default:
      return 0;
  }
}

// A decimal string's number as strtod reads it in the C locale.
inline double Decimal(const std::string& text) {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c);
}

// The decimal values from the first on, at most `most`, up to the first missing or empty one.
inline int32_t Decimals(DcmElement* e, int32_t most, double* values) {
  if (e == nullptr) return 0;
  int32_t n = 0;
  std::string text;
  while (n < most && static_cast<unsigned long>(n) < e->getVM() &&
         RawValue(e, static_cast<unsigned long>(n), &text)) {
    values[n] = Decimal(Kept(text, 64));
    ++n;
  }
  return n;
}

// Image Position holds exactly three values, Image Orientation at least six.
inline void Vector(DcmElement* e, int32_t wanted, bool exact, double* values, uint8_t* valid) {
  if (e == nullptr) return;
  double read[7] = {};
  const int32_t n = Decimals(e, exact ? wanted + 1 : wanted, read);
  *valid = n == wanted ? 1 : 0;
  std::copy(read, read + std::min(n, wanted), values);
}

inline bool OnlyZeros(const char* text) {
  return *text != '\0' && std::strspn(text, "0") == std::strlen(text);
}

// Each run of carets becomes one blank; the blanks at the end go.
inline std::string PlainName(const std::string& name) {
  std::string out;
  char last = '\0';
  for (char c : name) {
    if (c == '^' && last == '^') continue;
    out.push_back(c == '^' ? ' ' : c);
    last = c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace dcmtk_record

// Fills `r` (cleared by the caller) from a data set read by DCMTK: `meta` is the file's meta
// header or null, `data` the data set or a directory record. Without the image fields only the
// identifying texts, the numbers and Number of Frames are taken.
inline void FillRecordWithDcmtk(DcmItem* meta, DcmItem& data, FileInfoRecord& r, bool imageFields) {
  using namespace dcmtk_record;
  static const TextField kTexts[] = {
      {DCM_SOPInstanceUID, [](FileInfoRecord& f) { return std::span<char>(f.sopInstanceUID); }},
      {DCM_Modality, [](FileInfoRecord& f) { return std::span<char>(f.modality); }},
      {DCM_PatientName, [](FileInfoRecord& f) { return std::span<char>(f.patientName); }},
      {DCM_PatientID, [](FileInfoRecord& f) { return std::span<char>(f.patientID); }},
      {DCM_PatientSex, [](FileInfoRecord& f) { return std::span<char>(f.patientSex); }},
      {DCM_StudyInstanceUID, [](FileInfoRecord& f) { return std::span<char>(f.studyInstanceUID); }},
      {DCM_AccessionNumber, [](FileInfoRecord& f) { return std::span<char>(f.accessionNumber); }},
      {DCM_StudyID, [](FileInfoRecord& f) { return std::span<char>(f.studyID); }},
      {DCM_StudyDate, [](FileInfoRecord& f) { return std::span<char>(f.studyDate); }},
      {DCM_StudyTime, [](FileInfoRecord& f) { return std::span<char>(f.studyTime); }},
      {DCM_StudyDescription, [](FileInfoRecord& f) { return std::span<char>(f.studyDescription); }},
      {DCM_SeriesInstanceUID,
       [](FileInfoRecord& f) { return std::span<char>(f.seriesInstanceUID); }},
      {DCM_SeriesDescription,
       [](FileInfoRecord& f) { return std::span<char>(f.seriesDescription); }},
      {DCM_BodyPartExamined, [](FileInfoRecord& f) { return std::span<char>(f.bodyPartExamined); }},
  };
  for (const TextField& t : kTexts) {
    std::string value;
    DcmElement* e = Find(nullptr, data, t.key);
    if (e == nullptr || !RawValue(e, 0, &value)) continue;
    const std::span<char> field = t.field(r);
    PutText(field, Kept(value, field.size()));
  }
  PutText(r.patientName, PlainName(r.patientName));
  if (OnlyZeros(r.studyID)) r.studyID[0] = '\0';
  r.seriesNumber = WholeNumber(Find(nullptr, data, DCM_SeriesNumber));
  r.instanceNumber = WholeNumber(Find(nullptr, data, DCM_InstanceNumber));
  r.numberOfFrames = WholeNumber(Find(nullptr, data, DCM_NumberOfFrames));
  if (!imageFields) return;

  std::string value;
  if (DcmElement* e = Find(meta, data, DCM_TransferSyntaxUID);
      e != nullptr && RawValue(e, 0, &value))
    PutText(r.transferSyntaxUID, Kept(value, sizeof r.transferSyntaxUID));
  if (DcmElement* e = Find(nullptr, data, DCM_PhotometricInterpretation);
      e != nullptr && RawValue(e, 0, &value) &&
      PhotometricCodeFromText(Kept(value, 64).c_str()) != kPhotometricUnknown)
    r.photometric = PhotometricCodeFromText(Kept(value, 64).c_str());
  r.bitsAllocated = WholeNumber(Find(nullptr, data, DCM_BitsAllocated));
  r.bitsStored = WholeNumber(Find(nullptr, data, DCM_BitsStored));
  r.highBit = WholeNumber(Find(nullptr, data, DCM_HighBit));
  Vector(Find(nullptr, data, DCM_ImagePositionPatient), 3, true, r.imagePosition, &r.positionValid);
  double orientation[6] = {};
  Vector(Find(nullptr, data, DCM_ImageOrientationPatient), 6, false, orientation,
         &r.orientationValid);
  std::copy(orientation, orientation + 3, r.rowDirection);
  std::copy(orientation + 3, orientation + 6, r.columnDirection);
  double spacing[3] = {};
  if (Decimals(Find(nullptr, data, DCM_PixelSpacing), 3, spacing) == 2)
    std::copy(spacing, spacing + 2, r.pixelSpacing);
  // A missing or unreadable value leaves the cleared zero.
  Decimals(Find(nullptr, data, DCM_SliceThickness), 1, &r.sliceThickness);
  Decimals(Find(nullptr, data, DCM_SpacingBetweenSlices), 1, &r.sliceSpacing);
}

}  // namespace modeltest
