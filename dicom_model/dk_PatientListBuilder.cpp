#include "dicom_model/dk_PatientListBuilder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_FolderIterator.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_ListController.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_Sequence.h"
#include "resources/zut_Resources.h"

namespace {

// An entry of the program's string lists, or the English text when the list lacks it.
std::string ListText(int16_t list, int16_t index, const char* english) {
  std::string text = GetLocalizedString(list, index);
  return text.empty() ? std::string(english) : text;
}

// Polls the progress display; true when the user stopped.
bool Stopped(dk_LoadProgress* progress) { return progress != nullptr && progress->Poll(); }

// The path the file's source reads; empty without one.
std::string PathOf(const dk_ImageFile* file) {
  dk_FileSpec spec;
  dk_ImageSource* source = file->GetImageSource();
  return source != nullptr && source->GetFileSpec(spec) == media::noErr ? spec.Path()
                                                                        : std::string();
}

std::vector<dk_ImageFile*> Children(dk_DicomBaseElem* list) {
  std::vector<dk_ImageFile*> files;
  files.reserve(static_cast<size_t>(std::max(list->ChildCount(), 0)));
  dk_DicomBaseElem* c = list->FirstChild();
  for (int32_t i = 0; c != nullptr && i < list->ChildCount(); ++i, c = c->Next())
    files.push_back(static_cast<dk_ImageFile*>(c));
  return files;
}

// The names of the DICOM media's own index files, read once per scan.
std::vector<std::string> IndexFileNames() {
  std::vector<std::string> names;
  for (int16_t i = 1; i <= 8; ++i) names.push_back(GetLocalizedString(res::IndexFileNames, i));
  return names;
}

// `isFolder` as the folder listing found the entry.
bool IsCandidate(const dk_FileSpec& spec, bool isFolder,
                 const std::vector<std::string>& indexNames) {
  const std::string name = spec.GetFileName();
  if (isFolder || name.empty() || name[0] == '.') return false;
  return std::find(indexNames.begin(), indexNames.end(), name) == indexNames.end();
}

media::OSErr AddCandidate(const dk_FileSpec& entry, dk_DicomBaseElem* list) {
  dk_FileSpec spec;
  media::OSErr err = dk_FileSpec::SetFromPath(entry.Path(), spec);
  if (err != media::noErr) return err;
  auto file = std::make_unique<dk_ImageFile>();
  err = file->OpenImageSource(kOpenDicom, spec);
  if (err == media::noErr) {
    file->GetImageSource()->CloseDataSet();
    dk_DicomBaseElem::AppendChild(list, std::move(file));
  }
  return err;
}

// Whether the user stopped: in idle time asked without running the event loop.
bool StopAsked(dk_LoadProgress* progress, bool inIdleTime) {
  if (progress == nullptr) return false;
  return inIdleTime ? progress->IsStopRequested() : progress->Poll();
}

// Lists the whole folder in one go.
media::OSErr ListFolder(const dk_FileSpec& folder, bool recursive, dk_DicomBaseElem* list,
                        dk_LoadProgress* progress) {
  dk_FolderScan scan(folder, recursive, progress);
  while (!scan.IsDone()) {
    if (media::OSErr err = scan.Next(list); err != media::noErr) return err;
  }
  return media::noErr;
}

}  // namespace

struct dk_FolderScan::Walk {
  bool recursive = false;
  dk_LoadProgress* progress = nullptr;
  std::vector<std::string> indexNames = IndexFileNames();
  // The folders being walked, the innermost last.
  std::vector<std::unique_ptr<dk_FolderIterator>> open;
  // Folders already walked, by device and inode: a link back up the tree cannot loop.
  std::set<std::pair<dev_t, ino_t>> visited;
  // The folder the user chose, links resolved: nothing outside it is read.
  std::string resolvedRoot;
  int32_t files = 0;
  int32_t folders = 0;
  int32_t topPassed = 0;

