#pragma once
// The one application object: menu bar and main frame, start-up, the after-event step with
// the deferred start, quitting and the ordered shut-down.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_AppServices.h"
#include "kit/CP_Application.h"
#include "kit/CP_Commander.h"

class CP_MDIWindow;
class CP_ImageList;
class CP_ToolTipManager;
class CP_Timer;
namespace sys {
class InstanceService;
struct Request;
}  // namespace sys

class CommandAnswer;

class zut_App : public CP_Application, public CP_M_Commander {
 public:
  // The shared image lists the windows draw their buttons and icons from.
  static constexpr int kImageListCount = 53;
  // The mark on the main frame that a second start looks for.
  static constexpr intptr_t kWindowMarkValue = 4;

  zut_App();
  ~zut_App() override;

  // CP_Application hooks
  void Run() override;
  void StartUp() override;
  void AfterEvent(const CP_Event& event) override;
  void ShowAboutBox() override;
  void ShowPreferences() override;
  void Quit() override;
  void MakeClipboard() override;
  void MakeMenuBar() override;
  void MakeWindowMenu() override;
  void ReportException(const std::exception& e) override;
  void ReportCommandException(const std::exception& e) override;
  bool NeedsWakeTurns() const override;

  // CP_M_Commander
  int32_t ObeyCommand(CommandT cmd) override;
  bool FindCommandStatus(CommandT cmd, CP_CommandStatus& status) override;
  void MakeTarget() override;

  virtual void DeferredStart();

  // Names the View menu's file-information item for the floater's state: "Hide File Info"
  // while the floater shows, "Show File Info" while it is hidden or not made yet.
  void SetFileInfoMenuText(bool floaterShown);

  // The main frame's handler of requests from a second start of the program: 31002
  // same-program check, 31003 its working folder, 31001 paths to open, and the raise request.
  // Requests are answered from the moment the program listens, before the application object
  // exists; paths wait until the deferred start is done. Relative paths are taken from
  // `workingFolder`, the folder that the request's own connection announced.
  static int32_t FrameWindowHook(uint32_t message, const std::vector<uint8_t>& data,
                                 const std::string& workingFolder = {});
  // The answer FrameWindowHook gives, without acting on the request: safe on any thread, so
  // that the instance channel answers a second start while the program is busy.
  static int32_t AnswerHandOver(uint32_t message, const std::vector<uint8_t>& data);

  // Fills the menu bar's Open Recent submenu from the recent lists.
  void RebuildOpenRecentMenu();
  // Runs the DICOM query/retrieve dialog; Exit is ignored while it runs.
  void RunQueryDialog();
  // Shows the file information window filled from the front window, or hides it.
  void ToggleFileInfoWindow();
  // Full-screen mode: the main frame covers the screen and every document window that is not
  // minimised fills it; the second call puts the frame and those windows back exactly.
  void ToggleFullScreen();

  CP_MDIWindow* GetMainFrame() const { return mainFrame.get(); }

  // Fields other parts read through gApp.
  std::unique_ptr<CP_MDIWindow> mainFrame;
  // The file information floater and the print session belong to upper layers, which hand
  // them to the application through its owned-object slots.
  std::unique_ptr<zut_AppOwnedObject> fileInfoFloater;
  bool quitting = false;
  // The shared icon and button-face lists, in the order of ToolbarImageListTable().
  std::vector<std::shared_ptr<CP_ImageList>> imageLists;
  uint32_t turnCount = 0;
  int32_t cinePlayingCount = 0;
  bool openRequested = false;
  bool fullScreen = false;
  std::unique_ptr<zut_AppOwnedObject> printSession;
  std::unique_ptr<zut_AppOwnedObject> frameCache;
  int32_t queryDialogActive = 0;

 private:
  // An entry of app/zut_AppCommands.def: one of the application's commands, its status rule
  // and its handler.
  struct AppCommand;
  // The entry of a command; null for one the application leaves to the kit.
  static const AppCommand* FindAppCommand(CommandT command);
  // Its status rules and handlers
#define APP_STATUS(status) bool status(CommandAnswer& a);
#define APP_HANDLER(handler) int32_t handler(CommandT cmd);
#include "app/zut_AppCommands.def"
  template <auto Work>
  int32_t Do(CommandT);

  void OpenPendingHandOvers();

  std::unique_ptr<CP_ToolTipManager> toolTipManager_;
  std::unique_ptr<CP_Timer> mountTimer_;
  bool menusBuilt_ = false;
};

extern zut_App* gApp;
// Set just before the deferred start; requests from other starts are acted on only after it.
extern bool gStartupDone;
// Joins the values of a multi-valued DICOM element into one text.
extern std::string gMultiValueSeparator;
// The channel on which other starts of the program reach this one; null when not listening.
extern sys::InstanceService* gInstanceServer;

bool GetOrCreatePrefs();
// One shared image list: the bitmap its cells come from and their size; the last list holds the
// cells of a second bitmap after the first.
struct ToolbarImageListSpec {
  int16_t bitmap;
  int16_t cellWidth, cellHeight;
  int16_t secondBitmap = 0;
};
// Every shared list, in the order of the application's imageLists.
const std::vector<ToolbarImageListSpec>& ToolbarImageListTable();
void SetUpToolbarImages(zut_App* app);
// The shared list made from `bitmap` at start-up; without an application object (or for a
// bitmap of no shared list) a list made now, of `cellWidth` x `cellHeight` cells. Never null;
// empty when the bitmap is missing.
std::shared_ptr<CP_ImageList> GetToolbarImageList(int16_t bitmap, int32_t cellWidth,
                                                  int32_t cellHeight);
// The preference "show tool tips": every tip of the program on or off at once (the tool-tip
// manager's first counter at 0 or -1, whatever it held before).
void SetToolTipsEnabled(bool on);
