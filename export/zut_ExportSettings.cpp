#include "export/zut_ExportSettings.h"

#include <cstring>
#include <string>

#include "app/zut_Alerts.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "export/zut_MovieExport.h"

namespace {

constexpr media::FourCC kCommentType = 0xA9636D74;  // '\xA9cmt'
constexpr char kCreatorText[] = "Created with Ostrel Medical Viewer, ";

// One text item of the user data, at most 255 bytes (cut at a character boundary).
media::OSErr AddText(media::UserData userData, media::FourCC type, std::string text) {
  if (text.size() > 255) {
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  media::Handle h = media::NewHandle(static_cast<media::Size>(text.size()));
  if (h == nullptr) return media::memFullErr;
  std::memcpy(*h, text.data(), text.size());
  const media::OSErr err = media::AddUserDataText(userData, h, type, 1, 0);
  media::DisposeHandle(h);
  return err;
}

}  // namespace

media::OSErr AddMovieUserData(dk_SequenceBase* sequence, media::UserData userData,
                              bool appendSummary) {
  if (!sequence || !userData) return media::paramErr;
  dk_ImageFile* file = sequence->GetCurrentFile();
  dk_ImageSource* source = file ? file->GetImageSource() : nullptr;
  if (!source || !source->IsUsable()) return media::paramErr;
  media::OSErr err = AddText(userData, kCommentType, kCreatorText + MakerWebSiteAddress());
  if (appendSummary) {
    if (media::ComponentInstance parser = source->GetParser()) {
      const std::string summary = BuildDicomSummaryText(parser);
      if (!summary.empty()) err = AddText(userData, media::kUserDataTextInformation, summary);
    }
  }
  return err;
}

zut_ExportSettings::zut_ExportSettings(int32_t requestedScope, dk_SequenceBase* seq)
    : scope(requestedScope), exportFrames(requestedScope == kExportScopeFrame), sequence(seq) {}

zut_ExportSettings::~zut_ExportSettings() {
  if (graphicsInstance) (void)media::CloseComponent(graphicsInstance);  // closed even on error
  if (movieInstance) (void)media::CloseComponent(movieInstance);        // closed even on error
  if (graphicsSettings)
    (void)media::QTDisposeAtomContainer(graphicsSettings);                // freed even on error
  if (movieSettings) (void)media::QTDisposeAtomContainer(movieSettings);  // freed even on error
}
