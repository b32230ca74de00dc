#include "export/zut_MetadataExportCommand.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "app/dk_FileUtils.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_IdleManager.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "export/zut_Export.h"
#include "export/zut_ExportMetadata.h"
#include "export/zut_FileScope.h"
#include "export/zut_ScopeButtons.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "resources/zut_Resources.h"
#include "tables/zut_CheckBox.h"
#include "tables/zut_ProgressDlog.h"
#include "tables/zut_SeparatorLine.h"
#include "tables/zut_StaticText.h"

namespace {

using media::OSErr;

constexpr int16_t kTitleEntry = 127;      // "DICOM Metadata Export Settings"
constexpr int16_t kWhatEntry = 128;       // "Export what:"
constexpr int16_t kFormatEntry = 129;     // "Text Format:"
constexpr int16_t kExportEntry = 130;     // "Export"
constexpr int16_t kSaveTitleEntry = 131;  // "Save Metadata Text"
constexpr int16_t kCancelEntry = 24;      // "Cancel"
constexpr int16_t kFormatMenu = 536;
constexpr int32_t kLevelChosen = 'XDTM';
constexpr int32_t kFormatChosen = 'MTDF';
constexpr char kMarkedFolderName[] = "Marked Sequences";
// The radio buttons' texts (list 1204) in the order of the levels 2..8.

std::function<void(CP_Dialog&)>& DialogHook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}
MetadataOutputChooser& OutputChooser() {
  static MetadataOutputChooser chooser;
  return chooser;
}

bool EndsWalk(OSErr err) { return err == media::userCanceledErr || err == kNameTooLongErr; }

std::string SafeTitle(dk_DicomBaseElem* e) {
  char buffer[1024] = "";
  e->GetFileSafeTitle(buffer);
  return ExportSafeName(buffer);
}

OSErr MakeSubFolder(const std::string& title, const dk_FileSpec& parent, dk_FileSpec* out) {
  dk_FileSpec spec;
  OSErr err = MakeExportFileSpec(title, parent, &spec);
  if (err != media::noErr) return err;
  *out = dk_FileSpec(spec.Path(), true);
  return CreateDirectoryForSpec(out);
}

bool HasMarkedChild(dk_DicomBaseElem* node) {
  for (dk_DicomBaseElem* c = node->FirstChild(); c; c = c->Next())
    if (c->IsMarked()) return true;
  return false;
}

bool PerFile(dk_DicomBaseElem* sequence) {
  return dk_ModalityTable::IsPerFileModality(sequence->GetModality());
}

// The shared dialog of a walk, made by the outermost walker.
zut_ProgressScope WalkProgress(int16_t title, int32_t sequences, int32_t files) {
  const auto Clamp = [](int32_t n) { return static_cast<int16_t>(std::min(n, 32767)); };
  const std::string text = GetLocalizedString(res::ProgressTexts, title);
  if (sequences >= 2)
    return zut_ProgressScope(zut_ProgressScope::kDouble, text, 0, 1, 1, Clamp(sequences + 1),
                             zut_ProgressScope::kLeaveNested);
  return zut_ProgressScope(zut_ProgressScope::kSingle, text, 1, Clamp(files + 1), 0, 0,
                           zut_ProgressScope::kLeaveNested);
}

