#include "export/zut_Anonymize.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_IdleManager.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_Strings.h"
#include "components/DicomExporter.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "export/zut_AnonymizeTags.h"
#include "export/zut_Export.h"
#include "export/zut_FileScope.h"
#include "export/zut_ScopeButtons.h"
#include "export/zut_WriteTally.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "media/DataRef.h"
#include "media/GraphicsExporter.h"
#include "resources/zut_Resources.h"
#include "tables/zut_CheckBox.h"
#include "tables/zut_ProgressDlog.h"
#include "tables/zut_SeparatorLine.h"
#include "tables/zut_StaticText.h"

namespace {

using media::OSErr;

constexpr int16_t kTitleEntry = 111;      // "Anonymize Settings"
constexpr int16_t kWhatEntry = 112;       // "Anonymize what:"
constexpr int16_t kAnonymizeEntry = 113;  // "Anonymize"
constexpr int16_t kSaveTitleEntry = 114;  // "Save Anonymized"
constexpr int16_t kCancelEntry = 24;      // "Cancel"
constexpr int16_t kSequenceLineEntry = 19;
constexpr int16_t kFileLineEntry = 20;
constexpr int16_t kSequenceTitleEntry = 28;
constexpr int32_t kLevelChosen = 'ANNG';
constexpr char kMarkedFolderName[] = "Marked Sequences";
// The radio buttons' texts (list 1204) in the order of the levels 2..8.

std::function<void(CP_Dialog&)>& DialogHook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}
AnonymizeOutputChooser& OutputChooser() {
  static AnonymizeOutputChooser chooser;
  return chooser;
}

bool EndsWalk(OSErr err) { return err == media::userCanceledErr || err == kNameTooLongErr; }

// Copies are filed under neutral names: the titles of patients, studies, series and files hold
// names, IDs, dates and descriptions that the copies themselves lose.
int32_t PositionOf(dk_DicomBaseElem* e) {
  int32_t n = 1;
  if (e->Parent() == nullptr) return n;
  for (dk_DicomBaseElem* c = e->Parent()->FirstChild(); c != nullptr && c != e; c = c->Next()) ++n;
  return n;
}
std::string NeutralName(const char* kind, int32_t n) { return kind + (" " + std::to_string(n)); }
std::string FileName(int32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "Image %04d.dcm", n);
  return name;
}

// The files below `node` (the node itself when it is one).
int32_t CountFiles(dk_DicomBaseElem* node) {
  if (node == nullptr) return 0;
  if (dynamic_cast<dk_ImageFile*>(node) != nullptr) return 1;
  int32_t n = 0;
  for (dk_DicomBaseElem* c = node->FirstChild(); c != nullptr; c = c->Next()) n += CountFiles(c);
  return n;
}

