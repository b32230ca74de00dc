/*
 * Lists the image importers, image exporters and movie exporters that the media layer offers, with
 * readable names and MIME data, and puts a movie exporter's settings into one line of text. The
 * list functions walk the components of one type, drop those that do not qualify and fill a record
 * for each of the rest. Descriptions come from a component's MIME list where there is one, then
 * from its name, then from its subtype code. Component instances are opened for a query and closed
 * again, so the records keep the component itself and no open instance. Two handle helpers at the
 * end copy and allocate memory blocks.
 */
#include "imaging/zut_ComponentLists.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/zut_AtomPaths.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "media/ByteOrder.h"
#include "media/ExportSettingsDialogs.h"
#include "media/GraphicsExporter.h"
#include "media/GraphicsImporter.h"
#include "media/ImageCodec.h"
#include "media/Owners.h"
#include "resources/zut_Resources.h"

using namespace media;

namespace {

// The words of the movie exporters' settings line: entries of the exporters' dialogs' list, in
// the interface language.
enum : int16_t {
  // The order is that of the resource list: the six quality words take entries 49 to 54, the
  // unknown quality 55, and the rest follow up to 59.
  kCodecText = 47,
  kDepthText,
  kMinQualityText,
  kUnknownQualityText = kMinQualityText + 6,
  kBestFrameRateText,
  kFrameRateText,
  kKeyFramesText,
  kDataRateText,
};
std::string SettingsText(int16_t entry) {
  return GetLocalizedString(res::ExporterSettingsTexts, entry);
}
// The entries' own %s or %d.
std::string FormatText(int16_t entry, const std::string& value) {
  // The localized entry is itself the format, so each translation must keep exactly the one
  // placeholder that matches the value passed. Longer results are cut to 299 bytes.
  char out[300];
  std::snprintf(out, sizeof out, SettingsText(entry).c_str(), value.c_str());
  return out;
}
std::string FormatNumber(int16_t entry, int32_t value) {
  char out[300];
  std::snprintf(out, sizeof out, SettingsText(entry).c_str(), value);
  return out;
}

constexpr FourCC kMime = MakeFourCC("mime");
constexpr FourCC kDesc = MakeFourCC("desc");
constexpr FourCC kExt = MakeFourCC("ext ");
constexpr FourCC kExpo = MakeFourCC("expo");
constexpr FourCC kMovieImporterType = MakeFourCC("eat ");

// The MIME list of a component, when it publishes one; else null.
AtomContainerOwner GetMimeList(Component component, const ComponentDescription& cd) {
  ComponentInstance ci = nullptr;
  if (OpenAComponent(component, &ci) != noErr) return nullptr;
  const bool importer = cd.componentType == GraphicsImporterComponentType;
  // Stays 0 for a component that is neither an image importer nor an image exporter; no list is
  // then requested and the paramErr below makes the result null.
  int16_t select = 0;
  if (importer) select = kGraphicsImportGetMIMETypeListSelect;
  if (cd.componentType == GraphicsExporterComponentType)
    select = kGraphicsExportGetMIMETypeListSelect;
  QTAtomContainer list = nullptr;
  OSErr err = paramErr;
  // The flag says a list exists; the media layer's own components answer without setting it.
  if (select && ((cd.componentFlags & kComponentHasMimeListFlag) ||
                 ComponentFunctionImplemented(ci, select))) {
    err = importer ? GraphicsImportGetMIMETypeList(ci, &list)
                   : GraphicsExportGetMIMETypeList(ci, &list);
  }
  // Takes ownership before the error is looked at, so a container handed out by a failing call is
  // released too.
  AtomContainerOwner owner(list);
  (void)CloseComponent(ci);  // closed even on error
  if (err != noErr) owner.reset();
  return owner;
}

// The first text of `type` the list holds in the layout of the component's kind.
std::string ReadFromMimeList(QTAtomContainer list, const ComponentDescription& cd, FourCC type) {
  // Image exporters group their texts in one container atom per format, while the other layout
  // keeps them at the top level. In both, the search ends at the first text that is not empty.
  std::string text;
  if (cd.componentType == GraphicsExporterComponentType) {
    int32_t n = 0;
    (void)CountAtomsAtPath(list, kExpo, &n);  // none counted on failure
    for (int16_t i = 1; i <= n && text.empty(); ++i) {
      const QTAtom expo = QTFindChildByIndex(list, kParentAtomIsContainer, kExpo, i, nullptr);
      const QTAtom atom = QTFindChildByIndex(list, expo, type, 1, nullptr);
      if (atom) (void)ReadAtomString(list, atom, &text);  // unreadable: next one
    }
    // Once there are groups the top level is not searched, even if none of them held the text.
    // Only an exporter without groups goes on to the flat layout.
    if (!text.empty() || n > 0) return text;
  }
  if (cd.componentType == kMovieImporterType &&
      cd.componentManufacturer == GraphicsImporterComponentType)
    return text;
  int32_t n = 0;
  // None counted on failure.
  (void)CountAtomsAtPath(list, cd.componentType == kMovieImporterType ? kMime : type, &n);
  // Looked up by ID and not by position, so the IDs are expected to run from 1 up to the count; an
  // ID that is absent is passed over.
  for (int16_t i = 1; i <= n && text.empty(); ++i) {
    const QTAtom atom = QTFindChildByID(list, kParentAtomIsContainer, type, i, nullptr);
    if (atom) (void)ReadAtomString(list, atom, &text);  // unreadable: next one
  }
  return text;
}

// Turns a comma-separated list into upper-case codes without duplicates, in order of first
// appearance: "jpg,jpeg,JPG" gives 'JPG ' and 'JPEG'. Empty pieces and those longer than four
// characters are dropped, as they do not fit a code.
std::vector<FourCC> ExtensionCodes(const std::string& list) {
  std::vector<FourCC> codes;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string ext = list.substr(start, end - start);
    if (!ext.empty() && ext.size() <= 4) {
      // Starts as four blanks so that shorter extensions are padded to the full length of a code.
      char c[5] = "    ";
      for (size_t i = 0; i < ext.size(); ++i)
        c[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(ext[i])));
      const FourCC code = MakeFourCC(c);
      if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    start = end + 1;
  }
  return codes;
}