bool Stopped() { return gProgressDlog != nullptr && gProgressDlog->IsStopped(); }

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
  int16_t highest = patientList ? 7 : 2;
  dk_DicomBaseElem* root = sequence ? ScopeNode(sequence, kFileScopeAllPatients) : nullptr;
  if (patientList && root && root->CountMarkedSequences() > 0) {
    *level = 8;
    highest = 8;
  }
  *level = std::clamp<int16_t>(*level, 2, highest);

  const int32_t m = gDialogMarginH, w = 512, h = 250;
  const int32_t bw = gButtonWidth > 0 ? gButtonWidth : 80;
  const int32_t bh = gButtonHeight > 0 ? gButtonHeight : 23;
  const int32_t c = m + w / 4;
  CP_Dialog dialog(nullptr, GetFrontWindow(), 100, 100, w, h,
                   GetLocalizedString(res::ExportAndNetworkTexts, kTitleEntry));
  CP_Pane* root_pane = dialog.GetRootPane();
  auto text = [&](int32_t top, int32_t left, int32_t width, int32_t height, const std::string& t) {
    return dialog.MakeControl<zut_StaticText>(CP_ControlFrame{top, left, width, height}, t);
  };
  text(18, c - m - 120, 120, 16, GetLocalizedString(res::ExportAndNetworkTexts, kWhatEntry));
  zut_RadioButtonGroup group;
  AddScopeButtons(dialog, group, c, highest, *level);
  group.SetMessage(kLevelChosen);
  group.AddListener(&dialog);
  zut_StaticText* description =
      text(96, c + 4, w - m - c - 4, 36, DescribeScope(sequence, file, *level));
  root_pane->MakeSubPane<zut_SeparatorLine>(CP_Frame{132, m, w - 2 * m, 4});
  text(154, c - m - 120, 120, 16, GetLocalizedString(res::ExportAndNetworkTexts, kFormatEntry));
  auto menu = std::make_shared<CP_Menu>(kFormatMenu, "");
  if (LoadMenuFromResource(kFormatMenu, LanguageResourceOffset(gInterfaceLanguage), *menu) !=
      media::noErr)
    *menu = CP_Menu(kFormatMenu, "");
  auto* format =
      root_pane->MakeSubPane<CP_PopupMenu>(CP_Frame{150, c, 196, 20}, menu, kFormatChosen);
  dialog.ListenToControl(format);
  auto* cancel = dialog.MakeControl<CP_PushButton>(
      CP_ControlFrame{h - m - bh, w - m - bw, bw, bh},
      GetLocalizedString(res::ExportAndNetworkTexts, kCancelEntry), CP_Dialog::kCancel);
  auto* ok = dialog.MakeControl<CP_PushButton>(
      CP_ControlFrame{h - m - bh, w - 2 * bw - m - 45, bw + 32, bh},
      GetLocalizedString(res::ExportAndNetworkTexts, kExportEntry), CP_Dialog::kOK);
  dialog.SetDefaultButton(ok);
  dialog.SetCancelButton(cancel);
  if (DialogHook()) DialogHook()(dialog);

  OSErr result = media::userCanceledErr;
  for (;;) {
    const int32_t message = dialog.RunModal();
    // Several controls may speak in one turn; the choices are read from the controls.
    if (group.GetChosenPosition() > 0) *level = static_cast<int16_t>(group.GetChosenPosition() + 1);
    if (message == kLevelChosen || message == kFormatChosen) {
      description->SetText(DescribeScope(sequence, file, *level));
      continue;
    }
    if (message == CP_Dialog::kOK) {
      *comma = format->GetValue() == 2;
      result = media::noErr;
    }
    break;
  }
  group.RemoveListener(&dialog);
  return result;
}