  void Enter(const dk_FileSpec& folder) {
    struct stat st {};
    if (stat(folder.Path().c_str(), &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second)
      return;
    open.push_back(std::make_unique<dk_FolderIterator>(folder));
  }

  // Whether the entry can be read as a file or walked as a folder. A link may lead anywhere,
  // to `/` or into /proc: a recursive scan follows it only to a file or folder inside the
  // chosen folder. A folder opened alone may be a set of links to files kept elsewhere, which
  // are what the user opened; they are still read. Devices, pipes and sockets are never opened.
  bool MayRead(const dk_FolderIterator& it) const {
    switch (it.CurrentKind()) {
      case dk_FolderIterator::Kind::File:
      case dk_FolderIterator::Kind::Folder:
        return true;
      case dk_FolderIterator::Kind::Link: {
        const std::string target = ResolvedPath(it.Current().Path());
        struct stat st {};
        if (target.empty() || IsSystemPath(target) || stat(target.c_str(), &st) != 0) return false;
        if (!recursive) return S_ISREG(st.st_mode);
        return IsWithinFolder(resolvedRoot, target) && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
      }
      case dk_FolderIterator::Kind::Other:
        break;
    }
    return false;
  }
};

dk_FolderScan::dk_FolderScan(const dk_FileSpec& folder, bool recursive, dk_LoadProgress* progress)
    : walk_(std::make_unique<Walk>()) {
  walk_->recursive = recursive;
  walk_->progress = progress;
  walk_->resolvedRoot = ResolvedPath(folder.Path());
  // The kernel's and the devices' entries hold no images, and reading some never ends.
  if (walk_->resolvedRoot.empty() || IsSystemPath(walk_->resolvedRoot)) return;
  int32_t n = 0;
  if (progress != nullptr && CountFolderEntries(folder, n) == media::noErr && n > 0)
    progress->Open(ListText(res::ProgressTexts, 3, "Processing Folder"), 1, 1, 2 * n + 1);
  walk_->Enter(folder);
}

dk_FolderScan::~dk_FolderScan() = default;

bool dk_FolderScan::IsDone() const { return walk_->open.empty(); }
int32_t dk_FolderScan::FilesFound() const { return walk_->files; }
int32_t dk_FolderScan::TopEntriesPassed() const { return walk_->topPassed; }

media::OSErr dk_FolderScan::Next(dk_DicomBaseElem* list, bool inIdleTime) {
  Walk& w = *walk_;
  while (!w.open.empty()) {
    dk_FolderIterator& it = *w.open.back();
    if (!it.Next()) {
      w.open.pop_back();
      continue;
    }
    const bool top = w.open.size() == 1;
    if (top) ++w.topPassed;
    if (!w.MayRead(it)) continue;
    const dk_FileSpec& entry = it.Current();
    if (w.recursive && entry.GetFolderFlag()) {
      if (top && w.progress != nullptr) {
        w.progress->SetText(ListText(res::ProgressTexts, 11, "Examining directory: ") +
                            entry.GetFileName());
        if (StopAsked(w.progress, inIdleTime)) return media::userCanceledErr;
      }
      const std::string name = entry.GetFileName();
      if (!name.empty() && name[0] == '.') continue;
      ++w.folders;
      w.Enter(dk_FileSpec(entry.Path(), true));
    } else if (IsCandidate(entry, entry.GetFolderFlag(), w.indexNames)) {
      if (top && w.progress != nullptr) {
        w.progress->SetText(ListText(res::ProgressTexts, 9, "Examining file: ") +
                            entry.GetFileName());
        if (StopAsked(w.progress, inIdleTime)) return media::userCanceledErr;
      }
      ++w.files;
      // The listing has just found the file: no second look at the file system. The file is
      // tested as DICOM when it is read (its first use), so that it is opened only once.
      auto file = std::make_unique<dk_ImageFile>();
      if (file->OpenImageSource(kOpenDeferredValidated, dk_FileSpec(entry.Path(), false)) ==
          media::noErr) {
        dk_DicomBaseElem::AppendChild(list, std::move(file));
        return media::noErr;
      }
    }
  }
  return media::noErr;
}

bool IsSizeRefusal(media::OSErr err) {
  return err == kInflatedTooLargeErr || err == kDataSetTooLargeErr || err == kNestedTooDeepErr;
}

media::OSErr CheckCollectedFile(dk_DicomBaseElem* list, dk_ImageFile* file,
                                dk_LoadProgress* progress, media::OSErr* refusal) {
  const dk_FileCheckRound round;
  dk_ImageSource* source = file->GetImageSource();
  if (progress != nullptr) {
    progress->SetText(ListText(res::ProgressTexts, 8, "Reading file: ") +
                      (source != nullptr ? source->GetLongFileName() : std::string()));
    progress->SetValue(progress->GetValue() + 1);
  }
  dk_FileSpec spec;
  if (source == nullptr || !source->IsUsable() || source->GetFileSpec(spec) != media::noErr) {
    RECORD_ERROR(media::paramErr);
    dk_DicomBaseElem::DeleteChild(list, file);
    return media::noErr;
  }
  media::ComponentInstance parser = source->IsDicomSource() ? source->GetParser() : nullptr;
  uint32_t declaredFrames = 0;
  const media::OSErr counted = parser != nullptr
                                   ? dicom::DicomParserGetFrameCount(parser, 1, &declaredFrames)
                                   : media::noErr;
  if (parser == nullptr || counted != media::noErr || declaredFrames == 0) {
    if (refusal != nullptr && IsSizeRefusal(counted)) *refusal = counted;
    dk_DicomBaseElem::DeleteChild(list, file);
    return media::noErr;
  }
  auto record = std::unique_ptr<FileInfoRecord>(new (std::nothrow) FileInfoRecord);
  if (record == nullptr) return media::memFullErr;
  ClearFileInfoRecord(*record);
  record->photometric = kPhotometricUnknown;
  record->recordKind = kRecordKindFile;
  // The record's reading tells whether the file holds an image at all (no SR, PR or KO).
  bool isImage = true;
  (void)FillImageFileRecord(parser, *record, &isImage);  // what it cannot read stays empty
  if (!isImage) {
    source->CloseDataSet();
    dk_DicomBaseElem::DeleteChild(list, file);
    return media::noErr;
  }
  NormalizeRecordOrientation(*record);
  if (record->numberOfFrames == 0) {
    int32_t count = 0;
    if (source->GetFrameCount(&count) == media::noErr) record->numberOfFrames = count;
  }
  FileInfoRecord* kept = record.get();
  file->TakeRecord(std::move(record));
  // Checked while the data set is open: a claimed count may far exceed the frames the pixel
  // data holds, and grouping must not take the claim.
  kept->numberOfFrames = std::min(kept->numberOfFrames, file->GetFrameCount());
  uint32_t inFile = 0;
  if (dicom::DicomParserGetFrameCount(parser, 1 | dicom::kFrameCountInFile, &inFile) ==
          media::noErr &&
      inFile > static_cast<uint32_t>(std::max(file->GetFrameCount(), 0)))
    file->framesInFile = inFile;
  // Every file of a folder stays in the list: none may hold its file open, or a large
  // folder would run out of file descriptors and lose images.
  source->CloseDataSet();
  return media::noErr;
}

namespace {

// Keeps the files that hold DICOM images and gives each a fresh record. userCanceledErr when
// the user stopped.
media::OSErr CheckCollectedFiles(dk_DicomBaseElem* list, dk_LoadProgress* progress,
                                 media::OSErr* refusal = nullptr) {
  for (dk_ImageFile* file : Children(list)) {
    if (Stopped(progress)) return media::userCanceledErr;
    if (media::OSErr err = CheckCollectedFile(list, file, progress, refusal); err != media::noErr)
      return err;
  }
  return media::noErr;
}

void SelectFirstSequence(dk_PatientListRoot* root, dk_ListController* controller) {
  if (controller != nullptr) controller->SelectSequence(GetFirstSequence(root));
}

void SetOpenedFlags(dk_PatientListRoot* root, bool single, bool folder, bool recursive,
                    bool dicomdir) {
  root->openedSingleFile = single ? 1 : 0;
  root->openedFolder = folder ? 1 : 0;
  root->openedRecursive = recursive ? 1 : 0;
  root->openedDicomDir = dicomdir ? 1 : 0;
}

}  // namespace

bool IsCandidateFile(const dk_FileSpec& spec) {
  return !spec.IsHidden() && IsCandidate(spec, spec.IsFolder(), IndexFileNames());
}

media::OSErr ScanFolderForFiles(const dk_FileSpec& folder, bool recursive, dk_DicomBaseElem* list) {
  return ListFolder(folder, recursive, list, GetLoadProgress());
}

media::OSErr AddFileToList(const dk_FileSpec& spec, dk_DicomBaseElem* list) {
  return AddCandidate(spec, list);
}

dk_ImageSource* FindImageSource(const dk_FileSpec& spec, dk_DicomBaseElem* element) {
  if (element == nullptr) return nullptr;
  const std::string wanted = spec.GetFileName();
  if (auto* file = dynamic_cast<dk_ImageFile*>(element)) {
    dk_ImageSource* source = file->GetImageSource();
    dk_FileSpec own;
    if (source == nullptr) return nullptr;
    if (source->GetFileSpec(own) != media::noErr) {
      RECORD_ERROR(media::paramErr);
      return nullptr;
    }
    const std::string name = own.GetFileName();
    const bool same = name.size() == wanted.size() &&
                      std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
                        return std::toupper(static_cast<unsigned char>(a)) ==
                               std::toupper(static_cast<unsigned char>(b));
                      });
    return same ? source : nullptr;
  }
  dk_DicomBaseElem* c = element->FirstChild();
  for (int32_t i = 0; c != nullptr && i < element->ChildCount(); ++i, c = c->Next())
    if (dk_ImageSource* s = FindImageSource(spec, c)) return s;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The order of one text field of many records as numbers: equal texts get equal ranks, and
