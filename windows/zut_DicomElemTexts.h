#pragma once
// The texts of the DICOM data view: what an element is (name, tag, representation, number of
// values, length) and what it holds (values, dates and times, UIDs with the names of their
// storage classes and transfer syntaxes, hex dumps of binary values). Lines are separated by
// "\r\n", as in the header text the program writes out.

#include <cstdint>
#include <string>

#include "dicom_model/dk_DicomParserCalls.h"
#include "media/MediaTypes.h"

// A dump longer than this many characters is cut at kDumpClipAt and ends with ClipText().
constexpr size_t kDumpClipLimit = 31872;
constexpr size_t kDumpClipAt = 31744;
// "---- Text clipped ----" in the interface language.
std::string ClipText();
// A value text longer than this is replaced by TooLongText().
constexpr size_t kValueTextLimit = 31872;
// "Data too long to display" in the interface language.
std::string TooLongText();

// The order of a representation code in the descriptive table: 0 for no representation,
// 1..30 the real ones (AE..O2), 31..33 item, item delimiter and sequence delimiter, 34 anything
// else.
int32_t RepresentationIndex(media::FourCC vrCode);
// "Application entity", "Date", ... "No dictionary entry", in the interface language.
std::string RepresentationName(media::FourCC vrCode);

struct StorageClassEntry {
  const char* uid;
  const char* name;
  const char* iodSection;  // in Annex A of the standard's information object definitions
};
// The known storage class of a UID (whole-text comparison); null when it is not one of them.
const StorageClassEntry* FindStorageClass(const std::string& uid);
// The number of known storage classes.
size_t StorageClassCount();

// The description of an element: its (dictionary) description, then its tag, representation,
// number of values and length. `prefix` leads the text of an item, which has no description.
// Empty when the element's information does not read.
std::string FormatElementText(media::ComponentInstance parser, const std::string& description,
                              uint16_t group, dicom::DicomElementRef element,
                              uint16_t elementNumber, const std::string& prefix);
// What the element holds, as the contents pane shows it; empty when nothing reads.
std::string ElementValueText(media::ComponentInstance parser, dicom::DicomElementRef element,
                             uint16_t group, uint16_t elementNumber);
// Numbered lines of 16 bytes of the element's value, as hex and as characters; a dump that
// would run past kDumpClipLimit characters is clipped. Empty when the bytes do not read.
std::string FormatElementHexDump(media::ComponentInstance parser,
                                 const dicom::DicomElementInfo& info,
                                 dicom::DicomElementRef element);
