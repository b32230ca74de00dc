#include "export/zut_Export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_IdleManager.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_QTViewerDoc.h"
#include "export/zut_ExportRender.h"
#include "export/zut_WriteTally.h"
#include "imaging/zut_ImageSource.h"
#include "media/GraphicsExporter.h"
#include "media/MovieExporter.h"
#include "resources/zut_Resources.h"
#include "tables/zut_ProgressDlog.h"

namespace {

using media::OSErr;

constexpr int16_t kTitleAllPatients = 14;
constexpr int16_t kTitleMarked = 13;
constexpr int16_t kTitlePatient = 15;
constexpr int16_t kTitleStudy = 16;
constexpr int16_t kTitleSeries = 17;
constexpr int16_t kTitleSequence = 18;
constexpr int16_t kTitleFolder = 12;
constexpr int16_t kTextSequence = 19;  // "Sequence: %s (%d/%d)"
constexpr int16_t kTextFile = 20;      // "File: %s (%d/%d)"
constexpr int16_t kTextFrame = 21;     // "Frame %d/%d"
constexpr int32_t kListModeFiles = 2;
constexpr char kMarkedFolderName[] = "Marked Sequences";

ExportDialogRunner& DialogRunner() {
  static ExportDialogRunner runner;
  return runner;
}
MovieExportRunner& MovieRunner() {
  static MovieExportRunner runner;
  return runner;
}

// What the Details page decided at the last export of this run, offered again at the next.
struct DetailsChoices {
  bool kept = false;
  int32_t includeDemographics = kIncludeAsShown, includeScale = kIncludeAsShown;
  int32_t includeOverlays = kIncludeAsShown, includeUserObjects = kIncludeAsShown;
  bool applyColorTable = true, applyMask = true, applyColorAdjustments = true;
  bool applyRotationFlips = true;
  bool selectAll = false, selectOdd = false, selectEven = false, selectEvery = false;
  int32_t everyCount = 1, everyLength = 2;
};

DetailsChoices& LastDetails() {
  static DetailsChoices choices;
  return choices;
}

void KeepDetails(const zut_ExportSettings& s) {
  DetailsChoices& d = LastDetails();
  d.kept = true;
  // A file without DICOM annotations stores "never" for them; that is no choice of the user's.
  if (s.hasDicomAnnotations) {
    d.includeDemographics = s.includeDemographics;
    d.includeScale = s.includeScale;
    d.includeOverlays = s.includeOverlays;
    d.applyMask = s.applyMask;
  }
  d.includeUserObjects = s.includeUserObjects;
  d.applyColorTable = s.applyColorTable;
  d.applyColorAdjustments = s.applyColorAdjustments;
  d.applyRotationFlips = s.applyRotationFlips;
  d.selectAll = s.selectAll;
  d.selectOdd = s.selectOdd;
  d.selectEven = s.selectEven;
  d.selectEvery = s.selectEvery;
  d.everyCount = s.everyCount;
  d.everyLength = s.everyLength;
}

void OfferDetails(zut_ExportSettings* s) {
  const DetailsChoices& d = LastDetails();
  if (!d.kept) return;
  s->includeDemographics = d.includeDemographics;
  s->includeScale = d.includeScale;
  s->includeOverlays = d.includeOverlays;
  s->includeUserObjects = d.includeUserObjects;
  s->applyColorTable = d.applyColorTable;
  s->applyMask = d.applyMask;
  s->applyColorAdjustments = d.applyColorAdjustments;
  s->applyRotationFlips = d.applyRotationFlips;
  s->selectAll = d.selectAll;
  s->selectOdd = d.selectOdd;
  s->selectEven = d.selectEven;
  s->selectEvery = d.selectEvery;
  s->everyCount = d.everyCount;
  s->everyLength = d.everyLength;
}

// A stop and a path that does not fit end a walk; any other failure of one item is skipped.
bool EndsWalk(OSErr err) { return err == media::userCanceledErr || err == kNameTooLongErr; }

std::string SafeTitle(dk_DicomBaseElem* e) {
  char buffer[1024] = "";
  e->GetFileSafeTitle(buffer);
  return ExportSafeName(buffer);
}

std::string Format(const std::string& pattern, const std::string& text, int32_t a, int32_t b) {
  // The pattern is one of ours; %s comes first, then two numbers.
  char out[600];
  std::snprintf(out, sizeof out, pattern.c_str(), text.c_str(), a, b);
  return out;
}

// A sub-folder of `parent` for an element, named by its title (numbered when taken).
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

int32_t SumDescendants(dk_DicomBaseElem* node, int32_t depth) {
  int32_t sum = 0;
  for (dk_DicomBaseElem* c = node->FirstChild(); c; c = c->Next())
    sum += c->GetDescendantCount(depth);
  return sum;
}

// The walkers' shared dialog: made by the outermost walker that counts more than one sequence.
class WalkProgress {
 public:
  WalkProgress(int16_t title, int32_t count, bool wanted) : count_(count) {
    if (!wanted) return;
    scope_.emplace(zut_ProgressScope::kDouble, GetLocalizedString(res::ProgressTexts, title), 0, 1,
                   1, static_cast<int16_t>(std::min(count + 1, 32767)),
                   zut_ProgressScope::kLeaveNested);
    made_ = scope_->Created();
  }

