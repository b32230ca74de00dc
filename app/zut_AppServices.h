#pragma once
// What the application object needs from the layers above it (media components, the frame
// cache, browser windows). The program's entry fills these in; until a layer exists, the
// defaults stand in for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/MediaTypes.h"

class CP_ToolTipManager;
class dk_FileSpec;
class zut_BrowserWindows;
struct OpenDialogChoice;
struct OpenFilterImporter;

// Something the application owns on behalf of an upper layer (the frame cache).
class zut_AppOwnedObject {
 public:
  virtual ~zut_AppOwnedObject() = default;
};

// The page the preferences dialog opens on (1 the first; 5 the archive nodes, for the network
// dialogs' Edit Servers).
extern int32_t gPrefsDialogPage;

struct zut_AppServices {
  // Registers the program's DICOM media components and the brightness/contrast effect.
  std::function<void()> setUpMediaComponents;
  // Unregisters them again and releases what registering kept.
  std::function<void()> unregisterDicomComponents;
  // Builds and releases the lists of installed media components that the system report prints.
  std::function<media::OSErr()> buildComponentLists;
  std::function<void()> disposeComponentLists;
  // The application frame cache: disk-spooled, with its byte budget and scratch block.
  std::function<std::unique_ptr<zut_AppOwnedObject>(uint64_t budgetBytes, uint64_t scratchBytes)>
      makeFrameCache;
  // Takes every open request in place of the opener when set (tests record requests here).
  std::function<void(const dk_FileSpec* spec, int32_t kind)> openDocument;
  // The browser windows that opening makes and reuses.
  std::shared_ptr<zut_BrowserWindows> browserWindows;
  // Whether the file is a DICOM data set, as the DICOM parser sees it.
  std::function<bool(const std::string& path)> isDicomFile;
  // The graphics importers, for the Open dialog's file types.
  std::function<std::vector<OpenFilterImporter>()> listImporters;
  // Runs the Open dialog; userCanceledErr when the user cancels.
  std::function<media::OSErr(OpenDialogChoice& choice)> runOpenDialog;
  // Application commands whose windows and dialogs live in the layers above. A command whose
  // service is not installed is shown disabled.
  std::function<media::OSErr()> runPageSetup;    // 0, userCanceledErr, 20072 or another error
  std::function<void()> runQueryDialog;          // returns when the dialog is closed
  std::function<bool()> frontWindowBlocksQuery;  // an image window without controller or playing
  std::function<bool()> isFileInfoShown;
  std::function<void(bool show)> showFileInfo;  // shows it filled from the front window, or hides
  std::function<void()> refreshFileInfo;        // refills a shown one from the front window
  std::function<void()> refillFileInfo;         // the same, even for the file it shows
  std::function<void()> showSupportWindow;
  // The preferences dialog, run modally with its title and content size.
  std::function<void(const std::string& title, int32_t width, int32_t height)> runPreferencesDialog;
  std::function<void()> checkForUpdate;
  // The archive-node lists changed: the network dialogs fill their node popups again.
  std::function<void()> nodeListsChanged;
  // Closes the graphics importers left open.
  std::function<void()> disposeAllImporters;
  // The program's tool-tip manager (the framework's plain one when not set).
  std::function<std::unique_ptr<CP_ToolTipManager>()> makeToolTipManager;

  static zut_AppServices& Get();
  // Puts every service back to its stand-in.
  static void Reset();
};
