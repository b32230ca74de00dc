#include "components/DicomExporter.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/zut_AboutBox.h"
#include "app/zut_ErrorCodes.h"
#include "dicom_model/dk_DerivedUID.h"
#include "dicom_model/dk_DicomTags.h"
#include "dicom_model/dk_TransferSyntax.h"
#include "media/AtomContainer.h"
#include "media/AtomicFile.h"
#include "media/ByteOrder.h"
#include "media/DataHandler.h"
#include "media/DataRef.h"
#include "media/Digest.h"
#include "media/GraphicsExporter.h"
#include "media/GraphicsImporter.h"
#include "media/Resources.h"

namespace dicom {

const ComponentRegistration kExporterRegistration = {'grex',
                                                     'DICM',
                                                     'OST ',
                                                     0,
                                                     kDicomExporterVersion,
                                                     "DICOM Graphics Exporter",
                                                     "Exports DICOM images."};

namespace {

using media::ComponentInstance;
using media::ComponentResult;
using media::OSErr;

constexpr char kDeidentificationMethod[] =
    "Basic Application Confidentiality Profile, Retain UIDs Option";
constexpr uint32_t kPixelDataTag = 0x7FE00010;
constexpr uint32_t kPatientIDTag = 0x00100020;
constexpr uint16_t kMetaGroup = 0x0002;
constexpr uint32_t kStationNameTag = 0x00081010;
constexpr size_t kPreambleSize = 128;
constexpr uint32_t kIdentityRemovedTag = 0x00120062;
constexpr uint32_t kMethodTag = 0x00120063;
constexpr uint32_t kTrailingPaddingTag = 0xFFFCFFFC;
constexpr size_t kCopyBlock = 1 << 20;
// The digits of a pseudonym's number: every pseudonym has the same length.
constexpr int kPseudonymDigits = 8;

struct DicomExporterInstance {
  ComponentInstance self = nullptr;
  ComponentInstance target = nullptr;
  ComponentInstance base = nullptr;
  ComponentInstance parser = nullptr;
  bool hasTagList = false;
  std::vector<uint32_t> tags;        // group << 16 | element, sorted
  std::set<std::string> pseudonyms;  // the Patient IDs the last copy was given
};

using ReadFn = std::function<OSErr(void*, uint64_t, size_t)>;
using WriteFn = std::function<OSErr(const void*, size_t)>;

// One value to overwrite: where it lies, how long it is and its VR.
struct AnonymizeItem {
  uint64_t position = 0;
  uint32_t length = 0;
  media::FourCC vr = 0;
};

// Where an element's length is written: its header's length field, or the value of a group
// length element.
struct LengthField {
  uint64_t position = 0;
  uint8_t size = 4;
  bool big = false;
};

// A value whose length in the copy is not the source's: a Patient ID that gets the patient's
// pseudonym, or a value of unknown VR that is emptied. Its own length field changes, and so do
// those of every sequence, item and group length around it.
struct ResizedValue {
  uint64_t position = 0;
  uint32_t length = 0;
  LengthField own;
  std::vector<LengthField> around;
};

// An element of the meta group's group found where the meta group is not, at any level: it goes
// from the copy whole, the lengths around it following. One whose end or whose enclosing lengths
// cannot be told cannot go, and the copy is refused.
struct StrayMetaElement {
  uint64_t begin = 0;  // the first byte of its header
  uint64_t end = 0;    // past its value
  bool removable = false;
  std::vector<LengthField> around;
};

// A change of the copy's length: `cut` bytes from `at` are left out, then `insert` is written.
struct AnonymizeEdit {
  uint64_t at = 0;
  uint64_t cut = 0;
  std::vector<uint8_t> insert;
};

// What a walk of a parse finds to change.
struct Findings {
  std::vector<AnonymizeItem> items;
  std::vector<ResizedValue> patientIDs;
  std::vector<ResizedValue> emptied;
  std::vector<StrayMetaElement> strays;
};

bool IsSequenceOrItem(media::FourCC vr) { return vr == 'VRSQ' || vr == 'VRS1'; }

bool IsRepeatingGroup(uint16_t group) {
  const uint16_t base = group & 0xFF00;
  return (base == 0x5000 || base == 0x6000) && (group & 1) == 0;
}

bool Listed(const DicomExporterInstance* s, uint32_t tag) {
  if (std::binary_search(s->tags.begin(), s->tags.end(), tag)) return true;
  const auto group = static_cast<uint16_t>(tag >> 16);
  if (!IsRepeatingGroup(group)) return false;
  const uint32_t generic = (uint32_t{static_cast<uint16_t>(group & 0xFF00)} << 16) | (tag & 0xFFFF);
  return std::binary_search(s->tags.begin(), s->tags.end(), generic);
}

// Odd groups other than the delimiters' are private; the odd groups below 0008, which the
// standard reserves, hold nothing standard either.
bool IsPrivate(uint32_t tag) {
  const auto group = static_cast<uint16_t>(tag >> 16);
  return (group & 1) != 0 && group != 0xFFFF;
}

// A private creator names the vendor's block, not the patient; blanking it would orphan the
// block's elements.
bool IsPrivateCreator(uint32_t tag) {
  const auto element = static_cast<uint16_t>(tag & 0xFFFF);
  return IsPrivate(tag) && (tag >> 16) > 0x0008 && element >= 0x0010 && element <= 0x00FF;
}

bool IsTextVR(media::FourCC vr) {
  switch (vr) {
    case 'VRAE':
    case 'VRLO':
    case 'VRLT':
    case 'VRPN':
    case 'VRSH':
    case 'VRST':
    case 'VRUT':
    case 'VRUC':
    case 'VRUR':
    case 'VRCS':
      return true;
    default:
      return false;
  }
}

// ---- neutral values ----

// The neutral value of every VR but the dates' depends only on the place of a byte in the value
// and the value's length (for times, on the byte itself too): it can be written a piece at a
// time. `at` is the place of part[0] in the value of `length` bytes.
void FillByPlace(media::FourCC vr, uint64_t length, uint64_t at, uint8_t* part, size_t n) {
  const auto fixedHead = [&](const char* head, size_t headSize, uint8_t rest) {
    size_t i = 0;
    for (; i < n && at + i < headSize; ++i) part[i] = static_cast<uint8_t>(head[at + i]);
    if (i < n) std::memset(part + i, rest, n - i);
  };
  switch (vr) {
    case 'VRAE':
    case 'VRLO':
    case 'VRLT':
    case 'VRPN':
    case 'VRSH':
    case 'VRST':
    case 'VRUT':
    case 'VRUC':
    case 'VRUR':
      fixedHead("Anonymized", length > 3 ? std::min<uint64_t>(length, 10) : 0, ' ');
      return;
    case 'VRCS':
      // Upper case, digits, space and underscore only: the empty value.
      std::memset(part, ' ', n);
      return;
    case 'VRUI':
      // A UID of one component, padded as UIDs are.
      fixedHead("0", 1, 0);
      return;
    case 'VRAS':
      // nnnD, nnnW, nnnM or nnnY.
      fixedHead("000Y", length >= 4 ? 4 : 0, '0');
      return;
    case 'VRTM':
      for (size_t i = 0; i < n; ++i)
        if (part[i] >= '0' && part[i] <= '9') part[i] = '0';
      return;
    case 'VRDS':
      for (size_t i = 0; i < n; ++i) {
        const uint64_t k = at + i;
        if (length == 1) {
          part[i] = '0';
        } else if (length == 2) {
          part[i] = static_cast<uint8_t>(" 0"[k]);
        } else {
          part[i] = k < length - 3 ? ' ' : static_cast<uint8_t>("0.0"[k - (length - 3)]);
        }
      }
      return;
    case 'VRIS':
      for (size_t i = 0; i < n; ++i) part[i] = at + i + 1 < length ? ' ' : '0';
      return;
    case 'VRSQ':
    case 'VRS1':
    case 'VRS2':
    case 'VRS3':
      // Structure, not a value: what it holds is overwritten value by value.
      return;
    default:
      // Binary values, and values whose VR nothing tells: zeros.
      std::memset(part, 0, n);
      return;
  }
}

bool IsDateVR(media::FourCC vr) { return vr == 'VRDA' || vr == 'VRDT'; }

// What the overwrite of a date's digits carries from one byte to the next.
struct DigitState {
  size_t next = 0;      // the next digit of the dummy
  bool offset = false;  // in a datetime's UTC offset
  bool blank = false;   // past the last value's offset, which goes
};

// Writes the digits of `dummy` over the digits of each value in turn (a value starts again after
// a backslash or, in a date range, a hyphen), so that a date keeps its form and stays a date.
// Past the dummy's digits, and in a datetime's UTC offset, digits become zeros. The offset of the
// last value goes (trailing blanks pad a value); inside a list a zero offset stays, written
// "+0000" ("-0000" is no valid offset). `at` is the place of part[0] in the value;
// `lastBackslash` the place of the value's last backslash, or -1.
void OverwriteDigits(uint8_t* part, size_t n, uint64_t at, bool dateTime, int64_t lastBackslash,
                     DigitState* state) {
  static const char kDummy[] = "19000101";
  for (size_t i = 0; i < n; ++i) {
    if (state->blank) {
      part[i] = ' ';
      continue;
    }
    const uint8_t c = part[i];
    if (c == '\\' || (!dateTime && c == '-')) {
      state->next = 0;
      state->offset = false;
      continue;
    }
    if (dateTime && (c == '+' || c == '-')) {
      if (lastBackslash < static_cast<int64_t>(at + i)) {
        state->blank = true;
        part[i] = ' ';
        continue;
      }
      part[i] = '+';
      state->offset = true;
      continue;
    }
    if (c < '0' || c > '9') continue;
    part[i] = !state->offset && kDummy[state->next] != '\0'
                  ? static_cast<uint8_t>(kDummy[state->next++])
                  : '0';
  }
}

int64_t LastBackslash(const uint8_t* value, size_t n) {
  for (size_t i = n; i > 0; --i)
    if (value[i - 1] == '\\') return static_cast<int64_t>(i - 1);
  return -1;
}

void FillWhole(media::FourCC vr, uint8_t* value, size_t n) {
  if (!IsDateVR(vr)) {
    FillByPlace(vr, n, 0, value, n);
    return;
  }
  DigitState state;
  OverwriteDigits(value, n, 0, vr == 'VRDT', LastBackslash(value, n), &state);
}

// Overwrites values as they pass a block at a time. A date's state goes on from one block to the
// next, and a datetime's value is looked through once for its last backslash before its first
// block.
class ValueFiller {
 public:
  explicit ValueFiller(const ReadFn& read) : read_(read) {}

