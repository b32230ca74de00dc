/*
 * Runs the Open, Save and folder dialogs and turns each answer into a dk_FileSpec, for Open
 * together with flags. An Open request goes from RunOpenFileDialog to the runner in the app
 * services or else to RunKitOpenDialog, which gives the kit two callbacks: one for the state of
 * the controls, one for the preview. The path that comes back is classified afresh before it is
 * accepted. Start folders come from the preferences and are replaced only after a choice; the save
 * dialog and the folder chooser share one remembered folder.
 */
#include "app/zut_OpenDialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_OpenPreview.h"
#include "app/zut_OpenTarget.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "kit/CP_FileSaveAs_Dialog.h"
#include "kit/CP_OpenDialog.h"
#include "resources/zut_Resources.h"

namespace {

// The boxes keep their state from one Open dialog to the next for the whole run.
struct OpenDialogBoxes {
  bool ignoreDicomdir = false;
  bool scanRecursively = false;
  bool showPreview = false;
};
// The static is built on the first call and handed out by reference, so what one dialog writes
// here the next one reads. It is held in memory only and is not part of the preferences.
OpenDialogBoxes& Boxes() {
  static OpenDialogBoxes boxes;
  return boxes;
}

// Entries of the dialog's list.
constexpr int16_t kPreviewEntry = 20;
constexpr int16_t kIgnoreDicomdirEntry = 21;
constexpr int16_t kRecursiveEntry = 22;
constexpr int16_t kAllFilesEntry = 23;
constexpr int16_t kAllReadableEntry = 24;

std::string Text(int16_t entry) { return GetLocalizedString(res::OpenDialogTexts, entry); }

// stat follows symbolic links, so a link to a folder counts as one. An empty or unreachable path
// answers false.
bool IsFolderPath(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a dialog starts: the remembered folder, or the folder of the remembered file.
std::string InitialFolder(const PrefsFolderSpec& remembered) {
  const std::string& path = remembered.path;
  if (path.empty() || IsFolderPath(path)) return path;
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  // A slash at index 0 is the root itself and has to be kept: "/a.dcm" gives "/", while
  // "/scans/a.dcm" gives "/scans".
  const std::string parent = path.substr(0, slash == 0 ? 1 : slash);
  return IsFolderPath(parent) ? parent : std::string();
}

// The field is a reference into the record of gPrefs, so callers must test HasRecord before they
// form it.
void Remember(PrefsFolderSpec& field, const std::string& path) {
  if (!gPrefs || !gPrefs->HasRecord()) return;
  // A path too long for the stored field is not remembered rather than cut.
  if (SetPrefsFolderPath(field, path) != media::noErr) return;
  (void)gPrefs->Save();  // still in memory if not saved
}

}  // namespace

// The list is taken by value because it is sorted and filled in here. A DICOM importer named
// "DICOM" without extensions ends up as "DICOM (*.dcm *.dcom)".
std::vector<std::string> BuildOpenFilters(std::vector<OpenFilterImporter> importers) {
  std::stable_sort(
      importers.begin(), importers.end(),
      [](const OpenFilterImporter& a, const OpenFilterImporter& b) { return a.name < b.name; });
  std::vector<std::string> entries;
  std::string readable;
  for (OpenFilterImporter& importer : importers) {
    if (importer.name.empty()) continue;
    if (importer.subType == media::MakeFourCC("DICM") && importer.extensions.empty()) {
      importer.extensions = {media::MakeFourCC("DCM "), media::MakeFourCC("DCOM")};
    }
    std::string patterns;
    for (media::FourCC code : importer.extensions) {
      char lower[5] = {};
      // A code that does not convert is passed over alone; the importer's other patterns still
      // count.
      if (OSTypeToLowerText(code, lower) != media::noErr) continue;
      const std::string text = lower;
      if (text.empty()) continue;
      if (!patterns.empty()) patterns += ' ';
      patterns += "*." + text;
    }
    // Skipping here keeps the importer out of both its own entry and the combined list.
    if (patterns.empty()) continue;
    entries.push_back(importer.name + " (" + patterns + ")");
    if (!readable.empty()) readable += ' ';
    readable += patterns;
  }
  std::vector<std::string> filters;
  if (!readable.empty()) {
    filters.push_back(Text(kAllFilesEntry));
    std::string all = Text(kAllReadableEntry);
    // The localized text marks the place of the patterns with %s, which is filled by search and
    // replace, so other percent signs in it have no effect. Without the mark the patterns are
    // appended in brackets.
    const size_t at = all.find("%s");
    all = at == std::string::npos ? all + " (" + readable + ")" : all.replace(at, 2, readable);
    filters.push_back(all);
  }
  filters.insert(filters.end(), entries.begin(), entries.end());
  // With no usable importer the list still gets one entry, so the result is not empty.
  if (filters.empty()) filters.push_back(Text(kAllFilesEntry));
  return filters;
}

OpenDialogControls DescribeOpenDialogSelection(const std::string& path, bool ignoreDicomdir) {
  OpenDialogControls c;
  c.chooseFolderText = GetLocalizedString(res::OpenDialogTexts, 7);
  uint32_t flags = 0;
  // For an empty path or a failed classification the defaults stand: no info, all controls
  // disabled, and the ordinary button text set above.
  if (path.empty() || ClassifyOpenTarget(dk_FileSpec(path, false), &flags) != media::noErr) {
    return c;
  }
  const bool folder =
      (flags & (kTargetExists | kTargetIsFolder)) == (kTargetExists | kTargetIsFolder);
  const bool dicomdir = folder && (flags & kTargetHoldsDicomdir) != 0;
  c.info = DescribeOpenTarget(path, flags);
  c.chooseFolderEnabled = folder;
  // The button changes its text only while the DICOMDIR would be used; ticking the ignore box
  // brings the ordinary text back.
  if (dicomdir && !ignoreDicomdir) c.chooseFolderText = GetLocalizedString(res::OpenDialogTexts, 8);
  c.ignoreDicomdirEnabled = dicomdir;
  // A DICOMDIR takes the place of a scan, so the recursive box opens for such a folder only once
  // the DICOMDIR is ignored. A plain folder has it enabled either way.
  c.scanRecursivelyEnabled = folder && (!dicomdir || ignoreDicomdir);
  return c;
}

media::OSErr RunKitOpenDialog(OpenDialogChoice& choice) {
  CP_OpenDialogSetup setup;
  setup.title = choice.title;
  setup.initialFolder = choice.initialFolder;
  setup.chooseFolderLabel = GetLocalizedString(res::OpenDialogTexts, 7);
  setup.ignoreLabel = Text(kIgnoreDicomdirEntry);
  setup.recursiveLabel = Text(kRecursiveEntry);
  setup.previewLabel = Text(kPreviewEntry);
  setup.ignoreDicomdir = choice.ignoreDicomdir;
  setup.scanRecursively = choice.scanRecursively;
  setup.showPreview = choice.showPreview;
  // The service is optional; without it the filters stay as the setup was constructed.
  if (const auto& list = zut_AppServices::Get().listImporters) {
    setup.filters = BuildOpenFilters(list());
  }
  // Neither callback captures anything, so they hold no reference to the locals of this function.
  setup.describe = [](const std::string& path, bool ignore) {
    const OpenDialogControls c = DescribeOpenDialogSelection(path, ignore);
    return CP_OpenDialogControls{c.info, c.chooseFolderEnabled, c.chooseFolderText,
                                 c.ignoreDicomdirEnabled, c.scanRecursivelyEnabled};
  };
  setup.preview = [](const std::string& path, int maxWidth, int maxHeight, CP_PreviewImage* image) {
    return DrawOpenPreview(path, maxWidth, maxHeight, &image->width, &image->height,
                           &image->pixels);
  };
  CP_OpenDialogResult result;
  const bool chosen = CP_RunOpenDialog(setup, &result);
  // The boxes are copied back before the cancel test, the path only after it.
  choice.ignoreDicomdir = result.ignoreDicomdir;
  choice.scanRecursively = result.scanRecursively;
  choice.showPreview = result.showPreview;
  if (!chosen) return media::userCanceledErr;
  choice.path = result.path;
  choice.folderChosen = result.folderChosen;
  return media::noErr;
}

// Both outputs are reset first. A later failure can leave chosen filled with flags still 0, so
// callers must go by the returned error.
media::OSErr RunOpenFileDialog(OpenDialogRequest& request) {
  request.chosen = dk_FileSpec();
  request.flags = 0;
  OpenDialogChoice choice;
  choice.title = request.title;
  if (gPrefs && gPrefs->HasRecord())
    choice.initialFolder = InitialFolder(gPrefs->Record().openDialogFolder);
  OpenDialogBoxes& boxes = Boxes();
  choice.ignoreDicomdir = boxes.ignoreDicomdir;
  choice.scanRecursively = boxes.scanRecursively;
  choice.showPreview = boxes.showPreview;
  const auto& runner = zut_AppServices::Get().runOpenDialog;
  media::OSErr err = runner ? runner(choice) : RunKitOpenDialog(choice);
  // Stored before the error is looked at, so a box ticked in a cancelled dialog is still ticked in
  // the next one.
  boxes.ignoreDicomdir = choice.ignoreDicomdir;
  boxes.scanRecursively = choice.scanRecursively;
  boxes.showPreview = choice.showPreview;
  if (err != media::noErr) return err;
  // A runner that reports success without a path counts as a cancel.
  if (choice.path.empty()) return media::userCanceledErr;
  request.chosen = dk_FileSpec(choice.path, IsFolderPath(choice.path));
  uint32_t flags = 0;
  err = ClassifyOpenTarget(request.chosen, &flags);
  if (err != media::noErr) return err;
  // Gone between the choice and now (a removed disc): said as such, never opened.
  if (!(flags & kTargetExists)) return media::fnfErr;
  // These two bits record how the boxes stood, whatever the item is; a plain file can carry them
  // too.
  if (choice.scanRecursively) flags |= kTargetScanRecursively;
  if (choice.ignoreDicomdir) flags |= kTargetIgnoreDicomdir;
  request.flags = flags;
  // The chosen path is stored as it is, file or folder. InitialFolder reduces a file to its folder
  // the next time.
  if (gPrefs && gPrefs->HasRecord()) Remember(gPrefs->Record().openDialogFolder, choice.path);
  return media::noErr;
}

media::OSErr RunSaveFileDialog(SaveDialogRequest* request) {
  if (request == nullptr) return media::paramErr;
  std::string start;
  if (gPrefs && gPrefs->HasRecord()) start = InitialFolder(gPrefs->Record().saveDialogFolder);
  const std::string name = request->defaultName.substr(0, 259);
  // With the folder "/scans" and the name "a.dcm" the dialog starts at "/scans/a.dcm"; with no
  // remembered folder it gets the bare name.
  if (!name.empty()) start = start.empty() ? name : start + "/" + name;
  CP_FileSaveAs_Dialog dialog;
  if (!dialog.RunSaveDialog(start, request->title, Text(kAllFilesEntry), request->prompt))
    return media::userCanceledErr;
  const std::string chosen = dialog.GetChosenPath();
  request->chosen = dk_FileSpec(chosen, false);
  if (gPrefs && gPrefs->HasRecord()) Remember(gPrefs->Record().saveDialogFolder, chosen);
  return media::noErr;
}

media::OSErr CheckFolderTakesFiles(const std::string& folder) {
  std::error_code ec;
  // The error_code form makes a failed lookup answer false instead of throwing.
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    SetAlertTextSlot(1, folder);
    return kFolderNotWritableErr;
  }
  // mkstemp creates the file and writes its unique name over the six X characters in place, so the
  // string must be writable, and afterwards it holds the name to unlink.
  std::string probe = (std::filesystem::path(folder) / ".ostrel-write-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    SetAlertTextSlot(1, folder);
    return kFolderNotWritableErr;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return media::noErr;
}

media::OSErr RunSelectFolderDialog(FolderDialogRequest* request) {
  if (request == nullptr) return media::paramErr;
  std::string start;
  if (gPrefs && gPrefs->HasRecord()) start = InitialFolder(gPrefs->Record().saveDialogFolder);
  std::string chosen;
  if (!CP_RunFolderDialog(request->title, start, &chosen, request->prompt))
    return media::userCanceledErr;
  // Filled before the folder is known to exist, so after kFolderNotWritableErr it still holds the
  // typed path.
  request->chosen = dk_FileSpec(chosen, true);
  // A folder typed into the chooser that is not there yet is made, as a chooser's New Folder
  // would; one that cannot be made is named, and nothing is remembered.
  std::error_code ec;
  if (!std::filesystem::is_directory(chosen, ec)) {
    std::filesystem::create_directories(chosen, ec);
    // Whether the folder now exists decides, not the answer of create_directories, which is also
    // false when there was nothing left to create.
    if (!std::filesystem::is_directory(chosen, ec)) {
      SetAlertTextSlot(1, chosen);
      return kFolderNotWritableErr;
    }
  }
  if (gPrefs && gPrefs->HasRecord()) Remember(gPrefs->Record().saveDialogFolder, chosen);
  return media::noErr;
}
