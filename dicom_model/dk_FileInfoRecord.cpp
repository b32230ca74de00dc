#include "dicom_model/dk_FileInfoRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "app/zut_FormatHelpers.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomTags.h"

namespace {

using dicom::DicomElementRef;
using dicom::DicomReadResult;
using dicom::TagKey;
namespace tag = dicom::tag;
using media::ComponentInstance;

// What the record takes from a data set: texts of value 1, typed value 1 for the numbers, and
// the decimal vectors read value by value (one value more than Image Position and Pixel Spacing
// hold, counted in their texts, so that a long value shows).
struct RecordRead {
  uint32_t tag;
  int32_t values;
  int32_t typed;
  bool image;  // an image field, not read from a directory record
};
constexpr RecordRead kRecordReads[] = {
    {TagKey(tag::SOPInstanceUID), 1, 0, false},
    {TagKey(tag::Modality), 1, 0, false},
    {TagKey(tag::PatientName), 1, 0, false},
    {TagKey(tag::PatientID), 1, 0, false},
    {TagKey(tag::PatientSex), 1, 0, false},
    {TagKey(tag::StudyInstanceUID), 1, 0, false},
    {TagKey(tag::AccessionNumber), 1, 0, false},
    {TagKey(tag::StudyID), 1, 0, false},
    {TagKey(tag::StudyDate), 1, 0, false},
    {TagKey(tag::StudyTime), 1, 0, false},
    {TagKey(tag::StudyDescription), 1, 0, false},
    {TagKey(tag::SeriesInstanceUID), 1, 0, false},
    {TagKey(tag::SeriesNumber), 1, 1, false},
    {TagKey(tag::SeriesDescription), 1, 0, false},
    {TagKey(tag::InstanceNumber), 1, 1, false},
    {TagKey(tag::BodyPartExamined), 1, 0, false},
    {TagKey(tag::NumberOfFrames), 1, 1, false},
    {TagKey(tag::PhotometricInterpretation), 1, 0, true},
    {TagKey(tag::BitsAllocated), 1, 1, true},
    {TagKey(tag::BitsStored), 1, 1, true},
    {TagKey(tag::HighBit), 1, 1, true},
    {TagKey(tag::ImagePositionPatient), 4, dicom::kReadStoredTexts, true},
    {TagKey(tag::ImageOrientationPatient), 6, 0, true},
    {TagKey(tag::PixelSpacing), 3, dicom::kReadStoredTexts, true},
    {TagKey(tag::SliceThickness), 1, 0, true},
    {TagKey(tag::SpacingBetweenSlices), 1, 0, true},
    {TagKey(tag::TransferSyntaxUID), 1, 0, true},
};

// The parser's reads for the record, with or without the image fields.
const std::vector<dicom::DicomElementRead>& ReadsFor(bool imageFields) {
  static const auto make = [](bool all) {
    std::vector<dicom::DicomElementRead> reads;
    for (const RecordRead& r : kRecordReads)
      if (all || !r.image) reads.push_back({r.tag, r.values, r.typed});
    // In tag order the parser looks each element up by halves.
    std::sort(reads.begin(), reads.end(),
              [](const auto& a, const auto& b) { return a.tag < b.tag; });
    return reads;
  };
  static const std::vector<dicom::DicomElementRead> withImage = make(true);
  static const std::vector<dicom::DicomElementRead> withoutImage = make(false);
  return imageFields ? withImage : withoutImage;
}

// One answer of the parser.
struct Answer {
  DicomReadResult result;
  const char* text;
};

int32_t PeekValueNumber(const dicom::DicomReadResults& answers, uint32_t i) {
  DicomReadResult r;
  const char* text = nullptr;
  answers.At(i, &r, &text);
  return r.valueNumber;
}

// The text of an answer as ReadElementText leaves it in a buffer of `size`: cut to size - 1
// bytes at a character's end, trailing blanks removed. False when the value could not be read.
bool AnswerText(const Answer& a, char* out, size_t size) {
  out[0] = '\0';
  if (a.result.status != media::noErr) return false;
  const size_t n = Utf8CutLength(a.text, a.result.textLength, size - 1);
  std::memcpy(out, a.text, n);
  out[n] = '\0';
  TrimTrailingBlanks(out);
  return true;
}

void ReadText(const Answer& a, char* field, size_t size) {
  char text[kRecordNameSize];
  if (!AnswerText(a, text, size < sizeof text ? size : sizeof text)) return;
  TrimTrailingBlanks(text);
  std::memcpy(field, text, std::strlen(text) + 1);
}

int32_t ReadInteger(const Answer& a) {
  int32_t v = 0;
  if (a.result.status != media::noErr || IntegerOfValue(a.result.value, &v) != media::noErr)
    return 0;
  return v;
}

bool OnlyZeros(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text != '0') return false;
  return true;
}

void ScaleToUnit(double v[3]) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (length == 0.0) return;
  for (int i = 0; i < 3; ++i) v[i] /= length;
}

