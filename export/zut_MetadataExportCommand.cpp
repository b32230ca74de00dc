/*
 * Runs the metadata export from the settings dialog to the final report. The dialog yields the
 * level and the text format, the output chooser yields a file or folder, and the headers are then
 * written there. A single file is written directly, while larger scopes go through the shared
 * export walk with MetadataVisitor supplying names and content. Failures of single files collect
 * in a tally, and an error code that remains travels beside it to the report at the end.
 */
#include "export/zut_MetadataExportCommand.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/dk_FileUtils.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_IdleManager.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "export/zut_Export.h"
#include "export/zut_ExportMetadata.h"
#include "export/zut_ExportWalk.h"
#include "export/zut_FileScope.h"
#include "export/zut_ScopeDialog.h"
#include "export/zut_WriteTally.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "resources/zut_Resources.h"
#include "tables/zut_ProgressDlog.h"

namespace {

using media::OSErr;

constexpr int16_t kTitleEntry = 127;      // "DICOM Metadata Export Settings"
constexpr int16_t kWhatEntry = 128;       // "Export what:"
constexpr int16_t kFormatEntry = 129;     // "Text Format:"
constexpr int16_t kExportEntry = 130;     // "Export"
constexpr int16_t kSaveTitleEntry = 131;  // "Save Metadata Text"
constexpr int16_t kFormatMenu = 536;
constexpr int32_t kLevelChosen = 'XDTM';
constexpr int32_t kFormatChosen = 'MTDF';

// Returned by reference, so the setter below replaces the same object that the dialog reads later.
// The static is built on first use and keeps its value until it is set again.
std::function<void(CP_Dialog&)>& DialogHook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}
MetadataOutputChooser& OutputChooser() {
  static MetadataOutputChooser chooser;
  return chooser;
}

std::string SafeTitle(dk_DicomBaseElem* e) {
  char buffer[1024] = "";
  e->GetFileSafeTitle(buffer);
  return ExportSafeName(buffer);
}

std::string Extension(bool comma) { return comma ? ".csv" : ".txt"; }

}  // namespace

void SetMetadataExportDialogHook(std::function<void(CP_Dialog&)> hook) {
  DialogHook() = std::move(hook);
}
void SetMetadataOutputChooser(MetadataOutputChooser chooser) {
  OutputChooser() = std::move(chooser);
}

OSErr RunMetadataExportDialog(dk_DicomBaseElem* file, int16_t* level, dk_DicomBaseElem* sequence,
                              bool patientList, bool* comma) {
  if (!level || !comma) return media::paramErr;
  // Must run before the dialog is built: it receives level by pointer, and the value found there
  // afterwards is the one the dialog opens with.
  const int16_t highest = OfferedScopeLevels(sequence, patientList, patientList, level);
  zut_ScopeDialog dialog({kTitleEntry, kWhatEntry, kExportEntry}, 250, 132, kLevelChosen, sequence,
                         file, highest, *level);
  dialog.AddLabel(154, GetLocalizedString(res::ExportAndNetworkTexts, kFormatEntry));
  auto menu = std::make_shared<CP_Menu>(kFormatMenu, "");
  if (LoadMenuFromResource(kFormatMenu, LanguageResourceOffset(gInterfaceLanguage), *menu) !=
      media::noErr)
    *menu = CP_Menu(kFormatMenu, "");
  auto* format = dialog.Dialog().GetRootPane()->MakeSubPane<CP_PopupMenu>(
      CP_Frame{150, dialog.ControlLeft(), 196, 20}, menu, kFormatChosen);
  // As wide as its longest format in the interface language.
  format->ResizeFrameTo(std::max(196, format->GetBestWidth()), 20);
  dialog.Dialog().ListenToControl(format);
  dialog.AddButtons(DialogHook());
  const OSErr result = dialog.Run(level, {kFormatChosen});
  // The second menu entry means comma separated, and any other value means tabs, so the order of
  // the menu resource matters. On a cancel the caller's value stays untouched.
  if (result == media::noErr) *comma = format->GetValue() == 2;
  return result;
}

namespace {

// Every file's header as a text file named after the file, in folders named after the elements.
class MetadataVisitor : public ExportFilesPerSequence {
 public:
  explicit MetadataVisitor(bool comma) : comma_(comma) {}

