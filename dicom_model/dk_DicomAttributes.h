#pragma once
// Readers of DICOM attributes of an open parser instance, the per-modality table and the text
// helpers for person names and values. Every read goes through the parser component's client
// calls; nothing here changes the data set. Handles handed back are the caller's to dispose of.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dicom_model/dk_DicomParserCalls.h"
#include "media/Components.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"

class dk_FileSpec;

// ---------------------------------------------------------------------------------------------
// Modality table

struct dk_ModalityRow {
  char text[16];
  media::FourCC code;
  int32_t sequenceKind;
  char sequenceWord[16];
  uint8_t flags[8];
  int16_t gridRows;
  int16_t gridColumns;
};

class dk_ModalityTable {
 public:
  static constexpr int kRowCount = 11;
  static const dk_ModalityRow kRows[kRowCount];
  // The row used for a modality the table does not list: every flag clear, no grid.
  static const dk_ModalityRow kDefaultRow;

  static const dk_ModalityRow* FindByCode(media::FourCC code);  // null when absent
  static const dk_ModalityRow* FindByText(const char* text);    // exact, case-sensitive
  // The row of the code, or the default row.
  static const dk_ModalityRow& RowForCode(media::FourCC code);

  static bool IsPerFileModality(media::FourCC code);
  static bool SlicesAreSequence(const char* text);
  static uint8_t GetFlag6ByCode(media::FourCC code);
};

// Four characters as they are; other non-empty texts: two blanks and the first two characters;
// the empty text: four blanks.
media::FourCC ModalityCodeFromText(const char* text);

// ---------------------------------------------------------------------------------------------
// Text helpers (in place)

void TrimTrailingBlanks(char* text);
void CleanPersonName(char* text);
// A person name as the lists show it (the patient list, the query results): its value as the
// parser decodes it, cut to `characters` characters in a field of `size` bytes, each run of
// carets one blank, no trailing blank.
void CopyListedPersonName(std::string_view name, char* field, size_t size, size_t characters);
void CollapseCarets(char* buffer, size_t length);
void CollapseBlanks(char* buffer, size_t length);
void CollapseLineBreaks(char* text);
void CopyElementText(char* dest, size_t size, media::Handle handle);
[[nodiscard]] media::OSErr MakeTextHandle(media::Handle* out, const char* text);

// ---------------------------------------------------------------------------------------------
// Opening and file-level tests

[[nodiscard]] media::OSErr OpenDicomDataReference(const dk_FileSpec& fileSpec,
                                                  media::ComponentInstance* out, int32_t validate);
bool IsImageModality(media::ComponentInstance parser);
bool IsDicomDirFile(media::ComponentInstance parser, uint32_t* itemCount,
                    dicom::DicomElementRef* recordSequence);

// ---------------------------------------------------------------------------------------------
// Element readers

[[nodiscard]] media::OSErr ReadElementTextByTag(media::ComponentInstance parser, uint16_t group,
                                                uint16_t element, int32_t valueIndex, char* out,
                                                size_t size);
[[nodiscard]] inline media::OSErr ReadElementTextByTag(media::ComponentInstance parser,
                                                       dicom::DicomTag tag, int32_t valueIndex,
                                                       char* out, size_t size) {
  return ReadElementTextByTag(parser, tag.group, tag.element, valueIndex, out, size);
}
// valueIndex -1 reads all values joined by "\".
[[nodiscard]] media::OSErr ReadElementText(int32_t valueIndex, char* out,
                                           media::ComponentInstance parser,
                                           dicom::DicomElementRef element, size_t size);
[[nodiscard]] media::OSErr ReadElementNumber(media::ComponentInstance parser, int32_t* out,
                                             dicom::DicomElementRef element, int32_t valueIndex);
// The integer ReadElementNumber makes of a typed value (floats truncated toward zero).
[[nodiscard]] media::OSErr IntegerOfValue(const dicom::DicomValue& value, int32_t* out);
[[nodiscard]] media::OSErr ReadElementNumberByTag(media::ComponentInstance parser, uint16_t group,
                                                  uint16_t element, int32_t* out,
                                                  int32_t valueIndex);
[[nodiscard]] inline media::OSErr ReadElementNumberByTag(media::ComponentInstance parser,
                                                         dicom::DicomTag tag, int32_t* out,
                                                         int32_t valueIndex) {
  return ReadElementNumberByTag(parser, tag.group, tag.element, out, valueIndex);
}
// Value 1 as stored: integers as int32, a 32-bit float in the same four bytes.
[[nodiscard]] media::OSErr ReadStoredNumberByTag(media::ComponentInstance parser, uint16_t group,
                                                 uint16_t element, void* out);
int32_t ReadElementInteger(media::ComponentInstance parser, dicom::DicomElementRef element);
[[nodiscard]] media::OSErr ReadElementDate(const dicom::DicomElementInfo* info, media::Handle* out,
                                           media::ComponentInstance parser,
                                           dicom::DicomElementRef element, bool convert);
