/*
 * Runs the anonymize command from settings dialog to final report. RunAnonymize takes a level from
 * the dialog and a destination from the chooser, refuses a folder at or below a source's folder,
 * then writes one copy or lets AnonymizeVisitor serve a walk over the chosen scope. Both ways lead
 * through AnonymizeOneFile, which finds the path behind an element, to AnonymizeFileSpec, which
 * opens an exporter for that one copy, sets it up and closes it again. Write failures collect in a
 * tally that is reported once at the end. The dialog hook and the output chooser are function
 * statics and stay in force until replaced.
 */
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
#include "app/zut_Strings.h"
#include "components/DicomExporter.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "export/zut_AnonymizeTags.h"
#include "export/zut_Export.h"
#include "export/zut_ExportWalk.h"
#include "export/zut_FileScope.h"
#include "export/zut_ScopeDialog.h"
#include "export/zut_WriteTally.h"
#include "kit/CP_Dialog.h"
#include "media/DataRef.h"
#include "media/GraphicsExporter.h"
#include "resources/zut_Resources.h"
#include "tables/zut_ProgressDlog.h"

namespace {

using media::OSErr;

constexpr int16_t kTitleEntry = 111;      // "Anonymize Settings"
constexpr int16_t kWhatEntry = 112;       // "Anonymize what:"
constexpr int16_t kAnonymizeEntry = 113;  // "Anonymize"
constexpr int16_t kSaveTitleEntry = 114;  // "Save Anonymized"
constexpr int32_t kLevelChosen = 'ANNG';

std::function<void(CP_Dialog&)>& DialogHook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}
AnonymizeOutputChooser& OutputChooser() {
  static AnonymizeOutputChooser chooser;
  return chooser;
}

// Copies are filed under neutral names: the titles of patients, studies, series and files hold
// names, IDs, dates and descriptions that the copies themselves lose.
int32_t PositionOf(dk_DicomBaseElem* e) {
  int32_t n = 1;
  if (e->Parent() == nullptr) return n;
  // Counts the siblings before e, so a third child gets 3. A first child gets 1, like an element
  // without a parent.
  for (dk_DicomBaseElem* c = e->Parent()->FirstChild(); c != nullptr && c != e; c = c->Next()) ++n;
  return n;
}
std::string NeutralName(const char* kind, int32_t n) { return kind + (" " + std::to_string(n)); }
std::string FileName(int32_t n) {
  char name[32];
  // Zero padding keeps names in numeric order when sorted as text: 7 gives "Image 0007.dcm".
  // Numbers above 9999 just grow longer, as in "Image 12345.dcm", and still fit the buffer.
  std::snprintf(name, sizeof name, "Image %04d.dcm", n);
  return name;
}

// The folders of the files below `node` (resolved), for the check that no copy goes into them.
void CollectSourceFolders(dk_DicomBaseElem* node, std::set<std::string>* folders) {
  if (node == nullptr) return;
  if (auto* image = dynamic_cast<dk_ImageFile*>(node)) {
    dk_FileSpec spec;
    if (image->GetImageSource() != nullptr &&
        image->GetImageSource()->GetFileSpec(spec) == media::noErr) {
      std::error_code ec;
      // Resolving links and dot parts gives one folder one spelling, so the set holds it once and
      // IsInsideSourceFolders can compare plain text. weakly_canonical also accepts a path whose
      // last parts do not exist.
      const std::filesystem::path folder =
          std::filesystem::weakly_canonical(std::filesystem::path(spec.Path()).parent_path(), ec);
      if (!ec) folders->insert(folder.string());
    }
    // An image file ends the descent, even if its path could not be had or resolved; such a file
    // adds no folder.
    return;
  }
  for (dk_DicomBaseElem* c = node->FirstChild(); c; c = c->Next()) CollectSourceFolders(c, folders);
}

bool IsSameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Different spellings or links can still name one file, which equivalent detects. For an output
  // that does not exist yet it sets ec, and the answer is false.
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

OSErr SetAnonymizeTagList(media::ComponentInstance exporter) {
  if (exporter == nullptr) return media::paramErr;
  std::vector<dicom::DicomTag> tags;
  for (const AnonymizeTag& t : AnonymizeTagTable()) tags.push_back(t.tag);
  dicom::AnonymizeTagListRecord list;
  // The record borrows the vector's storage, which lasts until this function returns.
  list.count = static_cast<int32_t>(tags.size());
  list.tags = tags.data();
  return dicom::DicomExporterSetTagList(exporter, &list);
}

