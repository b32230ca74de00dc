#include "export/zut_Anonymize.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/zut_Alerts.h"
#include "components/DicomExporter.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "export/zut_AnonymizeTags.h"
#include "media/DataRef.h"
#include "media/GraphicsExporter.h"

namespace {

using media::OSErr;

OSErr Recorded(OSErr err) {
  if (err != media::noErr && err != media::userCanceledErr)
    RecordLastError(err, "zut_Anonymize", 0);
  return err;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

OSErr SetAnonymizeTagList(media::ComponentInstance exporter) {
  if (exporter == nullptr) return media::paramErr;
  std::vector<dicom::DicomTag> tags;
  for (const AnonymizeTag& t : AnonymizeTagTable()) tags.push_back({t.group, t.element});
  dicom::AnonymizeTagListRecord list;
  list.count = static_cast<int32_t>(tags.size());
  list.tags = tags.data();
  return dicom::DicomExporterSetTagList(exporter, &list);
}

OSErr AnonymizeFileSpec(const dk_FileSpec& source, const dk_FileSpec& output) {
  if (source.Path().empty() || output.Path().empty()) return media::paramErr;
  if (IsSameFile(source.Path(), output.Path())) return Recorded(kAnonymizeIntoSourceErr);
  media::ComponentInstance exporter = nullptr;
  OSErr err = media::OpenADefaultComponent(media::GraphicsExporterComponentType, 'DICM', &exporter);
  if (err != media::noErr) return Recorded(err);
  media::Handle ref = nullptr;
  media::FourCC refType = 0;
  err = media::NewFileDataRef(media::FSSpec{source.Path()}, &ref, &refType);
  if (err == media::noErr)
    err = media::GraphicsExportSetInputDataReference(exporter, ref, refType, nullptr);
  if (err == media::noErr) err = SetAnonymizeTagList(exporter);
  const media::FSSpec out{output.Path()};
  if (err == media::noErr)
    err = media::GraphicsExportSetOutputFileTypeAndCreator(exporter, 'DICM', 'ZUTW');
  if (err == media::noErr) err = media::GraphicsExportSetOutputFile(exporter, &out);
  if (err == media::noErr) err = media::GraphicsExportDoExport(exporter, nullptr);
  media::DisposeHandle(ref);
  (void)media::CloseComponent(exporter);
  if (err == media::paramErr) err = kAnonymizeRefusedErr;
  return Recorded(err);
}

OSErr AnonymizeOneFile(dk_DicomBaseElem* file, const dk_FileSpec& output) {
  auto* image = dynamic_cast<dk_ImageFile*>(file);
  dk_ImageSource* source = image != nullptr ? image->GetImageSource() : nullptr;
  if (source == nullptr) return Recorded(kAnonymizeNoSourceErr);
  dk_FileSpec spec;
  if (source->GetFileSpec(spec) != media::noErr) return Recorded(kAnonymizeNoFileErr);
  return AnonymizeFileSpec(spec, output);
}
