#include "app/zut_App.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <type_traits>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_AboutBox.h"
#include "app/zut_Alerts.h"
#include "app/zut_CommandAnswer.h"
#include "app/zut_Commands.h"
#include "app/zut_DiscWatch.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_FrameCacheSizes.h"
#include "app/zut_IdleManager.h"
#include "app/zut_InterfaceColors.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_MediaProbe.h"
#include "app/zut_Open.h"
#include "app/zut_RecentMenu.h"
#include "app/zut_Strings.h"
#include "app/zut_SystemInfo.h"
#include "app/zut_SystemSettings.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_DocumentWindow.h"
#include "kit/CP_Exceptions.h"
#include "kit/CP_Idler.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Menu.h"
#include "kit/CP_OpenDialog.h"
#include "kit/CP_Timer.h"
#include "kit/CP_ToolTipManager.h"
#include "kit/CP_Translations.h"
#include "kit/CP_Window.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"
#include "sys/InstanceChannel.h"

zut_App* gApp = nullptr;
bool gStartupDone = false;
std::string gMultiValueSeparator;
sys::InstanceService* gInstanceServer = nullptr;

namespace {
constexpr int16_t kMenuBarId = 128;
constexpr int16_t kWindowMenuId = 134;
constexpr int16_t kHelpMenuId = 135;
// Entries of the menu texts replaced while the program runs.
constexpr int16_t kHideFileInfoEntry = 12;
constexpr int16_t kShowFileInfoEntry = 13;
constexpr int16_t kHelpTitleEntry = 85;
// The tool-tip manager's counter that the preference "show tool tips" holds.
constexpr int kShowTipsCounter = 0;

int16_t ClampToInt16(int32_t v) {
  return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

// Command lines handed over by other starts, with the folder their relative paths belong to.
struct HandOver {
  std::string folder;
  std::string text;
};
std::deque<HandOver>& PendingHandOvers() {
  static std::deque<HandOver> pending;
  return pending;
}

std::string TextOf(const std::vector<uint8_t>& data) {
  if (data.empty()) return {};
  const char* text = reinterpret_cast<const char*>(data.data());
  return std::string(text, strnlen(text, data.size()));
}
}  // namespace

// ---------------------------------------------------------------------------------------------

zut_App::zut_App() {
  if (!gApp) gApp = this;
  // A new application has not had its deferred start, whatever an earlier one in this
  // process did.
  gStartupDone = false;
  SetAppName(ApplicationName());
  SetDialogBackgroundFromPalette();
}

constexpr int kMountPollMs = 2000;

zut_App::~zut_App() {
  fileInfoFloater.reset();
  frameCache.reset();
  DisposeRunTemporaryFolder();
  if (gPrefs) {
    gPrefs->Record().shutdownMarker = 0;
    // The file is replaced atomically: a failed save keeps the previous preferences whole.
    (void)gPrefs->Save();  // still in memory if not saved
  }
  if (gApp == this) gApp = nullptr;
  zut_AppServices::Get().disposeAllImporters();
  zut_AppServices::Get().unregisterDicomComponents();
  DisposeEnvironmentProbeLists();
  // Other starts no longer find this one from here on: they start in full instead of handing
  // their paths to a program that is ending.
  if (gInstanceServer) gInstanceServer->Close();
  if (mainFrame) mainFrame->RemoveWindowProperty(ApplicationName());
  // The kit's part: windows, image lists, tool tips.
  mainFrame.reset();
  imageLists.clear();
  if (CP_ToolTipManager::GetCurrent() == toolTipManager_.get())
    CP_ToolTipManager::SetCurrent(nullptr);
  toolTipManager_.reset();
  DisposeIdleManager();
}

void zut_App::Run() {
  try {
    MakeTarget();
    PreStart();
    MakeClipboard();
    AfterRunHook();
    MakeMenuBar();
    GetMenuBar()->EnableCommand(kit_cmd::Quit);
    GetMenuBar()->EnableCommand(kit_cmd::Preferences);

    if (GetWindowMode() == WindowMode::MDI) {
      mainFrame = std::make_unique<CP_MDIWindow>(this, GetAppName());
      int16_t top = 0, left = 0, height = 0, width = 0;
      if (gPrefs) {
        const int16_t* r = gPrefs->Record().mainWindowRect;
        top = r[0];
        left = r[1];
        height = r[2];
        width = r[3];
      }
      // The frame and the window manager's title bar and edges around it fill the work area
      // at most: a frame as large as the work area itself would be cut off at the right and
      // the bottom, and so would a stored placement from a larger screen.
      const CP_WindowRect work = CP_Desktop::Get().GetWorkArea();
      const int32_t edges = 2 * CP_DocumentWindow::kFrameEdge;
      const int32_t titleBar = CP_DocumentWindow::kCascadeStep;
      const int32_t roomWidth = std::max(1, work.right - work.left - edges);
      const int32_t roomHeight = std::max(1, work.bottom - work.top - edges - titleBar);
      if ((top == 0 && left == 0) || (width == 0 && height == 0)) {
        mainFrame->PlaceAt(work.top, work.left, roomWidth, roomHeight);
      } else {
        const int32_t w = std::min<int32_t>(width, roomWidth);
        const int32_t h = std::min<int32_t>(height, roomHeight);
        const int32_t l = std::clamp<int32_t>(left, work.left, work.right - edges - w);
        const int32_t t = std::clamp<int32_t>(top, work.top, work.bottom - edges - titleBar - h);
        mainFrame->PlaceAt(t, l, w, h);
      }
      mainFrame->Show();
    }
    if (GetWindowMode() != WindowMode::Third) MakeWindowMenu();
    StartUp();
    DispatchCommand(kit_cmd::StartUpDone);
    while (!GetQuitFlag()) ProcessOneEvent();
  } catch (const std::exception& e) {
    ReportException(CP_RuntimeException(e.what()));
  } catch (...) {
    ReportException(CP_RuntimeException("Unknown error"));
  }
}

void zut_App::ReportException(const std::exception& e) {
  // An exception that left the run loop: the user is told before the run ends.
  SetAlertTextSlot(1, e.what());
  ShowAlert(kAlertUnexpected, 0);
}

void zut_App::ReportCommandException(const std::exception& e) {
  SetAlertTextSlot(1, e.what());
  ShowAlert(kAlertUnexpected, 0);
}

void zut_App::StartUp() {
  CP_KitLayout::scrollerBarValue = 16;
  CP_KitLayout::scrollBarOffset = 0;
  SetUpToolbarImages(this);
  gMultiValueSeparator = "\\";
  zut_AppServices::Get().setUpMediaComponents();
  (void)ProbeQuickTimeEnvironment();  // lists it cannot build stay empty
  if (!gPrefs) GetOrCreatePrefs();
  if (gPrefs) gPrefs->LoadSharedMenus();
  if (mainFrame) mainFrame->SetWindowProperty(ApplicationName(), kWindowMarkValue);
  // A run that was killed or crashed left its temporary folder, patient data and all.
  // Once the start has settled: a killed run may have left hundreds of megabytes.
  StartLeftoverRemoval();
  // Made before the command line's paths open: their windows decode through it too.
  frameCache = zut_AppServices::Get().makeFrameCache(kFrameCacheBudget, kFrameCacheStagingSize);
  ParseCommandLinePaths(GetCommandLine(), this);
  turnCount = 0;
  // Paths handed over before this application existed are waiting: something is being opened.
  if (!PendingHandOvers().empty()) openRequested = true;
  if (!gIdleManager) gIdleManager = new zut_IdleManager;
}

int32_t zut_App::AnswerHandOver(uint32_t message, const std::vector<uint8_t>& data) {
  switch (message) {
    case sys::kCopyDataSameProgram: {
      static const std::string modulePath = sys::ModulePath();
      return sys::IsSameProgramData(data, modulePath) ? 1 : 0;
    }
    case sys::kRaiseWindow:
    case sys::kWorkingFolder:
    case sys::kCopyDataOpenPaths:
      return 1;
    default:
      return 0;
  }
}

int32_t zut_App::FrameWindowHook(uint32_t message, const std::vector<uint8_t>& data,
                                 const std::string& workingFolder) {
  switch (message) {
    case sys::kCopyDataSameProgram:
      return AnswerHandOver(message, data);
    case sys::kRaiseWindow:
      if (gApp && gApp->mainFrame) gApp->mainFrame->RestoreAndRaise();
      return AnswerHandOver(message, data);
    case sys::kWorkingFolder:
      // Kept by the channel with its connection and given back with that connection's paths.
      return AnswerHandOver(message, data);
    case sys::kCopyDataOpenPaths: {
      // Paths are opened from the run loop, never inside the request, and only after the
      // deferred start: a request that comes earlier waits for it.
      std::string text = TextOf(data);
      // Paths on their way count as something opened: the deferred start then keeps the
      // Open dialog away, as it does for paths of this start's own command line.
      if (!text.empty() && gApp) gApp->openRequested = true;
      // A waiting Open dialog gives way: the handed-over paths are what the user opened.
      if (!text.empty()) (void)CP_CancelOpenDialogs();  // none waiting is fine
      PendingHandOvers().push_back({workingFolder, std::move(text)});
      return AnswerHandOver(message, data);
    }
    default:
      return AnswerHandOver(message, data);
  }
}

void zut_App::OpenPendingHandOvers() {
  auto& pending = PendingHandOvers();
  while (!pending.empty()) {
    HandOver handOver = std::move(pending.front());
    pending.pop_front();
    ParseCommandLinePaths(handOver.text, this, handOver.folder);
  }
}

void zut_App::AfterEvent(const CP_Event& event) {
  CP_M_Idler::RunIdlePass();
  ++turnCount;
  if (turnCount == 2) {
    UpdateMenus();
    if (!gPrefs && !GetOrCreatePrefs()) {
      if (ProcessCommand(kit_cmd::Quit) != 0) HandleKitCommand(kit_cmd::Quit);
    }
  }
  if (!gStartupDone && turnCount >= 3 && gAboutBox == nullptr) {
    gStartupDone = true;
    DeferredStart();
  }
  if (gStartupDone) OpenPendingHandOvers();
}

bool zut_App::NeedsWakeTurns() const {
  return CP_Application::NeedsWakeTurns() || !gStartupDone || !PendingHandOvers().empty();
}

void zut_App::DeferredStart() {
  // Discs are watched from here on; the first reading only learns what is mounted already.
  if (!mountTimer_) {
    PollMountedVolumes();
    mountTimer_ = std::make_unique<CP_Timer>(kMountPollMs, [] { PollMountedVolumes(); });
  }
  if (!gPrefs && !GetOrCreatePrefs()) return;
  SetToolTipsEnabled(gPrefs->Record().showTips == 1);
  if (openRequested) return;
  if (gPrefs->Record().openDialogAtStart == 1) OpenDocument(nullptr, kOpenAsFile);
}

void zut_App::Quit() {
  quitting = true;
  if (!fullScreen && mainFrame) {
    int32_t top = 0, left = 0, height = 0, width = 0;
    mainFrame->GetPlacement(top, left, height, width);
    if (gPrefs) {
      int16_t* r = gPrefs->Record().mainWindowRect;
      r[0] = ClampToInt16(top);
      r[1] = ClampToInt16(left);
      r[2] = ClampToInt16(height);
      r[3] = ClampToInt16(width);
      (void)gPrefs->Save();  // at worst the next start uses the previous placement
    }
  }
  CP_Application::Quit();
}

void zut_App::ShowAboutBox() { ::ShowAboutBox(); }

void zut_App::ShowPreferences() {
  if (!GetOrCreatePrefs()) return;
  const auto& run = zut_AppServices::Get().runPreferencesDialog;
  if (!run) return;
  CP_M_Commander* target = CP_M_Commander::GetTarget();
  std::string title = GetLocalizedString(res::PreferencesTexts, 1);
  if (title.empty()) title = "Ostrel Medical Viewer Preferences";
  run(title, 540, 370);
  SetToolTipsEnabled(gPrefs->Record().showTips == 1);
  CP_M_Commander::SetTarget(target);
}

void zut_App::MakeClipboard() {
  CP_Application::MakeClipboard();
  if (!toolTipManager_) {
    // The program's own manager when its layer is there, else the framework's.
    const auto& make = zut_AppServices::Get().makeToolTipManager;
    toolTipManager_ = make ? make() : nullptr;
    if (!toolTipManager_) toolTipManager_ = std::make_unique<CP_ToolTipManager>();
    CP_ToolTipManager::SetCurrent(toolTipManager_.get());
  }
}

void zut_App::MakeMenuBar() {
  if (!gPrefs && !GetOrCreatePrefs()) {
    gInterfaceLanguage = 0;
  } else {
    int32_t& language = gPrefs->Record().language;
    if (!IsSupportedLanguage(language)) {
      int32_t system = SystemLanguageCode();
      if (IsSupportedLanguage(system)) {
        language = system;
        (void)gPrefs->Save();  // the choice is made again at the next start
      } else if (language != 0) {
        language = 0;
        (void)gPrefs->Save();  // still in memory if not saved
      }
    }
    gInterfaceLanguage = static_cast<int16_t>(language);
    gPrefs->NameDefaultListsInInterfaceLanguage();
  }
  // Qt's own dialogs (the file and folder choosers above all) speak the same language.
  (void)CP_SetToolkitLanguage(LanguageIsoCode(gInterfaceLanguage));  // none: they stay English
  MakeMenuBarObject();
  if (!menusBuilt_) {
    // Built in; else the bar stays empty.
    (void)GetMenuBar()->BuildFromResource(kMenuBarId, LanguageResourceOffset(gInterfaceLanguage));
    menusBuilt_ = true;
  }
}

void zut_App::MakeWindowMenu() {
  int16_t offset = LanguageResourceOffset(gInterfaceLanguage);
  MakeWindowMenuManager(kWindowMenuId, offset);

  CP_MenuBar help;
  if (help.BuildFromResource(kHelpMenuId, offset) == 0 && help.CountMenus() > 0) {
    CP_Menu menu = *help.GetMenu(1);
    std::string title = GetLocalizedString(res::MenuTexts, kHelpTitleEntry);
    if (!title.empty()) menu.SetTitle(title);
    // Before the bar's last menu, the Window menu.
    GetMenuBar()->InsertMenu(GetMenuBar()->CountMenus(), menu);
  }
  if (mainFrame) mainFrame->AttachMenuBar(GetMenuBar());
}

void zut_App::SetFileInfoMenuText(bool floaterShown) {
  CP_MenuBar* bar = GetMenuBar();
  if (!bar) return;
  const std::string text =
      GetLocalizedString(res::MenuTexts, floaterShown ? kHideFileInfoEntry : kShowFileInfoEntry);
  if (text.empty()) return;
  bar->SetCommandText(cmd::ShowFileInfo, text);
  bar->SyncToQt(false);
}

namespace {

void RunPageSetup() {
  const auto& pageSetup = zut_AppServices::Get().runPageSetup;
  if (!pageSetup) return;
  const media::OSErr err = pageSetup();
  if (err == media::noErr || err == media::userCanceledErr) return;
  ShowPrintingAlert(err);
}

void Call(const std::function<void()>& f) {
  if (f) f();
}

}  // namespace

void zut_App::RunQueryDialog() {
  const auto& run = zut_AppServices::Get().runQueryDialog;
  if (!run) return;
  queryDialogActive = 6;
  // The dialog's margins are wider than the other dialogs'.
  gDialogMarginH = gDialogMarginV = 20;
  run();
  queryDialogActive = 0;
  gDialogMarginH = gDialogMarginV = 12;
}

void zut_App::ToggleFileInfoWindow() {
  const zut_AppServices& services = zut_AppServices::Get();
  if (!services.showFileInfo) return;
  auto isShown = [&] { return services.isFileInfoShown && services.isFileInfoShown(); };
  services.showFileInfo(!isShown());
  // Named for what happened: a window that could not be made leaves "Show File Info".
  SetFileInfoMenuText(isShown());
}

void zut_App::ToggleFullScreen() {
  CP_MDIWindow* frame = mainFrame.get();
  if (frame == nullptr) return;
  std::vector<CP_DocumentWindow*> documents;
  for (CP_Window* w : CP_Desktop::Get().GetWindows())
    if (auto* d = dynamic_cast<CP_DocumentWindow*>(w)) documents.push_back(d);
  if (!fullScreen) {
    std::vector<std::pair<CP_DocumentWindow*, CP_WindowRect>> kept;
    for (CP_DocumentWindow* d : documents) {
      if (d->IsMinimized()) {
        d->KeepForFullScreen(false, {});
      } else {
        kept.emplace_back(d, d->GetWindowRect());
      }
    }
    frame->SetFullScreen(true);
    fullScreen = true;
    const CP_WindowRect area = CP_Desktop::Get().GetDocumentArea();
    const int32_t clientWidth = area.right - area.left;
    const int32_t clientHeight = area.bottom - area.top;
    for (auto& [d, before] : kept) {
      // The side edges go just past the area's sides; the title bar stays on screen.
      const int32_t u = std::max(0, (before.right - before.left) - d->GetContentWidth()) / 2;
      d->KeepForFullScreen(true, before);
      d->SetWindowRect(CP_WindowRect{0, -u, clientHeight + u - 2, -u + clientWidth + 2 * u - 2});
    }
    return;
  }
  frame->SetFullScreen(false);
  fullScreen = false;
  for (CP_DocumentWindow* d : documents) {
    if (!d->WasMovedForFullScreen()) continue;
    d->SetWindowRect(d->RectBeforeFullScreen());
    d->KeepForFullScreen(false, {});
  }
}

void zut_App::RebuildOpenRecentMenu() {
  CP_MenuBar* bar = GetMenuBar();
  if (!bar) return;
  BuildOpenRecentMenu(bar->FindMenu(kOpenRecentMenuId));
}

struct zut_App::AppCommand {
  cmd::Key key;
  bool (zut_App::*status)(CommandAnswer&);
  int32_t (zut_App::*handler)(CommandT);
};

template <auto Work>
int32_t zut_App::Do(CommandT) {
  using W = decltype(Work);
  if constexpr (std::is_member_function_pointer_v<W>) {
    (this->*Work)();
  } else if constexpr (std::is_member_object_pointer_v<W>) {
    Call(zut_AppServices::Get().*Work);
  } else {
    Work();
  }
  return 0;
}

const zut_App::AppCommand* zut_App::FindAppCommand(CommandT command) {
  static constexpr AppCommand kCommands[] = {
#define APP_COMMAND(key, status, handler) {cmd::key, &zut_App::status, &zut_App::handler},
#include "app/zut_AppCommands.def"
  };
  static_assert(cmd::EveryEntryReachable(kCommands));
  return cmd::FindEntry(kCommands, command);
}

int32_t zut_App::ObeyCommand(CommandT cmd) {
  const AppCommand* entry = FindAppCommand(cmd);
  return entry ? (this->*entry->handler)(cmd) : kCommandNotHandled;
}

bool zut_App::FindCommandStatus(CommandT cmd, CP_CommandStatus& status) {
  const AppCommand* entry = FindAppCommand(cmd);
  if (entry == nullptr) return false;
  CommandAnswer a(cmd, status);
  return (this->*entry->status)(a);
}

// The handlers of app/zut_AppCommands.def.

int32_t zut_App::NotHandled(CommandT) { return kCommandNotHandled; }

int32_t zut_App::ObeyQuit(CommandT) {
  // Leaving while the query dialog runs would pull the run out from under it.
  if (queryDialogActive != 0) return 0;
  return kCommandNotHandled;
}

int32_t zut_App::ObeyPreferences(CommandT) {
  // Also reached straight from dialogs (the network dialogs' Edit Servers), not only
  // through the kit's own handling at the end of the chain.
  ShowPreferences();
  return 0;
}

int32_t zut_App::ObeyOpen(CommandT cmd) {
  OpenDocument(nullptr, cmd);
  return 0;
}

int32_t zut_App::ObeyVisitWebsite(CommandT) {
  const std::string address = MakerWebSiteAddress();
  // Without a browser the desktop's opener fails quietly; the user is told instead.
  if (!address.empty() && !dk_URLHandler().OpenURL(address))
    ShowPlainMessageBox("No web browser could be started to show " + address + ".",
                        "The web site cannot be opened.");
  return 0;
}

int32_t zut_App::ObeyRecentItem(CommandT cmd) {
  OpenRecentItem(cmd);
  return 0;
}

int32_t zut_App::ObeyRecentAddress(CommandT) {
  // Recent addresses are kept but not opened.
  return 0;
}

// The status rules of app/zut_AppCommands.def.

bool zut_App::Unanswered(CommandAnswer&) { return false; }

bool zut_App::AlwaysEnabled(CommandAnswer& a) {
  a.Enable(true);
  return true;
}

bool zut_App::AlwaysDisabled(CommandAnswer& a) {
  a.Enable(false);
  return true;
}

bool zut_App::QuitStatus(CommandAnswer& a) {
  if (queryDialogActive == 0) return false;
  a.Enable(false);
  return true;
}

bool zut_App::PreferencesStatus(CommandAnswer& a) {
  a.Enable(cinePlayingCount <= 0 && zut_AppServices::Get().runPreferencesDialog);
  return true;
}

bool zut_App::CheckForUpdateStatus(CommandAnswer& a) {
  a.Enable(cinePlayingCount <= 0 && zut_AppServices::Get().checkForUpdate);
  return true;
}

bool zut_App::SupportStatus(CommandAnswer& a) {
  a.Enable(cinePlayingCount <= 0 && zut_AppServices::Get().showSupportWindow);
  return true;
}

bool zut_App::PageSetupStatus(CommandAnswer& a) {
  a.Enable(static_cast<bool>(zut_AppServices::Get().runPageSetup));
  return true;
}

bool zut_App::ShowFileInfoStatus(CommandAnswer& a) {
  a.Enable(static_cast<bool>(zut_AppServices::Get().showFileInfo));
  return true;
}

bool zut_App::OpenRecentStatus(CommandAnswer& a) {
  RebuildOpenRecentMenu();
  a.Enable(true);
  return true;
}

bool zut_App::QueryRetrieveStatus(CommandAnswer& a) {
  const zut_AppServices& services = zut_AppServices::Get();
  // Disabled until a query/retrieve dialog is there to run.
  a.Enable(services.runQueryDialog &&
           !(services.frontWindowBlocksQuery && services.frontWindowBlocksQuery()));
  return true;
}

bool zut_App::ClearRecentStatus(CommandAnswer& a) {
  a.Enable(gPrefs && (gPrefs->CountRecentItems(kRecentFolderType) > 0 ||
                      gPrefs->CountRecentItems(kRecentFileType) > 0));
  return true;
}

bool zut_App::ChooseAddressStatus(CommandAnswer& a) {
  a.Enable(gPrefs && gPrefs->CountRecentItems(kRecentAddressType) > 0);
  return true;
}

bool zut_App::RecentItemStatus(CommandAnswer& a) {
  const CommandT cmd = a.Command();
  const bool folders = cmd::RecentFolders.Contains(cmd);
  const int32_t count =
      gPrefs ? gPrefs->CountRecentItems(folders ? kRecentFolderType : kRecentFileType) : 0;
  const int32_t i = (folders ? cmd::RecentFolders : cmd::RecentFiles).IndexOf(cmd);
  if (i < count) a.Enable(true);
  return true;
}

void zut_App::MakeTarget() {
  CP_Window* front = CP_Desktop::Get().GetFrontDocumentWindow();
  if (front) {
    front->MakeTarget();
  } else {
    CP_M_Commander::MakeTarget();
  }
}

// ---------------------------------------------------------------------------------------------

bool GetOrCreatePrefs() {
  if (!gPrefs) gPrefs = new zut_Prefs(ApplicationName(), PreferencesFileName());
  gPrefs->ResetColorPalette();
  return gPrefs != nullptr;
}

void SetUpToolbarImages(zut_App* app) {
  if (!app) return;
  app->imageLists.clear();
  for (const ToolbarImageListSpec& spec : ToolbarImageListTable()) {
    auto list = std::make_shared<CP_ImageList>(spec.cellWidth, spec.cellHeight);
    // Built in; a missing bitmap leaves its controls without a face.
    (void)list->AddBitmapResource(spec.bitmap);
    if (spec.secondBitmap != 0) (void)list->AddBitmapResource(spec.secondBitmap);  // see above
    app->imageLists.push_back(std::move(list));
  }
}

const std::vector<ToolbarImageListSpec>& ToolbarImageListTable() {
  static const std::vector<ToolbarImageListSpec> table = [] {
    std::vector<ToolbarImageListSpec> t;
    // The tool buttons: five faces each (normal, pressed, disabled, disabled and pressed, hot).
    for (int16_t b : {res::OpenButton,
                      res::PrintButton,
                      res::HandToolButton,
                      res::ZoomToolButton,
                      res::MarqueeToolButton,
                      res::ColorsToolButton,
                      res::PreviousSequenceButton,
                      res::PreviousFrameButton,
                      res::NextFrameButton,
                      res::NextSequenceButton,
                      res::OrientationButton,
                      res::InvertButton,
                      res::RevertButton,
                      res::PlayButton,
                      res::AutoPlayButton,
                      res::PlaySeriesButton,
                      res::ReduceButton,
                      res::EnlargeButton,
                      res::SelectToolButton,
                      res::CalibrateToolButton,
                      res::DistanceToolButton,
                      res::AngleToolButton,
                      res::RectangleToolButton,
                      res::EraserToolButton,
                      res::EllipseToolButton,
                      res::PolygonToolButton,
                      res::ArrowToolButton,
                      res::DensityToolButton,
                      res::CommentToolButton,
                      res::PatientListViewButton,
                      res::FilesViewButton,
                      res::FrameScopeButton,
                      res::SequenceScopeButton,
                      res::AllLinesButton,
                      res::FirstLastLinesButton,
                      res::MeasurementsPaneButton})
      t.push_back({b, 24, 20});
    // The tool bar's layout and colour-table icons, the selection fields' icons, the pop-up
    // arrows, the data view's expand and collapse buttons, the fixed-rate mark.
    t.push_back({res::LayoutIcon, 24, 20});
    t.push_back({res::ColorTableIcon, 24, 20});
    for (int16_t b : {res::SelectionWidthIcon, res::SelectionHeightIcon, res::SelectionLeftIcon,
                      res::SelectionTopIcon})
      t.push_back({b, 13, 17});
    t.push_back({res::PopupArrowButton, 15, 18});
    t.push_back({res::ExpandAllButton, 20, 20});
    t.push_back({res::CollapseAllButton, 20, 20});
    t.push_back({res::FixedRateMark, 12, 21});
    // The list header's file and folder, the splitters' grips, the send dialog's error marker
    // and the preferences dialog's warning.
    t.push_back({res::FileIcon, 16, 16});
    t.push_back({res::FolderIcon, 16, 16});
    t.push_back({res::SplitterGripWide, 27, 6});
    t.push_back({res::SplitterGripTall, 6, 27});
    t.push_back({res::SendErrorMarker, 18, 18});
    t.push_back({res::WarningIcon, 18, 18});
    // The query results' check boxes, ticked and not.
    t.push_back({res::CheckBoxTicked, 13, 13, res::CheckBoxEmpty});
    return t;
  }();
  return table;
}

std::shared_ptr<CP_ImageList> GetToolbarImageList(int16_t bitmap, int32_t cellWidth,
                                                  int32_t cellHeight) {
  if (gApp != nullptr) {
    const std::vector<ToolbarImageListSpec>& table = ToolbarImageListTable();
    for (size_t k = 0; k < table.size() && k < gApp->imageLists.size(); ++k) {
      if (table[k].bitmap == bitmap && table[k].cellWidth == cellWidth &&
          table[k].cellHeight == cellHeight && gApp->imageLists[k])
        return gApp->imageLists[k];
    }
  }
  auto list = std::make_shared<CP_ImageList>(cellWidth, cellHeight);
  (void)list->AddBitmapResource(bitmap);  // missing: an empty list, drawn as nothing
  return list;
}

void SetToolTipsEnabled(bool on) {
  if (CP_ToolTipManager* tips = CP_ToolTipManager::GetCurrent()) {
    // Set, not counted: the preference is applied again after every preferences dialog, and
    // "off" twice must not take two "on" to undo.
    tips->AddToCounter(kShowTipsCounter, (on ? 0 : -1) - tips->GetCounter(kShowTipsCounter));
  } else if (on && gApp) {
    gApp->MakeClipboard();
  }
}