// ranks compare as the texts do.
class TextRanks {
 public:
  explicit TextRanks(size_t expected) { ids_.reserve(expected); }
  // An id for the text, the same for equal texts.
  uint32_t Add(const char* text) {
    const auto [it, added] =
        ids_.try_emplace(std::string_view(text), static_cast<uint32_t>(texts_.size()));
    if (added) texts_.push_back(it->first);
    return it->second;
  }
  // Turns ids into ranks.
  std::vector<uint32_t> Ranks() const {
    std::vector<uint32_t> order(texts_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return std::strcmp(texts_[a].data(), texts_[b].data()) < 0;
    });
    std::vector<uint32_t> rank(texts_.size());
    for (uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
    return rank;
  }

 private:
  std::unordered_map<std::string_view, uint32_t> ids_;
  std::vector<std::string_view> texts_;
};

// A file's sort keys, side by side with the other files' keys: the sort compares numbers in one
// array instead of texts spread over every record. Fields in the comparison's order; the study
// date rank is negated so that the newer study comes first.
struct SortKey {
  uint32_t text[5];      // patient name, patient ID, -study date, study UID, series UID
  int32_t seriesNumber;  // compared before the series UID
  int32_t instanceNumber;
  const char* sopInstanceUID;
  size_t scanIndex;
  dk_ImageFile* file;
};