  // Overwrites the bytes [at, at + n) of the item's value, which `part` holds.
  OSErr Fill(const AnonymizeItem& item, uint64_t at, uint8_t* part, size_t n) {
    if (!IsDateVR(item.vr)) {
      FillByPlace(item.vr, item.length, at, part, n);
      return media::noErr;
    }
    if (at == 0 || item.position != current_) {
      current_ = item.position;
      state_ = DigitState{};
      lastBackslash_ = -1;
      if (item.vr == 'VRDT') {
        if (at == 0 && n == item.length) {
          lastBackslash_ = LastBackslash(part, n);
        } else {
          const OSErr err = FindLastBackslash(item);
          if (err != media::noErr) return err;
        }
      }
    }
    OverwriteDigits(part, n, at, item.vr == 'VRDT', lastBackslash_, &state_);
    return media::noErr;
  }

 private:
  OSErr FindLastBackslash(const AnonymizeItem& item) {
    std::vector<uint8_t> block(std::min<size_t>(item.length, kCopyBlock));
    for (uint64_t at = 0; at < item.length;) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(item.length - at, block.size()));
      const OSErr err = read_(block.data(), item.position + at, n);
      if (err != media::noErr) return err;
      const int64_t found = LastBackslash(block.data(), n);
      if (found >= 0) lastBackslash_ = static_cast<int64_t>(at) + found;
      at += n;
    }
    return media::noErr;
  }

  const ReadFn& read_;
  uint64_t current_ = UINT64_MAX;
  DigitState state_;
  int64_t lastBackslash_ = -1;
};

// ---- the walk of a parse ----

std::string TrimmedText(const uint8_t* value, size_t n) {
  std::string text(reinterpret_cast<const char*>(value), n);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  const size_t first = text.find_first_not_of(' ');
  text.erase(0, first == std::string::npos ? text.size() : first);
  return text;
}

// Where the length of the element whose header starts at `element` and whose value of `length`
// bytes starts at `value` is written, found from the header's bytes in either byte order (a
// sequence of unknown VR inside a big-endian file is little-endian): a 4-byte length after the
// tag (implicit VR, items), a 2-byte one after a two-letter VR, or a 4-byte one after a VR and
// two reserved bytes. False when the header says nothing consistent.
bool FindLengthField(const ReadFn& read, uint64_t element, uint64_t value, uint32_t length,
                     LengthField* out) {
  if (value < element || (value - element != 8 && value - element != 12)) return false;
  const auto size = static_cast<size_t>(value - element);
  uint8_t h[12];
  if (read(h, element, size) != media::noErr) return false;
  const auto letter = [](uint8_t c) { return c >= 'A' && c <= 'Z'; };
  for (const bool big : {false, true}) {
    if (size == 12) {
      if (letter(h[4]) && letter(h[5]) && media::Get32(h + 8, big) == length) {
        *out = {value - 4, 4, big};
        return true;
      }
      continue;
    }
    if (media::Get32(h + 4, big) == length) {
      *out = {value - 4, 4, big};
      return true;
    }
    if (letter(h[4]) && letter(h[5]) && media::Get16(h + 6, big) == length) {
      *out = {value - 2, 2, big};
      return true;
    }
  }
  return false;
}

// Finds what a copy changes: every value to overwrite at every level (inside a listed or private
// sequence, every value) and every Patient ID to replace by a pseudonym.
class Collector {
 public:
  Collector(const DicomExporterInstance* s, ComponentInstance parser, const ReadFn& read)
      : s_(s), parser_(parser), read_(read) {}

  OSErr Walk(Findings* out) { return Level(nullptr, false, 0, {}, true, out); }

 private:
  struct Element {
    DicomElementRef ref = nullptr;
    uint32_t key = 0;
    DicomElementInfo info{};
    DicomElementPosition position;
  };

