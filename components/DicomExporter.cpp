#include "components/DicomExporter.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "dicom_model/dk_DicomTags.h"
#include "media/AtomContainer.h"
#include "media/AtomicFile.h"
#include "media/ByteOrder.h"
#include "media/DataHandler.h"
#include "media/DataRef.h"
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

constexpr char kDeflatedSyntax[] = "1.2.840.10008.1.2.1.99";
constexpr char kDeidentificationMethod[] =
    "Basic Application Confidentiality Profile, Retain UIDs Option";
constexpr uint32_t kPixelDataTag = 0x7FE00010;
constexpr size_t kCopyBlock = 1 << 20;

struct DicomExporterInstance {
  ComponentInstance self = nullptr;
  ComponentInstance target = nullptr;
  ComponentInstance base = nullptr;
  ComponentInstance parser = nullptr;
  bool hasTagList = false;
  std::vector<uint32_t> tags;  // group << 16 | element, sorted
};

// One value to overwrite: where it lies in the input, how long it is and its VR.
struct AnonymizeItem {
  uint64_t position = 0;
  uint32_t length = 0;
  media::FourCC vr = 0;
  bool patientID = false;  // gets the patient's pseudonym rather than a neutral value
};

// A change of the copy's length: `cut` bytes from `at` are left out, then `insert` is written.
struct AnonymizeEdit {
  uint64_t at = 0;
  uint64_t cut = 0;
  std::vector<uint8_t> insert;
};

constexpr uint32_t kPatientIDTag = 0x00100020;
constexpr uint64_t kMaxInflatedSize = uint64_t{1} << 31;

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

bool IsPrivate(uint32_t tag) {
  const auto group = static_cast<uint16_t>(tag >> 16);
  return (group & 1) != 0 && group > 0x0008 && group != 0xFFFF;
}

// A private creator names the vendor's block, not the patient; blanking it would orphan the
// block's elements.
bool IsPrivateCreator(uint32_t tag) {
  const auto element = static_cast<uint16_t>(tag & 0xFFFF);
  return IsPrivate(tag) && element >= 0x0010 && element <= 0x00FF;
}

// One number per source patient for the life of the program, so that the copies of one patient
// share an ID and those of two patients never do; only a digest of the source ID is kept.
OSErr PseudonymizePatientID(uint32_t n, uint8_t* value) {
  std::string original(reinterpret_cast<const char*>(value), n);
  while (!original.empty() && (original.back() == ' ' || original.back() == '\0'))
    original.pop_back();
  const size_t first = original.find_first_not_of(' ');
  original.erase(0, first == std::string::npos ? original.size() : first);
  static std::mutex mutex;
  static std::map<size_t, uint32_t> numbers;
  uint32_t number = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = numbers.emplace(std::hash<std::string>{}(original),
                                       static_cast<uint32_t>(numbers.size() + 1));
    number = found.first->second;
  }
  std::string digits = std::to_string(number);
  std::string text;
  if (digits.size() + 4 <= n) {
    text = "Anon" + std::string(n - 4 - digits.size(), '0') + digits;
  } else if (digits.size() <= n) {
    text = std::string(n - digits.size(), '0') + digits;
  } else {
    // Too many patients for so short an ID in decimal: base 36 holds more.
    std::string b36;
    for (uint32_t v = number; v > 0; v /= 36)
      b36.insert(b36.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36]);
    if (b36.size() > n) return kCannotAnonymizeInPlace;
    text = std::string(n - b36.size(), '0') + b36;
  }
  std::memcpy(value, text.data(), n);
  return media::noErr;
}

OSErr FillItem(const AnonymizeItem& item, uint8_t* value) {
  if (item.patientID) return PseudonymizePatientID(item.length, value);
  AnonymizeValue(item.vr, item.length, value);
  return media::noErr;
}