bool SortsBefore(const SortKey& a, const SortKey& b) {
  for (int i = 0; i < 4; ++i)
    if (a.text[i] != b.text[i]) return a.text[i] < b.text[i];
  // Series in the order of their numbers, as the modality numbered them; the UID only keeps
  // apart series that share a number.
  if (a.seriesNumber != b.seriesNumber) return a.seriesNumber < b.seriesNumber;
  if (a.text[4] != b.text[4]) return a.text[4] < b.text[4];
  if (a.instanceNumber != b.instanceNumber) return a.instanceNumber < b.instanceNumber;
  if (const int c = std::strcmp(a.sopInstanceUID, b.sopInstanceUID)) return c < 0;
  // Equal files end up in reverse scan order, as the exchange sort that the list has always
  // used leaves them; which of two duplicates survives depends on it.
  return a.scanIndex > b.scanIndex;
}

}  // namespace

void dk_PatientListRoot::SortFiles(dk_DicomBaseElem* list) {
  std::vector<dk_ImageFile*> files = Children(list);
  bool allRecords = true;
  for (dk_ImageFile* f : files) allRecords = f->EnsureRecord() != nullptr && allRecords;
  std::vector<dk_ImageFile*> sorted;
  sorted.reserve(files.size());
  if (allRecords) {
    std::vector<SortKey> keys(files.size());
    TextRanks ranks[5] = {TextRanks(64), TextRanks(64), TextRanks(64), TextRanks(64),
                          TextRanks(64)};
    for (size_t i = 0; i < files.size(); ++i) {
      const FileInfoRecord* r = files[i]->GetRecord();
      const char* texts[5] = {r->patientName, r->patientID, r->studyDate, r->studyInstanceUID,
                              r->seriesInstanceUID};
      for (int k = 0; k < 5; ++k) keys[i].text[k] = ranks[k].Add(texts[k]);
      keys[i].seriesNumber = r->seriesNumber;
      keys[i].instanceNumber = r->instanceNumber;
      keys[i].sopInstanceUID = r->sopInstanceUID;
      keys[i].scanIndex = i;
      keys[i].file = files[i];
    }
    for (int k = 0; k < 5; ++k) {
      const std::vector<uint32_t> rank = ranks[k].Ranks();
      const uint32_t last = static_cast<uint32_t>(rank.size()) - 1;
      for (SortKey& key : keys) key.text[k] = k == 2 ? last - rank[key.text[k]] : rank[key.text[k]];
    }
    std::sort(keys.begin(), keys.end(), SortsBefore);
    for (const SortKey& key : keys) sorted.push_back(key.file);
  } else {
    std::vector<std::pair<dk_ImageFile*, size_t>> keyed;
    keyed.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) keyed.emplace_back(files[i], i);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      const FileInfoRecord* ra = a.first->GetRecord();
      const FileInfoRecord* rb = b.first->GetRecord();
      const int c = ra != nullptr && rb != nullptr ? CompareImageFileKeys(*ra, *rb) : 0;
      return c != 0 ? c < 0 : a.second > b.second;
    });
    for (const auto& k : keyed) sorted.push_back(k.first);
  }
  // The list is taken apart in its order and put together in the sorted one.
  std::vector<std::unique_ptr<dk_DicomBaseElem>> owned(files.size());
  std::unordered_map<dk_ImageFile*, size_t> at;
  at.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) at.emplace(files[i], i);
  for (size_t i = 0; i < files.size(); ++i) owned[i] = RemoveChild(list, files[i]);
  for (dk_ImageFile* f : sorted) AppendChild(list, std::move(owned[at[f]]));
}