// A folder that could not be made: every file that was to go in it is not written.
void CountFolderFailure(dk_DicomBaseElem* node, const std::string& name, const dk_FileSpec& parent,
                        OSErr err) {
  if (zut_WriteTally* tally = CurrentWriteTally())
    tally->Failed(name, parent.Path(), err, CountFiles(node));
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

bool Stopped() { return gProgressDlog != nullptr && gProgressDlog->IsStopped(); }

int16_t Clamp16(int32_t n) { return static_cast<int16_t>(std::clamp(n, 0, 32767)); }

// The shared dialog of a walk, made by the outermost walker: a double one when the walk covers
// two sequences or more (its outer bar counts them), else a single one over the files.
class WalkProgress {
 public:
  WalkProgress(int16_t title, int32_t sequences, int32_t files)
      : scope_(Open(title, sequences, files)), count_(scope_.Created() ? sequences : 0) {}

  bool Made() const { return scope_.Created(); }
  int32_t Count() const { return count_; }

 private:
  static zut_ProgressScope Open(int16_t title, int32_t sequences, int32_t files) {
    const std::string text = GetLocalizedString(res::ProgressTexts, title);
    if (sequences >= 2)
      return zut_ProgressScope(zut_ProgressScope::kDouble, text, 0, 1, 1, Clamp16(sequences + 1),
                               zut_ProgressScope::kLeaveNested);
    // A walk that does not know its files yet (the marked sequences) leaves room for the first
    // step; the sequence it reaches re-ranges the bar to its files.
    return zut_ProgressScope(zut_ProgressScope::kSingle, text, 1, Clamp16(std::max(files + 1, 2)),
                             0, 0, zut_ProgressScope::kLeaveNested);
  }

  zut_ProgressScope scope_;
  int32_t count_ = 0;
};

// The folders of the files below `node` (resolved), for the check that no copy goes into them.
void CollectSourceFolders(dk_DicomBaseElem* node, std::set<std::string>* folders) {
  if (node == nullptr) return;
  if (auto* image = dynamic_cast<dk_ImageFile*>(node)) {
    dk_FileSpec spec;
    if (image->GetImageSource() != nullptr &&
        image->GetImageSource()->GetFileSpec(spec) == media::noErr) {
      std::error_code ec;
      const std::filesystem::path folder =
          std::filesystem::weakly_canonical(std::filesystem::path(spec.Path()).parent_path(), ec);
      if (!ec) folders->insert(folder.string());
    }
    return;
  }
  for (dk_DicomBaseElem* c = node->FirstChild(); c; c = c->Next()) CollectSourceFolders(c, folders);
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
  for (const AnonymizeTag& t : AnonymizeTagTable()) tags.push_back(t.tag);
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
  (void)media::CloseComponent(exporter);  // closed even on error
  if (err == media::paramErr || err == dicom::kCannotAnonymizeInPlace) err = kAnonymizeRefusedErr;
  return Recorded(err);
}

OSErr AnonymizeOneFile(dk_DicomBaseElem* file, const dk_FileSpec& output) {
  auto* image = dynamic_cast<dk_ImageFile*>(file);
  dk_ImageSource* source = image != nullptr ? image->GetImageSource() : nullptr;
  if (source == nullptr) return Recorded(kNoImageSourceErr);
  dk_FileSpec spec;
  if (source->GetFileSpec(spec) != media::noErr) return Recorded(kAnonymizeNoFileErr);
  return AnonymizeFileSpec(spec, output);
}

void SetAnonymizeDialogHook(std::function<void(CP_Dialog&)> hook) {
  DialogHook() = std::move(hook);
}
void SetAnonymizeOutputChooser(AnonymizeOutputChooser chooser) {
  OutputChooser() = std::move(chooser);
}

OSErr RunAnonymizeDialog(dk_DicomBaseElem* file, int16_t* level, dk_DicomBaseElem* sequence,
                         bool patientList) {
  if (level == nullptr) return media::paramErr;
  int16_t highest = patientList ? kFileScopeAllPatients : kFileScopeFile;
  dk_DicomBaseElem* root = sequence ? ScopeNode(sequence, kFileScopeAllPatients) : nullptr;
  if (root != nullptr && root->CountMarkedSequences() > 0) {
    *level = kFileScopeMarkedSequences;
    highest = kFileScopeMarkedSequences;
  }
  *level = std::clamp<int16_t>(*level, kFileScopeFile, highest);

  const int32_t m = gDialogMarginH, w = 512, h = 200;
  const int32_t bw = gButtonWidth > 0 ? gButtonWidth : 80;
  const int32_t bh = gButtonHeight > 0 ? gButtonHeight : 23;
  const int32_t c = m + w / 4;
  CP_Dialog dialog(nullptr, GetFrontWindow(), 100, 100, w, h,
                   GetLocalizedString(res::ExportAndNetworkTexts, kTitleEntry));
  CP_Pane* rootPane = dialog.GetRootPane();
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
  rootPane->MakeSubPane<zut_SeparatorLine>(CP_Frame{136, m, w - 2 * m, 4});
  auto* cancel = dialog.MakeControl<CP_PushButton>(
      CP_ControlFrame{h - m - bh, w - m - bw, bw, bh},
      GetLocalizedString(res::ExportAndNetworkTexts, kCancelEntry), CP_Dialog::kCancel);
  auto* ok = dialog.MakeControl<CP_PushButton>(
      CP_ControlFrame{h - m - bh, w - 2 * bw - m - 45, bw + 32, bh},
      GetLocalizedString(res::ExportAndNetworkTexts, kAnonymizeEntry), CP_Dialog::kOK);
  dialog.SetDefaultButton(ok);
  dialog.SetCancelButton(cancel);
  if (DialogHook()) DialogHook()(dialog);

  OSErr result = media::userCanceledErr;
  for (;;) {
    const int32_t message = dialog.RunModal();
    // Several controls may speak in one turn; the choice is read from the buttons.
    if (group.GetChosenPosition() > 0) *level = static_cast<int16_t>(group.GetChosenPosition() + 1);
    if (message == kLevelChosen) {
      description->SetText(DescribeScope(sequence, file, *level));
      continue;
    }
    if (message == CP_Dialog::kOK) result = media::noErr;
    break;
  }
  group.RemoveListener(&dialog);
  return result;
}

namespace {

// One sequence's files into `folder`, numbered on from `*number` (the sequences of one series
// share its folder).
OSErr AnonymizeSequenceFiles(dk_DicomBaseElem* sequence, int16_t level, const dk_FileSpec& folder,
                             int32_t* number) {
  if (sequence == nullptr) return media::paramErr;
  const int32_t files = sequence->ChildCount();
  std::unique_ptr<zut_ProgressScope> own;
  if (files > 1 && !gProgressDlog) {
    own = std::make_unique<zut_ProgressScope>(
        zut_ProgressScope::kSingle, GetLocalizedString(res::ProgressTexts, kSequenceTitleEntry), 1,
        Clamp16(files + 1));
  } else if (gProgressDlog) {
    ProgressSetRange(1, Clamp16(files + 1));
    if (!Stopped()) (void)ProgressSetValue(nullptr, 1);  // a stop is polled per file
  }
  zut_WriteTally* tally = CurrentWriteTally();
  dk_FileSpec into = folder;
  if (level == kFileScopeMarkedSequences && !PerFile(sequence) && sequence->Parent() != nullptr) {
    const std::string name = NeutralName("Series", PositionOf(sequence->Parent()));
    const OSErr err = MakeSubFolder(name, folder, &into);
    if (err != media::noErr) {
      CountFolderFailure(sequence, name, folder, err);
      return Recorded(err == kNameTooLongErr ? err : media::noErr);
    }
  }
  OSErr err = media::noErr;
  int32_t position = 0;
  for (dk_DicomBaseElem* f = sequence->FirstChild(); f != nullptr; f = f->Next()) {
    ++position;
    const std::string name = FileName(++*number);
    dk_FileSpec out;
    err = MakeExportFileSpec(name, into, &out);
    if (gProgressDlog) {
      auto* image = dynamic_cast<dk_ImageFile*>(f);
      std::string shown = image && image->GetImageSource()
                              ? image->GetImageSource()->GetLongFileName()
                              : std::string();
      if (shown.empty()) shown = name;
      char line[600];
      std::snprintf(line, sizeof line,
                    GetLocalizedString(res::ProgressTexts, kFileLineEntry).c_str(), shown.c_str(),
                    position, files);
      if (!gProgressDlog->Update(line, nullptr, gProgressDlog->GetValue(),
                                 gProgressDlog->GetSecondValue())) {
        err = media::userCanceledErr;
        break;
      }
    }
    if (err == media::noErr) err = AnonymizeOneFile(f, out);
    if (err == media::userCanceledErr) break;
    if (tally != nullptr) {
      if (err == media::noErr)
        tally->Wrote();
      else
        tally->Failed(name, into.Path(), err);
    }
    if (err == kNameTooLongErr) break;
    if (gProgressDlog && !ProgressSetValue(nullptr, position)) {
      err = media::userCanceledErr;
      break;
    }
    err = media::noErr;
  }
  return Recorded(err);
}

}  // namespace

OSErr AnonymizeSequence(dk_DicomBaseElem* sequence, int16_t level, const dk_FileSpec& folder) {
  int32_t number = 0;
  return AnonymizeSequenceFiles(sequence, level, folder, &number);
}

OSErr AnonymizeSeries(dk_DicomBaseElem* series, int16_t level, const dk_FileSpec& folder) {
  if (series == nullptr) return media::paramErr;
  const bool marked = level == kFileScopeMarkedSequences;
  WalkProgress progress(27, series->ChildCount(), series->CountGrandchildren());
  int32_t position = 0;
  int32_t number = 0;  // the files of the sequences that share the series' folder
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* s = series->FirstChild(); s != nullptr; s = s->Next()) {
    if (marked && !s->IsMarked()) continue;
    ++position;
    if (Stopped()) return Recorded(media::userCanceledErr);
    if (gProgressDlog) {
      int32_t n = 0, of = 0;
      if (progress.Made()) {
        n = position;
        of = progress.Count();
      } else if (!gProgressDlog->IsSingle()) {
        n = gProgressDlog->GetSecondValue();
        of = 0;
      }
      char line[600];
      std::snprintf(line, sizeof line,
                    GetLocalizedString(res::ProgressTexts, kSequenceLineEntry).c_str(),
                    NeutralName("Sequence", position).c_str(), n, of);
      if (!gProgressDlog->Update(nullptr, line, gProgressDlog->GetValue(),
                                 gProgressDlog->GetSecondValue()))
        return Recorded(media::userCanceledErr);
    }
    dk_FileSpec into = folder;
    const std::string name = NeutralName("Sequence", PositionOf(s));
    err = PerFile(s) ? MakeSubFolder(name, folder, &into) : media::noErr;
    if (err != media::noErr) {
      CountFolderFailure(s, name, folder, err);
    } else if (PerFile(s)) {
      int32_t own = 0;
      err = AnonymizeSequenceFiles(s, level, into, &own);
    } else {
      err = AnonymizeSequenceFiles(s, level, into, &number);
    }
    if (EndsWalk(err)) return Recorded(err);
    err = media::noErr;
    if (gProgressDlog && !gProgressDlog->Update(nullptr, nullptr, gProgressDlog->GetValue(),
                                                gProgressDlog->GetSecondValue() + 1))
      return Recorded(media::userCanceledErr);
  }
  return Recorded(err);
}