// Visits the components of one type in the order the media layer finds them, passing over those
// whose description cannot be read. A return inside the visitor ends only that visit, which is how
// the list functions below skip a component.
template <typename F>
void ForEachComponent(FourCC type, F&& visit) {
  ComponentDescription looking;
  looking.componentType = type;
  for (Component c = FindNextComponent(nullptr, looking); c; c = FindNextComponent(c, looking)) {
    ComponentDescription cd;
    if (GetComponentInfo(c, &cd, nullptr, nullptr) != noErr) continue;
    visit(c, cd);
  }
}

}  // namespace

std::string ReadComponentName(Component component) {
  std::string name;
  if (GetComponentInfo(component, nullptr, &name, nullptr) != noErr) return {};
  if (name.size() > 255) name.resize(255);
  return name;
}

// Falls back step by step: the description in the MIME list, the component's name, then its
// subtype code with a word added, such as "MooV file" for a movie exporter of that subtype. The
// result is empty only when all of these are lacking and the subtype is 0.
std::string ReadComponentTypeInfo(Component component, const ComponentDescription& cd) {
  if (const AtomContainerOwner list = GetMimeList(component, cd)) {
    std::string text = ReadFromMimeList(list.get(), cd, kDesc);
    if (!text.empty()) return text;
  }
  std::string name = ReadComponentName(component);
  if (!name.empty()) return name;
  if (cd.componentSubType == 0) return {};
  const bool image = cd.componentType == GraphicsImporterComponentType ||
                     cd.componentType == GraphicsExporterComponentType;
  return FourCCToString(cd.componentSubType) + (image ? " image" : " file");
}

std::string ReadComponentMimeType(Component component, const ComponentDescription& cd) {
  const AtomContainerOwner list = GetMimeList(component, cd);
  if (!list) return {};
  return ReadFromMimeList(list.get(), cd, kMime);
}

std::vector<ImporterRecord> ListGraphicsImporters() {
  std::vector<ImporterRecord> records;
  ForEachComponent(GraphicsImporterComponentType, [&](Component c, const ComponentDescription& cd) {
    // A subtype equal to the importer type itself, or none at all, names no image format to list.
    if (cd.componentSubType == GraphicsImporterComponentType || cd.componentSubType == 0) return;
    // The first component found for a subtype is kept and later ones are ignored, so each format
    // appears once.
    for (const ImporterRecord& r : records)
      if (r.description.componentSubType == cd.componentSubType) return;
    ImporterRecord r;
    r.component = c;
    r.description = cd;
    r.kind = ReadComponentTypeInfo(c, cd);
    r.mime = ReadComponentMimeType(c, cd);
    // The media layer has no alias components: the extensions come from the MIME list.
    if (const AtomContainerOwner list = GetMimeList(c, cd))
      r.extensions = ExtensionCodes(ReadFromMimeList(list.get(), cd, kExt));
    r.fileTypes.push_back(cd.componentSubType);
    records.push_back(std::move(r));
  });
  return records;
}

