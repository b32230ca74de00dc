#pragma once
// Building a patient list from one file, a folder (optionally with its subfolders) or a
// DICOMDIR: patients, studies, series, sequences, and under each sequence its image files. The
// loads are members of dk_PatientListRoot; these are their steps.

#include <cstdint>
#include <memory>
#include <string>

#include "app/dk_FileSpec.h"
#include "app/zut_ErrorCodes.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "media/MediaTypes.h"

class dk_ImageFile;
class dk_ImageSource;
class dk_LoadProgress;
class dk_ListController;
struct FileInfoRecord;

// False for a folder, a hidden file and the DICOM media's own index files (DICOMDIR, PATIENT,
// STUDY, ...).
bool IsCandidateFile(const dk_FileSpec& spec);

// Adds an image file with an opened (and tested) DICOM source for every candidate file of the
// folder. 0, or userCanceledErr when the user stopped.
[[nodiscard]] media::OSErr ScanFolderForFiles(const dk_FileSpec& folder, bool recursive,
                                              dk_DicomBaseElem* list);
// A folder's listing in steps, so that its files can be read as they are found: each step
// walks the folder (and, recursive, its subfolders, depth first) until it has added the next
// candidate file to a list, in the order, and with the progress display and its Stop, of one
// listing of the whole folder.
class dk_FolderScan {
 public:
  // Opens the progress display (when given) on the folder's entries, as the listing does.
  dk_FolderScan(const dk_FileSpec& folder, bool recursive, dk_LoadProgress* progress);
  ~dk_FolderScan();
  dk_FolderScan(const dk_FolderScan&) = delete;
  dk_FolderScan& operator=(const dk_FolderScan&) = delete;

  // Appends the next candidate file to `list`, or finds that the listing is over (IsDone).
  // userCanceledErr when the user stopped. In idle time (`inIdleTime`) the progress is asked
  // for a stop without running the event loop.
  [[nodiscard]] media::OSErr Next(dk_DicomBaseElem* list, bool inIdleTime = false);
  bool IsDone() const;
  // The candidate files found so far, and the entries of the folder itself passed so far.
  int32_t FilesFound() const;
  int32_t TopEntriesPassed() const;

 private:
  struct Walk;
  std::unique_ptr<Walk> walk_;
};

// Reads one listed file of `list`: a file that holds a DICOM image gets its fresh record, any
// other file leaves the list. memFullErr without memory for the record. `refusal`, when given,
// gets the code of a file left out for what reading it would take (IsSizeRefusal).
[[nodiscard]] media::OSErr CheckCollectedFile(dk_DicomBaseElem* list, dk_ImageFile* file,
                                              dk_LoadProgress* progress,
                                              media::OSErr* refusal = nullptr);
// Whether a file was refused for a size the program will not hold (its data inflated, its
// records, its sequences' nesting): its alert names the limit, where any other failure is a file
// without an image.
bool IsSizeRefusal(media::OSErr err);
// The same for one file; the failure of its opening.
[[nodiscard]] media::OSErr AddFileToList(const dk_FileSpec& spec, dk_DicomBaseElem* list);

// `refusedFileId`, when given, tells whether the record's file ID was refused as one that
// could lead outside the DICOMDIR's folder (the record then names no file).
[[nodiscard]] media::OSErr ReadDirectoryRecord(dicom::DicomElementRef record,
                                               media::ComponentInstance parser, FileInfoRecord& out,
                                               bool* refusedFileId = nullptr);

// The image source of the first file below the element whose file name equals the dk_FileSpec's,
// compared without regard to case; null when none.
dk_ImageSource* FindImageSource(const dk_FileSpec& spec, dk_DicomBaseElem* element);