  // Shows the text for the sequence at `position` of this walker; false when stopped.
  bool Show(int16_t entry, const std::string& title, int32_t position) {
    zut_SingleProgressDlog* d = gProgressDlog;
    if (!d) return true;
    if (d->IsStopped()) return false;
    int32_t at = position, of = count_;
    if (!made_) {
      at = d->GetSecondValue();
      of = d->IsSingle() ? 1 : count_;
    }
    const std::string text = Format(GetLocalizedString(res::ProgressTexts, entry), title, at, of);
    return d->Update(nullptr, text.c_str(), d->GetValue(), d->GetSecondValue());
  }
  // Moves the outer bar by one; false when stopped.
  bool Advance() {
    zut_SingleProgressDlog* d = gProgressDlog;
    if (!d) return true;
    if (d->IsStopped()) return false;
    return d->Update(nullptr, nullptr, d->GetValue(), d->GetSecondValue() + 1);
  }

 private:
  std::optional<zut_ProgressScope> scope_;
  int32_t count_;
  bool made_ = false;
};

// The files an export of `node` writes: a movie per sequence, or a file per frame.
int32_t CountOutputs(dk_DicomBaseElem* node, const zut_ExportSettings* settings) {
  if (node == nullptr) return 0;
  if (auto* s = dynamic_cast<dk_SequenceBase*>(node)) {
    if (!s->HasFrames()) return 0;
    if (!settings->exportFrames) return 1;
    return std::max(s->GetFrameCount(), s->ChildCount());
  }
  int32_t n = 0;
  for (dk_DicomBaseElem* c = node->FirstChild(); c != nullptr; c = c->Next())
    n += CountOutputs(c, settings);
  return n;
}

// A folder or file that could not be made or written: what was to go there is not written.
void CountFailure(dk_DicomBaseElem* node, const std::string& name, const dk_FileSpec& folder,
                  OSErr err, const zut_ExportSettings* settings) {
  if (err == media::userCanceledErr) return;
  if (zut_WriteTally* tally = CurrentWriteTally())
    tally->Failed(name, folder.Path(), err, std::max(CountOutputs(node, settings), 1));
}

OSErr MakeSubFolderFor(dk_DicomBaseElem* node, const dk_FileSpec& parent, dk_FileSpec* out,
                       const zut_ExportSettings* settings) {
  const std::string name = SafeTitle(node);
  const OSErr err = MakeSubFolder(name, parent, out);
  if (err != media::noErr) CountFailure(node, name, parent, err, settings);
  return err;
}

// One sequence of a series or folder walk: its frames into `folder`, or its movie.
OSErr ExportOneSequence(dk_SequenceBase* s, const dk_FileSpec& folder, bool ownFolder,
                        zut_ExportSettings* settings) {
  if (!s->HasFrames()) return media::noErr;
  if (!settings->exportFrames) {
    const std::string name = MovieOutputName(s, settings->extension);
    dk_FileSpec file;
    OSErr err = MakeExportFileSpec(name, folder, &file);
    if (err == media::noErr) err = ExportSequenceAsMovie(s, file, settings);
    if (err != media::noErr) {
      CountFailure(s, name, folder, err, settings);
    } else if (zut_WriteTally* tally = CurrentWriteTally()) {
      tally->Wrote();
    }
    return err;
  }
  if (!ownFolder) return ExportSequenceAsFrames(s, folder, settings);
  dk_FileSpec sub;
  OSErr err = MakeSubFolderFor(s, folder, &sub, settings);
  if (err != media::noErr) return err;
  return ExportSequenceAsFrames(s, sub, settings);
}

}  // namespace