// The decimal values of one element's answers, from the first on, up to the first that could
// not be read; answers how many there are.
int32_t ReadDecimals(const Answer* answers, size_t count, int32_t most, double* values) {
  int32_t n = 0;
  char text[64];
  while (n < most && static_cast<size_t>(n) < count && AnswerText(answers[n], text, sizeof text)) {
    values[n] = ReadDecimal(text);
    ++n;
  }
  return n;
}

// Image Position (exactly three values) and Image Orientation (at least six): a short element
// leaves the valid flag clear.
void ReadVector(const Answer* answers, size_t count, int32_t wanted, bool exact, double* values,
                uint8_t* valid) {
  double read[7] = {};
  const int32_t n = ReadDecimals(answers, count, exact ? wanted + 1 : wanted, read);
  *valid = (n == wanted) ? 1 : 0;
  for (int32_t i = 0; i < std::min(n, wanted); ++i) values[i] = read[i];
}

// Takes what one element gives the record: its answers for values 1, 2, ...
void Apply(const Answer* a, size_t count, FileInfoRecord& r) {
  switch (a[0].result.tag) {
    case TagKey(tag::SOPInstanceUID):
      ReadText(a[0], r.sopInstanceUID, sizeof r.sopInstanceUID);
      break;
    case TagKey(tag::TransferSyntaxUID):
      ReadText(a[0], r.transferSyntaxUID, sizeof r.transferSyntaxUID);
      break;
    case TagKey(tag::Modality):
      ReadText(a[0], r.modality, sizeof r.modality);
      break;
    case TagKey(tag::PatientName): {
      char name[kRecordNameSize] = "";
      ReadText(a[0], name, sizeof name);
      CopyListedPersonName(name, r.patientName, sizeof r.patientName, kRecordNameCharacters);
      break;
    }
    case TagKey(tag::PatientID):
      ReadText(a[0], r.patientID, sizeof r.patientID);
      break;
    case TagKey(tag::PatientSex):
      ReadText(a[0], r.patientSex, sizeof r.patientSex);
      break;
    case TagKey(tag::StudyInstanceUID):
      ReadText(a[0], r.studyInstanceUID, sizeof r.studyInstanceUID);
      break;
    case TagKey(tag::AccessionNumber):
      ReadText(a[0], r.accessionNumber, sizeof r.accessionNumber);
      break;
    case TagKey(tag::StudyID):
      ReadText(a[0], r.studyID, sizeof r.studyID);
      if (OnlyZeros(r.studyID)) r.studyID[0] = '\0';
      break;
    case TagKey(tag::StudyDate):
      ReadText(a[0], r.studyDate, sizeof r.studyDate);
      break;
    case TagKey(tag::StudyTime):
      ReadText(a[0], r.studyTime, sizeof r.studyTime);
      break;
    case TagKey(tag::StudyDescription):
      ReadText(a[0], r.studyDescription, sizeof r.studyDescription);
      break;
    case TagKey(tag::SeriesInstanceUID):
      ReadText(a[0], r.seriesInstanceUID, sizeof r.seriesInstanceUID);
      break;
    case TagKey(tag::SeriesNumber):
      r.seriesNumber = ReadInteger(a[0]);
      break;
    case TagKey(tag::SeriesDescription):
      ReadText(a[0], r.seriesDescription, sizeof r.seriesDescription);
      break;
    case TagKey(tag::InstanceNumber):
      r.instanceNumber = ReadInteger(a[0]);
      break;
    case TagKey(tag::BodyPartExamined):
      ReadText(a[0], r.bodyPartExamined, sizeof r.bodyPartExamined);
      break;
    case TagKey(tag::NumberOfFrames):
      r.numberOfFrames = ReadInteger(a[0]);
      break;
    case TagKey(tag::PhotometricInterpretation): {
      char text[64];
      if (a[0].result.status == dicom::kElementNotFound)
        r.photometric = PhotometricCodeFromText("MONOCHROME2 ");
      else if (AnswerText(a[0], text, sizeof text) &&
               PhotometricCodeFromText(text) != kPhotometricUnknown)
        r.photometric = PhotometricCodeFromText(text);
      break;
    }
    case TagKey(tag::BitsAllocated):
      r.bitsAllocated = ReadInteger(a[0]);
      break;
    case TagKey(tag::BitsStored):
      r.bitsStored = ReadInteger(a[0]);
      break;
    case TagKey(tag::HighBit):
      r.highBit = ReadInteger(a[0]);
      break;
    case TagKey(tag::ImagePositionPatient):
      ReadVector(a, count, 3, true, r.imagePosition, &r.positionValid);
      break;
    case TagKey(tag::ImageOrientationPatient): {
      double v[6] = {};
      ReadVector(a, count, 6, false, v, &r.orientationValid);
      for (int k = 0; k < 3; ++k) {
        r.rowDirection[k] = v[k];
        r.columnDirection[k] = v[k + 3];
      }
      break;
    }
    case TagKey(tag::PixelSpacing): {
      double spacing[3] = {};
      if (ReadDecimals(a, count, 3, spacing) == 2) {
        r.pixelSpacing[0] = spacing[0];
        r.pixelSpacing[1] = spacing[1];
      }
      break;
    }
    case TagKey(tag::SliceThickness):
      (void)ReadDecimals(a, count, 1, &r.sliceThickness);  // unreadable: 0
      break;
    // Spacing Between Slices (the group 0020 element of the same number is not defined).
    case TagKey(tag::SpacingBetweenSlices):
      (void)ReadDecimals(a, count, 1, &r.sliceSpacing);  // unreadable: 0
      break;
    default:
      break;
  }
}

}  // namespace

