/*
 * Turns requests from the Open dialog, the recent items and the command line into browser windows.
 * OpenDocument is the common path: ResolveOpenRequest settles what kind of source is meant, then
 * OpenInBrowserWindow brings a matching window forward or opens a new one and remembers it among
 * the recent items. Several files of one folder go through OpenFileSet instead. Alert text slot 4
 * has to name the source before a window is opened, because alerts raised during the open refer to
 * it. Errors meet in ReportOpenError, which decides whether the user is told.
 */
#include "app/zut_Open.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "app/dk_FileSpec.h"
#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "app/zut_BrowserWindows.h"
#include "app/zut_Commands.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_OpenTarget.h"
#include "app/zut_Strings.h"
#include "media/Files.h"
#include "resources/zut_Resources.h"

namespace {

// The pointer is borrowed from the services, which keep the ownership; it is null when no window
// service is set.
zut_BrowserWindows* Windows() { return zut_AppServices::Get().browserWindows.get(); }

// Paths are compared whole, after "." and ".." and links are resolved: two folders of the same
// name in different places are different sources.
std::string SourceKey(const dk_FileSpec& spec) {
  // Trailing slashes are dropped, so "/data/ct/" and "/data/ct" give one key, while "/" alone is
  // kept.
  std::string path = spec.GetLongPathText();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void ReportOpenError(media::OSErr err, int32_t askedKind) {
  // Success, a cancel and kNothingToShowErr stay silent; for the last, ReportNothingToShow has
  // already shown its alert.
  if (err == media::noErr || err == media::userCanceledErr || err == kNothingToShowErr) return;
  if (err == media::memFullErr) {
    ShowAlert(media::memFullErr, err);
    return;
  }
  // The choice follows the kind asked for, not the resolved one: a folder request that turned into
  // a DICOMDIR still gets the patient list alert.
  ShowAlert(askedKind == kOpenFolder ? kAlertPatientListError : kAlertFileNotOpened, err);
}

bool BringForward(zut_BrowserWindows& windows, const dk_FileSpec& source, bool singleFile,
                  bool recursive) {
  const std::string key = SourceKey(source);
  for (const zut_BrowserWindowInfo& info : windows.List()) {
    if (info.singleFile != singleFile) continue;
    // Recursion matters for folders only: a folder listed with its sub-folders and the same folder
    // listed without them are separate windows.
    if (!singleFile && info.recursive != recursive) continue;
    if (SourceKey(dk_FileSpec(info.sourcePath, !singleFile)) != key) continue;
    windows.BringToFront(info.id);
    return true;
  }
  return false;
}

void Remember(media::FourCC list, const dk_FileSpec& spec, int32_t kind, const std::string& text) {
  // Remembering is optional. Without preferences, or when a step fails, the function returns
  // silently and the window that has just opened is not affected.
  if (!gPrefs || !gPrefs->HasRecord()) return;
  media::FSSpec fs;
  if (media::NativePathNameToFSSpec(spec.GetLongPathText(), &fs) != media::noErr) return;
  if (gPrefs->AddRecentItem(list, fs, kind, text.empty() ? spec.GetPath() : text, false) !=
      media::noErr)
    return;
  // The file is written once the new window's first picture is on the screen: the user waits
  // for the picture, not for the file.
  gPrefs->SaveWhenIdle([] {
    // The service is looked up at each call, since this test can run after Remember has returned.
    zut_BrowserWindows* windows = Windows();
    return windows != nullptr && windows->IsPictureOnItsWay();
  });
}

}  // namespace

ResolvedOpen ResolveOpenRequest(const dk_FileSpec* spec, int32_t kind) {
  ResolvedOpen r;
  if (spec == nullptr) {
    // Only these two kinds may show the dialog; another kind without a file specification resolves
    // to 0 and opens nothing.
    if (kind != kOpenAsFile && kind != kOpenRecentMenu) return r;
    OpenDialogRequest request;
    request.title = GetLocalizedString(res::OpenDialogTexts, 1);
    r.error = RunOpenFileDialog(request);
    // The kind is still 0 here, so a cancel or a target that does not exist opens nothing.
    if (r.error != media::noErr || !(request.flags & kTargetExists)) return r;
    if (request.flags & kTargetIsFolder) {
      if ((request.flags & kTargetHoldsDicomdir) && !(request.flags & kTargetIgnoreDicomdir)) {
        dk_FileSpec dicomdir;
        if (FindDicomdirInFolder(dicomdir, request.chosen) != media::noErr) {
          // When the search fails, the expected path is used all the same, so that the existence
          // check in OpenInBrowserWindow can report the failure.
          dicomdir = dk_FileSpec(request.chosen.GetPath() + "/DICOMDIR", false);
        }
        r.kind = kOpenDicomdir;
        r.spec = dicomdir;
      } else {
        r.kind = (request.flags & kTargetScanRecursively) ? kOpenFolderRecursive : kOpenFolder;
        r.spec = request.chosen;
      }
    } else {
      r.kind = IsDicomdirName(request.chosen.GetPath()) ? kOpenDicomdir : kOpenImageFile;
      r.spec = request.chosen;
    }
    return r;
  }
  r.spec = *spec;
  switch (kind) {
    case kOpenAsFile:
    case kOpenImageFile:
      r.kind = IsDicomdirName(spec->GetPath()) ? kOpenDicomdir : kOpenImageFile;
      break;
    case kOpenDicomdir:
    case kOpenDicomdirDisc:
      // The disc kind is folded into the plain one; OpenInBrowserWindow learns of the disc from
      // the asked kind.
      r.kind = kOpenDicomdir;
      break;
    case kOpenFolder: {
      r.kind = kOpenFolder;
      media::OSErr err = spec->CheckExists();
      if (err == media::noErr) {
        dk_FileSpec dicomdir;
        err = FindDicomdirInFolder(dicomdir, *spec);
        if (err == media::noErr) {
          r.kind = kOpenDicomdir;
          r.spec = dicomdir;
        }
      }
      // fnfErr only means that no DICOMDIR was found, so the folder is opened as it is. Another
      // error is kept for OpenDocument to report after the open, and the kind stays kOpenFolder.
      if (err != media::fnfErr) r.error = err;
      break;
    }
    case kOpenFolderRecursive:
      r.kind = kOpenFolderRecursive;
      break;
    default:
      break;
  }
  return r;
}

media::OSErr OpenInBrowserWindow(int32_t resolvedKind, const dk_FileSpec& spec, int32_t askedKind) {
  zut_BrowserWindows* windows = Windows();
  if (windows == nullptr) return media::noErr;
  const bool disc = askedKind == kOpenDicomdirDisc;
  zut_BrowserOpenRequest request;
  request.disc = disc;
  request.source = spec;
  std::string title;
  media::OSErr err = media::noErr;
  switch (resolvedKind) {
    case kOpenImageFile: {
      // A window brought forward leaves err at noErr and adds nothing to the recent items.
      if (BringForward(*windows, spec, true, false)) break;
      SetAlertTextSlot(4, spec.GetTitleText());
      request.list = zut_BrowserList::SingleFile;
      request.window = spec;
      err = windows->Open(request, &title);
      if (err == media::noErr) Remember(kRecentFileType, spec, 0, title);
      break;
    }
    case kOpenDicomdir:
    case kOpenDicomdirDisc: {
      if (spec.IsEmpty()) {
        err = media::paramErr;
        break;
      }
      err = spec.CheckExists();
      if (err != media::noErr) break;
      // A FIFO, a device or a folder of that name is no DICOMDIR: reading it could wait for
      // ever or never end. The user is told that the file cannot be opened.
      if (struct stat st{}; stat(spec.Path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetAlertTextSlot(4, spec.GetTitleText());
        err = media::paramErr;
        break;
      }
      bool isDicom = false;
      err = windows->ProbeDicomdir(spec, &isDicom);
      // A picture that happens to be named DICOMDIR opens nothing and says nothing.
      if (err != media::noErr || !isDicom) {
        err = media::noErr;
        break;
      }
      const dk_FileSpec folder = spec.GetParent();
      // The window stands for the folder around the DICOMDIR, so the search uses that folder; a
      // non-recursive window already listed for it counts as a match.
      if (BringForward(*windows, folder, false, false)) break;
      SetAlertTextSlot(4, folder.GetTitleText());
      request.list = zut_BrowserList::Dicomdir;
      request.window = folder;
      err = windows->Open(request, &title);
      if (err == media::noErr) {
        // The DICOMDIR itself is remembered, not its folder, and the kind lets OpenRecentItem ask
        // for the same way of opening.
        Remember(kRecentFolderType, spec, disc ? kRecentKindCdRom : kRecentKindDicomDir, {});
      }
      break;
    }
    case kOpenFolder:
    case kOpenFolderRecursive: {
      const bool recursive = resolvedKind == kOpenFolderRecursive;
      if (BringForward(*windows, spec, false, recursive)) break;
      SetAlertTextSlot(4, spec.GetTitleText());
      request.list = zut_BrowserList::Folder;
      request.window = spec;
      request.recursive = recursive;
      err = windows->Open(request, &title);
      if (err == media::noErr) {
        Remember(kRecentFolderType, spec, recursive ? kRecentKindSubFolders : 0, {});
      }
      break;
    }
    default:
      return media::noErr;
  }
  if (err == media::noErr) {
    const zut_AppServices& services = zut_AppServices::Get();
    // The file information is refreshed after a window is brought forward too, since both cases
    // end without an error.
    if (services.isFileInfoShown && services.isFileInfoShown() && services.refreshFileInfo) {
      services.refreshFileInfo();
    }
  }
  ReportOpenError(err, askedKind);
  return err;
}

void OpenDocument(const dk_FileSpec* spec, int32_t kind) {
  // Set before anything can fail or be cancelled, so the request counts whatever comes of it.
  if (gApp) gApp->openRequested = true;
  // A hook replaces the whole path below, including the resolving and the error reports.
  if (const auto& hook = zut_AppServices::Get().openDocument) {
    hook(spec, kind);
    return;
  }
  ResolvedOpen r = ResolveOpenRequest(spec, kind);
  if (r.kind != 0) (void)OpenInBrowserWindow(r.kind, r.spec, kind);  // reports its own failure
  // This reports only what went wrong while resolving; errors of the window itself were reported
  // by OpenInBrowserWindow.
  ReportOpenError(r.error, kind);
}

media::OSErr ReportNothingToShow(bool singleFile) {
  ShowAlert(singleFile ? kAlertFileCannotBeOpened : kAlertFolderHasNoImages);
  return kNothingToShowErr;
}

void OpenRecentItem(int32_t command) {
  if (!gPrefs) return;
  const int32_t folders = gPrefs->CountRecentItems(kRecentFolderType);
  media::FourCC list = 0;
  int32_t n = 0;
  const int32_t folder = cmd::RecentFolders.IndexOf(command);
  const int32_t file = cmd::RecentFiles.IndexOf(command);
  // Recent items are numbered from 1: index 2 means item 3, which needs a count of at least 3. An
  // index beyond the count opens nothing.
  if (folder >= 0 && folder < folders) {
    list = kRecentFolderType;
    n = folder + 1;
  } else if (file >= 0 && file < gPrefs->CountRecentItems(kRecentFileType)) {
    list = kRecentFileType;
    n = file + 1;
  } else {
    return;
  }
  std::string text;
  (void)gPrefs->GetRecentItemText(n, list, &text);  // unreadable: a blank name
  // The name is put in place before the item is resolved, because the alert for a missing item
  // comes straight after.
  SetAlertTextSlot(1, text);
  int32_t stored = 0;
  if (list == kRecentFolderType) (void)gPrefs->GetRecentFolder(n, &stored);  // unreadable: none
  media::FSSpec fs;
  const media::OSErr err = gPrefs->ResolveRecentItem(list, n, &fs);
  if (err == media::fnfErr) {
    ShowAlert(kAlertRecentItemMissing, err);
    return;
  }
  if (err != media::noErr) return;
  dk_FileSpec spec;
  if (spec.SetFromPath(fs.path) != media::noErr) return;
  // Recent files take the general kind, so ResolveOpenRequest again tells a DICOMDIR from an image
  // by its name.
  int32_t kind = kOpenAsFile;
  if (list == kRecentFolderType) {
    if (stored & kRecentKindDicomDir) {
      kind = kOpenDicomdir;
    } else if (stored & kRecentKindCdRom) {
      kind = kOpenDicomdirDisc;
    } else if (stored & kRecentKindSubFolders) {
      kind = kOpenFolderRecursive;
    } else {
      kind = kOpenFolder;
    }
  }
  OpenDocument(&spec, kind);
}

void OpenRetrieveFolder() {
  if (!gPrefs || !gPrefs->HasRecord()) return;
  dk_FileSpec spec;
  if (spec.SetFromPath(gPrefs->Record().saveDialogFolder.path) != media::noErr) return;
  OpenDocument(&spec, kOpenFolder);
}

void ClearRecentItems() {
  if (!gPrefs) return;
  gPrefs->ClearRecentList(kRecentFileType);
  gPrefs->ClearRecentList(kRecentFolderType);
  // The menu is rebuilt last, when both lists are already empty.
  if (gApp) gApp->RebuildOpenRecentMenu();
}

std::vector<CommandLinePath> SplitCommandLinePaths(const std::string& text) {
  std::vector<CommandLinePath> paths;
  std::string current;
  bool inQuotes = false;
  // Empty pieces are dropped, so repeated blanks and "" add no path, and callers may read the
  // first character of each one.
  auto finish = [&](bool resolveLink) {
    if (!current.empty()) paths.push_back({current, resolveLink});
    current.clear();
  };
  // The text a "b c" d gives a, b c and d, with only d left unresolved. A quote inside a word does
  // not split it: ab"c d" is the single path abc d.
  for (char c : text) {
    if (!inQuotes) {
      if (c == ' ') {
        finish(true);
      } else if (c == '"') {
        inQuotes = true;
      } else {
        current += c;
      }
    } else if (c == '"') {
      inQuotes = false;
      finish(true);
    } else {
      current += c;
    }
  }
  // An unclosed quote ends here as well, so its text up to the end becomes one path that is not
  // resolved.
  finish(false);
  return paths;
}

void OpenFileSet(const dk_FileSpec& folder, const std::vector<dk_FileSpec>& files) {
  if (gApp) gApp->openRequested = true;
  // The shared pointer is copied so that the window service stays alive until the open has
  // returned.
  const std::shared_ptr<zut_BrowserWindows> windows = zut_AppServices::Get().browserWindows;
  if (!windows) return;
  zut_BrowserOpenRequest request;
  request.list = zut_BrowserList::FileSet;
  request.source = folder;
  request.window = folder;
  request.files = files;
  SetAlertTextSlot(4, folder.GetTitleText());
  std::string title;
  // No search for an existing window comes first and nothing is added to the recent items.
  ReportOpenError(windows->Open(request, &title), kOpenFolder);
}

void ParseCommandLinePaths(const std::string& text, zut_App* app, const std::string& baseFolder) {
  // Files of one folder open together in one window: a file manager's "Open with" on a large
  // selection would otherwise make a window, with its caches, per file.
  std::vector<std::pair<dk_FileSpec, std::vector<dk_FileSpec>>> groups;
  for (const CommandLinePath& item : SplitCommandLinePaths(text)) {
    std::string path = item.path;
    // With the base folder /data, x.dcm becomes /data/x.dcm; an absolute path is kept.
    if (!baseFolder.empty() && path.front() != '/') path = baseFolder + "/" + path;
    if (item.resolveLink) {
      // Symbolic links stand for shortcuts: open what they point to.
      char resolved[PATH_MAX];
      // If the path cannot be resolved it stays as given, and SetFromPath decides whether it is
      // usable.
      if (realpath(path.c_str(), resolved)) path = resolved;
    }
    dk_FileSpec spec;
    if (spec.SetFromPath(path) != 0) {
      // Named and told; the start then waits for the user rather than offering the Open dialog.
      if (gApp) gApp->openRequested = true;
      SetAlertTextSlot(4, path);
      ShowAlert(kAlertFileCannotBeOpened);
      continue;
    }
    if (spec.IsFolder()) {
      // An empty file list marks a group as a folder named by itself. The search below passes over
      // such groups, so a folder and a file inside it open separately.
      groups.push_back({spec, {}});
      continue;
    }
    const dk_FileSpec folder = spec.GetParent();
    // Groups keep the order of first mention: /a/1, /b/1, /a/2 gives /a with two files, then /b
    // with one.
    auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
      return !g.second.empty() && g.first.GetPath() == folder.GetPath();
    });
    if (same != groups.end())
      same->second.push_back(spec);
    else
      groups.push_back({folder, {spec}});
  }
  for (auto& [where, files] : groups) {
    if (files.empty()) {
      // A folder is read with its sub-folders, as the Open dialog's "scan recursively" does;
      // one that holds a DICOMDIR is read through it.
      dk_FileSpec dicomdir;
      const bool hasDicomdir = FindDicomdirInFolder(dicomdir, where) == media::noErr;
      // kOpenFolder makes ResolveOpenRequest look for the DICOMDIR again and switch to it; the
      // recursive kind would skip that search.
      OpenDocument(&where, hasDicomdir ? kOpenFolder : kOpenFolderRecursive);
    } else if (files.size() == 1) {
      // A lone file takes the ordinary path, so it can bring an open window forward, be
      // remembered, or be read as a DICOMDIR.
      OpenDocument(&files.front(), kOpenAsFile);
    } else {
      OpenFileSet(where, files);
    }
  }
}