OSErr AnonymizeStudy(dk_DicomBaseElem* study, int16_t level, const dk_FileSpec& folder) {
  if (study == nullptr) return media::paramErr;
  WalkProgress progress(26, study->GetDescendantCount(1), study->GetDescendantCount(2));
  const bool marked = level == kFileScopeMarkedSequences;
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* series = study->FirstChild(); series != nullptr; series = series->Next()) {
    dk_FileSpec into = folder;
    if (marked) {
      if (!HasMarkedChild(series)) continue;
      err = media::noErr;
    } else {
      const std::string name = NeutralName("Series", PositionOf(series));
      err = MakeSubFolder(name, folder, &into);
      if (err != media::noErr) CountFolderFailure(series, name, folder, err);
    }
    if (err == media::noErr) err = AnonymizeSeries(series, level, into);
    if (EndsWalk(err)) return Recorded(err);
    err = media::noErr;
  }
  return Recorded(err);
}

OSErr AnonymizePatient(dk_DicomBaseElem* patient, int16_t level, const dk_FileSpec& folder) {
  if (patient == nullptr) return media::paramErr;
  WalkProgress progress(25, patient->GetDescendantCount(2), patient->GetDescendantCount(3));
  const bool marked = level == kFileScopeMarkedSequences;
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* study = patient->FirstChild(); study != nullptr; study = study->Next()) {
    dk_FileSpec into = folder;
    if (marked) {
      if (study->CountMarkedStudies() < 1) continue;
      err = media::noErr;
    } else {
      const std::string name = NeutralName("Study", PositionOf(study));
      err = MakeSubFolder(name, folder, &into);
      if (err != media::noErr) CountFolderFailure(study, name, folder, err);
    }
    if (err == media::noErr) err = AnonymizeStudy(study, level, into);
    if (EndsWalk(err)) return Recorded(err);
    err = media::noErr;
  }
  return Recorded(err);
}