void ClearFileInfoRecord(FileInfoRecord& record) { std::memset(&record, 0, sizeof record); }

int32_t PhotometricCodeFromText(const char* text) {
  static const struct {
    const char* name;
    int32_t code;
  } kCodes[] = {{"PALETTE COLOR", 2}, {"MONOCHROME1", 0},
                {"MONOCHROME2", 1},   {"RGB", 3},
                {"HSV", 4},           {"ARGB", 5},
                {"CMYK", 6},          {"YBR_FULL_422", 8},
                {"YBR_FULL", 7},      {"YBR_PARTIAL_422", 9},
                {"YBR_ICT", 10},      {"YBR_RCT", 11}};
  for (const auto& c : kCodes)
    if (std::strncmp(text, c.name, std::strlen(c.name)) == 0) return c.code;
  return kPhotometricUnknown;
}

namespace {

// Fills the record; with `firstModality` (64 bytes) also gives the text of the first Modality
// element ("" when there is none or it cannot be read).
media::OSErr FillRecord(ComponentInstance parser, DicomElementRef parent, FileInfoRecord& r,
                        bool imageFields, char* firstModality) {
  // One request reads every element the record takes, in the order of the data set, so a
  // repeated element leaves its last readable value as it always has.
  const std::vector<dicom::DicomElementRead>& reads = ReadsFor(imageFields);
  media::Handle results = nullptr;
  const media::OSErr err = dicom::DicomParserReadElements(
      parser, parent, reads.data(), static_cast<uint32_t>(reads.size()), &results);
  if (err != media::noErr) return err;
  const dicom::DicomReadResults answers(results);
  Answer element[8];
  uint32_t i = 0;
  bool modalitySeen = false;
  while (i < answers.Count()) {
    // The answers of one element: value 1 and those after it.
    size_t count = 0;
    do {
      Answer a;
      answers.At(i++, &a.result, &a.text);
      if (count < std::size(element)) element[count++] = a;
    } while (i < answers.Count() && PeekValueNumber(answers, i) > 1);
    if (firstModality != nullptr && !modalitySeen && element[0].result.tag == 0x00080060) {
      modalitySeen = true;
      (void)AnswerText(element[0], firstModality, 64);  // empty when unreadable
    }
    Apply(element, count, r);
  }
  media::DisposeHandle(results);
  return media::noErr;
}

}  // namespace

media::OSErr FillFileInfoRecord(ComponentInstance parser, FileInfoRecord& r) {
  return FillRecord(parser, nullptr, r, true, nullptr);
}

media::OSErr FillImageFileRecord(ComponentInstance parser, FileInfoRecord& r, bool* isImage) {
  char modality[64] = "";
  const media::OSErr err = FillRecord(parser, nullptr, r, true, modality);
  *isImage = std::strcmp(modality, "SR") != 0 && std::strcmp(modality, "PR") != 0 &&
             std::strcmp(modality, "KO") != 0;
  return err;
}

media::OSErr FillFileInfoRecordFrom(ComponentInstance parser, DicomElementRef parent,
                                    FileInfoRecord& r, bool imageFields) {
  return FillRecord(parser, parent, r, imageFields, nullptr);
}

void NormalizeRecordOrientation(FileInfoRecord& r) {
  ScaleToUnit(r.rowDirection);
  ScaleToUnit(r.columnDirection);
  const double* a = r.rowDirection;
  const double* b = r.columnDirection;
  r.planeNormal[0] = a[1] * b[2] - a[2] * b[1];
  r.planeNormal[1] = a[2] * b[0] - a[0] * b[2];
  r.planeNormal[2] = a[0] * b[1] - a[1] * b[0];
  ScaleToUnit(r.planeNormal);
}

double AngleBetweenVectors(const double a[3], const double b[3]) {
  const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  if (la == 0.0 && lb == 0.0) return 0.0;
  if (la == 0.0 || lb == 0.0) return static_cast<double>(3.1415927f);
  double dot = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
  if (dot > 1.0) dot = 1.0;  // rounding must not leave acos's domain
  if (dot < -1.0) dot = -1.0;
  return std::acos(dot);
}
