#pragma once
// The window's two lists: the patient list (patients, studies, series, sequences, files) with
// its counts and row positions, and the files view's folder tree with its walks.

#include <cstdint>
#include <memory>

#include "dicom_model/dk_DicomElem.h"

class dk_SequenceBase;
class DOTablePort;

class DOLists {
 public:
  // The files view's folders are read through the file table (the controller's pointer,
  // followed as it changes) the first time a walk enters them.
  explicit DOLists(DOTablePort* const& fileTable);

  dk_PatientListRoot* PatientRoot() const { return patientRoot_.get(); }
  dk_FolderElem* FilesRoot() const { return filesRoot_.get(); }

  dk_SequenceBase* FirstSequence() const;
  dk_SequenceBase* LastSequence() const;
  // Counted once and kept until sequences come or go.
  int32_t CountSequences();
  int32_t CountFiles();
  void CountsStale() { sequenceCount_ = fileCount_ = -1; }

  // Positions in the patient table's row order, from 1; 0 / null when there is none.
  int32_t RowOfSequence(const dk_SequenceBase* sequence) const;
  dk_SequenceBase* SequenceAtRow(int32_t n) const;
  // The files view in depth-first order, folders skipped; null at either end.
  dk_SequenceBase* NextFilesViewItem(dk_DicomBaseElem* item) const;
  dk_SequenceBase* PreviousFilesViewItem(dk_DicomBaseElem* item) const;

 private:
  DOTablePort* const& fileTable_;
  std::unique_ptr<dk_PatientListRoot> patientRoot_;
  std::unique_ptr<dk_FolderElem> filesRoot_;
  int32_t sequenceCount_ = -1;
  int32_t fileCount_ = -1;
};