  // `around`: the length fields of the sequences, items and group lengths that hold this level;
  // `patchable` is false when one of them could not be found.
  OSErr Level(DicomElementRef parent, bool wholly, int depth,
              const std::vector<LengthField>& around, bool patchable, Findings* out) {
    // The parser refuses deeper nesting than this long before; the bound keeps the walk finite.
    if (depth > 64) return media::codecBadDataErr;
    media::Handle list = nullptr;
    OSErr err = DicomParserGetElementList(parser_, parent, &list);
    if (err != media::noErr) return err;
    const uint32_t count = ElementListCount(list);
    std::vector<Element> elements;
    elements.reserve(count);
    for (uint32_t i = 0; i < count && err == media::noErr; ++i) {
      Element e;
      e.ref = ElementListAt(list, i);
      DicomTag tag{};
      err = DicomParserGetElementInfo(parser_, e.ref, &e.info);
      if (err == kElementPositionTooNarrow) err = media::noErr;
      if (err == media::noErr) err = DicomParserGetElementTag(parser_, e.ref, &tag);
      if (err == media::noErr) err = DicomParserGetElementPosition(parser_, e.ref, &e.position);
      e.key = (uint32_t{tag.group} << 16) | tag.element;
      elements.push_back(e);
    }
    media::DisposeHandle(list);
    if (err != media::noErr) return err;
    // The group lengths of this level, which count the bytes of their groups.
    std::map<uint16_t, LengthField> groupLengths;
    for (const Element& e : elements) {
      LengthField own;
      if ((e.key & 0xFFFF) == 0 && e.info.valueLength == 4 &&
          FindLengthField(read_, e.position.element, e.position.value, 4, &own))
        groupLengths[static_cast<uint16_t>(e.key >> 16)] = {e.position.value, 4, own.big};
    }
    const auto withGroup = [&](uint32_t key, std::vector<LengthField> fields) {
      const auto found = groupLengths.find(static_cast<uint16_t>(key >> 16));
      if (found != groupLengths.end()) fields.push_back(found->second);
      return fields;
    };
    for (const Element& e : elements) {
      const uint32_t key = e.key;
      const media::FourCC vr = e.info.vrCode;
      // The meta group is written anew, and only there: whatever stands under its group
      // elsewhere (its Private Information, say) goes whole, sequence or not. Its own group's
      // length is no length around it.
      if (static_cast<uint16_t>(key >> 16) == kMetaGroup) {
        StrayMetaElement stray;
        stray.begin = e.position.element;
        stray.removable = patchable && e.info.valueLength != 0xFFFFFFFF;
        stray.end = stray.removable ? e.position.value + e.info.valueLength : e.position.value;
        stray.around = around;
        out->strays.push_back(std::move(stray));
        continue;
      }
      if (IsSequenceOrItem(vr)) {
        std::vector<LengthField> inner = vr == 'VRSQ' ? withGroup(key, around) : around;
        bool fits = patchable;
        if (e.info.valueLength != 0xFFFFFFFF) {
          LengthField own;
          fits = fits && FindLengthField(read_, e.position.element, e.position.value,
                                         e.info.valueLength, &own);
          inner.push_back(own);
        }
        const bool whole = wholly || (vr == 'VRSQ' && (Listed(s_, key) || IsPrivate(key)));
        err = Level(e.ref, whole, depth + 1, inner, fits, out);
        if (err != media::noErr) return err;
        continue;
      }
      if (vr == 'VRS2' || vr == 'VRS3') continue;
      if (parent == nullptr && key == kPixelDataTag) continue;
      // The marks of the top level are the copy's own: written anew, never overwritten.
      if (parent == nullptr && (key == kIdentityRemovedTag || key == kMethodTag)) continue;
      if (e.info.valueLength == 0 || e.info.valueLength == 0xFFFFFFFF) continue;
      // Group lengths keep the structure readable and say nothing of the patient.
      if ((key & 0xFFFF) == 0x0000) continue;
      if (IsPrivateCreator(key)) continue;
      if (!wholly && !Listed(s_, key) && !IsPrivate(key)) continue;
      // A value of unknown VR may be a sequence to a reader that knows the tag (pydicom reads
      // such a value as the dictionary's VR): zeros there are no item it can read, an empty
      // value is. Where the lengths around it cannot be told it is overwritten with zeros.
      const bool resized = (key == kPatientIDTag && IsTextVR(vr)) || vr == 'VRUN';
      ResizedValue value;
      if (resized && patchable &&
          FindLengthField(read_, e.position.element, e.position.value, e.info.valueLength,
                          &value.own)) {
        value.position = e.position.value;
        value.length = e.info.valueLength;
        value.around = withGroup(key, around);
        (vr == 'VRUN' ? out->emptied : out->patientIDs).push_back(std::move(value));
        continue;
      }
      out->items.push_back({e.position.value, e.info.valueLength, vr});
    }
    return media::noErr;
  }

  const DicomExporterInstance* s_;
  ComponentInstance parser_;
  const ReadFn& read_;
};

// One number per source patient for the life of the program, so that the copies of one patient
// share an ID and those of two patients never do; only a digest of the source ID is kept. Every
// pseudonym has the same length, whatever the source ID's.
std::string Pseudonym(const std::string& sourceID) {
  static std::mutex mutex;
  static std::map<media::Sha256Digest, uint32_t> numbers;
  uint32_t number = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = numbers.emplace(media::Sha256(sourceID.data(), sourceID.size()),
                                       static_cast<uint32_t>(numbers.size() + 1));
    number = found.first->second;
  }
  char text[32];
  std::snprintf(text, sizeof text, "Anon%0*u", kPseudonymDigits, number);
  std::string id = text;
  if (id.size() % 2 != 0) id.push_back(' ');
  return id;
}

// ---- reading the input ----

// The input as a data reference: the importer's, else the base exporter's input data.
OSErr GetInputDataRef(DicomExporterInstance* s, media::Handle* ref, media::FourCC* type) {
  ComponentInstance importer = nullptr;
  if (media::GraphicsExportGetInputGraphicsImporter(s->base, &importer) == media::noErr &&
      importer != nullptr) {
    media::ComponentDescription cd;
    OSErr err = media::GetComponentInfo(importer, &cd, nullptr, nullptr);
    if (err != media::noErr) return err;
    if (cd.componentSubType != 'DICM' && cd.componentSubType != 'DCM ') return media::paramErr;
    return media::GraphicsImportGetDataReference(importer, ref, type);
  }
  return media::GraphicsExportGetInputDataReference(s->base, ref, type);
}

OSErr ParserText(ComponentInstance parser, DicomTag tag, std::string* text) {
  DicomElementRef ref = nullptr;
  OSErr err = DicomParserFindElement(parser, nullptr, &tag, &ref);
  if (err != media::noErr) return err;
  media::Handle h = nullptr;
  err = DicomParserGetElementText(parser, ref, 1, &h);
  if (err != media::noErr) return err;
  text->assign(*h, static_cast<size_t>(media::GetHandleSize(h)));
  media::DisposeHandle(h);
  while (!text->empty() && (text->back() == ' ' || text->back() == '\0')) text->pop_back();
  return media::noErr;
}

using InstanceOwner =
    std::unique_ptr<std::remove_pointer_t<ComponentInstance>, void (*)(ComponentInstance)>;

void CloseInstance(ComponentInstance instance) {
  if (instance != nullptr) (void)media::CloseComponent(instance);  // closed even on error
}

// A parser of the data reference.
OSErr OpenParser(void* ref, media::FourCC refType, InstanceOwner* out) {
  media::ComponentDescription looking;
  looking.componentType = 'PRSR';
  looking.componentSubType = 'DICM';
  looking.componentManufacturer = 'OST ';
  media::Component found = media::FindNextComponent(nullptr, looking);
  if (found == nullptr) return kNoParserComponent;
  ComponentInstance parser = nullptr;
  OSErr err = media::OpenAComponent(found, &parser);
  if (err != media::noErr) return err;
  InstanceOwner owner(parser, CloseInstance);
  err = DicomParserOpen(parser, ref, refType);
  if (err != media::noErr) return err;
  *out = std::move(owner);
  return media::noErr;
}

uint32_t GetTag(const uint8_t* p, bool big) {
  return (uint32_t{media::Get16(p, big)} << 16) | media::Get16(p + 2, big);
}

OSErr ReadAt(ComponentInstance input, void* destination, uint64_t at, size_t n) {
  int64_t got = 0;
  const OSErr err = media::DataHReadAt(input, destination, static_cast<int64_t>(at),
                                       static_cast<int64_t>(n), &got);
  if (err != media::noErr) return err;
  return got == static_cast<int64_t>(n) ? media::noErr : media::eofErr;
}

// The meta group as the bytes hold it: the transfer syntax and where the data set starts.
struct MetaGroup {
  std::string syntax;
  uint64_t end = 0;
};

MetaGroup ReadMetaGroup(ComponentInstance input, uint64_t fileSize) {
  MetaGroup meta;
  uint8_t magic[4];
  uint64_t at = 0;
  if (fileSize >= 132 && ReadAt(input, magic, 128, 4) == media::noErr &&
      std::memcmp(magic, "DICM", 4) == 0)
    at = 132;
  for (int guard = 0; guard < 256 && fileSize - at >= 8; ++guard) {
    uint8_t h[12];
    if (ReadAt(input, h, at, 8) != media::noErr || media::Get16(h, false) != 0x0002) break;
    const uint16_t element = media::Get16(h + 2, false);
    const std::string_view vr(reinterpret_cast<const char*>(h + 4), 2);
    uint64_t length = media::Get16(h + 6, false);
    uint64_t value = at + 8;
    if (vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UT" || vr == "UN" ||
        vr == "UC" || vr == "UR" || vr == "OD" || vr == "OL" || vr == "OV") {
      if (fileSize - at < 12 || ReadAt(input, h + 8, at + 8, 4) != media::noErr) break;
      length = media::Get32(h + 8, false);
      value = at + 12;
    }
    if (length > fileSize - value) break;
    if (element == 0x0010 && length <= 64) {
      char text[64];
      if (ReadAt(input, text, value, static_cast<size_t>(length)) != media::noErr) break;
      meta.syntax.assign(text, static_cast<size_t>(length));
      while (!meta.syntax.empty() && (meta.syntax.back() == ' ' || meta.syntax.back() == '\0'))
        meta.syntax.pop_back();
    }
    at = value + length;
    meta.end = at;
  }
  return meta;
}