OSErr MetadataExportSequence(dk_DicomBaseElem* sequence, const dk_FileSpec& folder, bool comma,
                             int16_t level) {
  if (!sequence) return media::paramErr;
  dk_FileSpec into = folder;
  OSErr err = media::noErr;
  if (level == kFileScopeMarkedSequences && !PerFile(sequence) && sequence->Parent()) {
    err = MakeSubFolder(SafeTitle(sequence->Parent()), folder, &into);
    if (err != media::noErr) return Recorded(err);
  }
  const int32_t files = sequence->ChildCount();
  std::unique_ptr<zut_ProgressScope> own;
  if (files > 1 && !gProgressDlog) {
    own = std::make_unique<zut_ProgressScope>(zut_ProgressScope::kSingle,
                                              GetLocalizedString(res::ProgressTexts, 18), 1,
                                              static_cast<int16_t>(std::min(files + 1, 32767)));
  } else if (gProgressDlog) {
    ProgressSetRange(1, static_cast<int16_t>(std::min(files + 1, 32767)));
    (void)ProgressSetValue(nullptr, 1);  // a stop is polled per file
  }
  int32_t position = 0;
  for (dk_DicomBaseElem* f = sequence->FirstChild(); f && err == media::noErr; f = f->Next()) {
    ++position;
    dk_FileSpec out;
    err = MakeExportFileSpec(SafeTitle(f) + Extension(comma), into, &out);
    if (err != media::noErr) break;
    if (gProgressDlog) {
      char text[600];
      std::snprintf(text, sizeof text, GetLocalizedString(res::ProgressTexts, 20).c_str(),
                    SafeTitle(f).c_str(), position, files);
      if (!ProgressStep(text, nullptr, 0, 0)) {
        err = media::userCanceledErr;
        break;
      }
    }
    err = WriteHeaderDump(f, out, comma);
    if (!EndsWalk(err)) err = media::noErr;
    if (err == media::noErr && gProgressDlog && !ProgressSetValue(nullptr, position))
      err = media::userCanceledErr;
  }
  return Recorded(err);
}

OSErr MetadataExportSeries(dk_DicomBaseElem* series, const dk_FileSpec& folder, bool comma,
                           int16_t level) {
  if (!series) return media::paramErr;
  const zut_ProgressScope progress =
      WalkProgress(17, series->ChildCount(), series->CountGrandchildren());
  const bool marked = level == kFileScopeMarkedSequences;
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* s = series->FirstChild(); s && err == media::noErr; s = s->Next()) {
    if (marked && !s->IsMarked()) continue;
    if (Stopped()) return Recorded(media::userCanceledErr);
    dk_FileSpec into = folder;
    if (PerFile(s)) err = MakeSubFolder(SafeTitle(s), folder, &into);
    if (err == media::noErr) err = MetadataExportSequence(s, into, comma, level);
    if (!EndsWalk(err)) err = media::noErr;
  }
  return Recorded(err);
}

OSErr MetadataExportStudy(dk_DicomBaseElem* study, const dk_FileSpec& folder, bool comma,
                          int16_t level) {
  if (!study) return media::paramErr;
  const zut_ProgressScope progress =
      WalkProgress(16, study->GetDescendantCount(1), study->GetDescendantCount(2));
  const bool marked = level == kFileScopeMarkedSequences;
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* series = study->FirstChild(); series && err == media::noErr;
       series = series->Next()) {
    dk_FileSpec into = folder;
    if (marked) {
      if (!HasMarkedChild(series)) continue;
    } else {
      err = MakeSubFolder(SafeTitle(series), folder, &into);
    }
    if (err == media::noErr) err = MetadataExportSeries(series, into, comma, level);
    if (!EndsWalk(err)) err = media::noErr;
  }
  return Recorded(err);
}

OSErr MetadataExportPatient(dk_DicomBaseElem* patient, const dk_FileSpec& folder, bool comma,
                            int16_t level) {
  if (!patient) return media::paramErr;
  const zut_ProgressScope progress =
      WalkProgress(15, patient->GetDescendantCount(2), patient->GetDescendantCount(3));
  const bool marked = level == kFileScopeMarkedSequences;
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* study = patient->FirstChild(); study && err == media::noErr;
       study = study->Next()) {
    dk_FileSpec into = folder;
    if (marked) {
      if (study->CountMarkedStudies() == 0) continue;
    } else {
      err = MakeSubFolder(SafeTitle(study), folder, &into);
    }
    if (err == media::noErr) err = MetadataExportStudy(study, into, comma, level);
    if (!EndsWalk(err)) err = media::noErr;
  }
  return Recorded(err);
}

OSErr MetadataExportAllPatients(dk_DicomBaseElem* root, const dk_FileSpec& folder, bool comma,
                                int16_t level) {
  if (!root) return media::paramErr;
  const zut_ProgressScope progress =
      WalkProgress(14, root->GetDescendantCount(3), root->GetDescendantCount(4));
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* patient = root->FirstChild(); patient && err == media::noErr;
       patient = patient->Next()) {
    dk_FileSpec into;
    err = MakeSubFolder(SafeTitle(patient), folder, &into);
    if (err == media::noErr) err = MetadataExportPatient(patient, into, comma, level);
    if (!EndsWalk(err)) err = media::noErr;
  }
  return Recorded(err);
}

