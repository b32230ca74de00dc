/*
 * Turns the difference between two readings of the mount table into opened documents and closed
 * browser windows. PollMountedVolumes keeps one watcher across calls and hands what it reports to
 * HandleMountChanges. Arrivals are handled first and only with the preference on; departures are
 * handled whatever the preference says.
 */
#include "app/zut_DiscWatch.h"

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_AppServices.h"
#include "app/zut_BrowserWindows.h"
#include "app/zut_Open.h"
#include "app/zut_OpenTarget.h"

namespace {

bool OnVolume(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return false;  // every path is on the root volume
  // The character after the prefix must be a slash: for the mount point /media/cd, /media/cd/a
  // matches and /media/cd2/a does not.
  return path == mountPoint ||
         (path.size() > mountPoint.size() && path.compare(0, mountPoint.size(), mountPoint) == 0 &&
          path[mountPoint.size()] == '/');
}

}  // namespace

void HandleMountChanges(const sys::MountChanges& changes) {
  const bool openDiscs =
      gPrefs != nullptr && gPrefs->HasRecord() && gPrefs->Record().openDicomCDAutomatically == 1;
  if (openDiscs) {
    for (const std::string& point : changes.added) {
      uint32_t flags = 0;
      const dk_FileSpec root(point, true);
      if (ClassifyOpenTarget(root, &flags) != media::noErr) continue;
      const uint32_t wanted = kTargetExists | kTargetIsFolder | kTargetHoldsDicomdir;
      // One matching bit is not enough: all three must be set before the folder is searched.
      if ((flags & wanted) != wanted) continue;
      dk_FileSpec dicomdir;
      if (FindDicomdirInFolder(dicomdir, root) != media::noErr) continue;
      OpenDocument(&dicomdir, kOpenDicomdirDisc);
    }
  }
  zut_BrowserWindows* windows = zut_AppServices::Get().browserWindows.get();
  if (windows == nullptr) return;
  for (const std::string& point : changes.removed) {
    for (const zut_BrowserWindowInfo& info : windows->List()) {
      if (!OnVolume(info.sourcePath, point)) continue;
      windows->AttemptClose(info.id);
      break;  // one window per removed volume
    }
  }
}

void PollMountedVolumes() {
  static sys::MountWatcher watcher;
  HandleMountChanges(watcher.Poll());
}
