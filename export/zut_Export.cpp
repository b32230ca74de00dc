/*
 * Exports frames as image files, or sequences as movies, for a scope from one frame up to all
 * patients. RunExportCommand fills the settings, has the installed dialog runner complete them,
 * remembers the choices and calls RunExportScope. That writes one frame or sequence directly, or
 * walks a larger scope with ImageExportVisitor, which ends in ExportSequenceAsFrames or
 * ExportSequenceAsMovie for a sequence. Failures inside a walk are counted in the current write
 * tally so that the rest can go on, and RunExportCommand reports them once at the end. The runners
 * and the last Details choices are function statics that live as long as the program.
 */
#include "export/zut_Export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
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
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_QTViewerDoc.h"
#include "export/zut_ExportRender.h"
#include "export/zut_ExportWalk.h"
#include "export/zut_FileScope.h"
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
constexpr int16_t kTextFrame = 21;  // "Frame %d/%d"
constexpr int32_t kListModeFiles = 2;

ExportDialogRunner& DialogRunner() {
  static ExportDialogRunner runner;
  return runner;
}
// Empty until SetMovieExportRunner is called; ExportSequenceAsMovie answers codecUnimpErr until
// then.
MovieExportRunner& MovieRunner() {
  static MovieExportRunner runner;
  return runner;
}