std::string ExportSafeName(const std::string& title) {
  std::string out;
  for (unsigned char c : title) {
    if (c < 0x20 || c == 0x7F) continue;
    out += (c == '/' || c == '\\') ? '-' : static_cast<char>(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  size_t lead = 0;
  while (lead < out.size() && (out[lead] == '.' || out[lead] == ' ')) ++lead;
  if (lead > 0) out = "_" + out.substr(lead);
  if (out.empty() || out == "_") out = "_";
  if (out.size() > 255) {
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

OSErr MakeExportFileSpec(const std::string& name, const dk_FileSpec& folder, dk_FileSpec* out) {
  const std::string safe = ExportSafeName(name);
  dk_FileSpec spec;
  OSErr err = MakeNumberedFileSpec(safe, spec, folder);
  if (err != media::noErr) return err;
  // Whatever the name, the result must be a direct child of the chosen folder.
  std::string prefix = folder.Path();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::string& path = spec.Path();
  if (path.compare(0, prefix.size(), prefix) != 0 ||
      path.find('/', prefix.size()) != std::string::npos || path.size() == prefix.size())
    return media::paramErr;
  const std::string leaf = path.substr(prefix.size());
  if (leaf == "." || leaf == "..") return media::paramErr;
  *out = spec;
  return media::noErr;
}

std::string MovieOutputName(dk_DicomBaseElem* element, const char* extension) {
  std::string title = SafeTitle(element);
  // The last point, looked for from the second-last character down to the second.
  for (size_t i = title.size() >= 2 ? title.size() - 2 : 0; i >= 1 && i < title.size(); --i) {
    if (title[i] != '.') continue;
    const std::string tail = title.substr(i + 1);
    if (tail == "dcm" || tail == "dicm" || tail == "DCM" || tail == "DICM") title.resize(i);
    break;
  }
  return title + (extension ? extension : "");
}

OSErr ExportSingleFrame(dk_SequenceBase* sequence, zut_ExportSettings* settings) {
  if (!sequence || !settings) return media::paramErr;
  zut_QTViewerDoc doc;
  doc.SetPrefs(gPrefs);
  std::unique_ptr<dk_DicomBaseElem> copy = sequence->Clone();
  auto* clone = dynamic_cast<dk_SequenceBase*>(copy.get());
  if (!clone) return Recorded(media::paramErr);
  if (clone->GetFrameCount() <= 0) clone->BuildFrameArray();
  if (clone->GetFrameCount() <= 0) return Recorded(media::paramErr);
  dk_FrameSize size;
  if (clone->GetDisplaySize(&size) != media::noErr || size.height <= 0 || size.width <= 0)
    return Recorded(media::paramErr);
  if (settings->currentFrame > 0 && settings->currentFrame <= clone->GetFrameCount())
    (void)clone->SetCurrentFrame(settings->currentFrame);  // answers the frame count only
  OSErr err = doc.SetSequence(clone);
  if (err == media::noErr) {
    const FrameExportTarget target{media::FSSpec{settings->output.path},
                                   media::MakeRect(0, 0, size.height, size.width)};
    err = RenderFrameForExport(&doc, settings, target);
  }
  return Recorded(err);
}

OSErr ExportSequenceAsFrames(dk_SequenceBase* sequence, const dk_FileSpec& folder,
                             zut_ExportSettings* settings) {
  if (!sequence || !settings) return media::paramErr;
  const int32_t count = sequence->GetFrameCount();
  if (count <= 0) return Recorded(media::paramErr);
  if (!settings->allFrames && settings->firstFrame > count) return Recorded(media::paramErr);
  std::unique_ptr<dk_DicomBaseElem> copy = sequence->Clone();
  auto* clone = dynamic_cast<dk_SequenceBase*>(copy.get());
  if (!clone) return Recorded(media::paramErr);
  if (clone->GetFrameCount() <= 0) clone->BuildFrameArray();
  dk_FrameSize size;
  if (clone->GetDisplaySize(&size) != media::noErr || size.height <= 0 || size.width <= 0)
    return Recorded(media::paramErr);
  zut_QTViewerDoc doc;
  doc.SetPrefs(gPrefs);
  OSErr err = doc.SetSequence(clone);
  if (err != media::noErr) return Recorded(err);

  int32_t first = 1, last = count;
  if (!settings->allFrames) {
    first = std::max(settings->firstFrame, 1);
    last = std::min(settings->lastFrame, count);
  }
  int32_t step = 1, perStep = 1;
  if (settings->selectEven) {
    if (first % 2 == 1) ++first;
    step = 2;
  } else if (settings->selectOdd) {
    if (first % 2 == 0) ++first;
    step = 2;
  } else if (settings->selectEvery) {
    step = std::max(settings->everyLength, 1);
    perStep = std::clamp(settings->everyCount, 1, step);
  }
  if (first > last) return Recorded(media::paramErr);

  zut_ProgressScope progress(zut_ProgressScope::kSingle,
                             GetLocalizedString(res::ProgressTexts, kTitleSequence),
                             static_cast<int16_t>(first), static_cast<int16_t>(last + 1));
  if (!progress.Created() && gProgressDlog) {
    ProgressSetRange(static_cast<int16_t>(first), static_cast<int16_t>(last + 1));
    (void)ProgressSetValue(nullptr, first);  // a stop is polled in the loop
  }
  const bool moreFramesThanFiles = count > sequence->ChildCount();
  zut_WriteTally* tally = CurrentWriteTally();
  std::string base;
  const media::Rect display = media::MakeRect(0, 0, size.height, size.width);
  for (int32_t f = first; f <= last && err == media::noErr;) {
    (void)clone->SetCurrentFrame(f);  // answers the frame count only
    if (base.empty() || !moreFramesThanFiles) {
      dk_ImageFile* file = clone->GetCurrentFile();
      auto* source = file ? dynamic_cast<zut_ImageSource*>(file->GetImageSource()) : nullptr;
      base = source ? source->GetNameWithoutExtension() : std::string();
      if (base.empty()) base = "frame";
    }
    std::string name = moreFramesThanFiles ? base + "_" + std::to_string(f) : base;
    name += settings->extension;
    dk_FileSpec out;
    err = MakeExportFileSpec(name, folder, &out);
    const int32_t position = (f - first) % step + 1;
    if (err != media::noErr) {
      if (EndsWalk(err)) break;
      if (tally) tally->Failed(name, folder.Path(), err);
      err = media::noErr;
      f += position < perStep ? 1 : step - position + 1;
      continue;
    }
    if (gProgressDlog) {
      char text[64];
      std::snprintf(text, sizeof text, GetLocalizedString(res::ProgressTexts, kTextFrame).c_str(),
                    f - first + 1, last - first + 1);
      if (!ProgressStep(text, nullptr, 0, 0)) {
        err = media::userCanceledErr;
        break;
      }
    }
    err =
        RenderFrameForExport(&doc, settings, FrameExportTarget{media::FSSpec{out.Path()}, display});
    if (tally && err == media::noErr) tally->Wrote();
    if (tally && err != media::noErr && err != media::userCanceledErr)
      tally->Failed(name, folder.Path(), err);
    if (!EndsWalk(err)) {
      err = media::noErr;
      if (gProgressDlog && !ProgressSetValue(nullptr, f)) err = media::userCanceledErr;
    }
    f += position < perStep ? 1 : step - position + 1;
  }
  return Recorded(err);
}

OSErr ExportSequenceAsMovie(dk_SequenceBase* sequence, const dk_FileSpec& file,
                            zut_ExportSettings* settings) {
  if (!MovieRunner()) return Recorded(media::codecUnimpErr);
  return Recorded(MovieRunner()(sequence, file, settings));
}

OSErr ExportSeries(const dk_FileSpec& folder, dk_DicomBaseElem* series,
                   zut_ExportSettings* settings) {
  if (!series || !settings) return media::paramErr;
  const bool marked = settings->scope == kExportScopeMarked;
  WalkProgress progress(kTitleSeries, series->ChildCount(), series->ChildCount() > 1);
  OSErr err = media::noErr;
  int32_t position = 0;
  for (dk_DicomBaseElem* c = series->FirstChild(); c && err == media::noErr; c = c->Next()) {
    auto* s = dynamic_cast<dk_SequenceBase*>(c);
    if (!s) continue;
    ++position;
    if (!progress.Show(kTextSequence, SafeTitle(s), position)) return media::userCanceledErr;
    if (marked && !s->IsMarked()) continue;
    err = ExportOneSequence(s, folder, s->GetFrameCount() >= 2, settings);
    if (!EndsWalk(err)) err = media::noErr;
    if (err == media::noErr && !progress.Advance()) err = media::userCanceledErr;
  }
  return Recorded(err);
}

OSErr ExportStudy(const dk_FileSpec& folder, dk_DicomBaseElem* study,
                  zut_ExportSettings* settings) {
  if (!study || !settings) return media::paramErr;
  const bool marked = settings->scope == kExportScopeMarked;
  WalkProgress progress(kTitleStudy, SumDescendants(study, 0), SumDescendants(study, 0) > 1);
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* series = study->FirstChild(); series && err == media::noErr;
       series = series->Next()) {
    if (marked) {
      if (!HasMarkedChild(series)) continue;
      err = ExportSeries(folder, series, settings);
    } else {
      dk_FileSpec sub;
      err = MakeSubFolderFor(series, folder, &sub, settings);
      if (err == media::noErr) err = ExportSeries(sub, series, settings);
    }
    if (!EndsWalk(err)) err = media::noErr;
  }
  return Recorded(err);
}

OSErr ExportPatient(const dk_FileSpec& folder, dk_DicomBaseElem* patient,
                    zut_ExportSettings* settings) {
  if (!patient || !settings) return media::paramErr;
  const bool marked = settings->scope == kExportScopeMarked;
  WalkProgress progress(kTitlePatient, SumDescendants(patient, 1), SumDescendants(patient, 1) > 1);
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* study = patient->FirstChild(); study && err == media::noErr;
       study = study->Next()) {
    if (marked) {
      if (study->CountMarkedStudies() == 0) continue;
      err = ExportStudy(folder, study, settings);
    } else {
      dk_FileSpec sub;
      err = MakeSubFolderFor(study, folder, &sub, settings);
      if (err == media::noErr) err = ExportStudy(sub, study, settings);
    }
    if (!EndsWalk(err)) err = media::noErr;
  }
  return Recorded(err);
}

OSErr ExportAllPatients(zut_ExportSettings* settings, const dk_FileSpec& folder,
                        dk_DicomBaseElem* root) {
  if (!root || !settings) return media::paramErr;
  WalkProgress progress(kTitleAllPatients, SumDescendants(root, 2), SumDescendants(root, 2) > 1);
  OSErr err = media::noErr;
  for (dk_DicomBaseElem* patient = root->FirstChild(); patient && err == media::noErr;
       patient = patient->Next()) {
    dk_FileSpec sub;
    err = MakeSubFolderFor(patient, folder, &sub, settings);
    if (err == media::noErr) err = ExportPatient(sub, patient, settings);
    if (!EndsWalk(err)) err = media::noErr;
  }
  return Recorded(err);
}

OSErr ExportMarkedSequences(dk_DicomBaseElem* root, const dk_FileSpec& folder,
                            zut_ExportSettings* settings) {
  if (!root || !settings) return media::paramErr;
  const int32_t count = root->CountMarkedSequences();
  WalkProgress progress(kTitleMarked, count, count >= 1);
  dk_FileSpec marked;
  OSErr err = MakeSubFolder(kMarkedFolderName, folder, &marked);
  if (err != media::noErr) {
    CountFailure(root, kMarkedFolderName, folder, err, settings);
    return Recorded(EndsWalk(err) ? err : media::noErr);
  }
  for (dk_DicomBaseElem* patient = root->FirstChild(); patient && err == media::noErr;
       patient = patient->Next()) {
    if (patient->CountMarkedSeries() <= 0) continue;
    err = ExportPatient(marked, patient, settings);
    if (!EndsWalk(err)) err = media::noErr;
  }
  return Recorded(err);
}

OSErr ExportFolder(zut_ExportSettings* settings, const dk_FileSpec& folder,
                   dk_DicomBaseElem* folderElement) {
  if (!folderElement || !settings) return media::paramErr;
  const int32_t count = folderElement->CountNonFolderChildren();
  WalkProgress progress(kTitleFolder, count, count > 1);
  OSErr err = media::noErr;
  int32_t position = 0;
  for (dk_DicomBaseElem* c = folderElement->FirstChild(); c && err == media::noErr; c = c->Next()) {
    auto* s = dynamic_cast<dk_SequenceBase*>(c);
    if (!s || c->GetModality() == kModalityCodeFolder) continue;
    ++position;
    if (!progress.Show(kTextFile, SafeTitle(s), position)) return media::userCanceledErr;
    err = ExportOneSequence(s, folder, true, settings);
    if (!EndsWalk(err)) err = media::noErr;
    if (err == media::noErr && !progress.Advance()) err = media::userCanceledErr;
  }
  return Recorded(err);
}

OSErr RunExportScope(zut_ExportSettings* s) {
  if (!s || !s->sequence) return media::paramErr;
  dk_SequenceBase* seq = s->sequence;
  const dk_FileSpec folder(s->output.path, true);
  const dk_FileSpec file(s->output.path, false);
  dk_DicomBaseElem* series = seq->Parent();
  dk_DicomBaseElem* study = series ? series->Parent() : nullptr;
  dk_DicomBaseElem* patient = study ? study->Parent() : nullptr;
  switch (s->scope) {
    case kExportScopeFrame:
      if (s->exportFrames) return ExportSingleFrame(seq, s);
      s->allFrames = false;
      s->firstFrame = s->lastFrame = s->currentFrame;
      return ExportSequenceAsMovie(seq, file, s);
    case kExportScopeFile:
      if (s->listMode != kListModeFiles) return media::noErr;
      [[fallthrough]];
    case kExportScopeSequence:
      return s->exportFrames ? ExportSequenceAsFrames(seq, folder, s)
                             : ExportSequenceAsMovie(seq, file, s);
    case kExportScopeSeries:
      return ExportSeries(folder, series, s);
    case kExportScopeStudy:
      return ExportStudy(folder, study, s);
    case kExportScopePatient:
      return ExportPatient(folder, patient, s);
    case kExportScopeAllPatients:
      return ExportAllPatients(s, folder, seq->GetRoot());
    case kExportScopeMarked:
      return ExportMarkedSequences(seq->GetRoot(), folder, s);
    case kExportScopeFolder:
      return ExportFolder(s, folder, series);
    default:
      return media::noErr;
  }
}

void SaveExportChoices(zut_ExportSettings* s) {
  if (!s || gPrefs == nullptr || !gPrefs->HasRecord()) return;
  PrefsRecord& r = gPrefs->Record();
  r.lastExportWasImages = s->exportFrames ? 1 : 0;
  r.lastExportSource = s->scope;
  r.lastExportFlag = s->appendSummary ? 1 : 0;
  media::QTAtomContainer settings = nullptr;
  if (s->exportFrames) {
    if (!s->graphicsInstance || media::GraphicsExportGetSettingsAsAtomContainer(
                                    s->graphicsInstance, &settings) != media::noErr)
      return;
    if (s->graphicsSettings)
      (void)media::QTDisposeAtomContainer(s->graphicsSettings);  // freed even on error
    s->graphicsSettings = settings;
    // A failed save keeps the export going; the preferences report it when they are saved again.
    if (s->graphicsEntry.subtype != 0)
      (void)gPrefs->SetImageExportSettings(s->graphicsEntry.subtype, s->graphicsSettings);
    return;
  }
  if (!s->movieInstance ||
      media::MovieExportGetSettingsAsAtomContainer(s->movieInstance, &settings) != media::noErr)
    return;
  if (s->movieSettings)
    (void)media::QTDisposeAtomContainer(s->movieSettings);  // freed even on error
  s->movieSettings = settings;
  // Each movie format keeps its own settings beside the others'.
  // A failed save is reported when the preferences are next saved.
  if (s->movieEntry.subtype != 0)
    (void)gPrefs->SetMovieExportSettings(s->movieSettings, s->movieEntry.subtype);
}

void SetExportDialogRunner(ExportDialogRunner runner) { DialogRunner() = std::move(runner); }
bool HasExportDialogRunner() { return static_cast<bool>(DialogRunner()); }
void SetMovieExportRunner(MovieExportRunner runner) { MovieRunner() = std::move(runner); }
bool HasMovieExportRunner() { return static_cast<bool>(MovieRunner()); }

void RunExportCommand(int32_t scope, int32_t listMode, zut_ImageWin* window,
                      dk_SequenceBase* sequence, int32_t frame) {
  if (!sequence || !HasExportDialogRunner()) return;
  zut_ExportSettings s(listMode == kListModeFiles ? kExportScopeFile : scope, sequence);
  s.listMode = listMode;
  s.hasDicomAnnotations = listMode != kListModeFiles || sequence->IsDicom();
  if (gPrefs != nullptr && gPrefs->HasRecord())
    s.appendSummary = gPrefs->Record().lastExportFlag == 1;
  s.currentFrame = frame > 0 ? frame : sequence->GetCurrentFrame();
  if (s.currentFrame == 0 && sequence->GetFrameCount() > 0) s.currentFrame = 1;
  dk_FrameSize size;
  OSErr err = sequence->GetDisplaySize(&size);
  if (err == media::noErr && (size.height <= 0 || size.width <= 0)) err = media::paramErr;
  if (err != media::noErr) {
    ShowAlert(err);
    return;
  }
  s.imageHeight = size.height;
  s.imageWidth = size.width;
  if (dk_FrameInfo* f = sequence->GetFrameInfo(s.currentFrame)) {
    if (!f->display.fitToWindow) s.scale = f->display.zoom;
    const media::Rect display = media::MakeRect(0, 0, size.height, size.width);
    if (!MapCropToExport(display, f, f->GetCropRect(), &s.cropRect)) s.cropRect = media::Rect{};
  }
  OfferDetails(&s);
  err = DialogRunner()(&s, window);
  if (err == media::noErr) {
    KeepDetails(s);
    SaveExportChoices(&s);
    if (s.exportFrames) {
      s.chosenExporter = s.graphicsEntry.component;
      s.chosenExporterSettings = s.graphicsSettings;
    } else {
      s.chosenExporter = s.movieEntry.component;
      s.chosenExporterSettings = s.movieSettings;
    }
    s.scale2 = kExportDrawingQuality;
    zut_WriteTally tally;
    {
      zut_WriteTallyScope counting(&tally);
      if (gIdleManager) gIdleManager->SuspendAll();
      err = RunExportScope(&s);
      if (gIdleManager) gIdleManager->ResumeAll();
    }
    // A single output (one frame, one movie) reports its failure like a walk's.
    if (err != media::noErr && err != media::userCanceledErr && tally.NotWritten() == 0 &&
        err != kNameTooLongErr) {
      const std::filesystem::path path(s.output.path);
      tally.Failed(path.filename().string(), path.parent_path().string(), err);
    }
    if (ReportWriteTally(tally)) return;
  }
  if (err == media::noErr || err == media::userCanceledErr) return;
  ShowAlert(err == kNameTooLongErr ? kAlertNameTooLong : err);
}