// Every value to overwrite below `parent` (null: the top level). Inside a listed sequence every
// value goes.
OSErr CollectAnonymizeItems(const DicomExporterInstance* s, DicomElementRef parent, bool wholly,
                            int depth, std::vector<AnonymizeItem>* items) {
  // The parser refuses deeper nesting than this long before; the bound keeps the walk finite.
  if (depth > 64) return media::codecBadDataErr;
  media::Handle list = nullptr;
  OSErr err = DicomParserGetElementList(s->parser, parent, &list);
  if (err != media::noErr) return err;
  const uint32_t count = ElementListCount(list);
  for (uint32_t i = 0; i < count && err == media::noErr; ++i) {
    const DicomElementRef element = ElementListAt(list, i);
    DicomElementInfo info{};
    DicomTag tag{};
    err = DicomParserGetElementInfo(s->parser, element, &info);
    if (err == kElementPositionTooNarrow) err = media::noErr;
    if (err == media::noErr) err = DicomParserGetElementTag(s->parser, element, &tag);
    if (err != media::noErr) break;
    const uint32_t key = (uint32_t{tag.group} << 16) | tag.element;
    if (IsSequenceOrItem(info.vrCode)) {
      err = CollectAnonymizeItems(s, element, wholly || Listed(s, key), depth + 1, items);
      continue;
    }
    if (info.vrCode == 'VRS2' || info.vrCode == 'VRS3') continue;
    if (parent == nullptr && key == kPixelDataTag) continue;
    if (info.valueLength == 0 || info.valueLength == 0xFFFFFFFF) continue;
    // Group lengths keep the structure readable and say nothing of the patient.
    if (tag.element == 0x0000) continue;
    if (IsPrivateCreator(key)) continue;
    if (!wholly && !Listed(s, key) && !IsPrivate(key)) continue;
    DicomElementPosition position;
    err = DicomParserGetElementPosition(s->parser, element, &position);
    if (err != media::noErr) break;
    items->push_back({position.value, info.valueLength, info.vrCode, key == kPatientIDTag});
  }
  media::DisposeHandle(list);
  return err;
}

