// Positions of sequences in the patient table's row order and the walks of the files view.

#include "windows/DOControllerRows.h"

#include "dicom_model/dk_SequenceBase.h"
#include "windows/DOControllerPorts.h"

namespace {

// The first child of the first child ... `depth` levels down, as a sequence.
dk_SequenceBase* FirstSequenceBelow(dk_DicomBaseElem* e, int depth) {
  for (int i = 0; i < depth && e != nullptr; ++i) e = e->FirstChild();
  return dynamic_cast<dk_SequenceBase*>(e);
}

// Calls visit(position, sequence the position stands for, whether it is the sequence's own
// row) in row order until visit answers true. A patient, study or series row stands for the
// first sequence below it. A series of a slice-merging modality has no row of its own: each of
// its sequences (the series itself, split parts, derived sequences) sits directly under the
// study, so every one of them takes a position; other series have a row, then one per sequence.
template <typename Visit>
void WalkRows(const dk_DicomBaseElem* root, Visit&& visit) {
  if (root == nullptr) return;
  int32_t position = 0;
  for (dk_DicomBaseElem* patient = root->FirstChild(); patient != nullptr;
       patient = patient->Next()) {
    if (visit(++position, FirstSequenceBelow(patient, 3), false)) return;
    for (dk_DicomBaseElem* study = patient->FirstChild(); study != nullptr; study = study->Next()) {
      if (visit(++position, FirstSequenceBelow(study, 2), false)) return;
      for (dk_DicomBaseElem* series = study->FirstChild(); series != nullptr;
           series = series->Next()) {
        auto* s = dynamic_cast<dk_Series*>(series);
        if (series->FirstChild() == nullptr) continue;
        const bool ownRow = s == nullptr || s->HasNoSliceSequences();
        if (ownRow &&
            visit(++position, dynamic_cast<dk_SequenceBase*>(series->FirstChild()), false))
          return;
        for (dk_DicomBaseElem* c = series->FirstChild(); c != nullptr; c = c->Next())
          if (visit(++position, dynamic_cast<dk_SequenceBase*>(c), true)) return;
      }
    }
  }
}

}  // namespace

DOLists::DOLists(DOTablePort* const& fileTable)
    : fileTable_(fileTable),
      patientRoot_(std::make_unique<dk_PatientListRoot>()),
      filesRoot_(std::make_unique<dk_FolderElem>(dk_FileSpec())) {}

dk_SequenceBase* DOLists::FirstSequence() const { return GetFirstSequence(patientRoot_.get()); }

dk_SequenceBase* DOLists::LastSequence() const {
  dk_DicomBaseElem* e = patientRoot_.get();
  for (int level = 0; level < 4 && e != nullptr; ++level) e = e->GetLastChild();
  return dynamic_cast<dk_SequenceBase*>(e);
}

int32_t DOLists::CountSequences() {
  if (sequenceCount_ < 0) sequenceCount_ = patientRoot_->CountLevel4();
  return sequenceCount_;
}

int32_t DOLists::CountFiles() {
  if (fileCount_ < 0) fileCount_ = patientRoot_->CountLevel5();
  return fileCount_;
}

int32_t DOLists::RowOfSequence(const dk_SequenceBase* sequence) const {
  int32_t found = 0;
  if (sequence == nullptr) return 0;
  WalkRows(patientRoot_.get(), [&](int32_t position, dk_SequenceBase* s, bool own) {
    if (own && s == sequence) found = position;
    return found != 0;
  });
  return found;
}

dk_SequenceBase* DOLists::SequenceAtRow(int32_t n) const {
  dk_SequenceBase* found = nullptr;
  if (n <= 0) return nullptr;
  WalkRows(patientRoot_.get(), [&](int32_t position, dk_SequenceBase* s, bool) {
    if (position == n) found = s;
    return position >= n;
  });
  return found;
}

// Files view: depth-first order of the folder tree, folders skipped.
namespace {

// A folder is read through the file table the first time a walk enters it.
void EnsureRead(dk_DicomBaseElem* e, DOTablePort* fileTable) {
  auto* folder = dynamic_cast<dk_FolderElem*>(e);
  if (folder == nullptr || folder->contentsListed != 0 || folder->FirstChild() != nullptr ||
      fileTable == nullptr)
    return;
  fileTable->ReadFolder(folder);
  folder->contentsListed = 1;
}

dk_DicomBaseElem* NextInDepthFirst(dk_DicomBaseElem* e, const dk_DicomBaseElem* root,
                                   DOTablePort* fileTable) {
  EnsureRead(e, fileTable);
  if (e->FirstChild() != nullptr) return e->FirstChild();
  for (; e != nullptr && e != root; e = e->Parent())
    if (e->Next() != nullptr) return e->Next();
  return nullptr;
}

dk_DicomBaseElem* DeepestLast(dk_DicomBaseElem* e, DOTablePort* fileTable) {
  for (EnsureRead(e, fileTable); e->GetLastChild() != nullptr; EnsureRead(e, fileTable))
    e = e->GetLastChild();
  return e;
}

dk_DicomBaseElem* PreviousInDepthFirst(dk_DicomBaseElem* e, const dk_DicomBaseElem* root,
                                       DOTablePort* fileTable) {
  if (e == root) return nullptr;
  if (e->Previous() != nullptr) return DeepestLast(e->Previous(), fileTable);
  return e->Parent() != root ? e->Parent() : nullptr;
}

bool IsFolder(const dk_DicomBaseElem* e) { return e->GetModality() == kModalityCodeFolder; }

}  // namespace

dk_SequenceBase* DOLists::NextFilesViewItem(dk_DicomBaseElem* item) const {
  if (item == nullptr) return nullptr;
  for (dk_DicomBaseElem* e = NextInDepthFirst(item, filesRoot_.get(), fileTable_); e != nullptr;
       e = NextInDepthFirst(e, filesRoot_.get(), fileTable_))
    if (!IsFolder(e)) return dynamic_cast<dk_SequenceBase*>(e);
  return nullptr;
}

dk_SequenceBase* DOLists::PreviousFilesViewItem(dk_DicomBaseElem* item) const {
  if (item == nullptr) return nullptr;
  for (dk_DicomBaseElem* e = PreviousInDepthFirst(item, filesRoot_.get(), fileTable_); e != nullptr;
       e = PreviousInDepthFirst(e, filesRoot_.get(), fileTable_))
    if (!IsFolder(e)) return dynamic_cast<dk_SequenceBase*>(e);
  return nullptr;
}