void dk_PatientListRoot::RemoveDuplicateFiles(dk_DicomBaseElem* list,
                                              std::vector<dk_DuplicateFile>* dropped) {
  // A copy of a file stands under the same patient, study and series, with the same
  // instance; a file that shares only the UIDs (an anonymized copy beside its original) is
  // another patient's, and both are shown.
  const auto key = [](const FileInfoRecord& r) {
    std::string k;
    for (const char* text : {r.sopInstanceUID, r.patientName, r.patientID, r.studyDate,
                             r.studyInstanceUID, r.seriesInstanceUID}) {
      k.append(text);
      k.push_back('\0');
    }
    k.append(std::to_string(r.seriesNumber));
    return k;
  };
  std::unordered_map<std::string, dk_ImageFile*> seen;
  const std::vector<dk_ImageFile*> files = Children(list);
  seen.reserve(files.size());
  const size_t before = dropped != nullptr ? dropped->size() : 0;
  for (dk_ImageFile* file : files) {
    const FileInfoRecord* r = file->EnsureRecord();
    if (r == nullptr) continue;
    const auto [it, first] = seen.try_emplace(key(*r), file);
    if (first) continue;
    // Of two copies, the one that holds all its pixels is shown: a copy cut short beside a
    // whole one would show a frame that cannot be drawn. Otherwise the first stays.
    dk_ImageFile* kept = it->second;
    dk_ImageFile* left = file;
    if (kept->IsCutShort() && !file->IsCutShort()) std::swap(kept, left);
    it->second = kept;
    if (dropped != nullptr) {
      const std::string leftPath = PathOf(left), keptPath = PathOf(kept);
      // Copies left out for the one that goes now name the one kept in its place.
      for (size_t k = before; left != file && k < dropped->size(); ++k)
        if ((*dropped)[k].kept == leftPath) (*dropped)[k].kept = keptPath;
      dropped->push_back({leftPath, keptPath});
    }
    DeleteChild(list, left);
  }
}