OSErr AnonymizeAllPatients(dk_DicomBaseElem* root, int16_t level, const dk_FileSpec& folder) {
  if (root == nullptr) return media::paramErr;
  WalkProgress progress(24, root->GetDescendantCount(3), root->GetDescendantCount(4));
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* patient = root->FirstChild(); patient != nullptr;
       patient = patient->Next()) {
    dk_FileSpec into;
    const std::string name = NeutralName("Patient", PositionOf(patient));
    err = MakeSubFolder(name, folder, &into);
    if (err != media::noErr) CountFolderFailure(patient, name, folder, err);
    if (err == media::noErr) err = AnonymizePatient(patient, level, into);
    if (EndsWalk(err)) return Recorded(err);
    err = media::noErr;
  }
  return Recorded(err);
}

OSErr AnonymizeMarkedSequences(dk_DicomBaseElem* root, int16_t level, const dk_FileSpec& folder) {
  if (root == nullptr) return media::paramErr;
  WalkProgress progress(23, root->CountMarkedSequences(), 0);
  dk_FileSpec marked;
  OSErr err = MakeSubFolder(kMarkedFolderName, folder, &marked);
  if (err != media::noErr) {
    if (zut_WriteTally* tally = CurrentWriteTally()) {
      int32_t files = 0;
      for (dk_DicomBaseElem* p = root->FirstChild(); p != nullptr; p = p->Next())
        for (dk_DicomBaseElem* st = p->FirstChild(); st != nullptr; st = st->Next())
          for (dk_DicomBaseElem* se = st->FirstChild(); se != nullptr; se = se->Next())
            for (dk_DicomBaseElem* q = se->FirstChild(); q != nullptr; q = q->Next())
              if (q->IsMarked()) files += CountFiles(q);
      tally->Failed(kMarkedFolderName, folder.Path(), err, files);
    }
    return Recorded(err == kNameTooLongErr ? err : media::noErr);
  }
  for (dk_DicomBaseElem* patient = root->FirstChild(); patient != nullptr;
       patient = patient->Next()) {
    if (patient->CountMarkedSeries() <= 0) continue;
    err = AnonymizePatient(patient, level, marked);
    if (EndsWalk(err)) return Recorded(err);
    err = media::noErr;
  }
  return Recorded(err);
}

