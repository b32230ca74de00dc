#include "dicom_model/dk_FolderLoad.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ListController.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_PatientListBuilder.h"

namespace {

// Moves every image file below `element` to the end of `list`, in tree order.
void TakeFilesOut(dk_DicomBaseElem* element, dk_DicomBaseElem* list) {
  std::vector<dk_DicomBaseElem*> children;
  for (dk_DicomBaseElem* c = element->FirstChild(); c != nullptr; c = c->Next())
    children.push_back(c);
  for (dk_DicomBaseElem* c : children) {
    if (dynamic_cast<dk_ImageFile*>(c) != nullptr)
      dk_DicomBaseElem::AppendChild(list, dk_DicomBaseElem::RemoveChild(element, c));
    else
      TakeFilesOut(c, list);
  }
}

}  // namespace

dk_FolderLoad::dk_FolderLoad(dk_PatientListRoot* root, dk_ListController* controller,
                             dk_LoadProgress* progress)
    : root_(root), controller_(controller), progress_(progress) {}

dk_FolderLoad::~dk_FolderLoad() { Finish(); }

media::OSErr dk_FolderLoad::Start(const dk_FileSpec& folder, bool recursive) {
  root_->openedSingleFile = 0;
  root_->openedFolder = 1;
  root_->openedRecursive = recursive ? 1 : 0;
  root_->openedDicomDir = 0;
  recursive_ = recursive;
  listingOver_ = false;
  scan_ = std::make_unique<dk_FolderScan>(folder, recursive, progress_);
  return media::noErr;
}

bool dk_FolderLoad::IsDone() const {
  return (!scan_ || scan_->IsDone()) && pending_.ChildCount() == 0;
}

media::OSErr dk_FolderLoad::ListNext(bool inIdleTime) {
  dk_LoadProgress* previous = GetLoadProgress();
  SetLoadProgress(progress_);
  const media::OSErr err = scan_->Next(&pending_, inIdleTime);
  SetLoadProgress(previous);
  if (err != media::noErr) return err;
  // A file read before may have left the list (no image, a copy of another), and a new one
  // may take its address: the new file takes its own place.
  if (auto* file = dynamic_cast<dk_ImageFile*>(pending_.GetLastChild()))
    listed_.insert_or_assign(file, listedCount_++);
  ShowListingProgress();
  return media::noErr;
}

void dk_FolderLoad::ShowListingProgress() {
  if (progress_ == nullptr || listingOver_) return;
  if (scan_->IsDone()) {
    listingOver_ = true;
    const int32_t files = scan_->FilesFound();
    if (!recursive_) {
      progress_->SetValue(progress_->GetMaximum() - files - 1 + filesRead_);
    } else {
      progress_->SetRange(1, 2 * files + 1);
      progress_->SetValue(files + filesRead_);
    }
    return;
  }
  // Each file read moves the bar one step more before the next look here.
  const int32_t value = 1 + scan_->TopEntriesPassed() + filesRead_;
  progress_->SetValue(std::min(value, progress_->GetMaximum() - 2));
}

media::OSErr dk_FolderLoad::ReadFor(std::chrono::milliseconds budget, bool inIdleTime) {
  const auto start = std::chrono::steady_clock::now();
  bool first = true;
  while (true) {
    if (!first && std::chrono::steady_clock::now() - start >= budget) break;
    dk_DicomBaseElem* next = pending_.FirstChild();
    if (next == nullptr) {
      if (!scan_ || scan_->IsDone()) break;
      if (media::OSErr err = ListNext(inIdleTime); err != media::noErr) return err;
      continue;
    }
    first = false;
    if (progress_ != nullptr && (inIdleTime ? progress_->IsStopRequested() : progress_->Poll()))
      return media::userCanceledErr;
    auto* file = static_cast<dk_ImageFile*>(next);
    dk_DicomBaseElem::AppendChild(&unbuilt_, dk_DicomBaseElem::RemoveChild(&pending_, file));
    media::OSErr err = CheckCollectedFile(&unbuilt_, file, progress_);
    if (err != media::noErr) return err;
    ++filesRead_;
    ShowListingProgress();
  }
  if (inIdleTime && progress_ != nullptr) progress_->ShowProgress();
  return media::noErr;
}

void dk_FolderLoad::Build() {
  // The current sequence goes with the old list.
  if (controller_ != nullptr) controller_->SelectSequence(nullptr);
  dk_DicomBaseElem list;
  TakeFilesOut(root_, &list);
  TakeFilesOut(&unbuilt_, &list);
  while (dk_DicomBaseElem* c = root_->FirstChild()) dk_DicomBaseElem::DeleteChild(root_, c);
  // In the listing's order, which decides between equal files as one load of them does.
  std::vector<std::unique_ptr<dk_DicomBaseElem>> files;
  while (dk_DicomBaseElem* c = list.FirstChild())
    files.push_back(dk_DicomBaseElem::RemoveChild(&list, c));
  std::stable_sort(files.begin(), files.end(), [this](const auto& a, const auto& b) {
    const auto ia = listed_.find(static_cast<const dk_ImageFile*>(a.get()));
    const auto ib = listed_.find(static_cast<const dk_ImageFile*>(b.get()));
    const size_t na = ia != listed_.end() ? ia->second : SIZE_MAX;
    const size_t nb = ib != listed_.end() ? ib->second : SIZE_MAX;
    return na < nb;
  });
  for (auto& f : files) dk_DicomBaseElem::AppendChild(&list, std::move(f));
  if (list.ChildCount() == 0) return;
  dk_PatientListRoot::SortFiles(&list);
  // A file built into the list before may go now, a copy read later being kept in its place:
  // nothing may keep pointing at the files of the old list.
  std::vector<dk_DuplicateFile> dropped;
  dk_PatientListRoot::RemoveDuplicateFiles(&list, &dropped);
  // The files left out by earlier builds are gone from the list; a file kept in their place
  // then may be left out now for a copy read later.
  for (const dk_DuplicateFile& d : dropped) {
    for (dk_DuplicateFile& earlier : duplicates_)
      if (earlier.kept == d.dropped) earlier.kept = d.kept;
    duplicates_.push_back(d);
  }
  root_->SetDuplicateFiles(duplicates_);
  root_->BuildFromFiles(&list, controller_);
}

void dk_FolderLoad::Finish() {
  if (finished_) return;
  finished_ = true;
  if (progress_ != nullptr) progress_->Close();
}