dk_ImageFile* dk_PatientListRoot::FindFileByPath(const std::string& path) {
  std::string wanted = path;
  for (const dk_DuplicateFile& d : duplicates_) {
    if (d.dropped == path) {
      wanted = d.kept;
      break;
    }
  }
  std::vector<dk_DicomBaseElem*> pending{this};
  while (!pending.empty()) {
    dk_DicomBaseElem* e = pending.back();
    pending.pop_back();
    if (auto* file = dynamic_cast<dk_ImageFile*>(e)) {
      if (PathOf(file) == wanted) return file;
      continue;
    }
    for (dk_DicomBaseElem* c = e->FirstChild(); c != nullptr; c = c->Next()) pending.push_back(c);
  }
  return nullptr;
}

void dk_PatientListRoot::BuildFromFiles(dk_DicomBaseElem* list, dk_ListController* controller) {
  char lastName[kRecordNameSize] = "", lastID[256] = "", lastStudyUID[256] = "",
       lastStudyDate[256] = "";
  char lastSeriesUID[256] = "";
  int32_t lastSeriesNumber = 0;
  dk_Patient* patient = nullptr;
  dk_DicomBaseElem* study = nullptr;
  dk_DicomBaseElem* series = nullptr;
  dk_DicomBaseElem* sequence = nullptr;
  bool previousMultiFrame = false;
  const PrefsRecord& prefs = RecordOrDefaults(prefs_);
  while (auto* file = static_cast<dk_ImageFile*>(list->FirstChild())) {
    const FileInfoRecord* r = file->EnsureRecord();
    if (r == nullptr) {
      DeleteChild(list, file);
      continue;
    }
    // Two patients are one only when their IDs match, or when they share a name and at most
    // one of them has an ID.
    const bool sameName = std::strcmp(r->patientName, lastName) == 0;
    const bool idsCompatible =
        std::strcmp(r->patientID, lastID) == 0 || r->patientID[0] == '\0' || lastID[0] == '\0';
    const bool samePatient =
        patient != nullptr &&
        ((sameName && r->patientName[0] != '\0' && idsCompatible) ||
         (sameName && r->patientName[0] == '\0' && std::strcmp(r->patientID, lastID) == 0));
    bool newStudy = false;
    bool newSeries = false;
    if (!samePatient) {
      patient = static_cast<dk_Patient*>(AppendChild(this, std::make_unique<dk_Patient>(*r)));
      CopyElemText(lastName, sizeof lastName, r->patientName);
      CopyElemText(lastID, sizeof lastID, r->patientID);
      lastStudyUID[0] = lastStudyDate[0] = lastSeriesUID[0] = '\0';
      lastSeriesNumber = 0;
      study = series = sequence = nullptr;
    } else if (lastID[0] == '\0' && r->patientID[0] != '\0') {
      // The patient takes the first ID its files give; a second, different ID is another
      // patient.
      CopyElemText(lastID, sizeof lastID, r->patientID);
      CopyElemText(patient->patientID, sizeof patient->patientID, r->patientID);
    }
    if (samePatient && study != nullptr && std::strcmp(r->studyInstanceUID, lastStudyUID) == 0 &&
        std::strcmp(r->studyDate, lastStudyDate) == 0) {
      // same study
    } else {
      study = AppendChild(patient, std::make_unique<dk_Study>(*r));
      CopyElemText(lastStudyUID, sizeof lastStudyUID, r->studyInstanceUID);
      CopyElemText(lastStudyDate, sizeof lastStudyDate, r->studyDate);
      lastSeriesUID[0] = '\0';
      series = sequence = nullptr;
      newStudy = true;
    }
    const bool gathering = (prefs.mergeSingleFrameXA == 1 && std::strcmp(r->modality, "XA") == 0) ||
                           (prefs.mergeSingleFrameUS == 1 && std::strcmp(r->modality, "US") == 0);
    if (newStudy || series == nullptr || std::strcmp(r->seriesInstanceUID, lastSeriesUID) != 0 ||
        r->seriesNumber != lastSeriesNumber) {
      series = AppendChild(study, std::make_unique<dk_Series>(*r));
      CopyElemText(lastSeriesUID, sizeof lastSeriesUID, r->seriesInstanceUID);
      lastSeriesNumber = r->seriesNumber;
      newSeries = true;
    }
    const int32_t frames = r->numberOfFrames;
    const bool sliceModality = !dk_ModalityTable::SlicesAreSequence(r->modality);
    // A single-frame slice after a multi-frame file of the series starts a sequence of its
    // own too: the multi-frame file's frames are not slices of the same stack.
    const bool startSequence = newSeries || sequence == nullptr ||
                               (sliceModality && file->IsMultiFrameSliceFile()) ||
                               (sliceModality && previousMultiFrame) ||
                               (gathering ? (frames > 1 || previousMultiFrame) : !sliceModality);
    if (startSequence) {
      sequence = AppendChild(series, std::make_unique<dk_Sequence>(*r, false));
    }
    AppendChild(sequence, RemoveChild(list, file));
    previousMultiFrame = frames > 1;
  }
  SelectFirstSequence(this, controller);
}