[[nodiscard]] media::OSErr ReadElementTime(const dicom::DicomElementInfo* info, media::Handle* out,
                                           media::ComponentInstance parser,
                                           dicom::DicomElementRef element, bool convert);
// `formatDates` is the user's date-formatting preference.
[[nodiscard]] media::OSErr ReadAnnotationField(media::ComponentInstance parser, dicom::DicomTag tag,
                                               media::Handle* out, bool formatDates = false);

// The number of values of an element (0 when it cannot be described).
uint32_t ElementValueCount(media::ComponentInstance parser, dicom::DicomElementRef element);
// The number of values that can actually be read, from the first on. The component counts the
// values of a fixed-multiplicity element by the data dictionary, so a short value such as a
// one-value Pixel Spacing shows only here.
uint32_t CountReadableValues(media::ComponentInstance parser, dicom::DicomElementRef element);
// The top-level element of a tag, or null.
dicom::DicomElementRef FindTopLevelElement(media::ComponentInstance parser, uint16_t group,
                                           uint16_t element);
inline dicom::DicomElementRef FindTopLevelElement(media::ComponentInstance parser,
                                                  dicom::DicomTag tag) {
  return FindTopLevelElement(parser, tag.group, tag.element);
}
// Value 1 of a top-level attribute-tag element, read in the file's byte order.
// kElementNotFound when there is no such element, kEmptyValue when it holds no value.
[[nodiscard]] media::OSErr ReadAttributeTagValue(media::ComponentInstance parser,
                                                 dicom::DicomTag element, dicom::DicomTag* value);

// ---------------------------------------------------------------------------------------------
// Special readers

// Count 0 (no timing), 1 (frameTime in ms) or n (a vector allocated with malloc, the caller's).
[[nodiscard]] media::OSErr ReadFrameTiming(media::ComponentInstance parser, double* frameTime,
                                           double** timeVector, int32_t* count);
// Each label buffer holds at least 32 characters.
[[nodiscard]] media::OSErr ReadOrientationText(media::ComponentInstance parser, char* top,
                                               char* left, char* bottom, char* right);
int32_t CountWindowPresets(media::ComponentInstance parser);
// The stored preset n (1-based, no distinct filtering); explanation holds 64 characters.
void ReadWindowPresetAt(media::ComponentInstance parser, int32_t n, int32_t* width, int32_t* centre,
                        char* explanation);
// The n-th distinct preset; explanation holds 64 characters.
[[nodiscard]] media::OSErr GetWindowPreset(media::ComponentInstance parser, int32_t n,
                                           int32_t* width, int32_t* centre, char* explanation);
// The pixel aspect as (a, b): r = value 1 / value 2 of Pixel Aspect Ratio, else of Pixel
// Spacing; r >= 1 gives (round(r x 1000), 1000), r < 1 gives (1000, round(r x 1000)); (1000, 1000)
// when absent or when r lies outside 0.1 to 10.
[[nodiscard]] media::OSErr GetDicomPixelAspectRatio(media::ComponentInstance parser, int32_t* a,
                                                    int32_t* b);
// The number of even groups 6000..601E that hold an Overlay Type (60xx,0040).
[[nodiscard]] media::OSErr CountOverlayPlanes(media::ComponentInstance parser, int32_t* count);
[[nodiscard]] media::OSErr ReadPixelSpacing(media::ComponentInstance parser, float* first,
                                            float* second);
[[nodiscard]] media::OSErr ReadImagePosition(media::ComponentInstance parser, double* x, double* y,
                                             double* z);
[[nodiscard]] media::OSErr ReadImageOrientation(media::ComponentInstance parser, double* rowX,
                                                double* rowY, double* rowZ, double* colX,
                                                double* colY, double* colZ, double* normX,
                                                double* normY, double* normZ);

struct UltrasoundRegion {
  int32_t regionSpatialFormat;
  int32_t regionDataType;
  int32_t regionFlags;
  int32_t regionLocationMinX0;
  int32_t regionLocationMinY0;
  int32_t regionLocationMaxX1;
  int32_t regionLocationMaxY1;
  int32_t referencePixelX0;
  int32_t referencePixelY0;
  int32_t physicalUnitsXDirection;
  int32_t physicalUnitsYDirection;
  double physicalDeltaX;
  double physicalDeltaY;
};

// The regions array is allocated with malloc and belongs to the caller.
[[nodiscard]] media::OSErr ReadUltrasoundRegions(media::ComponentInstance parser,
                                                 UltrasoundRegion** regions, int32_t* count);
bool IsLocalizerImageType(media::ComponentInstance parser);
bool IsLocalizerSeriesDescription(media::ComponentInstance parser);
int32_t CountReferencedImages(media::ComponentInstance parser);
// The name of a transfer syntax in the interface language; empty for an unknown UID.
std::string TransferSyntaxText(const std::string& uid);
