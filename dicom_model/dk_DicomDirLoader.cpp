// The DICOMDIR load of the patient list: the tree is built from the directory records, the
// referenced names are matched with the files present on the medium, and what is missing or
// empty is pruned.

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/dk_DicomDirPaths.h"
#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_ListController.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_PatientListBuilder.h"
#include "dicom_model/dk_Sequence.h"

namespace {

using dicom::DicomElementRef;

constexpr int32_t kKindPatient = 1;
constexpr int32_t kKindStudy = 2;
constexpr int32_t kKindSeries = 3;
constexpr int32_t kKindImage = 4;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

template <typename Fn>
void ForEachChild(dk_DicomBaseElem* parent, Fn&& fn) {
  dk_DicomBaseElem* c = parent->FirstChild();
  while (c != nullptr) {
    dk_DicomBaseElem* next = c->Next();
    fn(c);
    c = next;
  }
}

template <typename Fn>
void ForEachSequence(dk_DicomBaseElem* root, Fn&& fn) {
  ForEachChild(root, [&](dk_DicomBaseElem* patient) {
    ForEachChild(patient, [&](dk_DicomBaseElem* study) {
      ForEachChild(study, [&](dk_DicomBaseElem* series) {
        ForEachChild(series, [&](dk_DicomBaseElem* sequence) { fn(series, sequence); });
      });
    });
  });
}

struct Walk {
  media::ComponentInstance parser;
  int32_t fileCount = 0;
  // Records left out of the list: a patient, study, series or image record below a record
  // that cannot hold it, records that name a file another record named first, and records
  // whose file ID or a link on the medium leads outside the DICOMDIR's folder.
  int32_t skipped = 0;
  // Records already walked: a directory whose lower-level offsets lead back up cannot loop.
  std::unordered_set<DicomElementRef> visited;
};

// The kind of record each level of the list holds: patients at the top, then studies, series
// and images. A record's place in the list is the level of its kind, whatever record it was
// found below, so that every element of the list is what its level says it is.
constexpr int32_t kLevelOfKind[] = {0, 0, 1, 2, 3};

media::OSErr WalkDirectoryRecords(Walk& walk, DicomElementRef parentRecord,
                                  dk_DicomBaseElem* parentElement, int32_t level) {
  media::Handle list = nullptr;
  media::OSErr err = dicom::DicomParserGetDirectoryRecords(walk.parser, parentRecord, &list);
  if (err != media::noErr) return err;
  dk_Sequence* current = nullptr;
  const uint32_t n = dicom::ElementListCount(list);
  for (uint32_t i = 0; i < n && err == media::noErr; ++i) {
    DicomElementRef record = dicom::ElementListAt(list, i);
    if (!walk.visited.insert(record).second) continue;
    FileInfoRecord r;
    bool refusedFileId = false;
    if (ReadDirectoryRecord(record, walk.parser, r, &refusedFileId) != media::noErr) continue;
    if (r.recordKind < kKindPatient || r.recordKind > kKindImage) continue;  // not for the list
    if (r.recordKind == kKindImage && refusedFileId) {
      ++walk.skipped;
      continue;
    }
    if (kLevelOfKind[r.recordKind] != level) {
      ++walk.skipped;
      continue;
    }
    if (r.recordKind == kKindPatient || r.recordKind == kKindStudy || r.recordKind == kKindSeries) {
      std::unique_ptr<dk_DicomBaseElem> made;
      if (r.recordKind == kKindPatient)
        made = std::make_unique<dk_Patient>(r);
      else if (r.recordKind == kKindStudy)
        made = std::make_unique<dk_Study>(r);
      else
        made = std::make_unique<dk_Series>(r);
      dk_DicomBaseElem* e = dk_DicomBaseElem::AppendChild(parentElement, std::move(made));
      err = WalkDirectoryRecords(walk, record, e, level + 1);
    } else {
      auto file = std::make_unique<dk_ImageFile>(r);
      if (r.modality[0] == '\0') {
        CopyElemText(r.modality, sizeof r.modality,
                     static_cast<dk_Series*>(parentElement)->modality);
        file->SetModalityFromText(r.modality);
      }
      if (std::strcmp(r.modality, "SR") == 0 || std::strcmp(r.modality, "PR") == 0 ||
          std::strcmp(r.modality, "KO") == 0)
        continue;
      bool start = true;
      if (dk_ModalityTable::SlicesAreSequence(r.modality))
        start =
            !(std::strcmp(r.modality, "XA") == 0 && r.numberOfFrames == 1 && current != nullptr);
      else
        start = file->GetFrameCount() > 1 || current == nullptr;
      if (start) {
        current = static_cast<dk_Sequence*>(
            dk_DicomBaseElem::AppendChild(parentElement, std::make_unique<dk_Sequence>(r, true)));
      }
      dk_DicomBaseElem::AppendChild(current, std::move(file));
      ++walk.fileCount;
    }
  }
  media::DisposeHandle(list);
  return err;
}

void PruneEmptyLevels(dk_DicomBaseElem* root) {
  ForEachChild(root, [&](dk_DicomBaseElem* patient) {
    ForEachChild(patient, [&](dk_DicomBaseElem* study) {
      ForEachChild(study, [&](dk_DicomBaseElem* series) {
        ForEachChild(series, [&](dk_DicomBaseElem* sequence) {
          if (sequence->ChildCount() == 0) {
            dk_DicomBaseElem::DeleteChild(series, sequence);
          }
        });
        if (series->ChildCount() == 0) {
          dk_DicomBaseElem::DeleteChild(study, series);
        }
      });
      if (study->ChildCount() == 0) {
        dk_DicomBaseElem::DeleteChild(patient, study);
      }
    });
    if (patient->ChildCount() == 0) {
      dk_DicomBaseElem::DeleteChild(root, patient);
    }
  });
}

// The names a referenced file may have on the medium, upper-cased.
std::vector<std::string> CandidateNames(const std::string& referenced) {
  const std::string name = Upper(referenced);
  std::vector<std::string> names{name};
  if (!name.empty() && name.back() == '.')
    names.push_back(name.substr(0, name.size() - 1));
  else
    names.push_back(name + ".");
  const size_t dot = name.rfind('.');
  const std::string extension =
      dot != std::string::npos && name.size() - dot - 1 <= 15 ? name.substr(dot + 1) : "";
  if (extension != "DCM") names.push_back(name + ".DCM");
  return names;
}

// Gives each file element the file on the medium that its record names. An element whose file
// an earlier element took is left unmatched, and counted in `leftOut`: a DICOMDIR that names
// one file many times would otherwise show it as many frames. So is one whose file a symbolic
// link leads out of the DICOMDIR's folder: the medium would show another place's files.
media::OSErr ReconcileDicomDirFiles(dk_ImageSource* dicomdir, int32_t fileCount,
                                    dk_DicomBaseElem* root, int32_t* leftOut) {
  dk_FileSpec spec;
  if (dicomdir == nullptr || dicomdir->GetFileSpec(spec) != media::noErr) {
    RECORD_ERROR(media::paramErr);
    return media::paramErr;
  }
  const std::string base = spec.GetParent().Path();
  const std::string resolvedBase = ResolvedPath(base);
  struct Folder {
    int32_t files = 0;
    bool listed = false;
    bool outside = false;  // a link leads it out of the DICOMDIR's folder
    std::string path;
    std::unordered_map<std::string, size_t> firstByName;  // upper-cased name -> listing index
    std::vector<std::string> names;
  };
  std::map<std::string, Folder> folders;
  ForEachSequence(root, [&](dk_DicomBaseElem*, dk_DicomBaseElem* sequence) {
    ForEachChild(sequence, [&](dk_DicomBaseElem* f) { ++folders[f->referencedPath].files; });
  });
  if (folders.empty()) folders[""].files = fileCount;
  for (auto& [relative, folder] : folders) {
    // Folder names are matched without regard to case, as file names are.
    std::string path = base;
    const size_t start = relative.find_first_not_of(dk_FileSpec::kSeparator);
    if (start != std::string::npos) {
      const media::OSErr err = ResolveReferencedFile(base, relative.substr(start), path);
      folder.outside = err == media::paramErr;
      if (err != media::noErr) continue;
    }
    int32_t count = 0;
    if (ListFolderFiles(dk_FileSpec(path, true), folder.names, count) != media::noErr) continue;
    folder.path = path;
    folder.listed = true;
    for (size_t i = 0; i < folder.names.size(); ++i)
      folder.firstByName.emplace(Upper(folder.names[i]), i);
  }
  std::set<std::pair<const Folder*, size_t>> taken;  // listed files given to an element
  ForEachSequence(root, [&](dk_DicomBaseElem*, dk_DicomBaseElem* sequence) {
    ForEachChild(sequence, [&](dk_DicomBaseElem* e) {
      auto* file = static_cast<dk_ImageFile*>(e);
      const Folder& folder = folders[file->referencedPath];
      if (folder.outside) ++*leftOut;
      if (!folder.listed || file->referencedFileName.empty()) return;
      size_t best = folder.names.size();
      for (const std::string& candidate : CandidateNames(file->referencedFileName)) {
        auto it = folder.firstByName.find(candidate);
        if (it != folder.firstByName.end()) best = std::min(best, it->second);
      }
      if (best == folder.names.size()) return;
      const std::string path = folder.path + dk_FileSpec::kSeparator + folder.names[best];
      // The listing has followed links to files: only a link is asked where it leads.
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) return;
      if (S_ISLNK(st.st_mode) && !IsWithinFolder(resolvedBase, ResolvedPath(path))) {
        ++*leftOut;
        return;
      }
      if (!taken.insert({&folder, best}).second) {
        ++*leftOut;
        return;
      }
      file->fileSpec = dk_FileSpec(path, false);
      file->hasFileSpec = 1;
      file->foundOnMedium = 1;
    });
  });
  return media::noErr;
}

