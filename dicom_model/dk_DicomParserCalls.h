#pragma once
// Client side of the DICOM parser component ('PRSR'/'DICM'): request numbers, argument records
// and one call per request, each going through the component manager. Opening an instance is
// media::OpenDefaultComponent('PRSR', 'DICM'); the component itself registers elsewhere.
// Text and list handles handed out belong to the caller.

#include <cstdint>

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
  kParserOpenSelect = 0x000,
  kParserGetFileInfoSelect = 0x001,
  kParserFindElementSelect = 0x002,
  kParserGetElementListSelect = 0x003,
  kParserGetElementTagSelect = 0x004,
  kParserGetTagInfoSelect = 0x005,
  kParserGetElementInfoSelect = 0x006,
  kParserGetElementBytesSelect = 0x007,
  kParserGetElementTextSelect = 0x008,
  kParserGetElementValueSelect = 0x009,
  kParserIsDicomDataRefSelect = 0x00a,
  kParserSetOptionsSelect = 0x00b,
  kParserGetOptionsSelect = 0x00c,
  kParserGetDirectoryRecordsSelect = 0x00d,
  kParserGetDataRefSelect = 0x00e,
  kParserGetFrameCountSelect = 0x00f,
  kParserParseSelect = 0x101,
  kParserSetOption2Select = 0x102,
  kParserGetOption2Select = 0x103,
  kParserLocateElementSelect = 0x104,
  kParserGetElementOffsetSelect = 0x105,
  kParserGetFrameTableSelect = 0x106,
  kParserReadSourceSelect = 0x107,
  kParserReadElementsSelect = 0x108,
  kParserGetFrameLocationSelect = 0x109,
  kParserGetElementPositionSelect = 0x10a,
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

// Client glue: one call per request.
using media::ComponentInstance;
[[nodiscard]] media::ComponentResult DicomParserOpen(ComponentInstance ci, void* dataRef,
                                                     media::FourCC type);
[[nodiscard]] media::ComponentResult DicomParserGetFileInfo(ComponentInstance ci,
                                                            media::FourCC code, int32_t* value);
[[nodiscard]] media::ComponentResult DicomParserFindElement(ComponentInstance ci,
                                                            DicomElementRef parent,
                                                            const DicomTag* tag,
                                                            DicomElementRef* element);
[[nodiscard]] media::ComponentResult DicomParserGetElementList(ComponentInstance ci,
                                                               DicomElementRef element,
                                                               media::Handle* list);
[[nodiscard]] media::ComponentResult DicomParserGetElementTag(ComponentInstance ci,
                                                              DicomElementRef element,
                                                              DicomTag* tag);
[[nodiscard]] media::ComponentResult DicomParserGetTagInfo(ComponentInstance ci,
                                                           const DicomTag* tag, DicomTagInfo* info);
[[nodiscard]] media::ComponentResult DicomParserGetElementInfo(ComponentInstance ci,
                                                               DicomElementRef element,
                                                               DicomElementInfo* info);
[[nodiscard]] media::ComponentResult DicomParserGetElementBytes(ComponentInstance ci,
                                                                DicomElementRef element,
                                                                int32_t count, void* destination);
[[nodiscard]] media::ComponentResult DicomParserGetElementText(ComponentInstance ci,
                                                               DicomElementRef element,
                                                               int32_t valueNumber,
                                                               media::Handle* text);
[[nodiscard]] media::ComponentResult DicomParserGetElementValue(ComponentInstance ci,
                                                                DicomElementRef element,
                                                                int32_t valueNumber,
                                                                DicomValue* value);
[[nodiscard]] media::ComponentResult DicomParserIsDicomDataRef(ComponentInstance ci, void* dataRef,
                                                               media::FourCC type, int32_t reserved,
                                                               uint8_t* isDicom);
[[nodiscard]] media::ComponentResult DicomParserSetOptions(ComponentInstance ci, uint32_t options);
[[nodiscard]] media::ComponentResult DicomParserGetOptions(ComponentInstance ci, uint32_t* options);
[[nodiscard]] media::ComponentResult DicomParserGetDirectoryRecords(ComponentInstance ci,
                                                                    DicomElementRef record,
                                                                    media::Handle* list);
[[nodiscard]] media::ComponentResult DicomParserGetDataRef(ComponentInstance ci, void** dataRef,
                                                           media::FourCC* type);
[[nodiscard]] media::ComponentResult DicomParserGetFrameCount(ComponentInstance ci,
                                                              uint32_t options, uint32_t* count);
[[nodiscard]] media::ComponentResult DicomParserParse(ComponentInstance ci,
                                                      DicomParseResult* result, int32_t mode,
                                                      int32_t reserved);
[[nodiscard]] media::ComponentResult DicomParserSetOption2(ComponentInstance ci, int32_t value);
[[nodiscard]] media::ComponentResult DicomParserGetOption2(ComponentInstance ci, int32_t* value);
[[nodiscard]] media::ComponentResult DicomParserLocateElement(ComponentInstance ci,
                                                              DicomElementRef parent,
                                                              const DicomTag* tag,
                                                              DicomElementRef* element);
[[nodiscard]] media::ComponentResult DicomParserGetElementOffset(ComponentInstance ci,
                                                                 DicomElementRef element,
                                                                 uint32_t* position);
[[nodiscard]] media::ComponentResult DicomParserGetFrameTable(ComponentInstance ci,
                                                              media::Handle* table);
// Reads many elements of the top level, or the children of `parent`, in one request; the answers
// come in list order (see DicomElementRead).
[[nodiscard]] media::ComponentResult DicomParserReadElements(ComponentInstance ci,
                                                             DicomElementRef parent,
                                                             const DicomElementRead* reads,
                                                             uint32_t count,
                                                             media::Handle* results);
[[nodiscard]] media::ComponentResult DicomParserReadSource(ComponentInstance ci, void* destination,
                                                           uint64_t position, uint64_t count);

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

// Frame `frameNumber` (from 1) without building or copying the frame table; `count` (may be
// null) receives the number of frames. -8972 for a frame beyond them; a DICOMDIR has none.
[[nodiscard]] media::ComponentResult DicomParserGetFrameLocation(ComponentInstance ci,
                                                                 int32_t frameNumber,
                                                                 FrameLocation* location,
                                                                 uint32_t* count);

// Where an element lies in the source, 64-bit.
struct DicomElementPosition {
  uint64_t element = 0;  // first byte of its header
  uint64_t value = 0;    // first byte of its value
};

// The whole positions of an element, which requests 0x006 and 0x105 answer only below 4 GiB.
[[nodiscard]] media::ComponentResult DicomParserGetElementPosition(ComponentInstance ci,
                                                                   DicomElementRef element,
                                                                   DicomElementPosition* position);

// Reads a list handle of requests 0x003 / 0x00d.
uint32_t ElementListCount(media::Handle list);
DicomElementRef ElementListAt(media::Handle list, uint32_t index);

}  // namespace dicom
