#include "components/DicomExporter.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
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
constexpr uint32_t kPixelDataTag = 0x7FE00010;
constexpr uint32_t kTrailingPaddingTag = 0xFFFCFFFC;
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

bool IsPrivate(uint32_t tag) {
  const auto group = static_cast<uint16_t>(tag >> 16);
  return (group & 1) != 0 && group > 0x0008 && group != 0xFFFF;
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
    if (!wholly && !Listed(s, key) && !IsPrivate(key)) continue;
    DicomElementPosition position;
    err = DicomParserGetElementPosition(s->parser, element, &position);
    if (err != media::noErr) break;
    items->push_back({position.value, info.valueLength, info.vrCode});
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

// The parser stops at the pixel data. What follows it may only be trailing padding, whose
// value is overwritten with zeros (items receive it); anything else is refused.
OSErr CheckTrailer(DicomExporterInstance* s, media::ComponentInstance input, int64_t size,
                   std::vector<AnonymizeItem>* items) {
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
  int32_t order = 0, vrEncoding = 1;
  (void)DicomParserGetFileInfo(s->parser, 'S_EN', &order);       // unsaid: little-endian
  (void)DicomParserGetFileInfo(s->parser, 'S_VR', &vrEncoding);  // unsaid: explicit VR
  const bool big = order == 1;
  const auto total = static_cast<uint64_t>(size);
  uint64_t end = position.value;
  uint8_t head[12];
  if (info.valueLength != 0xFFFFFFFF) {
    end += info.valueLength;
  } else {
    // Encapsulated: items up to the sequence delimiter.
    for (;;) {
      if (end > total || total - end < 8) return kCannotAnonymizeInPlace;
      err = ReadAt(input, head, end, 8);
      if (err != media::noErr) return err;
      const uint32_t itemTag = GetTag(head, big);
      const uint32_t length = media::Get32(head + 4, big);
      end += 8;
      if (itemTag == 0xFFFEE0DD) break;
      if (itemTag != 0xFFFEE000 || length == 0xFFFFFFFF || total - end < length)
        return kCannotAnonymizeInPlace;
      end += length;
    }
  }
  if (end >= total) return media::noErr;
  const uint64_t headerSize = vrEncoding == 0 ? 8 : 12;
  if (total - end < headerSize) return kCannotAnonymizeInPlace;
  err = ReadAt(input, head, end, static_cast<size_t>(headerSize));
  if (err != media::noErr) return err;
  if (GetTag(head, big) != kTrailingPaddingTag) return kCannotAnonymizeInPlace;
  for (uint64_t at = end + headerSize; at < total; at += 0xFFFFFFF0u) {
    items->push_back(
        {at, static_cast<uint32_t>(std::min<uint64_t>(total - at, 0xFFFFFFF0u)), 'VROB'});
  }
  return media::noErr;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Copies the input with every item's value overwritten, block by block.
OSErr CopyWithItems(media::ComponentInstance input, int64_t size,
                    const std::vector<AnonymizeItem>& items,
                    const std::function<OSErr(const void*, size_t)>& write) {
  std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(size, kCopyBlock)));
  size_t next = 0;
  for (int64_t at = 0; at < size;) {
    const auto n = static_cast<size_t>(std::min<int64_t>(size - at, kCopyBlock));
    OSErr err = ReadAt(input, block.data(), static_cast<uint64_t>(at), n);
    if (err != media::noErr) return err;
    const auto from = static_cast<uint64_t>(at);
    const uint64_t to = from + n;
    // Items are sorted and do not overlap; one may run on into the next block.
    while (next < items.size() && items[next].position + items[next].length <= from) ++next;
    for (size_t i = next; i < items.size() && items[i].position < to; ++i) {
      const AnonymizeItem& item = items[i];
      if (item.position >= from && item.position + item.length <= to) {
        AnonymizeValue(item.vr, item.length, block.data() + (item.position - from));
        continue;
      }
      // Dates keep their separators: the neutral value is made from the whole original.
      std::vector<uint8_t> value(item.length);
      err = ReadAt(input, value.data(), item.position, item.length);
      if (err != media::noErr) return err;
      AnonymizeValue(item.vr, item.length, value.data());
      const uint64_t start = std::max(item.position, from);
      const uint64_t stop = std::min<uint64_t>(item.position + item.length, to);
      std::memcpy(block.data() + (start - from), value.data() + (start - item.position),
                  static_cast<size_t>(stop - start));
    }
    err = write(block.data(), n);
    if (err != media::noErr) return err;
    at += static_cast<int64_t>(n);
  }
  return media::noErr;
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
    if (parser == nullptr) return -2003;
    err = media::OpenAComponent(parser, &s->parser);
    if (err != media::noErr) return err;
    err = DicomParserOpen(s->parser, ref, refType);
    if (err != media::noErr) {
      (void)media::CloseComponent(s->parser);  // closed even on error
      s->parser = nullptr;
      return err;
    }
  }
  std::string syntax;
  if (ParserText(s->parser, dicom::tag::TransferSyntaxUID, &syntax) == media::noErr &&
      syntax == kDeflatedSyntax)
    return kCannotAnonymizeInPlace;

  std::vector<AnonymizeItem> items;
  err = CollectAnonymizeItems(s, nullptr, false, 0, &items);
  if (err != media::noErr) return err;

  media::ComponentInstance input = nullptr;
  err = media::OpenADataHandler(ref, refType, media::kDataHCanRead, &input);
  if (err != media::noErr) return err;
  int64_t size = 0;
  err = media::DataHGetFileSize64(input, &size);
  if (err == media::noErr) err = CheckTrailer(s, input, size, &items);
  if (err == media::noErr) {
    std::sort(items.begin(), items.end(), [](const AnonymizeItem& a, const AnonymizeItem& b) {
      return a.position < b.position;
    });
    // One value listed twice is overwritten once; a value that would run past the data or into
    // the next one means the parse and the bytes disagree.
    std::vector<AnonymizeItem> kept;
    for (const AnonymizeItem& item : items) {
      if (!kept.empty() && kept.back().position == item.position) continue;
      if (item.position > static_cast<uint64_t>(size) ||
          item.length > static_cast<uint64_t>(size) - item.position ||
          (!kept.empty() && kept.back().position + kept.back().length > item.position)) {
        err = media::codecBadDataErr;
        break;
      }
      kept.push_back(item);
    }
    items.swap(kept);
  }
  media::FSSpec outFile;
  if (err == media::noErr &&
      media::GraphicsExportGetOutputFile(s->base, &outFile) == media::noErr) {
    std::string inputPath;
    // Unresolved: the atomic write spares the input.
    if (refType == media::AliasDataHandlerSubType) (void)media::GetAliasPath(ref, &inputPath);
    if (!inputPath.empty() && (inputPath == outFile.path || SameFile(inputPath, outFile.path)))
      err = kOutputIsInput;
    if (err == media::noErr) {
      err = media::WriteFileAtomicallyWith(outFile.path, [&](const media::AtomicFileSink& sink) {
        return CopyWithItems(input, size, items, sink);
      });
    }
  } else if (err == media::noErr) {
    media::Handle outRef = nullptr;
    media::FourCC outType = 0;
    err = media::CallComponentFunction(s->base, media::kGraphicsExportGetOutputDataReferenceSelect,
                                       &outRef, &outType);
    media::ComponentInstance output = nullptr;
    if (err == media::noErr)
      err = media::OpenADataHandler(outRef, outType, media::kDataHCanWrite, &output);
    int64_t offset = 0;
    if (err == media::noErr) {
      err = CopyWithItems(input, size, items, [&](const void* data, size_t n) {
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
  }
  (void)media::CloseComponent(input);  // closed even on error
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

void AnonymizeValue(media::FourCC vr, uint32_t n, uint8_t* value) {
  if (value == nullptr || n == 0) return;
  switch (vr) {
    case 'VRAE':
    case 'VRCS':
    case 'VRLO':
    case 'VRLT':
    case 'VRPN':
    case 'VRSH':
    case 'VRST':
    case 'VRUI':
    case 'VRUT':
    case 'VRUC':
    case 'VRUR': {
      std::memset(value, ' ', n);
      if (n > 3) std::memcpy(value, "Anonymized", std::min<uint32_t>(n, 10));
      return;
    }
    case 'VRAS':
      std::memset(value, '0', n);
      return;
    case 'VRDA':
    case 'VRDT':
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
