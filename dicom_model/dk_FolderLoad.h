#pragma once
// A folder's load in steps, so that its first images can be shown while the rest of the folder
// is still being read: the folder is listed as its files are read, a slice at a time, and the
// patient list built from the files read so far as often as the caller likes. Every build sorts,
// drops duplicates and groups all the files read so far (those already in the list too) as one
// load of them would, so the last build gives the list that reading the folder at once gives.

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_DicomElem.h"
#include "media/MediaTypes.h"

class dk_FolderScan;
class dk_ImageFile;
class dk_ListController;
class dk_LoadProgress;

class dk_FolderLoad {
 public:
  // The root is the window's patient list, emptied by the first build; the progress (if any)
  // is polled while files are read and closed by Finish.
  dk_FolderLoad(dk_PatientListRoot* root, dk_ListController* controller, dk_LoadProgress* progress);
  ~dk_FolderLoad();
  dk_FolderLoad(const dk_FolderLoad&) = delete;
  dk_FolderLoad& operator=(const dk_FolderLoad&) = delete;

  // Opens the folder's listing and the progress display; the files are listed as they are read.
  [[nodiscard]] media::OSErr Start(const dk_FileSpec& folder, bool recursive);
  // Lists and reads files until `budget` has passed (one file at least). userCanceledErr when
  // the user stopped; the files read so far stay. In idle time (`inIdleTime`) the progress is
  // not pumped: the program's own loop delivers the Stop button and the paints.
  [[nodiscard]] media::OSErr ReadFor(std::chrono::milliseconds budget, bool inIdleTime = false);
  // Every file listed and read.
  bool IsDone() const;
  // Whether a build would change the list: files were read since the last one.
  bool HasNewFiles() const { return unbuilt_.ChildCount() > 0; }
  int32_t FilesRead() const { return filesRead_; }
  // Builds the patient list of every file read so far and makes its first sequence current.
  // The current sequence is let go of first: the list's sequences are made anew, and a file of
  // the old list may be gone (a copy read later kept in its place): callers find the files
  // they showed again by their paths (dk_PatientListRoot::FindFileByPath).
  void Build();
  // The load is over: the progress goes away.
  void Finish();

 private:
  // Lists the next file; noErr with nothing listed once the listing is over.
  media::OSErr ListNext(bool inIdleTime);
  // The bar: while the folder is being listed it moves with the folder's entries passed and the
  // files read, short of its end (which would read as a stop); once the listing is over it
  // stands where a listing of the whole folder leaves it, plus the files read.
  void ShowListingProgress();

  dk_PatientListRoot* root_;                                // not owned
  dk_ListController* controller_;                           // not owned
  dk_LoadProgress* progress_;                               // not owned
  dk_DicomBaseElem pending_;                                // listed, not read yet
  dk_DicomBaseElem unbuilt_;                                // read, not in the list yet
  std::unique_ptr<dk_FolderScan> scan_;                     // the listing under way
  std::unordered_map<const dk_ImageFile*, size_t> listed_;  // the listing's order
  size_t listedCount_ = 0;
  std::vector<dk_DuplicateFile> duplicates_;  // every file left out as a copy so far
  int32_t filesRead_ = 0;
  bool recursive_ = false;
  bool listingOver_ = false;
  bool finished_ = false;
};