OSErr MetadataExportMarked(const dk_FileSpec& folder, dk_DicomBaseElem* root, bool comma,
                           int16_t level) {
  if (!root) return media::paramErr;
  const zut_ProgressScope progress = WalkProgress(13, root->CountMarkedSequences(), 0);
  dk_FileSpec marked;
  OSErr err = MakeSubFolder(kMarkedFolderName, folder, &marked);
  if (err != media::noErr) return Recorded(err);
  for (dk_DicomBaseElem* patient = root->FirstChild(); patient && err == media::noErr;
       patient = patient->Next()) {
    if (patient->CountMarkedSeries() <= 0) continue;
    err = MetadataExportPatient(patient, marked, comma, level);
    if (!EndsWalk(err)) err = media::noErr;
  }
  return Recorded(err);
}

void RunMetadataExport(zut_ImageWin* owner, int32_t requested, dk_ImageFile* file,
                       bool patientList) {
  (void)owner;
  if (!file) return;
  dk_DicomBaseElem* sequence = file->Parent();
  const int16_t savedH = gDialogMarginH, savedV = gDialogMarginV;
  gDialogMarginH = gDialogMarginV = 20;
  int16_t level = patientList ? static_cast<int16_t>(requested) : int16_t{kFileScopeFile};
  bool comma = false;
  OSErr err = RunMetadataExportDialog(file, &level, sequence, patientList, &comma);
  dk_FileSpec chosen;
  if (err == media::noErr) {
    const std::string title = GetLocalizedString(res::ExportAndNetworkTexts, kSaveTitleEntry);
    const std::string description = DescribeScope(sequence, file, level);
    std::string name;
    if (dk_ImageSource* source = file->GetImageSource()) {
      name = source->GetLongFileName();
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) name.resize(dot);
    }
    name = name.empty() ? "metadata.txt" : name + Extension(comma);
    if (OutputChooser()) {
      err = OutputChooser()(title, name, level, description, &chosen);
    } else if (level == kFileScopeFile) {
      SaveDialogRequest request{title, description, name, {}};
      err = RunSaveFileDialog(&request);
      chosen = request.chosen;
    } else {
      FolderDialogRequest request{title, description, {}};
      err = RunSelectFolderDialog(&request);
      chosen = request.chosen;
    }
  }
  if (err == media::noErr) {
    if (gIdleManager) gIdleManager->SuspendAll();
    const dk_FileSpec folder(chosen.Path(), true);
    switch (level) {
      case kFileScopeFile:
        err = WriteHeaderDump(file, chosen, comma);
        break;
      case kFileScopeSequence:
        err = MetadataExportSequence(sequence, folder, comma, level);
        break;
      case kFileScopeSeries:
        err = MetadataExportSeries(ScopeNode(sequence, level), folder, comma, level);
        break;
      case kFileScopeStudy:
        err = MetadataExportStudy(ScopeNode(sequence, level), folder, comma, level);
        break;
      case kFileScopePatient:
        err = MetadataExportPatient(ScopeNode(sequence, level), folder, comma, level);
        break;
      case kFileScopeAllPatients:
        err = MetadataExportAllPatients(ScopeNode(sequence, level), folder, comma, level);
        break;
      case kFileScopeMarkedSequences:
        err = MetadataExportMarked(folder, ScopeNode(sequence, level), comma, level);
        break;
      default:
        break;
    }
    if (gIdleManager) gIdleManager->ResumeAll();
  }
  gDialogMarginH = savedH;
  gDialogMarginV = savedV;
  if (err == media::noErr || err == media::userCanceledErr) return;
  ShowAlert(err == kNameTooLongErr ? kAlertNameTooLong : err);
}