std::vector<ExporterRecord> ListGraphicsExporters() {
  std::vector<ExporterRecord> records;
  ForEachComponent(GraphicsExporterComponentType, [&](Component c, const ComponentDescription& cd) {
    if (cd.componentSubType == MakeFourCC("base")) return;
    ExporterRecord r;
    r.component = c;
    r.flags = cd.componentFlags;
    r.subType = cd.componentSubType;
    ComponentInstance ci = nullptr;
    // An exporter that cannot be opened stays in the list; its kind and file type are then filled
    // by the fallbacks below.
    if (OpenAComponent(c, &ci) == noErr) {
      QTAtomContainer mime = nullptr;
      const OSErr mimeErr = GraphicsExportGetMIMETypeList(ci, &mime);
      const AtomContainerOwner list(mime);
      if (mimeErr == noErr && list) {
        (void)ReadAtomStringAtPath(list.get(), "/desc:1", 7, &r.kind);  // unreadable: empty
        (void)ReadAtomStringAtPath(list.get(), "/mime:1", 7, &r.mime);  // unreadable: empty
      }
      // Both values are cleared on failure, so nothing half filled survives and the zero file type
      // triggers the fallback below.
      if (GraphicsExportGetDefaultFileTypeAndCreator(ci, &r.fileType, &r.creator) != noErr) {
        r.fileType = 0;
        r.creator = 0;
      }
      (void)CloseComponent(ci);  // closed even on error
    }
    if (r.kind.empty()) r.kind = ReadComponentTypeInfo(c, cd);
    if (r.fileType == 0) {
      r.fileType = cd.componentSubType;
      r.creator = MakeFourCC("ogle");
    }
    records.push_back(std::move(r));
  });
  return records;
}

std::vector<ExporterRecord> ListMovieExportersForMovie(const MovieExportRequest& request) {
  std::vector<ExporterRecord> records;
  ForEachComponent(kMovieExportComponentType, [&](Component c, const ComponentDescription& cd) {
    // An empty list of subtypes in the request lets every exporter through.
    if (!request.subTypes.empty() && std::find(request.subTypes.begin(), request.subTypes.end(),
                                               cd.componentSubType) == request.subTypes.end())
      return;
    if (cd.componentSubType == MakeFourCC("base")) return;
    ExporterRecord r;
    r.component = c;
    r.flags = cd.componentFlags;
    r.subType = cd.componentSubType;
    r.fileType = cd.componentSubType;
    r.creator = MakeFourCC("TVOD");
    r.kind = ReadComponentTypeInfo(c, cd);
    ComponentInstance ci = nullptr;
    // Unlike the image exporters above, a movie exporter that cannot be opened is left out.
    if (OpenAComponent(c, &ci) != noErr) return;
    bool keep = true;
    // Exporters that ask for a source media type are kept only for a movie that has it.
    const FourCC mediaType = cd.componentManufacturer;
    // With this flag set, the manufacturer field is read as the media type asked for, and zero
    // asks for none. Without a movie or a callback to check it, the exporter is dropped.
    if ((cd.componentFlags & kMovieExportAsksSourceMediaTypeFlag) && mediaType) {
      keep = request.hasMovie && request.movieHasMediaType && request.movieHasMediaType(mediaType);
    }
    // When the request wants export from procedures, the flag alone is not enough: the opened
    // component must also implement the call.
    if (keep && (request.flags & kMovieExportFromProceduresFlag)) {
      keep = (cd.componentFlags & kMovieExportFromProceduresFlag) &&
             ComponentFunctionImplemented(ci, kMovieExportFromProceduresSelect);
    }
    // The movie is put to the exporter only if the request asks for it, there is a movie and the
    // exporter says it validates. An exporter without that flag is kept unasked, while a missing
    // callback drops one that has it.
    if (keep && (request.flags & kMovieExportValidatesMovieFlag) && request.hasMovie &&
        (cd.componentFlags & kMovieExportValidatesMovieFlag)) {
      keep = request.exporterAcceptsMovie && request.exporterAcceptsMovie(ci);
    }
    (void)CloseComponent(ci);  // closed even on error
    if (keep) records.push_back(std::move(r));
  });
  return records;
}