// Where the pixel data ends, walked from the bytes (an encapsulated value through its items):
// the copy never ends before it. Zero without pixel data.
OSErr PixelDataEnd(ComponentInstance parser, const ReadFn& read, uint64_t total, uint64_t* end) {
  *end = 0;
  DicomTag tag = dicom::tag::PixelData;
  DicomElementRef pixels = nullptr;
  if (DicomParserFindElement(parser, nullptr, &tag, &pixels) != media::noErr) return media::noErr;
  DicomElementInfo info{};
  DicomElementPosition position;
  OSErr err = DicomParserGetElementInfo(parser, pixels, &info);
  if (err == kElementPositionTooNarrow) err = media::noErr;
  if (err == media::noErr) err = DicomParserGetElementPosition(parser, pixels, &position);
  if (err != media::noErr) return err;
  int32_t order = 0;
  (void)DicomParserGetFileInfo(parser, 'S_EN', &order);  // unsaid: little-endian
  const bool big = order == 1;
  uint64_t at = position.value;
  if (info.valueLength != 0xFFFFFFFF) {
    at += info.valueLength;
  } else {
    uint8_t head[8];
    for (;;) {
      if (at > total || total - at < 8) return kCannotAnonymizeInPlace;
      err = read(head, at, 8);
      if (err != media::noErr) return err;
      const uint32_t itemTag = GetTag(head, big);
      const uint32_t length = media::Get32(head + 4, big);
      at += 8;
      if (itemTag == 0xFFFEE0DD) break;
      if (itemTag != 0xFFFEE000 || length == 0xFFFFFFFF || total - at < length)
        return kCannotAnonymizeInPlace;
      at += length;
    }
  }
  *end = std::min(at, total);
  return media::noErr;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---- the copy ----

// Copies [from, to) of the input with every item's value overwritten, a block at a time. Items
// are sorted and do not overlap; `next` is the first that may still lie ahead.
OSErr CopyRange(const ReadFn& read, uint64_t from, uint64_t to,
                const std::vector<AnonymizeItem>& items, size_t* next, ValueFiller* filler,
                const WriteFn& write, std::vector<uint8_t>* block) {
  for (uint64_t at = from; at < to;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(to - at, kCopyBlock));
    if (block->size() < n) block->resize(n);
    OSErr err = read(block->data(), at, n);
    if (err != media::noErr) return err;
    const uint64_t stop = at + n;
    while (*next < items.size() && items[*next].position + items[*next].length <= at) ++*next;
    for (size_t i = *next; i < items.size() && items[i].position < stop; ++i) {
      const AnonymizeItem& item = items[i];
      const uint64_t first = std::max(item.position, at);
      const uint64_t last = std::min<uint64_t>(item.position + item.length, stop);
      if (first >= last) continue;
      err = filler->Fill(item, first - item.position, block->data() + (first - at),
                         static_cast<size_t>(last - first));
      if (err != media::noErr) return err;
    }
    err = write(block->data(), n);
    if (err != media::noErr) return err;
    at = stop;
  }
  return media::noErr;
}

// The copy: [0, end) of the input with the items overwritten and the edits made.
OSErr CopyWithEdits(const ReadFn& read, uint64_t end, const std::vector<AnonymizeItem>& items,
                    const std::vector<AnonymizeEdit>& edits, const WriteFn& write) {
  std::vector<uint8_t> block;
  ValueFiller filler(read);
  size_t next = 0;
  uint64_t at = 0;
  for (const AnonymizeEdit& edit : edits) {
    OSErr err = CopyRange(read, at, std::max(at, edit.at), items, &next, &filler, write, &block);
    if (err == media::noErr && !edit.insert.empty())
      err = write(edit.insert.data(), edit.insert.size());
    if (err != media::noErr) return err;
    at = std::max(at, edit.at + edit.cut);
  }
  return CopyRange(read, at, std::max(at, end), items, &next, &filler, write, &block);
}

