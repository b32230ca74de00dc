// libFuzzer target: the DICOM exporter's anonymized copy of whatever the input is, read from a
// handle and written to a handle. A copy it answers as written reads again as DICOM, says that
// the patient's identity was removed and no longer holds the patient's name, wherever the tag
// repeats, nor any element of the meta group's group past the meta group.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "components/ComponentFrame.h"
#include "components/DicomExporter.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "media/Components.h"
#include "media/DataRef.h"
#include "media/GraphicsExporter.h"
#include "media/MediaLayer.h"
#include "media/Memory.h"

namespace {

bool Ready() {
  static const bool ready = media::InitializeMediaLayer() == media::noErr &&
                            dicom::RegisterDicomComponents() == media::noErr;
  return ready;
}

// A few attributes of every kind of rule: plain values, a listed sequence, a repeating group.
constexpr dicom::DicomTag kTags[] = {{0x0010, 0x0010}, {0x0010, 0x0020}, {0x0008, 0x0020},
                                     {0x0010, 0x0030}, {0x0040, 0x0275}, {0x6000, 0x3000},
                                     {0x0008, 0x1120}, {0x0010, 0x1010}};

// A parser of the DICOM data in `h`; null when there is none or the data is no DICOM.
media::ComponentInstance OpenParser(media::Handle h, media::Handle* ref) {
  media::ComponentDescription looking;
  looking.componentType = 'PRSR';
  looking.componentSubType = 'DICM';
  looking.componentManufacturer = 'OST ';
  media::Component found = media::FindNextComponent(nullptr, looking);
  media::ComponentInstance parser = nullptr;
  if (found == nullptr || media::OpenAComponent(found, &parser) != media::noErr) return nullptr;
  if (media::NewHandleDataRef(h, ref) == media::noErr &&
      dicom::DicomParserOpen(parser, *ref, media::HandleDataHandlerSubType) == media::noErr)
    return parser;
  (void)media::CloseComponent(parser);  // closed even on error
  return nullptr;
}

std::string TrimmedText(media::ComponentInstance parser, dicom::DicomElementRef element) {
  media::Handle text = nullptr;
  std::string value;
  if (dicom::DicomParserGetElementText(parser, element, 1, &text) == media::noErr) {
    value.assign(*text, static_cast<size_t>(media::GetHandleSize(text)));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
    media::DisposeHandle(text);
  }
  return value;
}

// The trimmed text of a top-level element of the DICOM data in `h` (the first, when the tag
// repeats); empty when the data has no such element or is no DICOM.
std::string TopLevelText(media::Handle h, dicom::DicomTag tag) {
  media::Handle ref = nullptr;
  std::string value;
  if (media::ComponentInstance parser = OpenParser(h, &ref)) {
    dicom::DicomElementRef element = nullptr;
    if (dicom::DicomParserFindElement(parser, nullptr, &tag, &element) == media::noErr)
      value = TrimmedText(parser, element);
    (void)media::CloseComponent(parser);  // closed even on error
  }
  media::DisposeHandle(ref);
  return value;
}

bool IsTextVR(media::FourCC vr) {
  for (const media::FourCC text :
       {'VRAE', 'VRCS', 'VRLO', 'VRLT', 'VRPN', 'VRSH', 'VRST', 'VRUC', 'VRUR', 'VRUT'})
    if (vr == text) return true;
  return false;
}

// The trimmed texts of every top-level Patient's Name of the DICOM data in `h` that a reader
// takes as text. The tag may repeat, and a reader may take any of them as the name; one written
// with a binary VR is a number (its neutral value, zero, reads as the same "0" it may have held),
// never a name.
std::vector<std::string> PatientNames(media::Handle h) {
  media::Handle ref = nullptr;
  std::vector<std::string> names;
  if (media::ComponentInstance parser = OpenParser(h, &ref)) {
    media::Handle list = nullptr;
    if (dicom::DicomParserGetElementList(parser, nullptr, &list) == media::noErr) {
      for (uint32_t i = 0; i < dicom::ElementListCount(list); ++i) {
        const dicom::DicomElementRef element = dicom::ElementListAt(list, i);
        dicom::DicomTag tag{};
        dicom::DicomElementInfo info{};
        const media::OSErr err = dicom::DicomParserGetElementInfo(parser, element, &info);
        if ((err == media::noErr || err == dicom::kElementPositionTooNarrow) &&
            dicom::DicomParserGetElementTag(parser, element, &tag) == media::noErr &&
            tag.group == 0x0010 && tag.element == 0x0010 && IsTextVR(info.vrCode))
          names.push_back(TrimmedText(parser, element));
      }
      media::DisposeHandle(list);
    }
    (void)media::CloseComponent(parser);  // closed even on error
  }
  media::DisposeHandle(ref);
  return names;
}

// Whether the DICOM data in `h` has a top-level element of the tag.
bool HasTopLevel(media::Handle h, dicom::DicomTag tag) {
  media::Handle ref = nullptr;
  bool found = false;
  if (media::ComponentInstance parser = OpenParser(h, &ref)) {
    dicom::DicomElementRef element = nullptr;
    found = dicom::DicomParserFindElement(parser, nullptr, &tag, &element) == media::noErr;
    (void)media::CloseComponent(parser);  // closed even on error
  }
  media::DisposeHandle(ref);
  return found;
}

// Whether an element of the meta group's group follows, at the top level, one of another group:
// a part of the source's meta group that its rebuilt one did not replace.
bool HasMetaElementPastMetaGroup(media::Handle h) {
  media::Handle ref = nullptr;
  bool found = false;
  if (media::ComponentInstance parser = OpenParser(h, &ref)) {
    media::Handle list = nullptr;
    if (dicom::DicomParserGetElementList(parser, nullptr, &list) == media::noErr) {
      bool pastMeta = false;
      for (uint32_t i = 0; i < dicom::ElementListCount(list) && !found; ++i) {
        dicom::DicomTag tag{};
        if (dicom::DicomParserGetElementTag(parser, dicom::ElementListAt(list, i), &tag) !=
            media::noErr)
          continue;
        found = pastMeta && tag.group == 0x0002;
        pastMeta = pastMeta || tag.group != 0x0002;
      }
      media::DisposeHandle(list);
    }
    (void)media::CloseComponent(parser);  // closed even on error
  }
  media::DisposeHandle(ref);
  return found;
}

// Whether `name` is what the copy writes over a name as long as it: "Anonymized" cut to the
// value's length (past three bytes), or nothing. The source's own such name stays what it is.
bool IsNeutralName(const std::string& name) {
  static constexpr std::string_view kNeutral = "Anonymized";
  return name.empty() || (name.size() > 3 && kNeutral.substr(0, name.size()) == name);
}

// Whether the copy in `out` parses, holds Patient Identity Removed "YES", no longer holds any
// of the source's Patient's Names (`names`, from the input) and keeps nothing of the meta
// group's Private Information, nor any element of the meta group's group past it.
bool ReadsAsMarked(media::Handle out, const std::vector<std::string>& names) {
  if (TopLevelText(out, {0x0012, 0x0062}) != "YES") return false;
  if (HasTopLevel(out, {0x0002, 0x0102}) || HasTopLevel(out, {0x0002, 0x0100})) return false;
  if (HasMetaElementPastMetaGroup(out)) return false;
  const std::vector<std::string> left = PatientNames(out);
  for (const std::string& name : names) {
    if (IsNeutralName(name)) continue;
    if (std::find(left.begin(), left.end(), name) != left.end()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Ready()) return 0;
  media::ComponentInstance ci = media::OpenDefaultComponent('grex', 'DICM');
  if (ci == nullptr) return 0;
  media::Handle in = media::NewHandle(static_cast<media::Size>(size));
  media::Handle out = media::NewHandle(0);
  if (in != nullptr && out != nullptr) {
    if (size > 0) std::memcpy(*in, data, size);
    dicom::AnonymizeTagListRecord list;
    list.count = static_cast<int32_t>(sizeof kTags / sizeof kTags[0]);
    list.tags = kTags;
    const std::vector<std::string> names = PatientNames(in);
    if (media::GraphicsExportSetInputHandle(ci, in, nullptr) == media::noErr &&
        dicom::DicomExporterSetTagList(ci, &list) == media::noErr &&
        media::GraphicsExportSetOutputHandle(ci, out) == media::noErr &&
        media::GraphicsExportDoExport(ci, nullptr) == media::noErr && !ReadsAsMarked(out, names))
      std::abort();
  }
  media::DisposeHandle(in);
  media::DisposeHandle(out);
  (void)media::CloseComponent(ci);
  return 0;
}