OSErr AnonymizeFileSpec(const dk_FileSpec& source, const dk_FileSpec& output) {
  if (source.Path().empty() || output.Path().empty()) return media::paramErr;
  // Tested before an exporter is opened, so a refusal leaves nothing to release and no output
  // begun.
  if (IsSameFile(source.Path(), output.Path())) return Recorded(kAnonymizeIntoSourceErr);
  media::ComponentInstance exporter = nullptr;
  OSErr err = media::OpenADefaultComponent(media::GraphicsExporterComponentType, 'DICM', &exporter);
  if (err != media::noErr) return Recorded(err);
  media::Handle ref = nullptr;
  media::FourCC refType = 0;
  // From here each setup step runs only while err is noErr, and the first error is the one kept. A
  // new step must join this chain and not return early, or the reference and the exporter would
  // stay open.
  err = media::NewFileDataRef(media::FSSpec{source.Path()}, &ref, &refType);
  if (err == media::noErr)
    err = media::GraphicsExportSetInputDataReference(exporter, ref, refType, nullptr);
  if (err == media::noErr) err = SetAnonymizeTagList(exporter);
  const media::FSSpec out{output.Path()};
  if (err == media::noErr)
    err = media::GraphicsExportSetOutputFileTypeAndCreator(exporter, 'DICM', 'ZUTW');
  if (err == media::noErr) err = media::GraphicsExportSetOutputFile(exporter, &out);
  // Input, tag list, file type and output must all be set on the instance by now, because this
  // call does the writing.
  if (err == media::noErr) err = media::GraphicsExportDoExport(exporter, nullptr);
  media::DisposeHandle(ref);
  (void)media::CloseComponent(exporter);  // closed even on error
  // Both codes become one refusal code for the user, whichever step of the chain answered them.
  if (err == media::paramErr || err == dicom::kCannotAnonymizeInPlace) err = kAnonymizeRefusedErr;
  return Recorded(err);
}

OSErr AnonymizeOneFile(dk_DicomBaseElem* file, const dk_FileSpec& output) {
  auto* image = dynamic_cast<dk_ImageFile*>(file);
  dk_ImageSource* source = image != nullptr ? image->GetImageSource() : nullptr;
  // An element that is no image file, or has no image source, gets a different error from a source
  // that cannot name a file, so a report can tell the two apart.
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
  // level goes in by pointer, so it may be adjusted here; the dialog below must be built
  // afterwards to start from the resulting *level.
  const int16_t highest = OfferedScopeLevels(sequence, patientList, true, level);
  zut_ScopeDialog dialog({kTitleEntry, kWhatEntry, kAnonymizeEntry}, 200, 136, kLevelChosen,
                         sequence, file, highest, *level);
  dialog.AddButtons(DialogHook());
  return dialog.Run(level);
}

namespace {

// Copies are filed under neutral names; the files of the sequences that share their series'
// folder are numbered on through the series.
class AnonymizeVisitor : public ExportFilesPerSequence {
 public:
  const ExportWalkTitles& Titles() const override {
    static const ExportWalkTitles titles{0, 23, 24, 25, 26, 27, 28};
    return titles;
  }
  std::string FolderName(dk_DicomBaseElem* node, int32_t level) override {
    static const char* const kKinds[] = {"Sequence", "Series", "Study", "Patient"};
    // The table is indexed by distance from kFileScopeSequence, so its order must follow the level
    // numbering. Clamping keeps a level outside this range from reading past the four entries.
    const int32_t kind = std::clamp(level, int32_t{kFileScopeSequence}, int32_t{kFileScopePatient});
    return NeutralName(kKinds[kind - kFileScopeSequence], PositionOf(node));
  }
  std::string SequenceLabel(dk_DicomBaseElem*, int32_t position) override {
    return NeutralName("Sequence", position);
  }
  void EnterSeries() override { shared_ = 0; }
  // Increments first, so a counter reset to 0 starts at "Image 0001.dcm". EnterSequence must have
  // chosen the counter before.
  std::string OutputName(dk_DicomBaseElem*) override { return FileName(++*number_); }
  // Display text only: the source's own file name is shown to the user, while the copy is still
  // written under outputName.
  std::string FileLabel(dk_DicomBaseElem* file, const std::string& outputName) override {
    auto* image = dynamic_cast<dk_ImageFile*>(file);
    std::string shown = image && image->GetImageSource()
                            ? image->GetImageSource()->GetLongFileName()
                            : std::string();
    return shown.empty() ? outputName : shown;
  }
  // The copy's neutral name says nothing of which source failed: the source's path does.
  std::string FailureName(dk_DicomBaseElem* file, const std::string& outputName) override {
    auto* image = dynamic_cast<dk_ImageFile*>(file);
    dk_FileSpec spec;
    if (image != nullptr && image->GetImageSource() != nullptr &&
        image->GetImageSource()->GetFileSpec(spec) == media::noErr && !spec.Path().empty())
      return spec.Path();
    return outputName;
  }
  OSErr WriteFile(dk_DicomBaseElem* file, const dk_FileSpec& out) override {
    return AnonymizeOneFile(file, out);
  }

