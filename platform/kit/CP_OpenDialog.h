#pragma once
// The desktop's file dialogs with the viewer's own controls: an Open dialog that can also end
// with a folder (Choose Folder), two option boxes, an info line and a preview beside the file
// list; and a folder chooser.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct CP_OpenDialogControls {
  std::string info;
  bool chooseFolderEnabled = false;
  std::string chooseFolderText;
  bool ignoreEnabled = false;
  bool recursiveEnabled = false;
};

// A picture for the preview: 32-bit 0xAARRGGBB rows, top first.
struct CP_PreviewImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

struct CP_OpenDialogSetup {
  std::string title;
  std::string initialFolder;
  std::string chooseFolderLabel;  // the button's first text
  std::string ignoreLabel;        // "Ignore DICOMDIR"
  std::string recursiveLabel;     // "Scan for files recursively"
  std::string previewLabel;       // "Show Preview"
  bool ignoreDicomdir = false;
  bool scanRecursively = false;
  bool showPreview = false;
  // File types as "Description (*.a *.b)", the first one chosen; none: every file.
  std::vector<std::string> filters;
  // Asked whenever the selection changes (path empty: nothing selected).
  std::function<CP_OpenDialogControls(const std::string& path, bool ignoreDicomdir)> describe;
  // Asked for the preview of the current file; false draws nothing.
  std::function<bool(const std::string& path, int maxWidth, int maxHeight, CP_PreviewImage* image)>
      preview;
};

struct CP_OpenDialogResult {
  std::string path;
  bool folderChosen = false;
  bool ignoreDicomdir = false;
  bool scanRecursively = false;
  bool showPreview = false;
};

// True with a file or a chosen folder; false when cancelled or no application object exists.
bool CP_RunOpenDialog(const CP_OpenDialogSetup& setup, CP_OpenDialogResult* result);
// Ends every open dialog that is running as if cancelled (their CP_RunOpenDialog answers false);
// true when one was running.
bool CP_CancelOpenDialogs();

// A folder chooser titled `title` that shows `prompt` (what the folder is for) above the
// folders; true with the chosen folder, false when cancelled or no application object exists.
bool CP_RunFolderDialog(const std::string& title, const std::string& initialFolder,
                        std::string* chosen, const std::string& prompt = std::string());
