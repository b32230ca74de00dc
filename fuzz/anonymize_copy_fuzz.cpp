// libFuzzer target: the DICOM exporter's anonymized copy of whatever the input is, read from a
// handle and written to a handle. A copy it answers as written reads again as DICOM, says that
// the patient's identity was removed and no longer holds the patient's name.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The trimmed text of a top-level element of the DICOM data in `h`; empty when the data has no
// such element or is no DICOM.
std::string TopLevelText(media::Handle h, dicom::DicomTag tag) {
  media::ComponentDescription looking;
  looking.componentType = 'PRSR';
  looking.componentSubType = 'DICM';
  looking.componentManufacturer = 'OST ';
  media::Component found = media::FindNextComponent(nullptr, looking);
  media::ComponentInstance parser = nullptr;
  if (found == nullptr || media::OpenAComponent(found, &parser) != media::noErr) return {};
  media::Handle ref = nullptr;
  std::string value;
  if (media::NewHandleDataRef(h, &ref) == media::noErr &&
      dicom::DicomParserOpen(parser, ref, media::HandleDataHandlerSubType) == media::noErr) {
    dicom::DicomElementRef element = nullptr;
    media::Handle text = nullptr;
    if (dicom::DicomParserFindElement(parser, nullptr, &tag, &element) == media::noErr &&
        dicom::DicomParserGetElementText(parser, element, 1, &text) == media::noErr) {
      value.assign(*text, static_cast<size_t>(media::GetHandleSize(text)));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
      media::DisposeHandle(text);
    }
  }
  media::DisposeHandle(ref);
  (void)media::CloseComponent(parser);  // closed even on error
  return value;
}

// Whether the copy in `out` parses, holds Patient Identity Removed "YES" and no longer holds the
// source's Patient's Name (`name`, from the input).
bool ReadsAsMarked(media::Handle out, const std::string& name) {
  if (TopLevelText(out, {0x0012, 0x0062}) != "YES") return false;
  // A name that is already the neutral one stays what it is.
  if (name.empty() || name.rfind("Anonymized", 0) == 0) return true;
  return TopLevelText(out, {0x0010, 0x0010}) != name;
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
    const std::string name = TopLevelText(in, {0x0010, 0x0010});
    if (media::GraphicsExportSetInputHandle(ci, in, nullptr) == media::noErr &&
        dicom::DicomExporterSetTagList(ci, &list) == media::noErr &&
        media::GraphicsExportSetOutputHandle(ci, out) == media::noErr &&
        media::GraphicsExportDoExport(ci, nullptr) == media::noErr && !ReadsAsMarked(out, name))
      std::abort();
  }
  media::DisposeHandle(in);
  media::DisposeHandle(out);
  (void)media::CloseComponent(ci);
  return 0;
}