 protected:
  // Selects the counter for the files that follow. Two sequences of 3 and 2 files in their series'
  // folder get 1 to 3 and 4 to 5; restarting at 1 would repeat names there. A sequence with its
  // own folder starts at 1 and leaves the shared count as it was.
  void EnterSequence(bool ownFolder) override {
    own_ = 0;
    number_ = ownFolder ? &own_ : &shared_;
  }

 private:
  int32_t shared_ = 0;
  int32_t own_ = 0;
  // Points into this same object, so a copied visitor would go on counting in the original's
  // fields.
  int32_t* number_ = &shared_;
};

}  // namespace

bool IsInsideSourceFolders(const dk_FileSpec& folder, dk_DicomBaseElem* sequence, int16_t level) {
  std::set<std::string> sources;
  CollectSourceFolders(ScopeNode(sequence, level), &sources);
  std::error_code ec;
  const std::string chosen = std::filesystem::weakly_canonical(folder.Path(), ec).string();
  if (ec || chosen.empty()) return false;
  for (const std::string& source : sources) {
    if (chosen == source) return true;
    // The closing slash makes the match end at a folder boundary: with source "/data/ct",
    // "/data/ct/out" is inside and "/data/ct2" is not. The root already ends in a slash and must
    // not get a second one.
    const std::string prefix = source.back() == '/' ? source : source + "/";
    if (chosen.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

void RunAnonymize(zut_ImageWin* owner, int32_t requested, dk_ImageFile* file, bool patientList) {
  (void)owner;
  if (file == nullptr) return;
  dk_DicomBaseElem* sequence = file->Parent();
  // The margins are globals changed for the dialogs of this command. They are restored at the end,
  // so no return may be added in between.
  const int16_t savedH = gDialogMarginH, savedV = gDialogMarginV;
  gDialogMarginH = gDialogMarginV = 20;
  // Outside the patient list the requested level is ignored and the command starts at the single
  // file.
  auto level = static_cast<int16_t>(patientList ? requested : kFileScopeFile);
  OSErr err = RunAnonymizeDialog(file, &level, sequence, patientList);
  dk_FileSpec chosen;
  if (err == media::noErr) {
    const std::string title = GetLocalizedString(res::ExportAndNetworkTexts, kSaveTitleEntry);
    const std::string description = DescribeScope(sequence, file, level);
    // The source's name may hold the patient's.
    const std::string name = "anonymized.dcm";
    err = ChooseScopeOutput(OutputChooser(), title, name, level, description, &chosen);
  }
  const dk_FileSpec folder(chosen.Path(), true);
  // A single file is exempt: it may be saved beside its source, and AnonymizeFileSpec compares the
  // two files themselves.
  if (err == media::noErr && level != kFileScopeFile &&
      IsInsideSourceFolders(folder, sequence, level))
    err = kAnonymizeIntoSourceErr;
  zut_WriteTally tally;
  if (err == media::noErr) {
    zut_WriteTallyScope counting(&tally);
    // Idle work stays suspended for the whole write; every case has to reach ResumeAll below.
    if (gIdleManager) gIdleManager->SuspendAll();
    switch (level) {
      case kFileScopeFile:
        err = AnonymizeOneFile(file, chosen);
        if (err == media::noErr) {
          tally.Wrote();
        } else if (err != media::userCanceledErr) {
          const std::filesystem::path path(chosen.Path());
          tally.Failed(path.filename().string(), path.parent_path().string(), err);
          // The failure now stands in the tally, so err is cleared to keep it from being reported
          // twice. A cancel is no failure and stays in err.
          err = media::noErr;
        }
        break;
      case kFileScopeSequence: {
        AnonymizeVisitor visitor;
        err = WalkSequenceFiles(visitor, sequence, folder);
        break;
      }
      case kFileScopeSeries:
      case kFileScopeStudy:
      case kFileScopePatient:
      case kFileScopeAllPatients:
      case kFileScopeMarkedSequences: {
        AnonymizeVisitor visitor;
        err = Recorded(WalkExportScope(visitor, ScopeNode(sequence, level), level, folder));
        break;
      }
      default:
        break;
    }
    if (gIdleManager) gIdleManager->ResumeAll();
  }
  gDialogMarginH = savedH;
  gDialogMarginV = savedV;
  ReportScopeCommand(tally, err);
}