bool IsInsideSourceFolders(const dk_FileSpec& folder, dk_DicomBaseElem* sequence, int16_t level) {
  std::set<std::string> sources;
  CollectSourceFolders(ScopeNode(sequence, level), &sources);
  std::error_code ec;
  const std::string chosen = std::filesystem::weakly_canonical(folder.Path(), ec).string();
  if (ec || chosen.empty()) return false;
  for (const std::string& source : sources) {
    if (chosen == source) return true;
    const std::string prefix = source.back() == '/' ? source : source + "/";
    if (chosen.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

void RunAnonymize(zut_ImageWin* owner, int32_t requested, dk_ImageFile* file, bool patientList) {
  (void)owner;
  if (file == nullptr) return;
  dk_DicomBaseElem* sequence = file->Parent();
  const int16_t savedH = gDialogMarginH, savedV = gDialogMarginV;
  gDialogMarginH = gDialogMarginV = 20;
  auto level = static_cast<int16_t>(patientList ? requested : kFileScopeFile);
  OSErr err = RunAnonymizeDialog(file, &level, sequence, patientList);
  dk_FileSpec chosen;
  if (err == media::noErr) {
    const std::string title = GetLocalizedString(res::ExportAndNetworkTexts, kSaveTitleEntry);
    const std::string description = DescribeScope(sequence, file, level);
    // The source's name may hold the patient's.
    const std::string name = "anonymized.dcm";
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
  const dk_FileSpec folder(chosen.Path(), true);
  if (err == media::noErr && level != kFileScopeFile &&
      IsInsideSourceFolders(folder, sequence, level))
    err = kAnonymizeIntoSourceErr;
  zut_WriteTally tally;
  if (err == media::noErr) {
    zut_WriteTallyScope counting(&tally);
    if (gIdleManager) gIdleManager->SuspendAll();
    switch (level) {
      case kFileScopeFile:
        err = AnonymizeOneFile(file, chosen);
        if (err == media::noErr) {
          tally.Wrote();
        } else if (err != media::userCanceledErr) {
          const std::filesystem::path path(chosen.Path());
          tally.Failed(path.filename().string(), path.parent_path().string(), err);
          err = media::noErr;
        }
        break;
      case kFileScopeSequence:
        err = AnonymizeSequence(sequence, level, folder);
        break;
      case kFileScopeSeries:
        err = AnonymizeSeries(ScopeNode(sequence, level), level, folder);
        break;
      case kFileScopeStudy:
        err = AnonymizeStudy(ScopeNode(sequence, level), level, folder);
        break;
      case kFileScopePatient:
        err = AnonymizePatient(ScopeNode(sequence, level), level, folder);
        break;
      case kFileScopeAllPatients:
        err = AnonymizeAllPatients(ScopeNode(sequence, level), level, folder);
        break;
      case kFileScopeMarkedSequences:
        err = AnonymizeMarkedSequences(ScopeNode(sequence, level), level, folder);
        break;
      default:
        break;
    }
    if (gIdleManager) gIdleManager->ResumeAll();
  }
  gDialogMarginH = savedH;
  gDialogMarginV = savedV;
  if (ReportWriteTally(tally)) return;
  if (err == media::noErr || err == media::userCanceledErr) return;
  ShowAlert(err == kNameTooLongErr ? kAlertNameTooLong : err);
}