media::OSErr dk_PatientListRoot::LoadSingleFile(const dk_FileSpec& spec,
                                                dk_ListController* controller) {
  SetOpenedFlags(this, true, false, false, false);
  dk_DicomBaseElem list;
  media::OSErr refusal = media::noErr;
  media::OSErr err = AddFileToList(spec, &list);
  if (err == media::noErr) err = CheckCollectedFiles(&list, GetLoadProgress(), &refusal);
  if (err == media::userCanceledErr) return err;
  if (list.ChildCount() == 1) {
    SortFiles(&list);
    BuildFromFiles(&list, controller);
    return media::noErr;
  }
  // A file refused for its size may well hold an image: the alert says why it is not shown,
  // and there is nothing to open instead.
  if (IsSizeRefusal(refusal)) {
    ShowAlert(refusal);
    return media::userCanceledErr;
  }
  return ShowAlert(kAlertFileNotLoaded) == 1 ? media::userCanceledErr : media::noErr;
}

media::OSErr dk_PatientListRoot::LoadFileSet(dk_ListController* controller,
                                             const dk_FileSpec& folder, bool recursive) {
  SetOpenedFlags(this, false, true, recursive, false);
  dk_LoadProgress* progress = GetLoadProgress();
  dk_DicomBaseElem list;
  media::OSErr err = ListFolder(folder, recursive, &list, progress);
  if (err == media::noErr) {
    const int32_t files = list.ChildCount();
    if (progress != nullptr) {
      if (!recursive) {
        progress->SetValue(progress->GetMaximum() - files - 1);
      } else {
        progress->SetRange(1, 2 * files + 1);
        progress->SetValue(files);
      }
    }
    err = CheckCollectedFiles(&list, progress);
  }
  if (err == media::noErr && list.ChildCount() > 0) {
    SortFiles(&list);
    std::vector<dk_DuplicateFile> duplicates;
    RemoveDuplicateFiles(&list, &duplicates);
    duplicates_ = std::move(duplicates);
    BuildFromFiles(&list, controller);
  }
  if (progress != nullptr) progress->Close();
  return err;
}

media::OSErr dk_PatientListRoot::LoadFileList(dk_ListController* controller,
                                              const std::vector<dk_FileSpec>& files) {
  SetOpenedFlags(this, false, true, false, false);
  dk_LoadProgress* progress = GetLoadProgress();
  const int32_t n = static_cast<int32_t>(std::min<size_t>(files.size(), INT32_MAX / 2 - 1));
  if (progress != nullptr && n > 0)
    progress->Open(ListText(res::ProgressTexts, 3, "Processing Folder"), 1, 1, 2 * n + 1);
  dk_DicomBaseElem list;
  media::OSErr err = media::noErr;
  for (const dk_FileSpec& spec : files) {
    if (Stopped(progress)) {
      err = media::userCanceledErr;
      break;
    }
    // Tested as DICOM when read, as the files a folder listing finds.
    auto file = std::make_unique<dk_ImageFile>();
    if (file->OpenImageSource(kOpenDeferredValidated, spec) == media::noErr)
      dk_DicomBaseElem::AppendChild(&list, std::move(file));
  }
  if (err == media::noErr) {
    if (progress != nullptr) progress->SetValue(n);
    err = CheckCollectedFiles(&list, progress);
  }
  if (err == media::noErr && list.ChildCount() > 0) {
    SortFiles(&list);
    std::vector<dk_DuplicateFile> duplicates;
    RemoveDuplicateFiles(&list, &duplicates);
    duplicates_ = std::move(duplicates);
    BuildFromFiles(&list, controller);
  }
  if (progress != nullptr) progress->Close();
  return err;
}