  const ExportWalkTitles& Titles() const override {
    // Filled by position in the order of the struct's fields, from 12 for folder to 18 for
    // sequence. Static because the caller gets a reference.
    static const ExportWalkTitles titles{12, 13, 14, 15, 16, 17, 18};
    return titles;
  }
  std::string FolderName(dk_DicomBaseElem* node, int32_t) override { return SafeTitle(node); }
  std::string SequenceLabel(dk_DicomBaseElem* sequence, int32_t) override {
    return SafeTitle(sequence);
  }
  std::string OutputName(dk_DicomBaseElem* file) override {
    return SafeTitle(file) + Extension(comma_);
  }
  std::string FileLabel(dk_DicomBaseElem* file, const std::string&) override {
    // Shows the bare title, without the extension that the output name carries.
    return SafeTitle(file);
  }
  OSErr WriteFile(dk_DicomBaseElem* file, const dk_FileSpec& out) override {
    // The result goes back to the walk unchanged, which decides whether to count the failure and
    // continue or to stop.
    return WriteHeaderDump(file, out, comma_);
  }

 private:
  bool comma_;
};

}  // namespace

void RunMetadataExport(zut_ImageWin* owner, int32_t requested, dk_ImageFile* file,
                       bool patientList) {
  (void)owner;
  if (!file) return;
  dk_DicomBaseElem* sequence = file->Parent();
  const int16_t savedH = gDialogMarginH, savedV = gDialogMarginV;
  // The margins are globals, changed here for the dialogs and put back near the end. A return
  // added in between would leave them at 20 for other dialogs.
  gDialogMarginH = gDialogMarginV = 20;
  // Outside the patient list the requested level is ignored and the dialog starts at the single
  // file.
  int16_t level = patientList ? static_cast<int16_t>(requested) : int16_t{kFileScopeFile};
  bool comma = false;
  OSErr err = RunMetadataExportDialog(file, &level, sequence, patientList, &comma);
  dk_FileSpec chosen;
  if (err == media::noErr) {
    const std::string title = GetLocalizedString(res::ExportAndNetworkTexts, kSaveTitleEntry);
    // Has to follow the dialog, since the user may have picked another level there.
    const std::string description = DescribeScope(sequence, file, level);
    std::string name;
    if (dk_ImageSource* source = file->GetImageSource()) {
      name = source->GetLongFileName();
      const size_t dot = name.rfind('.');
      // Drops the extension, so "scan.dcm" becomes "scan" and later "scan.csv" or "scan.txt". A
      // name whose last dot is its first or final character is kept whole.
      if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) name.resize(dot);
    }
    name = name.empty() ? "metadata.txt" : name + Extension(comma);
    err = ChooseScopeOutput(OutputChooser(), title, name, level, description, &chosen);
  }
  zut_WriteTally tally;
  if (err == media::noErr) {
    // Lives until the end of this block, so that it covers all writing and is gone before the
    // tally is reported.
    zut_WriteTallyScope counting(&tally);
    if (gIdleManager) gIdleManager->SuspendAll();
    const dk_FileSpec folder(chosen.Path(), true);
    switch (level) {
      case kFileScopeFile:
        err = WriteHeaderDump(file, chosen, comma);
        if (err == media::noErr) {
          tally.Wrote();
        } else if (err != media::userCanceledErr && err != kNameTooLongErr) {
          const std::filesystem::path path(chosen.Path());
          tally.Failed(path.filename().string(), path.parent_path().string(), err);
          err = media::noErr;
        }
        break;
      case kFileScopeSequence: {
        MetadataVisitor visitor(comma);
        err = WalkSequenceFiles(visitor, sequence, folder);
        break;
      }
      case kFileScopeSeries:
      case kFileScopeStudy:
      case kFileScopePatient:
      case kFileScopeAllPatients:
      case kFileScopeMarkedSequences: {
        MetadataVisitor visitor(comma);
        // For the marked sequences ScopeNode gives the root, as for all patients. If the tree is
        // too shallow it gives null, which the walk answers with paramErr.
        err = Recorded(WalkExportScope(visitor, ScopeNode(sequence, level), level, folder));
        break;
      }
      default:
        break;
    }
    // Pairs with SuspendAll above; the cases must leave the switch by break, as a return would
    // skip this.
    if (gIdleManager) gIdleManager->ResumeAll();
  }
  gDialogMarginH = savedH;
  gDialogMarginV = savedV;
  // Reached after a cancel in either dialog too, with an empty tally and the cancel code in err.
  ReportScopeCommand(tally, err);
}