// What the Details page decided at the last export of this run, offered again at the next.
struct DetailsChoices {
  // False until a first export is confirmed, so that OfferDetails leaves the defaults of new
  // settings alone. A field added below also needs a line in KeepDetails and in OfferDetails.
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
    // These four keep their earlier values when the file has no DICOM annotations, so exporting
    // such a file does not change what the next DICOM export offers.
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

std::string SafeTitle(dk_DicomBaseElem* e) {
  // Starts as an empty string, so an element that writes no title gives "_" from ExportSafeName
  // and not an empty name.
  char buffer[1024] = "";
  e->GetFileSafeTitle(buffer);
  return ExportSafeName(buffer);
}

// The files an export of `node` writes: a movie per sequence, or a file per frame.
int32_t CountOutputs(dk_DicomBaseElem* node, const zut_ExportSettings* settings) {
  if (node == nullptr) return 0;
  if (auto* s = dynamic_cast<dk_SequenceBase*>(node)) {
    if (!s->HasFrames()) return 0;
    if (!settings->exportFrames) return 1;
    // The frame count can still be 0 before BuildFrameArray has run, so the number of children
    // serves as a lower bound: 0 frames known and 12 files count as 12.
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
  // A stop by the user is no failure and must not appear in the report.
  if (err == media::userCanceledErr) return;
  // At least 1 is counted, so a failure is reported even where CountOutputs finds nothing below
  // node.
  if (zut_WriteTally* tally = CurrentWriteTally())
    tally->Failed(name, folder.Path(), err, std::max(CountOutputs(node, settings), 1));
}

// One sequence of a series or folder walk: its frames into `folder`, or its movie.
OSErr ExportOneSequence(dk_SequenceBase* s, const dk_FileSpec& folder, bool ownFolder,
                        zut_ExportSettings* settings, ExportWalkVisitor& walk) {
  if (!s->HasFrames()) return media::noErr;
  // A movie is a single file, so it goes straight into folder whatever ownFolder says. Its result
  // is counted here, whereas ExportSequenceAsFrames counts its own files.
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
  // The folder is made through the walk, which is why the visitor is passed down to this function.
  OSErr err = MakeExportWalkFolder(walk, s, SafeTitle(s), folder, &sub);
  if (err != media::noErr) return err;
  err = ExportSequenceAsFrames(s, sub, settings);
  // Runs after success and failure alike, so a stop before the first file leaves no empty folder
  // behind.
  RemoveExportFolderIfEmpty(sub);
  return err;
}

// Folders and progress names from the elements' titles; a sequence of two frames or more gets
// a folder of its own for its frames, and so does every sequence of a folder of the file list.
class ImageExportVisitor : public ExportWalkVisitor {
 public:
  explicit ImageExportVisitor(zut_ExportSettings* settings) : settings_(settings) {}

  const ExportWalkTitles& Titles() const override {
    static const ExportWalkTitles titles{kTitleFolder,  kTitleMarked, kTitleAllPatients,
                                         kTitlePatient, kTitleStudy,  kTitleSeries,
                                         kTitleSequence};
    return titles;
  }
  // Each sequence's export opens its own dialog.
  bool OpensSingleDialog() const override { return false; }
  std::string FolderName(dk_DicomBaseElem* node, int32_t) override { return SafeTitle(node); }
  std::string SequenceLabel(dk_DicomBaseElem* sequence, int32_t) override {
    return SafeTitle(sequence);
  }
  // A node without known outputs still weighs 1, the same minimum that CountFailure uses.
  int32_t OutputsBelow(dk_DicomBaseElem* node) override {
    return std::max(CountOutputs(node, settings_), 1);
  }
  OSErr VisitSequence(dk_DicomBaseElem* sequence, const dk_FileSpec& folder,
                      ExportWalkPlace place) override {
    // An element that is no sequence is passed over without an error, so the walk continues.
    auto* s = dynamic_cast<dk_SequenceBase*>(sequence);
    if (s == nullptr) return media::noErr;
    const bool ownFolder = place == ExportWalkPlace::kFileFolder || s->GetFrameCount() >= 2;
    return ExportOneSequence(s, folder, ownFolder, settings_, *this);
  }

 private:
  zut_ExportSettings* settings_;
};

}  // namespace

// Makes a title usable as one file name: no control characters, no slashes, no leading points or
// spaces, no trailing spaces, at most 255 bytes and never empty. "..CT/Chest " becomes
// "_CT-Chest", and ".." becomes "_". Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
std::string ExportSafeName(const std::string& title) {
  std::string out;
  for (unsigned char c : title) {
    if (c < 0x20 || c == 0x7F) continue;
    out += (c == '/' || c == '\\') ? '-' : static_cast<char>(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  size_t lead = 0;
  while (lead < out.size() && (out[lead] == '.' || out[lead] == ' ')) ++lead;
  // One underscore replaces the whole run of leading points and spaces, so the result is neither a
  // hidden file nor "." or "..".
  if (lead > 0) out = "_" + out.substr(lead);
  if (out.empty() || out == "_") out = "_";
  // The limit is in bytes, so the cut may fall inside a UTF-8 character. It moves back over
  // continuation bytes: with a two-byte character at 254 and 255, cut goes from 255 to 254 and the
  // whole character is dropped.
  if (out.size() > 255) {
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

// Turns a name into a path in folder; out is written only on success, so on an error the caller's
// spec is unchanged.
OSErr MakeExportFileSpec(const std::string& name, const dk_FileSpec& folder, dk_FileSpec* out) {
  const std::string safe = ExportSafeName(name);
  dk_FileSpec spec;
  OSErr err = MakeNumberedFileSpec(safe, spec, folder);
  if (err != media::noErr) return err;
  // Whatever the name, the result must be a direct child of the chosen folder.
  std::string prefix = folder.Path();
  // The slash makes the comparison stop at the folder's end. With folder "/out", "/out/a.png"
  // passes, "/outside/a.png" fails the prefix test and "/out/x/a.png" fails for its further slash.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::string& path = spec.Path();
  if (path.compare(0, prefix.size(), prefix) != 0 ||
      path.find('/', prefix.size()) != std::string::npos || path.size() == prefix.size())
    return media::paramErr;
  const std::string leaf = path.substr(prefix.size());
  // Both names pass the tests above, having no slash, yet they mean the folder itself and its
  // parent.
  if (leaf == "." || leaf == "..") return media::paramErr;
  *out = spec;
  return media::noErr;
}

// Replaces a DICOM ending with the movie's: "Scan.dcm" and ".mov" give "Scan.mov". No point is
// added here, so the extension must bring its own; a null extension adds nothing.
std::string MovieOutputName(dk_DicomBaseElem* element, const char* extension) {
  std::string title = SafeTitle(element);
  // The last point, looked for from the second-last character down to the second.
  for (size_t i = title.size() >= 2 ? title.size() - 2 : 0; i >= 1 && i < title.size(); --i) {
    if (title[i] != '.') continue;
    const std::string tail = title.substr(i + 1);
    // Other endings belong to the title: "Chest 1.5" becomes "Chest 1.5.mov". Only the all-lower
    // and all-upper spellings match, so "Scan.Dcm" keeps its ending.
    if (tail == "dcm" || tail == "dicm" || tail == "DCM" || tail == "DICM") title.resize(i);
    break;
  }
  return title + (extension ? extension : "");
}

// Tells whether output names a file that a frame of the sequence is read from, so that an export
// does not overwrite its own input. It may build the frame array of the sequence passed in.
bool IsSourceOfSequence(dk_SequenceBase* sequence, const std::string& output) {
  if (sequence == nullptr || output.empty()) return false;
  if (sequence->GetFrameCount() <= 0) sequence->BuildFrameArray();
  std::error_code ec;
  // Frames are numbered from 1, so the count itself is a valid index. Frames without a source file
  // are skipped.
  for (int32_t i = 1; i <= sequence->GetFrameCount(); ++i) {
    dk_FrameInfo* f = sequence->GetFrameInfo(i);
    dk_FileSpec spec;
    if (!f || !f->imageSource || f->imageSource->GetFileSpec(spec) != media::noErr) continue;
    // The text comparison comes first because it needs no file access. equivalent then catches
    // links and other spellings, and is false for an output that does not exist yet.
    if (spec.Path() == output || std::filesystem::equivalent(spec.Path(), output, ec)) return true;
  }
  return false;
}

OSErr ExportSingleFrame(dk_SequenceBase* sequence, zut_ExportSettings* settings) {
  if (!sequence || !settings) return media::paramErr;
  if (IsSourceOfSequence(sequence, settings->output.path)) return Recorded(kExportIntoSourceErr);
  zut_QTViewerDoc doc;
  doc.SetPrefs(gPrefs);
  // Frame changes and rendering happen on a clone, so the sequence the caller shows keeps its
  // current frame.
  std::unique_ptr<dk_DicomBaseElem> copy = sequence->Clone();
  auto* clone = dynamic_cast<dk_SequenceBase*>(copy.get());
  if (!clone) return Recorded(media::paramErr);
  if (clone->GetFrameCount() <= 0) clone->BuildFrameArray();
  if (clone->GetFrameCount() <= 0) return Recorded(media::paramErr);
  dk_FrameSize size;
  if (clone->GetDisplaySize(&size) != media::noErr || size.height <= 0 || size.width <= 0)
    return Recorded(media::paramErr);
  // A number outside 1 to the frame count is ignored, and the clone's own current frame is
  // exported.
  if (settings->currentFrame > 0 && settings->currentFrame <= clone->GetFrameCount())
    (void)clone->SetCurrentFrame(settings->currentFrame);  // answers the frame count only
  OSErr err = doc.SetSequence(clone);
  if (err == media::noErr) {
    // The target rectangle has the sequence's display size with its origin at 0, 0; MakeRect takes
    // top, left, bottom, right.
    const FrameExportTarget target{media::FSSpec{settings->output.path},
                                   media::MakeRect(0, 0, size.height, size.width)};
    err = RenderFrameForExport(&doc, settings, target);
  }
  return Recorded(err);
}

// Writes the selected frames as one file each. A frame that fails is noted in the tally and the
// next one follows, so noErr does not mean that every file was written; a stop or an error that
// ends the walk is returned.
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
    // A range reaching beyond the sequence is trimmed: frames 0 to 99 of 20 become 1 to 20. A
    // first frame past the end was refused above.
    first = std::max(settings->firstFrame, 1);
    last = std::min(settings->lastFrame, count);
  }
  // Frames are taken in groups of step, the first perStep of each. The defaults of 1 and 1 take
  // every frame, and even or odd uses groups of 2 with 1 taken.
  int32_t step = 1, perStep = 1;
  if (settings->selectEven) {
    // Moves to the first even number, so a range starting at 1 gives 2, 4, 6.
    if (first % 2 == 1) ++first;
    step = 2;
  } else if (settings->selectOdd) {
    if (first % 2 == 0) ++first;
    step = 2;
  } else if (settings->selectEvery) {
    // At least 1, since step is a divisor in the loop and the upper bound of the clamp below,
    // which must not be under its lower bound.
    step = std::max(settings->everyLength, 1);
    perStep = std::clamp(settings->everyCount, 1, step);
  }
  // Reached when the parity step leaves the range: frame 1 alone with even selected gives first 2
  // and last 1.
  if (first > last) return Recorded(media::paramErr);

  zut_ProgressScope progress(zut_ProgressScope::kSingle,
                             GetLocalizedString(res::ProgressTexts, kTitleSequence),
                             static_cast<int16_t>(first), static_cast<int16_t>(last + 1));
  // If the scope made no dialog of its own but one is already open, that one is set to this range,
  // so the frame numbers given to ProgressSetValue fit it.
  if (!progress.Created() && gProgressDlog) {
    ProgressSetRange(static_cast<int16_t>(first), static_cast<int16_t>(last + 1));
    (void)ProgressSetValue(nullptr, first);  // a stop is polled in the loop
  }
  // With more frames than files, several frames share a file and its name alone would not tell
  // them apart, so frame numbers are appended.
  const bool moreFramesThanFiles = count > sequence->ChildCount();
  zut_WriteTally* tally = CurrentWriteTally();
  std::string base;
  const media::Rect display = media::MakeRect(0, 0, size.height, size.width);
  // The header has no increment because the stride varies; each path that goes on must advance f
  // itself or the loop would repeat the same frame.
  for (int32_t f = first; f <= last && err == media::noErr;) {
    (void)clone->SetCurrentFrame(f);  // answers the frame count only
    // With numbered names the base is read once, so all files are named after the first exported
    // frame's file. Otherwise it is read anew for every frame, as each may come from another file.
    if (base.empty() || !moreFramesThanFiles) {
      dk_ImageFile* file = clone->GetCurrentFile();
      auto* source = file ? dynamic_cast<zut_ImageSource*>(file->GetImageSource()) : nullptr;
      base = source ? source->GetNameWithoutExtension() : std::string();
      if (base.empty()) base = "frame";
    }
    // The number is the frame's place in the sequence, not a count of written files: even frames
    // of "heart" give "heart_2", "heart_4".
    std::string name = moreFramesThanFiles ? base + "_" + std::to_string(f) : base;
    name += settings->extension;
    dk_FileSpec out;
    err = MakeExportFileSpec(name, folder, &out);
    // The place within the current group, from 1. With first 1, step 5 and perStep 2, frame 1 has
    // position 1 and moves on by 1; frame 2 has position 2 and moves on by 5 - 2 + 1 = 4 to frame
    // 6. The result is 1, 2, 6, 7, 11.
    const int32_t position = (f - first) % step + 1;
    if (err != media::noErr) {
      if (EndsExportWalk(err)) break;
      if (tally) tally->Failed(name, folder.Path(), err);
      err = media::noErr;
      f += position < perStep ? 1 : step - position + 1;
      continue;
    }
    if (gProgressDlog) {
      char text[64];
      // Counts through the range, skipped frames included: for every second frame of 1 to 9, the
      // second file shows 3 of 9.
      std::snprintf(text, sizeof text, GetLocalizedString(res::ProgressTexts, kTextFrame).c_str(),
                    f - first + 1, last - first + 1);
      // A false answer means the user stopped. It is asked before rendering, so no further file is
      // begun.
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
    // The failure is in the tally by now, so other errors are cleared to let the loop go on.
    // Errors that end the walk stay in err and stop it through the loop condition.
    if (!EndsExportWalk(err)) {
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

OSErr RunExportScope(zut_ExportSettings* s) {
  if (!s || !s->sequence) return media::paramErr;
  dk_SequenceBase* seq = s->sequence;
  // The output path is read both ways: as a folder when many files are written, as a file for a
  // movie.
  const dk_FileSpec folder(s->output.path, true);
  const dk_FileSpec file(s->output.path, false);
  dk_DicomBaseElem* series = seq->Parent();
  // A missing parent makes the levels above it null as well, so no null pointer is followed here.
  dk_DicomBaseElem* study = series ? series->Parent() : nullptr;
  dk_DicomBaseElem* patient = study ? study->Parent() : nullptr;
  ImageExportVisitor walk(s);
  switch (s->scope) {
    case kExportScopeFrame:
      if (s->exportFrames) return ExportSingleFrame(seq, s);
      // A movie of one frame is the sequence's movie with its range narrowed to that frame. This
      // changes the caller's settings.
      s->allFrames = false;
      s->firstFrame = s->lastFrame = s->currentFrame;
      return ExportSequenceAsMovie(seq, file, s);
    case kExportScopeFile:
      // The file scope has a meaning only in the file list, where it is treated like the sequence;
      // in other lists nothing is written.
      if (s->listMode != kListModeFiles) return media::noErr;
      [[fallthrough]];
    case kExportScopeSequence:
      return s->exportFrames ? ExportSequenceAsFrames(seq, folder, s)
                             : ExportSequenceAsMovie(seq, file, s);
    case kExportScopeSeries:
      return Recorded(WalkExportScope(walk, series, kFileScopeSeries, folder));
    case kExportScopeStudy:
      return Recorded(WalkExportScope(walk, study, kFileScopeStudy, folder));
    case kExportScopePatient:
      return Recorded(WalkExportScope(walk, patient, kFileScopePatient, folder));
    case kExportScopeAllPatients:
      return Recorded(WalkExportScope(walk, seq->GetRoot(), kFileScopeAllPatients, folder));
    case kExportScopeMarked:
      return Recorded(WalkExportScope(walk, seq->GetRoot(), kFileScopeMarkedSequences, folder));
    case kExportScopeFolder:
      // A folder of the file list stands in the tree where a series does, so the sequence's parent
      // is the node to walk.
      return Recorded(WalkExportFolder(walk, series, folder));
    default:
      return media::noErr;
  }
}

// Stores the confirmed choices for later runs. The three plain values are set first and stay set
// even if the exporter cannot hand over its settings below.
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
    // The old container is released only after the new one has been obtained, so on failure s
    // keeps its former settings. Afterwards s holds the new container.
    if (s->graphicsSettings)
      (void)media::QTDisposeAtomContainer(s->graphicsSettings);  // freed even on error
    s->graphicsSettings = settings;
    // A failed save keeps the export going; the preferences report it when they are saved again.
    if (s->graphicsEntry.subtype != 0)
      (void)gPrefs->SetImageExportSettings(s->graphicsEntry.subtype, s->graphicsSettings);
    return;
  }
  // The same exchange for the movie exporter; a subtype of 0 means no format was identified, and
  // then nothing goes to the preferences.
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

// An empty function removes the runner, after which RunExportCommand returns without doing
// anything.
void SetExportDialogRunner(ExportDialogRunner runner) { DialogRunner() = std::move(runner); }
bool HasExportDialogRunner() { return static_cast<bool>(DialogRunner()); }
void SetMovieExportRunner(MovieExportRunner runner) { MovieRunner() = std::move(runner); }
bool HasMovieExportRunner() { return static_cast<bool>(MovieRunner()); }

// The whole command, its alerts included. The order matters: settings first, then the dialog, then
// saving the choices, then writing with the tally in place.
void RunExportCommand(int32_t scope, int32_t listMode, zut_ImageWin* window,
                      dk_SequenceBase* sequence, int32_t frame) {
  if (!sequence || !HasExportDialogRunner()) return;
  // In the file list the requested scope is replaced by the file scope; the dialog runner gets the
  // settings by pointer and can change it.
  zut_ExportSettings s(listMode == kListModeFiles ? kExportScopeFile : scope, sequence);
  s.listMode = listMode;
  s.hasDicomAnnotations = listMode != kListModeFiles || sequence->IsDicom();
  if (gPrefs != nullptr && gPrefs->HasRecord())
    s.appendSummary = gPrefs->Record().lastExportFlag == 1;
  // A frame of 0 or less means the sequence's current one. If that is 0 although frames exist, the
  // first is used, since frame numbers start at 1.
  s.currentFrame = frame > 0 ? frame : sequence->GetCurrentFrame();
  if (s.currentFrame == 0 && sequence->GetFrameCount() > 0) s.currentFrame = 1;
  dk_FrameSize size;
  OSErr err = sequence->GetDisplaySize(&size);
  // An empty display area counts as an error before the dialog opens, because neither the crop nor
  // the target rectangle could be formed from it.
  if (err == media::noErr && (size.height <= 0 || size.width <= 0)) err = media::paramErr;
  if (err != media::noErr) {
    ShowAlert(WordedAlert(err, kAlertFileNotWritten));
    return;
  }
  s.imageHeight = size.height;
  s.imageWidth = size.width;
  if (dk_FrameInfo* f = sequence->GetFrameInfo(s.currentFrame)) {
    // The zoom becomes the export scale only if the user set it; with fit to window it depends on
    // the window, so the default scale stays.
    if (!f->display.fitToWindow) s.scale = f->display.zoom;
    const media::Rect display = media::MakeRect(0, 0, size.height, size.width);
    // A crop that cannot be mapped is given up and replaced by an empty rectangle, without
    // stopping the export.
    if (!MapCropToExport(display, f, f->GetCropRect(), &s.cropRect)) s.cropRect = media::Rect{};
  }
  OfferDetails(&s);
  err = DialogRunner()(&s, window);
  if (err == media::noErr) {
    // Reached only after the dialog was confirmed, so a cancelled dialog leaves the remembered
    // choices as they were.
    KeepDetails(s);
    SaveExportChoices(&s);
    if (s.exportFrames) {
      // Must follow SaveExportChoices, which may dispose of the settings container and put another
      // in its place; a pointer taken earlier would refer to the disposed one.
      s.chosenExporter = s.graphicsEntry.component;
      s.chosenExporterSettings = s.graphicsSettings;
    } else {
      s.chosenExporter = s.movieEntry.component;
      s.chosenExporterSettings = s.movieSettings;
    }
    s.scale2 = kExportDrawingQuality;
    // Declared outside the block below, so the counts can still be read once counting has ended.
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
    // A true answer means the user has been told, so the alert below would be a second report.
    if (ReportWriteTally(tally)) return;
  }
  // A cancel, whether in the dialog or during writing, ends the command silently.
  if (err == media::noErr || err == media::userCanceledErr) return;
  ShowAlert(err == kNameTooLongErr ? kAlertNameTooLong : WordedAlert(err, kAlertFileNotWritten));
}