// An element of the top level encoded as the data set is.
std::vector<uint8_t> EncodeElement(uint32_t tag, const char vr[2], std::string value, bool big,
                                   bool explicitVR) {
  if (value.size() % 2 != 0) value.push_back(' ');
  std::vector<uint8_t> out;
  const auto put16 = [&](uint32_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(big ? v >> 8 : v),
                          static_cast<uint8_t>(big ? v : v >> 8)};
    out.insert(out.end(), b, b + 2);
  };
  put16(tag >> 16);
  put16(tag & 0xFFFF);
  if (explicitVR) {
    out.push_back(static_cast<uint8_t>(vr[0]));
    out.push_back(static_cast<uint8_t>(vr[1]));
    put16(static_cast<uint32_t>(value.size()));
  } else {
    const auto n = static_cast<uint32_t>(value.size());
    if (big) {
      put16(n >> 16);
      put16(n & 0xFFFF);
    } else {
      put16(n & 0xFFFF);
      put16(n >> 16);
    }
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

struct TopLevel {
  uint64_t dataSetEnd = 0;  // the end of the last whole element of the top level
  uint64_t markAt = 0;      // where the de-identification mark goes
};

// An element's tag, description and place in the data. An element past 4 GiB has a description
// without its position (too wide for it), which the whole position then gives.
OSErr DescribeElement(ComponentInstance parser, DicomElementRef element, DicomTag* tag,
                      DicomElementInfo* info, DicomElementPosition* position) {
  OSErr err = DicomParserGetElementTag(parser, element, tag);
  if (err == media::noErr) err = DicomParserGetElementInfo(parser, element, info);
  if (err == kElementPositionTooNarrow) err = media::noErr;
  if (err == media::noErr) err = DicomParserGetElementPosition(parser, element, position);
  return err;
}

// The copy says that it was de-identified and how: Patient Identity Removed and
// De-identification Method, in place of any earlier ones, where their tags sort in the top
// level. Group 0012's length goes, since the group changes.
OSErr MarkDeidentified(ComponentInstance parser, uint64_t markAt,
                       std::vector<AnonymizeEdit>* edits) {
  media::Handle list = nullptr;
  OSErr err = DicomParserGetElementList(parser, nullptr, &list);
  if (err != media::noErr) return err;
  const uint32_t count = ElementListCount(list);
  for (uint32_t i = 0; i < count && err == media::noErr; ++i) {
    const DicomElementRef element = ElementListAt(list, i);
    DicomTag tag{};
    DicomElementInfo info{};
    DicomElementPosition position;
    err = DescribeElement(parser, element, &tag, &info, &position);
    if (err != media::noErr) break;
    const uint32_t key = (uint32_t{tag.group} << 16) | tag.element;
    if (key == 0x00120000 || key == kIdentityRemovedTag || key == kMethodTag) {
      if (info.valueLength == 0xFFFFFFFF) {
        err = kCannotAnonymizeInPlace;
        break;
      }
      edits->push_back(
          {position.element, position.value + info.valueLength - position.element, {}});
    }
  }
  media::DisposeHandle(list);
  if (err != media::noErr) return err;
  int32_t order = 0, vrEncoding = 1;
  (void)DicomParserGetFileInfo(parser, 'S_EN', &order);       // unsaid: little-endian
  (void)DicomParserGetFileInfo(parser, 'S_VR', &vrEncoding);  // unsaid: explicit VR
  std::vector<uint8_t> mark =
      EncodeElement(kIdentityRemovedTag, "CS", "YES", order == 1, vrEncoding != 0);
  const std::vector<uint8_t> method =
      EncodeElement(kMethodTag, "LO", kDeidentificationMethod, order == 1, vrEncoding != 0);
  mark.insert(mark.end(), method.begin(), method.end());
  edits->push_back({markAt, 0, std::move(mark)});
  return media::noErr;
}

// Where the data set ends and where the mark goes, from the elements of the top level: the end
// of the last element (stray bytes after it are no element and are left out; a value cut short
// by the file's end ends there), and the first element whose tag sorts after the mark's. `size`
// is the data's, `parsedEnd` where the parser's walk ended, `pixelEnd` where the pixel data ends
// (0 without).
OSErr FindTopLevel(ComponentInstance parser, uint64_t size, uint64_t parsedEnd, uint64_t pixelEnd,
                   TopLevel* out) {
  media::Handle list = nullptr;
  OSErr err = DicomParserGetElementList(parser, nullptr, &list);
  if (err != media::noErr) return err;
  const uint32_t count = ElementListCount(list);
  uint64_t end = 0;
  bool marked = false;
  bool dataSet = false;
  for (uint32_t i = 0; i < count && err == media::noErr; ++i) {
    const DicomElementRef element = ElementListAt(list, i);
    DicomTag tag{};
    DicomElementInfo info{};
    DicomElementPosition position;
    err = DescribeElement(parser, element, &tag, &info, &position);
    if (err != media::noErr) break;
    const uint32_t key = (uint32_t{tag.group} << 16) | tag.element;
    // Trailing padding holds nothing of the data set (at most what was there before): the copy
    // ends where it starts.
    if (key == kTrailingPaddingTag) {
      end = position.element;
      break;
    }
    if (tag.group > 0x0002) dataSet = true;
    if (!marked && key > kMethodTag && tag.group != 0xFFFE) {
      out->markAt = position.element;
      marked = true;
    }
    if (key == kPixelDataTag && info.valueLength == 0xFFFFFFFF) {
      end = pixelEnd;
    } else if (info.valueLength == 0xFFFFFFFF) {
      // A sequence of undefined length: the walk went on past it to the next element, or ended
      // with it.
      end = parsedEnd;
    } else {
      end = std::min<uint64_t>(position.value + info.valueLength, size);
    }
  }
  media::DisposeHandle(list);
  if (err != media::noErr) return err;
  // Nothing but a meta group, or nothing at all: no DICOM data set to copy.
  if (!dataSet) return media::codecBadDataErr;
  out->dataSetEnd = end;
  if (!marked) out->markAt = out->dataSetEnd;
  return media::noErr;
}

// Where the meta group lies: from its first element to the end of its last (0 and 0 without
// one). It must be the top level's first group, all of it of defined lengths.
OSErr FindMetaGroup(ComponentInstance parser, uint64_t* begin, uint64_t* end) {
  *begin = *end = 0;
  media::Handle list = nullptr;
  OSErr err = DicomParserGetElementList(parser, nullptr, &list);
  if (err != media::noErr) return err;
  const uint32_t count = ElementListCount(list);
  for (uint32_t i = 0; i < count && err == media::noErr; ++i) {
    DicomTag tag{};
    DicomElementInfo info{};
    DicomElementPosition position;
    err = DescribeElement(parser, ElementListAt(list, i), &tag, &info, &position);
    if (err != media::noErr || tag.group != 0x0002) break;
    if (info.valueLength == 0xFFFFFFFF || (i == 0) != (*end == 0) ||
        (i > 0 && position.element != *end)) {
      err = kCannotAnonymizeInPlace;
      break;
    }
    if (i == 0) *begin = position.element;
    *end = position.value + info.valueLength;
  }
  media::DisposeHandle(list);
  return err;
}

// A UID as a UID is written: digits and dots, at most 64 of them.
bool IsUidText(const std::string& text) {
  return !text.empty() && text.size() <= 64 &&
         text.find_first_not_of("0123456789.") == std::string::npos;
}

// The first of the elements' values that is a UID; empty when none is.
std::string FirstUid(ComponentInstance parser, std::initializer_list<DicomTag> tags) {
  for (const DicomTag& tag : tags) {
    std::string text;
    if (ParserText(parser, tag, &text) == media::noErr && IsUidText(text)) return text;
  }
  return {};
}

// One element of the meta group: explicit VR, little-endian, the value padded to an even length
// (UIDs with a NUL, other texts with a space).
void PutMetaElement(std::vector<uint8_t>* out, uint16_t element, const char vr[2],
                    std::string value) {
  if (value.size() % 2 != 0) value.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
  const auto put16 = [out](uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(0x0002);
  put16(element);
  out->push_back(static_cast<uint8_t>(vr[0]));
  out->push_back(static_cast<uint8_t>(vr[1]));
  const auto n = static_cast<uint32_t>(value.size());
  if (vr[0] == 'O' && vr[1] == 'B') {
    put16(0);
    put16(n & 0xFFFF);
    put16(n >> 16);
  } else {
    put16(n);
  }
  out->insert(out->end(), value.begin(), value.end());
}

// The copy's own meta group: what its data set is and who wrote it, nothing else of what the
// source's writer put there (its Private Information may hold anything, a name too). The
// source's title stays as Station Name stays: anonymized when that is listed. A UID the copy
// does not have is left out.
std::vector<uint8_t> CopyMetaGroup(const DicomExporterInstance* s, ComponentInstance parser,
                                   const std::string& syntax) {
  std::vector<uint8_t> body;
  PutMetaElement(&body, 0x0001, "OB", std::string("\0\1", 2));
  const std::string sopClass =
      FirstUid(parser, {dicom::tag::SOPClassUID, dicom::tag::MediaStorageSOPClassUID});
  const std::string sopInstance =
      FirstUid(parser, {dicom::tag::SOPInstanceUID, dicom::tag::MediaStorageSOPInstanceUID});
  if (!sopClass.empty()) PutMetaElement(&body, 0x0002, "UI", sopClass);
  if (!sopInstance.empty()) PutMetaElement(&body, 0x0003, "UI", sopInstance);
  if (IsUidText(syntax)) PutMetaElement(&body, 0x0010, "UI", syntax);
  // The program's implementation, beside the objects it derives under the same root.
  PutMetaElement(&body, 0x0012, "UI", GetOrganisationUIDRoot() + ".2");
  PutMetaElement(&body, 0x0013, "SH", std::string("OSTREL_") + kProgramVersionText);
  std::string title;
  if (ParserText(parser, DicomTag{0x0002, 0x0016}, &title) == media::noErr) {
    if (Listed(s, kStationNameTag)) title = "Anonymized";
    PutMetaElement(&body, 0x0016, "AE", title.substr(0, 16));
  }
  std::vector<uint8_t> group;
  PutMetaElement(&group, 0x0000, "UL", std::string(4, '\0'));
  media::PutLE32(group.data() + 8, static_cast<uint32_t>(body.size()));
  group.insert(group.end(), body.begin(), body.end());
  return group;
}

// The edits that change lengths: each Patient ID gets its pseudonym, each value of unknown VR
// found to empty is emptied and each stray element of the meta group's group goes, with the
// lengths around them set to match.
OSErr LengthEdits(DicomExporterInstance* s, const ReadFn& read, const Findings& findings,
                  std::vector<AnonymizeEdit>* edits) {
  struct Patch {
    uint8_t size = 4;
    bool big = false;
    bool absolute = false;
    int64_t value = 0;
  };
  std::map<uint64_t, Patch> patches;
  // `cut` bytes from `at` become `insert`; `own`, when given, is set to the new length.
  const auto replace = [&](uint64_t at, uint64_t cut, std::vector<uint8_t> insert,
                           const LengthField* own, const std::vector<LengthField>& around) {
    const int64_t delta = static_cast<int64_t>(insert.size()) - static_cast<int64_t>(cut);
    if (own != nullptr)
      patches[own->position] = {own->size, own->big, true, static_cast<int64_t>(insert.size())};
    for (const LengthField& field : around) {
      Patch& patch = patches[field.position];
      patch.size = field.size;
      patch.big = field.big;
      patch.value += delta;
    }
    edits->push_back({at, cut, std::move(insert)});
  };
  for (const ResizedValue& id : findings.patientIDs) {
    std::vector<uint8_t> value(id.length);
    OSErr err = read(value.data(), id.position, value.size());
    if (err != media::noErr) return err;
    const std::string pseudonym = Pseudonym(TrimmedText(value.data(), value.size()));
    s->pseudonyms.insert(
        TrimmedText(reinterpret_cast<const uint8_t*>(pseudonym.data()), pseudonym.size()));
    replace(id.position, id.length, {pseudonym.begin(), pseudonym.end()}, &id.own, id.around);
  }
  for (const ResizedValue& value : findings.emptied)
    replace(value.position, value.length, {}, &value.own, value.around);
  for (const StrayMetaElement& stray : findings.strays) {
    if (!stray.removable) return kCannotAnonymizeInPlace;
    replace(stray.begin, stray.end - stray.begin, {}, nullptr, stray.around);
  }
  for (const auto& [position, patch] : patches) {
    uint8_t bytes[4] = {};
    int64_t value = patch.value;
    if (!patch.absolute) {
      const OSErr err = read(bytes, position, patch.size);
      if (err != media::noErr) return err;
      value += patch.size == 4 ? int64_t{media::Get32(bytes, patch.big)}
                               : int64_t{media::Get16(bytes, patch.big)};
    }
    const int64_t most = patch.size == 4 ? int64_t{0xFFFFFFFE} : int64_t{0xFFFF};
    if (value < 0 || value > most) return kCannotAnonymizeInPlace;
    const auto v = static_cast<uint32_t>(value);
    if (patch.size == 4) {
      if (patch.big) {
        media::PutBE32(bytes, v);
      } else {
        media::PutLE32(bytes, v);
      }
    } else if (patch.big) {
      media::PutBE16(bytes, static_cast<uint16_t>(v));
    } else {
      media::PutLE16(bytes, static_cast<uint16_t>(v));
    }
    edits->push_back({position, patch.size, {bytes, bytes + patch.size}});
  }
  return media::noErr;
}

// Sorts the items and edits and checks them against each other: one value listed twice is
// overwritten once; a value or edit that runs past the data or into another means that the
// parse and the bytes disagree.
OSErr SortAndCheck(uint64_t end, std::vector<AnonymizeItem>* items,
                   std::vector<AnonymizeEdit>* edits) {
  std::sort(items->begin(), items->end(),
            [](const AnonymizeItem& a, const AnonymizeItem& b) { return a.position < b.position; });
  std::vector<AnonymizeItem> kept;
  for (const AnonymizeItem& item : *items) {
    if (!kept.empty() && kept.back().position == item.position) continue;
    if (item.position > end || item.length > end - item.position ||
        (!kept.empty() && kept.back().position + kept.back().length > item.position))
      return media::codecBadDataErr;
    kept.push_back(item);
  }
  items->swap(kept);
  std::stable_sort(edits->begin(), edits->end(),
                   [](const AnonymizeEdit& a, const AnonymizeEdit& b) { return a.at < b.at; });
  uint64_t editEnd = 0;
  size_t i = 0;
  for (const AnonymizeEdit& edit : *edits) {
    if (edit.at > end || edit.cut > end - edit.at || edit.at < editEnd)
      return media::codecBadDataErr;
    editEnd = edit.at + edit.cut;
    while (i < items->size() && (*items)[i].position + (*items)[i].length <= edit.at) ++i;
    // An item from here on may not start inside the edit, nor an edit start inside an item.
    if (i < items->size()) {
      const AnonymizeItem& item = (*items)[i];
      const uint64_t itemEnd = item.position + item.length;
      const bool insideItem = item.position < edit.at && edit.at < itemEnd;
      const bool itemInside = item.position >= edit.at && item.position < editEnd;
      if (insideItem || itemInside) return media::codecBadDataErr;
    }
  }
  return media::noErr;
}

// Deflates what passes after the meta group's bytes, which pass as they are.
class DeflatingSink {
 public:
  DeflatingSink(uint64_t plain, const WriteFn& out) : plain_(plain), out_(out) {}
  ~DeflatingSink() {
    if (started_) deflateEnd(&zs_);
  }
  DeflatingSink(const DeflatingSink&) = delete;
  DeflatingSink& operator=(const DeflatingSink&) = delete;

  OSErr Write(const void* data, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (passed_ < plain_) {
      const auto k = static_cast<size_t>(std::min<uint64_t>(n, plain_ - passed_));
      const OSErr err = out_(bytes, k);
      if (err != media::noErr) return err;
      passed_ += k;
      bytes += k;
      n -= k;
    }
    return n == 0 ? media::noErr : Deflate(bytes, n, Z_NO_FLUSH);
  }
  OSErr Finish() { return Deflate(nullptr, 0, Z_FINISH); }

 private:
  OSErr Deflate(const uint8_t* data, size_t n, int flush) {
    if (!started_) {
      if (deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                       Z_DEFAULT_STRATEGY) != Z_OK)
        return media::memFullErr;
      started_ = true;
    }
    zs_.next_in = const_cast<uint8_t*>(data);
    zs_.avail_in = static_cast<uInt>(n);
    uint8_t chunk[65536];
    for (;;) {
      zs_.next_out = chunk;
      zs_.avail_out = sizeof chunk;
      const int zr = deflate(&zs_, flush);
      if (zr == Z_STREAM_ERROR) return media::memFullErr;
      const OSErr err = out_(chunk, sizeof chunk - zs_.avail_out);
      if (err != media::noErr) return err;
      if (flush == Z_FINISH ? zr == Z_STREAM_END : zs_.avail_out != 0) return media::noErr;
    }
  }

  uint64_t plain_;
  const WriteFn& out_;
  uint64_t passed_ = 0;
  z_stream zs_{};
  bool started_ = false;
};

// ---- the copy read back ----

// Whether the copy that `ref` holds reads as DICOM, in the source's transfer syntax, with its
// identity removed: marked so, every value the walk finds to change already neutral (a second
// anonymization would change nothing) and every Patient ID one of the pseudonyms given.
OSErr ReadsBackAnonymized(DicomExporterInstance* s, void* ref, media::FourCC refType,
                          const std::string& syntax) {
  InstanceOwner parser(nullptr, CloseInstance);
  OSErr err = OpenParser(ref, refType, &parser);
  if (err != media::noErr) return kCannotAnonymizeInPlace;
  std::string text;
  if (ParserText(parser.get(), dicom::tag::TransferSyntaxUID, &text) != media::noErr) text.clear();
  if (text != syntax) return kCannotAnonymizeInPlace;
  if (ParserText(parser.get(), DicomTag{0x0012, 0x0062}, &text) != media::noErr || text != "YES")
    return kCannotAnonymizeInPlace;
  const ReadFn read = [&](void* to, uint64_t at, size_t n) -> OSErr {
    return DicomParserReadSource(parser.get(), to, at, n);
  };
  Findings findings;
  if (Collector(s, parser.get(), read).Walk(&findings) != media::noErr)
    return kCannotAnonymizeInPlace;
  // Nothing of the meta group's group stands outside the copy's own meta group.
  uint64_t metaBegin = 0, metaEnd = 0;
  if (FindMetaGroup(parser.get(), &metaBegin, &metaEnd) != media::noErr)
    return kCannotAnonymizeInPlace;
  for (const StrayMetaElement& stray : findings.strays)
    if (stray.begin < metaBegin || stray.begin >= metaEnd) return kCannotAnonymizeInPlace;
  // A value of unknown VR left in the copy holds zeros.
  for (const ResizedValue& value : findings.emptied)
    findings.items.push_back({value.position, value.length, 'VRUN'});
  std::sort(findings.items.begin(), findings.items.end(),
            [](const AnonymizeItem& a, const AnonymizeItem& b) { return a.position < b.position; });
  ValueFiller filler(read);
  std::vector<uint8_t> block, filled;
  for (const AnonymizeItem& item : findings.items) {
    for (uint64_t at = 0; at < item.length;) {
      const auto n = static_cast<size_t>(std::min<uint64_t>(item.length - at, kCopyBlock));
      block.resize(n);
      err = read(block.data(), item.position + at, n);
      if (err != media::noErr) return kCannotAnonymizeInPlace;
      filled = block;
      err = filler.Fill(item, at, filled.data(), n);
      if (err != media::noErr || filled != block) return kCannotAnonymizeInPlace;
      at += n;
    }
  }
  for (const ResizedValue& id : findings.patientIDs) {
    block.resize(id.length);
    err = read(block.data(), id.position, block.size());
    if (err != media::noErr || !s->pseudonyms.count(TrimmedText(block.data(), block.size())))
      return kCannotAnonymizeInPlace;
  }
  return media::noErr;
}

// The source's parse is let go before its copy is read back: a deflated source and its copy
// are never held inflated together.
void DropSourceParse(DicomExporterInstance* s) {
  CloseInstance(s->parser);
  s->parser = nullptr;
}

OSErr Write(DicomExporterInstance* s) {
  if (!s->hasTagList) return media::paramErr;
  media::Handle ref = nullptr;
  media::FourCC refType = 0;
  OSErr err = GetInputDataRef(s, &ref, &refType);
  if (err != media::noErr) return err;
  const std::unique_ptr<std::remove_pointer_t<media::Handle>, void (*)(media::Handle)> refOwner(
      ref, media::DisposeHandle);
  // A parse of an earlier input must not describe this one.
  CloseInstance(s->parser);
  s->parser = nullptr;
  s->pseudonyms.clear();

  ComponentInstance input = nullptr;
  err = media::OpenADataHandler(ref, refType, media::kDataHCanRead, &input);
  if (err != media::noErr) return err;
  const InstanceOwner inputOwner(input, CloseInstance);
  int64_t fileSize = 0;
  err = media::DataHGetFileSize64(input, &fileSize);
  if (err != media::noErr) return err;
  const MetaGroup meta = ReadMetaGroup(input, static_cast<uint64_t>(fileSize));
  const bool deflated = dicom::IsDeflatedTransferSyntax(meta.syntax);
  {
    InstanceOwner parser(nullptr, CloseInstance);
    err = OpenParser(ref, refType, &parser);
    if (err != media::noErr) return err;
    s->parser = parser.release();
  }
  std::string syntax;
  err = ParserText(s->parser, dicom::tag::TransferSyntaxUID, &syntax);
  // A data set that would inflate past what the spool holds is refused with its own reason.
  if (err == kInflatedTooLargeErr) return err;
  if (err != media::noErr) syntax.clear();
  // The bytes and the parse must agree on whether the data set is deflated.
  if (dicom::IsDeflatedTransferSyntax(syntax) != deflated) return kCannotAnonymizeInPlace;
  // The parser reads a deflated data set inflated, and its positions count in it: the copy is
  // made from the same bytes and deflated again after the meta group, which stays as it is.
  const ReadFn read = [&](void* to, uint64_t at, size_t n) -> OSErr {
    if (deflated) return DicomParserReadSource(s->parser, to, at, n);
    return ReadAt(input, to, at, n);
  };

  // Past the data set's end lie only padding and bytes that are not elements: they are left out.
  int32_t parsed = 0;
  const bool parsedKnown = DicomParserGetFileInfo(s->parser, 'S_TE', &parsed) == media::noErr;
  if (deflated && !parsedKnown) return kCannotAnonymizeInPlace;
  const uint64_t size = deflated ? static_cast<uint64_t>(parsed) : static_cast<uint64_t>(fileSize);
  const uint64_t parsedEnd = parsedKnown ? std::min<uint64_t>(size, parsed) : size;
  uint64_t pixelEnd = 0;
  err = PixelDataEnd(s->parser, read, size, &pixelEnd);
  if (err != media::noErr) return err;
  TopLevel top;
  err = FindTopLevel(s->parser, size, parsedEnd, pixelEnd, &top);
  if (err != media::noErr) return err;
  const uint64_t end = std::max(top.dataSetEnd, pixelEnd);
  if (end > size) return kCannotAnonymizeInPlace;

  Findings findings;
  err = Collector(s, s->parser, read).Walk(&findings);
  if (err != media::noErr) return err;
  std::vector<AnonymizeEdit> edits;
  // The preamble is free for its maker's use (its name, or the header of a second format the
  // file also is): the copy's holds zeros.
  uint8_t magic[4];
  if (end >= kPreambleSize + 4 && read(magic, kPreambleSize, 4) == media::noErr &&
      std::memcmp(magic, "DICM", 4) == 0)
    edits.push_back({0, kPreambleSize, std::vector<uint8_t>(kPreambleSize, 0)});
  // The meta group is written anew: its elements go with it.
  uint64_t metaBegin = 0, metaEnd = 0;
  err = FindMetaGroup(s->parser, &metaBegin, &metaEnd);
  if (err != media::noErr) return err;
  if (metaEnd > end) return media::codecBadDataErr;
  if (metaEnd > metaBegin) {
    std::erase_if(findings.strays, [&](const StrayMetaElement& stray) {
      return stray.begin >= metaBegin && stray.begin < metaEnd;
    });
    edits.push_back({metaBegin, metaEnd - metaBegin, CopyMetaGroup(s, s->parser, syntax)});
  }
  err = MarkDeidentified(s->parser, std::min(top.markAt, end), &edits);
  if (err == media::noErr) err = LengthEdits(s, read, findings, &edits);
  if (err == media::noErr) err = SortAndCheck(end, &findings.items, &edits);
  if (err != media::noErr) return err;

  // A deflated copy is deflated from where its own meta group ends.
  uint64_t plain = 0;
  if (deflated) {
    if (meta.end > end || meta.end != metaEnd) return media::codecBadDataErr;
    int64_t shift = 0;
    for (const AnonymizeEdit& edit : edits)
      if (edit.at < metaEnd)
        shift += static_cast<int64_t>(edit.insert.size()) - static_cast<int64_t>(edit.cut);
    plain = static_cast<uint64_t>(static_cast<int64_t>(metaEnd) + shift);
  }
  const auto produce = [&](const WriteFn& out) -> OSErr {
    if (!deflated) return CopyWithEdits(read, end, findings.items, edits, out);
    DeflatingSink sink(plain, out);
    const OSErr e = CopyWithEdits(read, end, findings.items, edits,
                                  [&](const void* data, size_t n) { return sink.Write(data, n); });
    return e != media::noErr ? e : sink.Finish();
  };

  media::FSSpec outFile;
  if (media::GraphicsExportGetOutputFile(s->base, &outFile) == media::noErr) {
    std::string inputPath;
    // Unresolved: the atomic write spares the input.
    if (refType == media::AliasDataHandlerSubType) (void)media::GetAliasPath(ref, &inputPath);
    if (!inputPath.empty() && (inputPath == outFile.path || SameFile(inputPath, outFile.path)))
      return kOutputIsInput;
    return media::WriteFileAtomicallyWith(
        outFile.path, [&](const media::AtomicFileSink& sink) { return produce(sink); },
        [&](const std::string& written) {
          DropSourceParse(s);
          media::Handle alias = nullptr;
          OSErr e = media::NewAliasMinimalFromFullPath(written, &alias);
          if (e == media::noErr)
            e = ReadsBackAnonymized(s, alias, media::AliasDataHandlerSubType, syntax);
          if (alias != nullptr) media::DisposeHandle(alias);
          return e;
        });
  }
  media::Handle outRef = nullptr;
  media::FourCC outType = 0;
  err = media::GraphicsExportGetOutputDataReference(s->base, &outRef, &outType);
  const std::unique_ptr<std::remove_pointer_t<media::Handle>, void (*)(media::Handle)> outOwner(
      outRef, media::DisposeHandle);
  ComponentInstance output = nullptr;
  if (err == media::noErr)
    err = media::OpenADataHandler(outRef, outType, media::kDataHCanWrite, &output);
  if (err != media::noErr) return err;
  int64_t offset = 0;
  err = produce([&](const void* data, size_t n) {
    const OSErr written =
        media::DataHWrite64(output, data, offset, static_cast<int64_t>(n), nullptr, 0);
    offset += static_cast<int64_t>(n);
    return written;
  });
  if (err == media::noErr) err = media::DataHSetFileSize64(output, offset);
  (void)media::DataHCloseForWrite(output);  // always noErr: writes went straight out
  (void)media::CloseComponent(output);      // closed even on error
  if (err == media::noErr) {
    DropSourceParse(s);
    err = ReadsBackAnonymized(s, outRef, outType, syntax);
  }
  if (err != media::noErr) {
    // What was written is no copy to keep.
    if (media::OpenADataHandler(outRef, outType, media::kDataHCanWrite, &output) == media::noErr) {
      (void)media::DataHSetFileSize64(output, 0);  // best effort: the failure is answered
      (void)media::DataHCloseForWrite(output);     // always noErr
      (void)media::CloseComponent(output);         // closed even on error
    }
  }
  return err;
}

// ---- handlers ----

ComponentResult SetTarget(DicomExporterInstance* s, ComponentInstance target) {
  s->target = target != nullptr ? target : s->self;
  return media::noErr;
}

ComponentResult MayReadInputData(DicomExporterInstance* s, bool* may) {
  if (may == nullptr) return media::paramErr;
  OSErr err = media::GraphicsExportMayExporterReadInputData(s->base, may);
  if (err != media::noErr) return err;
  if (*may) return media::noErr;
  ComponentInstance importer = nullptr;
  if (media::GraphicsExportGetInputGraphicsImporter(s->base, &importer) == media::noErr &&
      importer != nullptr) {
    media::ComponentDescription cd;
    if (media::GetComponentInfo(importer, &cd, nullptr, nullptr) == media::noErr)
      *may = cd.componentSubType == 'DICM';
  }
  return media::noErr;
}

ComponentResult CanTranscode(DicomExporterInstance* s, bool* can) {
  if (can == nullptr) return media::paramErr;
  bool may = false;
  const OSErr err = media::GraphicsExportMayExporterReadInputData(s->target, &may);
  if (err == -42001) {
    *can = true;
    return media::noErr;
  }
  *can = err == media::noErr && may;
  return err;
}

ComponentResult DoTranscode(DicomExporterInstance* s) {
  if (!s->hasTagList) return media::paramErr;
  bool may = false;
  const OSErr err = media::GraphicsExportMayExporterReadInputData(s->target, &may);
  if (err != media::noErr || !may) return media::paramErr;
  return Write(s);
}

ComponentResult GetDefaultFileTypeAndCreator(DicomExporterInstance*, media::OSType* type,
                                             media::OSType* creator) {
  if (type != nullptr) *type = 'DICM';
  if (creator != nullptr) *creator = 'OST ';
  return media::noErr;
}

ComponentResult GetDefaultFileNameExtension(DicomExporterInstance*, media::OSType* extension) {
  if (extension == nullptr) return media::paramErr;
  *extension = 'DCM ';
  return media::noErr;
}

ComponentResult GetMIMETypeList(DicomExporterInstance*, media::QTAtomContainer* out) {
  if (out == nullptr) return media::paramErr;
  media::QTAtomContainer c = nullptr;
  OSErr err = media::QTNewAtomContainer(&c);
  if (err != media::noErr) return err;
  const char* mimes[2] = {"application/dicom", "image/x-dicom"};
  for (int16_t id = 1; id <= 2 && err == media::noErr; ++id) {
    const std::string texts[3] = {mimes[id - 1], "dcm,dcom", "DICOM Image"};
    const media::FourCC kinds[3] = {'mime', 'ext ', 'desc'};
    for (int i = 0; i < 3 && err == media::noErr; ++i) {
      err = media::QTInsertChild(c, media::kParentAtomIsContainer, kinds[i], id, 0,
                                 static_cast<int64_t>(texts[i].size()), texts[i].data(), nullptr);
    }
  }
  if (err != media::noErr) {
    (void)media::QTDisposeAtomContainer(c);  // freed even on error
    return err;
  }
  *out = c;
  return media::noErr;
}

ComponentResult SetTagList(DicomExporterInstance* s, const AnonymizeTagListRecord* list) {
  if (list == nullptr || list->count < 0 || (list->count > 0 && list->tags == nullptr))
    return media::paramErr;
  std::vector<uint32_t> tags;
  tags.reserve(static_cast<size_t>(list->count));
  for (int32_t i = 0; i < list->count; ++i)
    tags.push_back((uint32_t{list->tags[i].group} << 16) | list->tags[i].element);
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  s->tags.swap(tags);
  s->hasTagList = true;
  return media::noErr;
}

// The requests as the exporter answers them, over one instance's state.
struct Requests final : media::GraphicsExporterRequests, DicomExporterRequests {
  explicit Requests(DicomExporterInstance* state) : s(state) {}
  ComponentResult GraphicsExportCanTranscode(bool* canTranscode) override {
    return CanTranscode(s, canTranscode);
  }
  ComponentResult GraphicsExportDoTranscode() override { return DoTranscode(s); }
  ComponentResult GraphicsExportGetDefaultFileTypeAndCreator(media::OSType* fileType,
                                                             media::OSType* creator) override {
    return GetDefaultFileTypeAndCreator(s, fileType, creator);
  }
  ComponentResult GraphicsExportGetDefaultFileNameExtension(media::OSType* ext) override {
    return GetDefaultFileNameExtension(s, ext);
  }
  ComponentResult GraphicsExportGetMIMETypeList(media::QTAtomContainer* list) override {
    return GetMIMETypeList(s, list);
  }
  ComponentResult GraphicsExportMayExporterReadInputData(bool* mayReadInputData) override {
    return MayReadInputData(s, mayReadInputData);
  }
  ComponentResult DicomExporterSetTagList(const AnonymizeTagListRecord* list) override {
    return SetTagList(s, list);
  }

  DicomExporterInstance* s;
};

// The handler of every request the tables give this exporter.
ComponentResult Answer(void* storage, const media::ComponentParameters& params) {
  using Component = Requests;
  using Interface = DicomExporterRequests;
  Requests component(static_cast<DicomExporterInstance*>(storage));
  switch (params.what) {
#define DICOM_EXPORTER_REQUEST MEDIA_REQUEST_CASE
#include "components/DicomExporter.def"
    default:
      return media::DispatchGraphicsExporterRequest(component, params);
  }
}

// Requests 0x000-0x04F not listed here go to the base exporter.
constexpr DispatchEntry MakeRange0Entry(int index) {
  switch (index) {
    case 0x000:
      return Unimplemented();
    case 0x002:
      return Handler(Answer);
    case 0x003:
      return Handler(Answer);
    case 0x007:
      return Handler(Answer);
    case 0x008:
      return Handler(Answer);
    case 0x009:
      return Handler(Answer);
    case 0x037:
      return Handler(Answer);
    default:
      return NoEntry();
  }
}

template <size_t... I>
constexpr std::array<DispatchEntry, sizeof...(I)> MakeRange0(std::index_sequence<I...>) {
  return {MakeRange0Entry(static_cast<int>(I))...};
}

constexpr auto kRange0 = MakeRange0(std::make_index_sequence<0x50>{});
constexpr DispatchEntry kRange1[] = {Unimplemented(), Handler(Answer)};
constexpr DispatchRange kRanges[] = {
    {kRange0.data(), static_cast<int>(kRange0.size())}, {kRange1, 2}, {nullptr, 0}};

OSErr Open(ComponentInstance self) {
  auto state = std::unique_ptr<DicomExporterInstance>(new (std::nothrow) DicomExporterInstance);
  if (!state) return media::memFullErr;
  state->self = self;
  state->target = self;
  OSErr err = media::OpenDelegateComponent(self, media::GraphicsExporterComponentType, 'base',
                                           &state->base);
  if (err != media::noErr) return err;
  err = media::SetComponentInstanceStorage(self, state.get());
  if (err != media::noErr) {
    (void)media::CloseComponent(state->base);  // closed even on error
    return err;
  }
  state.release();
  return media::noErr;
}

OSErr Close(DicomExporterInstance* s) {
  if (s == nullptr) return media::noErr;
  OSErr first = media::noErr;
  if (s->base != nullptr) first = media::CloseComponent(s->base);
  if (s->parser != nullptr) {
    const OSErr err = media::CloseComponent(s->parser);
    if (first == media::noErr) first = err;
  }
  (void)media::SetComponentInstanceStorage(s->self, nullptr);  // cannot fail while closing
  delete s;
  return first;
}

}  // namespace