void RemoveMissingFiles(dk_DicomBaseElem* root) {
  ForEachSequence(root, [&](dk_DicomBaseElem*, dk_DicomBaseElem* sequence) {
    ForEachChild(sequence, [&](dk_DicomBaseElem* e) {
      if (static_cast<dk_ImageFile*>(e)->foundOnMedium == 0) {
        dk_DicomBaseElem::DeleteChild(sequence, e);
      }
    });
  });
}

int32_t FirstInstanceNumber(dk_DicomBaseElem* sequence) {
  auto* f = static_cast<dk_ImageFile*>(sequence->FirstChild());
  return f != nullptr ? f->GetInstanceNumber() : 0;
}

// Ascending, equal numbers in reverse order, as the list's exchange sort leaves them.
template <typename Key>
void SortChildren(dk_DicomBaseElem* parent, Key&& key) {
  std::vector<std::pair<dk_DicomBaseElem*, size_t>> items;
  size_t index = 0;
  ForEachChild(parent, [&](dk_DicomBaseElem* c) { items.emplace_back(c, index++); });
  std::vector<int32_t> keys;
  for (auto& item : items) keys.push_back(key(item.first));
  std::vector<size_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a > b; });
  std::vector<std::unique_ptr<dk_DicomBaseElem>> removed;
  for (auto& item : items) removed.push_back(dk_DicomBaseElem::RemoveChild(parent, item.first));
  for (size_t i : order) dk_DicomBaseElem::AppendChild(parent, std::move(removed[i]));
}

