#pragma once
// Opening files, folders and DICOMDIRs: the one entry, and the command-line splitter.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "media/MediaTypes.h"

class zut_App;

enum OpenKind : int32_t {
  kOpenAsFile = 2,
  kOpenImageFile = 1010,
  kOpenDicomdir = 1011,
  kOpenDicomdirDisc = 1013,
  kOpenFolder = 1015,
  kOpenFolderRecursive = 1016,
  kOpenRecentMenu = 1019,
};

// Opens a file specification, or shows the Open dialog when there is none. Reports its own
// failures; a cancel and "nothing to show" report nothing.
void OpenDocument(const dk_FileSpec* spec, int32_t kind);

// The kind a request resolves to, with the file spec to open (a folder holding a DICOMDIR becomes
// that DICOMDIR). 0 when no kind is resolved.
struct ResolvedOpen {
  int32_t kind = 0;
  dk_FileSpec spec;
  media::OSErr error = media::noErr;  // to report after the open
};
ResolvedOpen ResolveOpenRequest(const dk_FileSpec* spec, int32_t kind);

// Opens what a resolved kind names in a browser window, or brings forward the one that
// already shows the same source (compared by whole path, and for folders by recursion too).
// Answers the first error, already reported, or 0.
media::OSErr OpenInBrowserWindow(int32_t resolvedKind, const dk_FileSpec& spec, int32_t askedKind);

// For a browser window whose list holds nothing to show: tells the user why, naming the item
// that the opener put in alert text slot 4 ("File ... cannot be opened." for a single file,
// "Folder ... does not contain any image files" otherwise), and answers kNothingToShowErr.
media::OSErr ReportNothingToShow(bool singleFile);

// Commands 10000.. (recent folders) and 10100.. (recent files) of the Open Recent menu.
void OpenRecentItem(int32_t command);
// Opens the folder that retrieved images are saved into.
void OpenRetrieveFolder();
// Empties the recent files and folders.
void ClearRecentItems();

// Files of one folder, named one by one, in one browser window that lists them alone.
void OpenFileSet(const dk_FileSpec& folder, const std::vector<dk_FileSpec>& files);

// Splits a command line into paths (blanks separate, double quotes group) and opens them: each
// folder in its window, a file alone in its window, several files of one folder in one window.
// Relative paths are taken relative to `baseFolder` when one is given (the folder of another
// start that handed them over), else to this process's working folder.
void ParseCommandLinePaths(const std::string& text, zut_App* app,
                           const std::string& baseFolder = {});

// Splits without opening: what ParseCommandLinePaths would open, in order. A path ended by a
// blank or a closing quote may be a symbolic link to resolve; the last unquoted one is not.
struct CommandLinePath {
  std::string path;
  bool resolveLink = true;
};
std::vector<CommandLinePath> SplitCommandLinePaths(const std::string& text);