void AnonymizeValue(media::FourCC vr, uint32_t n, uint8_t* value) {
  if (value == nullptr || n == 0) return;
  FillWhole(vr, value, n);
}

media::ComponentResult DicomExporterDispatch(const media::ComponentParameters& p, void* storage) {
  static const DispatchEntry kStandard[] = {
      Handler(HandlerThunk<SetTarget>),  // -6
      Unimplemented(),                   // -5
      NoEntry(),                         // -4 .. -1 are answered below
      NoEntry(),
      NoEntry(),
      NoEntry(),
  };
  static const DispatchTables kTables = {kStandard, 6, kRanges, 3, 256};
  auto* s = static_cast<DicomExporterInstance*>(storage);
  switch (p.what) {
    case media::kComponentOpenSelect:
      return media::UnpackRequest<ComponentInstance>(p, Open);
    case media::kComponentCloseSelect:
      return Close(s);
    case media::kComponentCanDoSelect: {
      const auto what = media::RequestArgument<int16_t>(p, 0);
      if (what >= media::kComponentVersionSelect && what <= media::kComponentOpenSelect) return 1;
      return DispatchCanDo(kTables, what, s != nullptr ? s->base : nullptr) ? 1 : 0;
    }
    case media::kComponentVersionSelect:
      return static_cast<ComponentResult>(kDicomExporterVersion);
    default:
      break;
  }
  if (s == nullptr) return -8961;
  return DispatchComponentRequest(kTables, p, s, s->base);
}

}  // namespace dicom
