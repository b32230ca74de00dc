#pragma once
// The Open dialog (files, folders and DICOMDIRs, with an info line, a preview and a Choose
// Folder button), the save dialog and the folder chooser. Each starts where the last choice
// was made and remembers the new one in the preferences.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "media/MediaTypes.h"

// What the dialog runner is given and answers; the three boxes keep their state for the run.
struct OpenDialogChoice {
  // in
  std::string title;
  std::string initialFolder;
  bool ignoreDicomdir = false;
  bool scanRecursively = false;
  bool showPreview = false;
  // out
  std::string path;           // the chosen file, or the folder of Choose Folder / Open DICOMDIR
  bool folderChosen = false;  // true when the Choose Folder button ended the dialog
};

struct OpenDialogRequest {
  std::string title;
  dk_FileSpec chosen;  // out
  uint32_t flags = 0;  // out: OpenTargetFlags
};

// 0 with chosen and flags filled (the item exists: 0x01 always set); userCanceledErr when
// cancelled; fnfErr when the item is gone by then; the classification's error otherwise.
[[nodiscard]] media::OSErr RunOpenFileDialog(OpenDialogRequest& request);

struct SaveDialogRequest {
  std::string title;
  std::string prompt;
  std::string defaultName;
  dk_FileSpec chosen;  // out
};
[[nodiscard]] media::OSErr RunSaveFileDialog(SaveDialogRequest* request);

struct FolderDialogRequest {
  std::string title;
  std::string prompt;
  dk_FileSpec chosen;  // out
};
// A typed folder that is not there is made; kFolderNotWritableErr, with the folder in alert
// text slot 1, when it cannot be.
[[nodiscard]] media::OSErr RunSelectFolderDialog(FolderDialogRequest* request);
// Whether a file can be made in the folder: tried, as permissions alone do not tell (a
// read-only disc, a system folder, or the super-user, whom permissions do not stop).
// kFolderNotWritableErr, with the folder in alert text slot 1, for a folder that takes none.
[[nodiscard]] media::OSErr CheckFolderTakesFiles(const std::string& folder);

// The state of the Open dialog's own controls for a selected path.
struct OpenDialogControls {
  std::string info;  // the info line
  bool chooseFolderEnabled = false;
  std::string chooseFolderText;  // "Choose Folder" or "Open DICOMDIR"
  bool ignoreDicomdirEnabled = false;
  bool scanRecursivelyEnabled = false;
};
OpenDialogControls DescribeOpenDialogSelection(const std::string& path, bool ignoreDicomdir);

// One graphics importer as the Open dialog's file types list it.
struct OpenFilterImporter {
  std::string name;
  media::FourCC subType = 0;
  std::vector<media::FourCC> extensions;
};

// The dialog's file types: "All Files (*)", "All Readable Files (...)" with every importer's
// patterns, then one entry per importer in name order ("Name (*.ext1 *.ext2)"). A DICOM
// importer without extensions reads *.dcm and *.dcom; an importer without patterns is left out.
std::vector<std::string> BuildOpenFilters(std::vector<OpenFilterImporter> importers);

// The dialog runner that the kit provides (the default of the services).
media::OSErr RunKitOpenDialog(OpenDialogChoice& choice);
