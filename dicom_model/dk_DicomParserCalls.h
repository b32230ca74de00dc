#pragma once
// What the object model needs of the DICOM parser component ('PRSR'/'DICM'): its requests
// (dicom_model/dk_DicomParserRequests.def), their argument records, the interface the component
// implements (DicomParserRequests) and one call per request. Opening an instance is
// media::OpenDefaultComponent('PRSR', 'DICM'); the component registers in a layer above and
// records its DicomParserRequests with each instance, so that the calls reach its methods
// directly; a request by number reaches the same methods through its entry routine.
// Text and list handles handed out belong to the caller.

#include <compare>
#include <cstdint>

#include "media/ComponentRequests.h"
#include "media/Components.h"
#include "media/DataRef.h"
#include "media/Memory.h"

namespace dicom {

// Result codes of the parser's requests.
#include "dicom_model/dk_ParserErrors.def"

// The data dictionary's entry record (request 0x005); defined by the component's dictionary.
struct DicomTagInfo;

struct DicomParseHeader;

// An element reference: opaque, valid for the instance that handed it out and only while its
// parse lives; anything else answers -40001.
struct DicomElementOpaque;
using DicomElementRef = DicomElementOpaque*;

struct DicomTag {
  uint16_t group;
  uint16_t element;
};

// Group and element as one number, in the order tags sort in a data set.
constexpr uint32_t TagKey(DicomTag tag) {
  return (static_cast<uint32_t>(tag.group) << 16) | tag.element;
}

struct DicomElementInfo {
  uint32_t valueCount;   // 0 when the length is 0
  uint32_t valueLength;  // 0xFFFFFFFF undefined
  media::FourCC vrCode;
  uint32_t valuePosition;  // past 4 GiB the request answers -40013 (see request 0x10a)
};

enum DicomValueKind : int32_t {
  kValueSS = 2,
  kValueUS = 3,
  kValueSigned32 = 4,
  kValueUnsigned32 = 5,
  kValueFloat32 = 6,
  kValueFloat64 = 7,
  kValueEmpty = 8,
  kValueNoKind = 9,
  kValueByteData = 10,
  kValueWordData = 11,
  kValueFloatData = 12,
  kValueAttributeTag = 13,
};

struct DicomValue {
  int32_t kind = 'UNKN';
  union {
    int16_t ss;
    uint16_t us;
    int32_t sl;
    uint32_t ul;
    float fl;
    double fd;
    media::Handle data;  // kinds 10-12: a copy of the value bytes, the caller's to dispose of
    DicomTag tag;
    uint8_t raw[8];
  } value{};
};

// An option of request 0x00f (whose bit 0 asks for the frames the data set declares, else for
// those its data holds): the frames the file holds, those left out beyond the most the program
// keeps records for (MostFramesOfOneFile) included.
constexpr uint32_t kFrameCountInFile = 2;

struct DicomParseResult {
  DicomElementRef firstElement;
  const DicomParseHeader* header;
};

// Data reference types.
constexpr media::FourCC kFileSpecDataRef = 'EFSP';  // a dk_FileSpec*
// The media layer's data references ('alis', 'hndl', 'ptr ') are read through its data handlers.
constexpr media::FourCC kAliasDataRef = media::AliasDataHandlerSubType;
constexpr media::FourCC kHandleDataRef = media::HandleDataHandlerSubType;
constexpr media::FourCC kPointerDataRef = media::PointerDataHandlerSubType;

using media::PointerDataRefRecord;

// Request numbers.
enum : int16_t {
#define DICOM_PARSER_REQUEST MEDIA_REQUEST_CONSTANT
#include "dicom_model/dk_DicomParserRequests.def"
};

// One read of request 0x108: values 1 to `values` of each element with the tag, as text
// (request 0x008) or, when `typed` is kReadValues, as a value (request 0x009). kReadStoredTexts
// reads texts as many as the text holds: the element's value count stops at the multiplicity the
// dictionary allows, so a value that is longer than allowed shows only this way.
constexpr int32_t kReadTexts = 0;
constexpr int32_t kReadValues = 1;
constexpr int32_t kReadStoredTexts = 2;
struct DicomElementRead {
  uint32_t tag;  // group << 16 | element
  int32_t values;
  int32_t typed;
};

// One answer of request 0x108. The result handle holds {uint32 count, uint32 0, count answers,
// then the texts}; an answer's text is textLength bytes at textOffset in the texts. A typed read
// of byte data gives the kind without the data.
struct DicomReadResult {
  uint32_t tag;
  int32_t valueNumber;
  media::OSErr status;
  uint32_t textOffset;
  uint32_t textLength;
  DicomValue value;
};

// The answers of request 0x108 as they lie in its result handle.
class DicomReadResults {
 public:
  // Checks the handle: a damaged one has no answers.
  explicit DicomReadResults(media::Handle results);
  uint32_t Count() const { return count_; }
  // Answer i (below Count()) and its text.
  void At(uint32_t i, DicomReadResult* result, const char** text) const;