void SortAndOpenDicomDirFiles(dk_DicomBaseElem* root) {
  std::unordered_set<dk_DicomBaseElem*> sortedSeries;
  ForEachChild(root, [&](dk_DicomBaseElem* patient) {
    ForEachChild(patient, [&](dk_DicomBaseElem* study) {
      ForEachChild(study, [&](dk_DicomBaseElem* series) {
        const auto* s = static_cast<dk_Series*>(series);
        if (dk_ModalityTable::SlicesAreSequence(s->modality))
          SortChildren(series, FirstInstanceNumber);
        ForEachChild(series, [&](dk_DicomBaseElem* sequence) {
          if (!dk_ModalityTable::SlicesAreSequence(s->modality))
            SortChildren(sequence, [](dk_DicomBaseElem* f) {
              return static_cast<dk_ImageFile*>(f)->GetInstanceNumber();
            });
          ForEachChild(sequence, [&](dk_DicomBaseElem* e) {
            auto* file = static_cast<dk_ImageFile*>(e);
            // A source it cannot open shows as missing.
            if (file->hasFileSpec != 0) (void)file->OpenImageSource(kOpenDeferred, file->fileSpec);
          });
        });
      });
    });
  });
}

void GatherUltrasoundSequences(dk_DicomBaseElem* root, const PrefsRecord& prefs) {
  if (prefs.mergeSingleFrameUS != 1) return;
  constexpr media::FourCC kCodeUS = media::MakeFourCC("  US");
  dk_Sequence* target = nullptr;
  ForEachSequence(root, [&](dk_DicomBaseElem* series, dk_DicomBaseElem* e) {
    auto* sequence = static_cast<dk_Sequence*>(e);
    if (sequence->GetModality() != kCodeUS || sequence->GetFrameCount() != 1) {
      target = nullptr;
      return;
    }
    if (target != nullptr && target->Parent() == series) {
      target->AppendSequence(sequence);
      dk_DicomBaseElem::DeleteChild(series, sequence);
    } else {
      target = sequence;
    }
  });
}

}  // namespace