// The input as a data reference: the importer's, else the base exporter's input data.
OSErr GetInputDataRef(DicomExporterInstance* s, media::Handle* ref, media::FourCC* type) {
  ComponentInstance importer = nullptr;
  if (media::CallComponentFunction(s->base, media::kGraphicsExportGetInputGraphicsImporterSelect,
                                   &importer) == media::noErr &&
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

uint32_t GetTag(const uint8_t* p, bool big) {
  return (uint32_t{media::Get16(p, big)} << 16) | media::Get16(p + 2, big);
}

OSErr ReadAt(media::ComponentInstance input, void* destination, uint64_t at, size_t n) {
  int64_t got = 0;
  const OSErr err = media::DataHReadAt(input, destination, static_cast<int64_t>(at),
                                       static_cast<int64_t>(n), &got);
  if (err != media::noErr) return err;
  return got == static_cast<int64_t>(n) ? media::noErr : media::eofErr;
}

// Where the pixel data ends, walked from the bytes (an encapsulated value through its items):
// the copy never ends before it.
OSErr PixelDataEnd(DicomExporterInstance* s,
                   const std::function<OSErr(void*, uint64_t, size_t)>& read, uint64_t total,
                   uint64_t* end) {
  *end = 0;
  DicomTag tag = dicom::tag::PixelData;
  DicomElementRef pixels = nullptr;
  if (DicomParserFindElement(s->parser, nullptr, &tag, &pixels) != media::noErr)
    return media::noErr;
  DicomElementInfo info{};
  DicomElementPosition position;
  OSErr err = DicomParserGetElementInfo(s->parser, pixels, &info);
  if (err == kElementPositionTooNarrow) err = media::noErr;
  if (err == media::noErr) err = DicomParserGetElementPosition(s->parser, pixels, &position);
  if (err != media::noErr) return err;
  int32_t order = 0;
  (void)DicomParserGetFileInfo(s->parser, 'S_EN', &order);  // unsaid: little-endian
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

using ReadFn = std::function<OSErr(void*, uint64_t, size_t)>;
using WriteFn = std::function<OSErr(const void*, size_t)>;

// Copies [from, to) of the input with every item's value overwritten, block by block.
OSErr CopyRange(const ReadFn& read, uint64_t from, uint64_t to,
                const std::vector<AnonymizeItem>& items, const WriteFn& write,
                std::vector<uint8_t>* block) {
  size_t next = 0;
  for (uint64_t at = from; at < to;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(to - at, kCopyBlock));
    if (block->size() < n) block->resize(n);
    OSErr err = read(block->data(), at, n);
    if (err != media::noErr) return err;
    const uint64_t stop = at + n;
    // Items are sorted and do not overlap; one may run on into the next block.
    while (next < items.size() && items[next].position + items[next].length <= at) ++next;
    for (size_t i = next; i < items.size() && items[i].position < stop; ++i) {
      const AnonymizeItem& item = items[i];
      if (item.position >= at && item.position + item.length <= stop) {
        err = FillItem(item, block->data() + (item.position - at));
        if (err != media::noErr) return err;
        continue;
      }
      // Dates keep their separators: the neutral value is made from the whole original.
      std::vector<uint8_t> value(item.length);
      err = read(value.data(), item.position, item.length);
      if (err == media::noErr) err = FillItem(item, value.data());
      if (err != media::noErr) return err;
      const uint64_t first = std::max(item.position, at);
      const uint64_t last = std::min<uint64_t>(item.position + item.length, stop);
      std::memcpy(block->data() + (first - at), value.data() + (first - item.position),
                  static_cast<size_t>(last - first));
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
  uint64_t at = 0;
  for (const AnonymizeEdit& edit : edits) {
    OSErr err = CopyRange(read, at, std::max(at, edit.at), items, write, &block);
    if (err == media::noErr && !edit.insert.empty())
      err = write(edit.insert.data(), edit.insert.size());
    if (err != media::noErr) return err;
    at = std::max(at, edit.at + edit.cut);
  }
  return CopyRange(read, at, std::max(at, end), items, write, &block);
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

// The copy says that it was de-identified and how: Patient Identity Removed and
// De-identification Method, in place of any earlier ones, where their tags sort in the top
// level. Group 0012's length goes, since the group changes.
OSErr MarkDeidentified(DicomExporterInstance* s, uint64_t dataSetEnd,
                       std::vector<AnonymizeEdit>* edits) {
  media::Handle list = nullptr;
  OSErr err = DicomParserGetElementList(s->parser, nullptr, &list);
  if (err != media::noErr) return err;
  uint64_t insertAt = dataSetEnd;
  const uint32_t count = ElementListCount(list);
  for (uint32_t i = 0; i < count && err == media::noErr; ++i) {
    const DicomElementRef element = ElementListAt(list, i);
    DicomTag tag{};
    DicomElementInfo info{};
    DicomElementPosition position;
    err = DicomParserGetElementTag(s->parser, element, &tag);
    if (err == media::noErr) err = DicomParserGetElementInfo(s->parser, element, &info);
    if (err == kElementPositionTooNarrow) err = media::noErr;
    if (err == media::noErr) err = DicomParserGetElementPosition(s->parser, element, &position);
    if (err != media::noErr) break;
    const uint32_t key = (uint32_t{tag.group} << 16) | tag.element;
    if (tag.group <= 0x0002) continue;
    if (key == 0x00120000 || key == 0x00120062 || key == 0x00120063) {
      if (info.valueLength == 0xFFFFFFFF) {
        err = kCannotAnonymizeInPlace;
        break;
      }
      edits->push_back(
          {position.element, position.value + info.valueLength - position.element, {}});
      continue;
    }
    if (key > 0x00120063 && insertAt == dataSetEnd) insertAt = std::min(insertAt, position.element);
  }
  media::DisposeHandle(list);
  if (err != media::noErr) return err;
  int32_t order = 0, vrEncoding = 1;
  (void)DicomParserGetFileInfo(s->parser, 'S_EN', &order);       // unsaid: little-endian
  (void)DicomParserGetFileInfo(s->parser, 'S_VR', &vrEncoding);  // unsaid: explicit VR
  std::vector<uint8_t> mark = EncodeElement(0x00120062, "CS", "YES", order == 1, vrEncoding != 0);
  const std::vector<uint8_t> method =
      EncodeElement(0x00120063, "LO", kDeidentificationMethod, order == 1, vrEncoding != 0);
  mark.insert(mark.end(), method.begin(), method.end());
  edits->push_back({insertAt, 0, std::move(mark)});
  return media::noErr;
}

// The end of the meta group: where a deflated data set starts.
OSErr MetaEnd(DicomExporterInstance* s, uint64_t* end) {
  *end = 0;
  media::Handle list = nullptr;
  OSErr err = DicomParserGetElementList(s->parser, nullptr, &list);
  if (err != media::noErr) return err;
  const uint32_t count = ElementListCount(list);
  for (uint32_t i = 0; i < count && err == media::noErr; ++i) {
    const DicomElementRef element = ElementListAt(list, i);
    DicomTag tag{};
    DicomElementInfo info{};
    DicomElementPosition position;
    err = DicomParserGetElementTag(s->parser, element, &tag);
    if (err != media::noErr || tag.group != 0x0002) break;
    err = DicomParserGetElementInfo(s->parser, element, &info);
    if (err == kElementPositionTooNarrow) err = media::noErr;
    if (err == media::noErr) err = DicomParserGetElementPosition(s->parser, element, &position);
    if (err == media::noErr && info.valueLength != 0xFFFFFFFF)
      *end = std::max<uint64_t>(*end, position.value + info.valueLength);
  }
  media::DisposeHandle(list);
  return err;
}

// Raw deflate (no zlib header), as the deflated transfer syntax stores its data set.
OSErr InflateRaw(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return media::memFullErr;
  zs.next_in = const_cast<uint8_t*>(in);
  zs.avail_in = static_cast<uInt>(std::min<size_t>(n, UINT32_MAX));
  int zr = Z_OK;
  uint8_t chunk[65536];
  while (zr == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    zr = inflate(&zs, Z_NO_FLUSH);
    out->insert(out->end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    if (out->size() > kMaxInflatedSize) zr = Z_MEM_ERROR;
    if (zr == Z_BUF_ERROR && zs.avail_in == 0) zr = Z_STREAM_END;  // truncated: what came out
  }
  inflateEnd(&zs);
  return zr == Z_STREAM_END ? media::noErr : media::codecBadDataErr;
}

OSErr DeflateRaw(const uint8_t* in, size_t n, const WriteFn& write) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return media::memFullErr;
  zs.next_in = const_cast<uint8_t*>(in);
  zs.avail_in = static_cast<uInt>(n);
  uint8_t chunk[65536];
  int zr = Z_OK;
  OSErr err = media::noErr;
  while (zr == Z_OK && err == media::noErr) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    zr = deflate(&zs, Z_FINISH);
    err = write(chunk, sizeof chunk - zs.avail_out);
  }
  deflateEnd(&zs);
  if (err != media::noErr) return err;
  return zr == Z_STREAM_END ? media::noErr : media::memFullErr;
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
  if (s->parser != nullptr) {
    (void)media::CloseComponent(s->parser);  // closed even on error
    s->parser = nullptr;
  }
  {
    media::ComponentDescription looking;
    looking.componentType = 'PRSR';
    looking.componentSubType = 'DICM';
    looking.componentManufacturer = 'OST ';
    media::Component parser = media::FindNextComponent(nullptr, looking);
    if (parser == nullptr) return kNoParserComponent;
    err = media::OpenAComponent(parser, &s->parser);
    if (err != media::noErr) return err;
    err = DicomParserOpen(s->parser, ref, refType);
    // Elements after the pixel data are copied too, so they are anonymized like the others.
    if (err == media::noErr) err = DicomParserSetOptions(s->parser, kOptionElementsAfterPixelData);
    if (err != media::noErr) {
      (void)media::CloseComponent(s->parser);  // closed even on error
      s->parser = nullptr;
      return err;
    }
  }
  std::string syntax;
  const bool deflated =
      ParserText(s->parser, dicom::tag::TransferSyntaxUID, &syntax) == media::noErr &&
      syntax == kDeflatedSyntax;

  std::vector<AnonymizeItem> items;
  err = CollectAnonymizeItems(s, nullptr, false, 0, &items);
  if (err != media::noErr) return err;

  media::ComponentInstance input = nullptr;
  err = media::OpenADataHandler(ref, refType, media::kDataHCanRead, &input);
  if (err != media::noErr) return err;
  const std::unique_ptr<std::remove_pointer_t<media::ComponentInstance>,
                        void (*)(media::ComponentInstance)>
      inputOwner(input, [](media::ComponentInstance c) { (void)media::CloseComponent(c); });
  int64_t fileSize = 0;
  err = media::DataHGetFileSize64(input, &fileSize);
  if (err != media::noErr) return err;
  // The parser's positions of a deflated file count in its inflated data set, which follows the
  // meta group as it stands; the copy is made from the same and deflated again.
  std::vector<uint8_t> inflated;
  uint64_t metaEnd = 0;
  if (deflated) {
    err = MetaEnd(s, &metaEnd);
    if (err == media::noErr && metaEnd > static_cast<uint64_t>(fileSize))
      err = media::codecBadDataErr;
    std::vector<uint8_t> whole;
    if (err == media::noErr) {
      whole.resize(static_cast<size_t>(fileSize));
      err = ReadAt(input, whole.data(), 0, whole.size());
    }
    if (err == media::noErr) {
      inflated.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(metaEnd));
      err = InflateRaw(whole.data() + metaEnd, whole.size() - metaEnd, &inflated);
    }
    if (err != media::noErr) return err;
  }
  const uint64_t size = deflated ? inflated.size() : static_cast<uint64_t>(fileSize);
  const ReadFn read = [&](void* to, uint64_t at, size_t n) -> OSErr {
    if (!deflated) return ReadAt(input, to, at, n);
    if (at > inflated.size() || inflated.size() - at < n) return media::eofErr;
    std::memcpy(to, inflated.data() + at, n);
    return media::noErr;
  };

  // Past the data set's end lie only padding and bytes that are not elements: they are left out.
  int32_t parsedEnd = 0;
  uint64_t pixelEnd = 0;
  err = PixelDataEnd(s, read, size, &pixelEnd);
  if (err != media::noErr) return err;
  uint64_t end = size;
  if (DicomParserGetFileInfo(s->parser, 'S_TE', &parsedEnd) == media::noErr) {
    end = std::min<uint64_t>(size, static_cast<uint64_t>(parsedEnd));
  } else if (pixelEnd != size) {
    // Too large for the parser to say where its walk ended, and something follows the pixels.
    return kCannotAnonymizeInPlace;
  }
  if (end < pixelEnd) return kCannotAnonymizeInPlace;

  std::sort(items.begin(), items.end(),
            [](const AnonymizeItem& a, const AnonymizeItem& b) { return a.position < b.position; });
  // One value listed twice is overwritten once; a value that would run past the data or into
  // the next one means the parse and the bytes disagree.
  std::vector<AnonymizeItem> kept;
  for (const AnonymizeItem& item : items) {
    if (!kept.empty() && kept.back().position == item.position) continue;
    if (item.position > end || item.length > end - item.position ||
        (!kept.empty() && kept.back().position + kept.back().length > item.position))
      return media::codecBadDataErr;
    kept.push_back(item);
  }
  items.swap(kept);
  std::vector<AnonymizeEdit> edits;
  err = MarkDeidentified(s, end, &edits);
  if (err != media::noErr) return err;
  std::stable_sort(edits.begin(), edits.end(),
                   [](const AnonymizeEdit& a, const AnonymizeEdit& b) { return a.at < b.at; });

  // What the copy's bytes go through: straight out, or gathered and deflated after the meta
  // group.
  const auto produce = [&](const WriteFn& out) -> OSErr {
    if (!deflated) return CopyWithEdits(read, end, items, edits, out);
    std::vector<uint8_t> plain;
    OSErr e = CopyWithEdits(read, end, items, edits, [&](const void* data, size_t n) {
      const auto* b = static_cast<const uint8_t*>(data);
      plain.insert(plain.end(), b, b + n);
      return media::noErr;
    });
    if (e == media::noErr) e = out(plain.data(), static_cast<size_t>(metaEnd));
    if (e == media::noErr) e = DeflateRaw(plain.data() + metaEnd, plain.size() - metaEnd, out);
    return e;
  };

  media::FSSpec outFile;
  if (media::GraphicsExportGetOutputFile(s->base, &outFile) == media::noErr) {
    std::string inputPath;
    // Unresolved: the atomic write spares the input.
    if (refType == media::AliasDataHandlerSubType) (void)media::GetAliasPath(ref, &inputPath);
    if (!inputPath.empty() && (inputPath == outFile.path || SameFile(inputPath, outFile.path)))
      return kOutputIsInput;
    return media::WriteFileAtomicallyWith(
        outFile.path, [&](const media::AtomicFileSink& sink) { return produce(sink); });
  }
  media::Handle outRef = nullptr;
  media::FourCC outType = 0;
  err = media::CallComponentFunction(s->base, media::kGraphicsExportGetOutputDataReferenceSelect,
                                     &outRef, &outType);
  media::ComponentInstance output = nullptr;
  if (err == media::noErr)
    err = media::OpenADataHandler(outRef, outType, media::kDataHCanWrite, &output);
  int64_t offset = 0;
  if (err == media::noErr) {
    err = produce([&](const void* data, size_t n) {
      const OSErr written =
          media::DataHWrite64(output, data, offset, static_cast<int64_t>(n), nullptr, 0);
      offset += static_cast<int64_t>(n);
      return written;
    });
    if (err == media::noErr) err = media::DataHSetFileSize64(output, offset);
    (void)media::DataHCloseForWrite(output);  // always noErr: writes went straight out
    (void)media::CloseComponent(output);      // closed even on error
  }
  media::DisposeHandle(outRef);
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
  if (media::CallComponentFunction(s->base, media::kGraphicsExportGetInputGraphicsImporterSelect,
                                   &importer) == media::noErr &&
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

template <auto Fn>
ComponentResult Thunk(void* storage, const media::ComponentParameters& p) {
  return HandlerThunk<Fn>(storage, p);
}

// Requests 0x000-0x04F not listed here go to the base exporter.
constexpr DispatchEntry MakeRange0Entry(int index) {
  switch (index) {
    case 0x000:
      return Unimplemented();
    case 0x002:
      return Handler(Thunk<CanTranscode>);
    case 0x003:
      return Handler(Thunk<DoTranscode>);
    case 0x007:
      return Handler(Thunk<GetDefaultFileTypeAndCreator>);
    case 0x008:
      return Handler(Thunk<GetDefaultFileNameExtension>);
    case 0x009:
      return Handler(Thunk<GetMIMETypeList>);
    case 0x037:
      return Handler(Thunk<MayReadInputData>);
    default:
      return NoEntry();
  }
}

template <size_t... I>
constexpr std::array<DispatchEntry, sizeof...(I)> MakeRange0(std::index_sequence<I...>) {
  return {MakeRange0Entry(static_cast<int>(I))...};
}

constexpr auto kRange0 = MakeRange0(std::make_index_sequence<0x50>{});
constexpr DispatchEntry kRange1[] = {Unimplemented(), Handler(Thunk<SetTagList>)};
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

namespace {

// Writes the digits of `dummy` over the digits of each value in turn (a value starts again after
// a backslash or, in a date range, a hyphen), so that a date keeps its form and stays a date.
// Past the dummy's digits, and in a datetime's UTC offset, digits become zeros.
void OverwriteDigits(uint8_t* value, uint32_t n, const char* dummy, bool dateTime) {
  size_t next = 0;
  bool offset = false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t c = value[i];
    if (c == '\\' || (!dateTime && c == '-')) {
      next = 0;
      offset = false;
      continue;
    }
    if (dateTime && (c == '+' || c == '-')) {
      // The offset of the last value goes (trailing blanks pad a value); inside a list a zero
      // offset stays, written "+0000" ("-0000" is no valid offset).
      const bool last = std::find(value + i, value + n, '\\') == value + n;
      if (last) {
        std::memset(value + i, ' ', n - i);
        return;
      }
      value[i] = '+';
      offset = true;
      continue;
    }
    if (c < '0' || c > '9') continue;
    value[i] = !offset && dummy[next] != '\0' ? static_cast<uint8_t>(dummy[next++]) : '0';
  }
}

}  // namespace

void AnonymizeValue(media::FourCC vr, uint32_t n, uint8_t* value) {
  if (value == nullptr || n == 0) return;
  switch (vr) {
    case 'VRAE':
    case 'VRLO':
    case 'VRLT':
    case 'VRPN':
    case 'VRSH':
    case 'VRST':
    case 'VRUT':
    case 'VRUC':
    case 'VRUR': {
      std::memset(value, ' ', n);
      if (n > 3) std::memcpy(value, "Anonymized", std::min<uint32_t>(n, 10));
      return;
    }
    case 'VRCS':
      // Upper case, digits, space and underscore only: the empty value.
      std::memset(value, ' ', n);
      return;
    case 'VRUI':
      // A UID of one component, padded as UIDs are.
      std::memset(value, 0, n);
      value[0] = '0';
      return;
    case 'VRAS':
      // nnnD, nnnW, nnnM or nnnY.
      std::memset(value, '0', n);
      if (n >= 4) std::memcpy(value, "000Y", 4);
      return;
    case 'VRDA':
      OverwriteDigits(value, n, "19000101", false);
      return;
    case 'VRDT':
      OverwriteDigits(value, n, "19000101", true);
      return;
    case 'VRTM':
      for (uint32_t i = 0; i < n; ++i)
        if (value[i] >= '0' && value[i] <= '9') value[i] = '0';
      return;
    case 'VRDS':
      if (n == 1) {
        value[0] = '0';
      } else if (n == 2) {
        std::memcpy(value, " 0", 2);
      } else {
        std::memset(value, ' ', n - 3);
        std::memcpy(value + n - 3, "0.0", 3);
      }
      return;
    case 'VRIS':
      std::memset(value, ' ', n - 1);
      value[n - 1] = '0';
      return;
    case 'VRAT':
    case 'VRFD':
    case 'VRFL':
    case 'VRND':
    case 'VRO2':
    case 'VROB':
    case 'VROW':
    case 'VRSL':
    case 'VRSS':
    case 'VRU2':
    case 'VRU3':
    case 'VRUL':
    case 'VRUN':
    case 'VRUS':
    case 'VROD':
    case 'VROL':
    case 'VROV':
    case 'VRSV':
    case 'VRUV':
      std::memset(value, 0, n);
      return;
    default:
      return;
  }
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
      return Open(reinterpret_cast<ComponentInstance>(p.Param(0)));
    case media::kComponentCloseSelect:
      return Close(s);
    case media::kComponentCanDoSelect: {
      const auto what = static_cast<int16_t>(p.Param(0));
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

media::ComponentResult DicomExporterSetTagList(media::ComponentInstance ci,
                                               const AnonymizeTagListRecord* list) {
  return media::CallComponentFunction(ci, kDicomExporterSetTagListSelect, list);
}

}  // namespace dicom
