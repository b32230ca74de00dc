#pragma once
// The parts of the patient list that the file commands (anonymize, metadata export, DICOM
// send) act on, counted and described for their dialogs. Each level is reached from the
// current sequence by its parent links: sequence, series, study, patient, root.

#include <cstdint>
#include <string>

class dk_DicomBaseElem;

enum FileScopeLevel : int16_t {
  kFileScopeFile = 2,
  kFileScopeSequence = 3,
  kFileScopeSeries = 4,
  kFileScopeStudy = 5,
  kFileScopePatient = 6,
  kFileScopeAllPatients = 7,
  kFileScopeMarkedSequences = 8,
};

// How many files the level covers; 0 for the marked sequences and for any other value.
int32_t CountFilesInScope(const dk_DicomBaseElem* sequence, int32_t level);

// The text that names the level in the dialogs ("Sequence "CT 1", containing 12 files"); empty
// for a level that is none of the above.
std::string DescribeScope(dk_DicomBaseElem* sequence, dk_DicomBaseElem* file, int32_t level);

// The element that stands for a level above the sequence (the sequence itself for 3, its
// series for 4, ... the root for 7 and 8); null when the tree is not that deep.
dk_DicomBaseElem* ScopeNode(dk_DicomBaseElem* sequence, int32_t level);
