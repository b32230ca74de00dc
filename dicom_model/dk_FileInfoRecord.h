#pragma once
// The flat summary of one DICOM image file, or of one DICOMDIR directory record, that the
// patient list is built from and that titles, sorting and grouping read.

#include <cstdint>

#include "app/zut_StringUtils.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "media/Components.h"
#include "media/MediaTypes.h"

// Record kind of a record filled from a file (DICOMDIR records carry their record type's kind).
constexpr int32_t kRecordKindFile = 25;
constexpr media::FourCC kPhotometricUnknown = 'UNKN';

// Texts hold UTF-8, decoded from the data set's character set by the parser.
constexpr size_t kRecordNameCharacters = 255;
constexpr size_t kRecordNameSize = Utf8FieldSize(kRecordNameCharacters);

struct FileInfoRecord {
  int32_t recordKind;
  dicom::DicomElementRef directoryRecord;
  char referencedPath[1024];
  char referencedFileName[256];
  char sopInstanceUID[128];
  char modality[64];
  // 255 characters, whatever their script: a name is how a person is identified.
  char patientName[kRecordNameSize];
  char patientID[256];
  char patientSex[16];
  char studyInstanceUID[256];
  char accessionNumber[32];
  char studyID[64];
  char studyDate[64];
  char studyTime[64];
  char studyDescription[256];
  char seriesInstanceUID[256];
  int32_t seriesNumber;
  char seriesDescription[256];
  int32_t instanceNumber;
  char bodyPartExamined[256];
  int32_t numberOfFrames;
  int32_t photometric;
  int32_t bitsAllocated;
  int32_t bitsStored;
  int32_t highBit;
  uint8_t positionValid;
  double imagePosition[3];
  double pixelSpacing[2];
  double sliceThickness;
  double sliceSpacing;
  uint8_t orientationValid;
  double rowDirection[3];
  double columnDirection[3];
  double planeNormal[3];
  // The file's Transfer Syntax UID (0002,0010); empty for a directory record.
  char transferSyntaxUID[68];
};

// All fields zero or empty.
void ClearFileInfoRecord(FileInfoRecord& record);

// Fills the record from the top-level elements of a parsed data set. The caller clears the
// record first. The parser's status when its element list cannot be had.
[[nodiscard]] media::OSErr FillFileInfoRecord(media::ComponentInstance parser,
                                              FileInfoRecord& record);

// FillFileInfoRecord that also tells whether the data set holds an image: its first Modality
// is none of SR, PR and KO, as IsImageModality answers.
[[nodiscard]] media::OSErr FillImageFileRecord(media::ComponentInstance parser,
                                               FileInfoRecord& record, bool* isImage);

// The same from the elements below `parent` (a DICOMDIR directory record); without the image
// fields only the identifying texts, numbers and Number of Frames are read.
[[nodiscard]] media::OSErr FillFileInfoRecordFrom(media::ComponentInstance parser,
                                                  dicom::DicomElementRef parent,
                                                  FileInfoRecord& record, bool imageFields);

// Row and column directions to unit length, the plane normal as their unit cross product (zero
// vectors stay zero).
void NormalizeRecordOrientation(FileInfoRecord& record);

// Radians between two 3-vectors: 0 when both are zero, pi when exactly one is.
double AngleBetweenVectors(const double a[3], const double b[3]);

// The photometric code of a Photometric Interpretation text (longer names first), or
// kPhotometricUnknown.
int32_t PhotometricCodeFromText(const char* text);