// Adds one part of the line for each settings record found: codec, depth and quality, then frame
// rate and key frames, then data rate. A record that is absent or of another size is left out, so
// a valid container with none of them gives an empty text and noErr.
OSErr DescribeMovieExportSettings(QTAtomContainer settings, std::string* text) {
  if (!settings || !text) return paramErr;
  text->clear();
  const Size size = GetHandleSize(settings);
  if (!IsAtomContainerData(*settings, static_cast<size_t>(size))) return paramErr;
  // A record is used only when it has exactly its size.
  auto exactly = [settings](const char* path, int64_t want, uint8_t* buffer) {
    // The size is asked first, without copying, so that a record of another length cannot overrun
    // the caller's fixed buffer.
    const size_t length = std::strlen(path);
    int64_t size = 0;
    if (GetAtomDataPtrAtPath(settings, path, length, &size) != 0 || size != want) return false;
    return CopyAtomDataAtPath(settings, path, length, &size, buffer) == 0 && size == want;
  };
  uint8_t spatial[14] = {};
  if (exactly("/vide:1/sptl:1", 14, spatial)) {
    // The record is big-endian: the codec in bytes 0 to 3, the depth in 8 and 9, the quality in 10
    // to 13.
    const FourCC codecType = media::GetBE32(spatial);
    const int16_t depth = static_cast<int16_t>(media::GetBE16(spatial + 8));
    const uint32_t quality = media::GetBE32(spatial + 10);
    std::string name;
    ComponentDescription looking;
    looking.componentType = MakeFourCC("imco");
    looking.componentSubType = codecType;
    if (Component compressor = FindNextComponent(nullptr, looking))
      name = ReadComponentName(compressor);
    // The movie exporters write through codecs that are not components here.
    if (name.empty()) name = media::MovieCodecName(codecType);
    if (name.empty()) name = FourCCToString(codecType);
    // The words of the six qualities the exporters know; any other is unknown.
    int16_t word = kUnknownQualityText;
    // Must stay in the order of the quality entries, since the index is added to the first one:
    // codecHighQuality is at index 3 and gives entry 52. Only exact matches count.
    const CodecQ known[] = {codecMinQuality,  codecLowQuality, codecNormalQuality,
                            codecHighQuality, codecMaxQuality, codecLosslessQuality};
    for (int16_t i = 0; i < 6; ++i)
      if (quality == known[i]) word = static_cast<int16_t>(kMinQualityText + i);
    *text = FormatText(kCodecText, name) + ", " + FormatNumber(kDepthText, depth) + ", " +
            SettingsText(word) + ",";
  }
  // The text is cut to 255 bytes at the end, so there is no use in adding more to one that is
  // already this long.
  if (text->size() < 254) {
    uint8_t temporal[12] = {};
    if (exactly("/vide:1/tprl:1", 12, temporal)) {
      const auto rate = static_cast<int32_t>(media::GetBE32(temporal + 4));
      const auto keyFrames = static_cast<int32_t>(media::GetBE32(temporal + 8));
      if (rate == 0) {
        *text += " " + SettingsText(kBestFrameRateText);
      } else {
        char number[32];
        // The rate is a 16.16 fixed-point number: 0x001DF853 is 29 + 63571/65536 and prints as
        // 29.97.
        std::snprintf(number, sizeof number, "%3.2f", Fix2X(rate));
        *text += " " + FormatText(kFrameRateText, number);
      }
      if (keyFrames > 0) *text += ", " + FormatNumber(kKeyFramesText, keyFrames);
    }
    uint8_t dataRate[16] = {};
    if (exactly("/vide:1/drat:1", 16, dataRate)) {
      const auto bytes = static_cast<int32_t>(media::GetBE32(dataRate));
      if (bytes > 0) {
        // The codec part already ends in a comma but the frame rate part does not, so one is added
        // only where it is lacking.
        if (!text->empty() && text->back() != ',') *text += ',';
        *text += " " + FormatNumber(kDataRateText, static_cast<int32_t>(int64_t{bytes} * 8 / 1000));
      }
    }
  }
  // Removes the comma left by the codec part when neither of the later records added anything.
  if (!text->empty() && text->back() == ',') text->pop_back();
  // Cut where a character ends: the words may be any language's.
  text->resize(Utf8CutLength(text->data(), text->size(), 255));
  return noErr;
}

// Resizes the destination when the caller passes an existing handle, and otherwise allocates one
// that the caller then owns. On an error nothing has been copied, though an existing handle still
// belongs to the caller.
OSErr CopyHandleData(Handle source, Handle* destination) {
  if (!source || !destination) return paramErr;
  const Size size = GetHandleSize(source);
  if (*destination)
    SetHandleSize(*destination, size);
  else
    *destination = NewHandle(size);
  if (!*destination) return memFullErr;
  if (OSErr err = MemError()) return err;
  // Both handles are dereferenced only here, after the destination has its final size, because
  // resizing may move its block. An empty source copies nothing.
  if (size) std::memcpy(**destination, *source, static_cast<size_t>(size));
  return noErr;
}

OSErr NewHandleAnyHeap(Size size, Handle* handle) {
  if (!handle) return paramErr;
  OSErr err = noErr;
  *handle = TempNewHandle(size, &err);
  // The second attempt decides the outcome, so the error of the first is not reported.
  if (!*handle) *handle = NewHandle(size);
  // A null handle is reported as memFullErr even if MemError gives no error, so noErr always comes
  // with a usable handle.
  return *handle ? noErr : (MemError() ? MemError() : memFullErr);
}
