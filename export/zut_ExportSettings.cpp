#include "export/zut_ExportSettings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/zut_Alerts.h"
#include "app/zut_StringUtils.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "export/zut_MovieExport.h"

namespace {

constexpr media::FourCC kCommentType = 0xA9636D74;  // '\xA9cmt'
constexpr char kCreatorText[] = "Created with Ostrel Medical Viewer, ";

// A movie's text in region code 0 is read as Mac Roman; one in a packed ISO 639-2 language code
// (here "und", undetermined: names come in any language) is read as UTF-8.
constexpr int16_t kMacRomanRegion = 0;
constexpr int16_t kUtf8Language = ((('u' - 0x60) << 10) | (('n' - 0x60) << 5) | ('d' - 0x60));

// One text item of the user data, whole, said to be in the set its bytes are in: the program's
// texts are UTF-8, the same bytes as Mac Roman as long as they are ASCII.
media::OSErr AddText(media::UserData userData, media::FourCC type, const std::string& text) {
  media::Handle h = media::NewHandle(static_cast<media::Size>(text.size()));
  if (h == nullptr) return media::memFullErr;
  std::memcpy(*h, text.data(), text.size());
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const media::OSErr err =
      media::AddUserDataText(userData, h, type, 1, ascii ? kMacRomanRegion : kUtf8Language);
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
  // The creator line is made in a buffer of 256 bytes: at most 255 of it, cut between
  // characters. The summary has no such limit.
  const std::string creator = kCreatorText + MakerWebSiteAddress();
  media::OSErr err = AddText(userData, kCommentType,
                             creator.substr(0, Utf8CutLength(creator.data(), creator.size(), 255)));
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
