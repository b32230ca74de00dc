#pragma once
// What opening needs of the browser windows, which live in a layer above the application: the
// list of open ones (to reuse a window that already shows the same source), bringing one to
// the front, and making, filling and showing a new one.

#include <cstdint>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/zut_ErrorCodes.h"
#include "media/MediaTypes.h"

// One open browser window as the opener sees it.
struct zut_BrowserWindowInfo {
  int32_t id = 0;
  std::string sourcePath;  // the single file, or the folder the list was read from
  bool singleFile = false;
  bool recursive = false;
};

// FileSet: files named one by one, all in the folder `window`.
enum class zut_BrowserList : uint8_t { SingleFile, Dicomdir, Folder, FileSet };

struct zut_BrowserOpenRequest {
  zut_BrowserList list = zut_BrowserList::SingleFile;
  dk_FileSpec source;  // the file, the DICOMDIR or the folder to read
  dk_FileSpec window;  // what the window shows: the file itself, or the folder
  bool recursive = false;
  bool disc = false;               // a DICOMDIR on an inserted disc
  std::vector<dk_FileSpec> files;  // the files of a FileSet
};

class zut_BrowserWindows {
 public:
  virtual ~zut_BrowserWindows() = default;
  // The open browser windows, front first.
  virtual std::vector<zut_BrowserWindowInfo> List() = 0;
  virtual void BringToFront(int32_t id) = 0;
  // Whether the DICOMDIR file opens as a DICOM source (false for a plain picture so named).
  [[nodiscard]] virtual media::OSErr ProbeDicomdir(const dk_FileSpec& dicomdir, bool* isDicom) = 0;
  // Makes a window, reads its list (a DICOMDIR with no image falls back to its folder), builds
  // and shows it; on any failure the window is deleted. `title` receives the window's title.
  [[nodiscard]] virtual media::OSErr Open(const zut_BrowserOpenRequest& request,
                                          std::string* title) = 0;
  // Asks the window to close, as its close box would.
  virtual void AttemptClose(int32_t id) = 0;
  // Whether a window's picture is drawn, or due to be, and has not reached the screen yet:
  // work the user does not see waits for it.
  virtual bool IsPictureOnItsWay() { return false; }
};