 private:
  const char* answers_ = nullptr;
  const char* texts_ = nullptr;
  uint32_t count_ = 0;
};

// Option word bits.
constexpr uint32_t kOptionItemsAsPlainVR = 1;   // items and delimiters report 'VR  '
constexpr uint32_t kOptionBytesFromSource = 2;  // GetElementBytes reads the source directly

// The entries of a frame table handle: {uint32 count, then count × FrameTableEntry}.
struct FrameTableEntry {
  uint32_t position;
  uint32_t size;
  uint32_t fragments;
  uint32_t firstFragmentSize;
};

// One frame as the parser lays it out, in 64-bit positions and sizes.
struct FrameLocation {
  uint64_t position = 0;  // first byte of the frame's data
  uint64_t size = 0;      // from there to the end of its last fragment
  uint32_t fragments = 0;
  uint32_t firstFragmentSize = 0;
};

// The file a parser's source reads as it was when opened (request 0x10b): equal for two opens
// of one unchanged file.
struct SourceIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  friend auto operator<=>(const SourceIdentity&, const SourceIdentity&) = default;
};

// Where an element lies in the source, 64-bit.
struct DicomElementPosition {
  uint64_t element = 0;  // first byte of its header
  uint64_t value = 0;    // first byte of its value
};

// Reads a list handle of requests 0x003 / 0x00d.
uint32_t ElementListCount(media::Handle list);
DicomElementRef ElementListAt(media::Handle list, uint32_t index);

using media::ComponentInstance;

// The parser's requests as its component answers them, one method per row of the table, each
// named after its call.
class DicomParserRequests {
 public:
  virtual ~DicomParserRequests() = default;
#define DICOM_PARSER_REQUEST MEDIA_REQUEST_METHOD
#include "dicom_model/dk_DicomParserRequests.def"
};

// A request by number, unpacked into the method of its row that `component` (the component's own
// class) declares; badComponentSelector for a row the class leaves alone, whatever the block
// holds, and for a number that is none of the kind's requests.
template <class Component>
[[nodiscard]] media::ComponentResult DispatchDicomParserRequest(
    Component& component, const media::ComponentParameters& params) {
  using Interface = DicomParserRequests;
  switch (params.what) {
#define DICOM_PARSER_REQUEST MEDIA_REQUEST_CASE
#include "dicom_model/dk_DicomParserRequests.def"
    default:
      return media::badComponentSelector;
  }
}
// Whether a request number is one of the parser's requests.
bool IsDicomParserRequest(int16_t what);

// One call per request.
#define DICOM_PARSER_REQUEST(...) MEDIA_REQUEST_DIRECT_CALL(DicomParserRequests, __VA_ARGS__)
#include "dicom_model/dk_DicomParserRequests.def"

}  // namespace dicom