media::OSErr ReadDirectoryRecord(DicomElementRef record, media::ComponentInstance parser,
                                 FileInfoRecord& r, bool* refusedFileId) {
  ClearFileInfoRecord(r);
  if (refusedFileId != nullptr) *refusedFileId = false;
  r.directoryRecord = record;
  media::Handle list = nullptr;
  if (dicom::DicomParserGetElementList(parser, record, &list) != media::noErr)
    return kEmptyDirectoryRecord;
  const bool empty = dicom::ElementListCount(list) == 0;
  DicomElementRef typeElement = nullptr, fileIdElement = nullptr;
  for (uint32_t i = 0; i < dicom::ElementListCount(list); ++i) {
    DicomElementRef e = dicom::ElementListAt(list, i);
    dicom::DicomTag tag{};
    if (dicom::DicomParserGetElementTag(parser, e, &tag) != media::noErr || tag.group != 0x0004)
      continue;
    if (tag.element == 0x1430) typeElement = e;
    if (tag.element == 0x1500) fileIdElement = e;
  }
  media::DisposeHandle(list);
  if (empty) return kEmptyDirectoryRecord;
  char text[1024];
  if (typeElement != nullptr &&
      ReadElementText(1, text, parser, typeElement, sizeof text) == media::noErr) {
    TrimTrailingBlanks(text);
    r.recordKind = DicomDirRecordKind(text);
  }
  // All components of the ID: its values are the path's components.
  if (fileIdElement != nullptr &&
      ReadElementText(-1, text, parser, fileIdElement, sizeof text) == media::noErr) {
    std::string path, name;
    // An ID that could lead outside the medium's folder is left without a file.
    if (ReferencedFileIdToPath(text, path) == media::noErr) {
      SplitLastPathComponent(path, name);
      CopyElemText(r.referencedPath, sizeof r.referencedPath, path.c_str());
      CopyElemText(r.referencedFileName, sizeof r.referencedFileName, name.c_str());
    } else if (refusedFileId != nullptr) {
      *refusedFileId = true;
    }
  }
  return FillFileInfoRecordFrom(parser, record, r, false);
}

media::OSErr dk_PatientListRoot::LoadDicomdir(dk_ListController* controller,
                                              dk_ImageSource* source) {
  openedSingleFile = openedFolder = openedRecursive = 0;
  media::ComponentInstance parser = source != nullptr ? source->GetParser() : nullptr;
  if (parser == nullptr) return media::paramErr;
  DicomElementRef recordSequence = nullptr;
  if (!IsDicomDirFile(parser, nullptr, &recordSequence)) return media::paramErr;
  // Built aside, so that a stopped or failed load leaves the list as it was.
  dk_PatientListRoot built;
  Walk walk;
  walk.parser = parser;
  dicom::DicomTag tag{};
  if (recordSequence != nullptr &&
      dicom::DicomParserGetElementTag(parser, recordSequence, &tag) == media::noErr &&
      tag.group == 0x0004 && tag.element == 0x1220) {
    openedDicomDir = 1;
    const media::OSErr err = WalkDirectoryRecords(walk, nullptr, &built, 0);
    if (err != media::noErr) return err;
  }
  PruneEmptyLevels(&built);
  // Unmatched files are removed just below.
  (void)ReconcileDicomDirFiles(source, walk.fileCount, &built, &walk.skipped);
  RemoveMissingFiles(&built);
  PruneEmptyLevels(&built);
  if (GetFirstSequence(&built) == nullptr) {
    // Records named files, and none could be shown: the user learns why before the folder
    // is read in the directory's place.
    if (walk.fileCount > 0 || walk.skipped > 0) ShowAlert(kAlertDicomdirRecordsLeftOut);
    return kNoImageInDicomDir;
  }
  SortAndOpenDicomDirFiles(&built);
  GatherUltrasoundSequences(&built, RecordOrDefaults(prefs_));
  PruneEmptyLevels(&built);
  dk_LoadProgress* progress = GetLoadProgress();
  if (progress != nullptr && progress->WasStopped()) return media::userCanceledErr;
  while (dk_DicomBaseElem* patient = built.FirstChild()) {
    AppendChild(this, RemoveChild(&built, patient));
  }
  if (controller != nullptr) controller->SelectSequence(GetFirstSequence(this));
  // The list shows what the directory holds in its right place, once; the user learns that some
  // of its records were left out, and why a record is.
  if (walk.skipped > 0) ShowAlert(kAlertDicomdirRecordsLeftOut);
  return media::noErr;
}

media::OSErr dk_PatientListRoot::LoadDicomdirOrFolder(dk_ListController* controller,
                                                      dk_ImageSource* source) {
  const media::OSErr err = LoadDicomdir(controller, source);
  if (err != kNoImageInDicomDir) return err;
  dk_FileSpec spec;
  if (source->GetFileSpec(spec) != media::noErr) return err;
  return LoadFileSet(controller, spec.GetParent(), false);
}
