#include "kit/CP_Application.h"

#include <dlfcn.h>

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <vector>

#include "kit/CP_DeferredTask.h"
#include "kit/CP_Exceptions.h"
#include "kit/CP_FileDialogs.h"
#include "kit/CP_Idler.h"
#include "kit/CP_Menu.h"
#include "kit/CP_Window.h"
#include "media/ImagePlugins.h"

namespace {

// The Window menu's texts of the windows: a title that two windows share is followed by as many
// of the folders above each window's path as set it apart from the others ("data — 2024/a"),
// as file managers tell tabs of one name apart.
std::vector<std::string> WindowMenuTexts(const std::vector<CP_Window*>& windows) {
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> above(windows.size());
  for (size_t i = 0; i < windows.size(); ++i) {
    texts.push_back(windows[i]->GetTitle());
    // The folders above the shown path, nearest first.
    std::string path = windows[i]->GetShownPath();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t end = path.rfind('/');
    while (end != std::string::npos && end > 0) {
      const size_t start = path.rfind('/', end - 1);
      const size_t from = start == std::string::npos ? 0 : start + 1;
      if (end > from) above[i].push_back(path.substr(from, end - from));
      if (start == std::string::npos) break;
      end = start;
    }
  }
  for (size_t i = 0; i < windows.size(); ++i) {
    std::vector<size_t> same;
    for (size_t j = 0; j < windows.size(); ++j)
      if (windows[j]->GetTitle() == windows[i]->GetTitle()) same.push_back(j);
    if (same.size() < 2) continue;
    // The fewest folders that no other window of the title has in the same order.
    const auto place = [&above](size_t k, size_t depth) {
      std::string text;
      for (size_t d = std::min(depth, above[k].size()); d > 0; --d)
        text += (text.empty() ? "" : "/") + above[k][d - 1];
      return text;
    };
    size_t depth = 1;
    for (; depth < above[i].size(); ++depth) {
      bool alone = true;
      for (size_t j : same)
        if (j != i && place(j, depth) == place(i, depth)) alone = false;
      if (alone) break;
    }
    const std::string where = place(i, depth);
    if (!where.empty()) texts[i] = windows[i]->GetTitle() + " \u2014 " + where;
  }
  return texts;
}

CP_Application* gKitApplication = nullptr;
bool gRunEndedAtOnce = false;
// Turn pace while work is due without input: quick enough for idle-time work, slow enough
// not to spin a core.
constexpr int kWakeIntervalMs = 10;

// Closing one window may close others (a document takes its floaters along): a list taken
// before the closing may hold windows that are gone by their turn.
std::function<bool()>& EventsWaitingProbe() {
  static std::function<bool()> probe;
  return probe;
}

// Qt's loop on Linux is GLib's main context, which Qt's X11 platform feeds with a source of
// its own for queued X events. GLib comes with Qt; its one call is looked up, not linked.
using ContextPending = int (*)(void* context);
ContextPending GlibPending() {
  static const auto pending =
      reinterpret_cast<ContextPending>(dlsym(RTLD_DEFAULT, "g_main_context_pending"));
  return pending;
}

bool IsStillOpen(CP_Window* window) {
  std::vector<CP_Window*> open = CP_Desktop::Get().GetWindows();
  return std::find(open.begin(), open.end(), window) != open.end();
}
}  // namespace

bool CP_EventsWaiting() {
  if (const auto& probe = EventsWaitingProbe()) return probe();
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  const ContextPending pending = GlibPending();
  if (dispatcher == nullptr || pending == nullptr || !dispatcher->inherits("QEventDispatcherGlib"))
    return true;
  // The main thread's loop runs the default context.
  return pending(nullptr) != 0;
}

void CP_SetEventsWaitingProbe(std::function<bool()> probe) {
  EventsWaitingProbe() = std::move(probe);
}

CP_Application::CP_Application() {
  if (!gKitApplication) gKitApplication = this;
}

CP_Application::~CP_Application() {
  if (gKitApplication == this) gKitApplication = nullptr;
}

CP_Application* CP_Application::GetApplication() { return gKitApplication; }

void CP_Application::Run() {
  PreStart();
  MakeClipboard();
  AfterRunHook();
  MakeMenuBar();
  MakeWindowMenu();
  StartUp();
  while (!GetQuitFlag()) ProcessOneEvent();
}

void CP_Application::ProcessPendingEvents() {
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  // Objects released with deleteLater() go now; a loop of our own never reaches Qt's
  // own point for it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void CP_Application::ProcessOneEvent() {
  if (menusDirty_) {
    menusDirty_ = false;
    UpdateMenus();
  }
  UpdateWakeTimer();
  DispatchEvent();
  ++turns_;
  AfterEvent(CP_Event{turns_});
  // Only now, with the event and its after-event step done.
  CP_M_DeferredTask::RunPending();
}

bool CP_Application::NeedsWakeTurns() const {
  return CP_M_Idler::AnyIdling() || CP_M_DeferredTask::AnyPending();
}

void CP_Application::UpdateWakeTimer() {
  bool wanted = NeedsWakeTurns();
  if (wanted && !wakeTimer_) {
    wakeTimer_ = std::make_unique<QTimer>();
    wakeTimer_->setInterval(kWakeIntervalMs);
    // The timeout itself is the event that makes a turn; nothing else to do.
    QObject::connect(wakeTimer_.get(), &QTimer::timeout, [] {});
  }
  if (!wakeTimer_) return;
  if (wanted && !wakeTimer_->isActive()) wakeTimer_->start();
  if (!wanted && wakeTimer_->isActive()) wakeTimer_->stop();
}

void CP_Application::Quit() {
  // Every window gets the chance to refuse; the loop ends only when all of them closed.
  for (CP_Window* w : CP_Desktop::Get().GetWindows()) {
    if (!IsStillOpen(w) || w == CP_Desktop::Get().GetMainFrame()) continue;
    if (!w->AttemptClose()) return;
  }
  quitFlag_ = true;
}

void CP_Application::EndRunAtOnce() {
  gRunEndedAtOnce = true;
  // Ends every event loop running on the main thread (dialogs, menus, waits), and any begun
  // from now on returns at once: nothing waits for the user any more.
  QCoreApplication::exit(0);
}

bool CP_Application::RunEndedAtOnce() { return gRunEndedAtOnce; }

void CP_Application::MakeClipboard() { MakeMenuBarObject(); }

void CP_Application::MakeMenuBarObject() {
  if (!menuBar_) menuBar_ = std::make_unique<CP_MenuBar>();
}

void CP_Application::MakeMenuBar() {
  MakeMenuBarObject();
  (void)menuBar_->BuildFromResource(128, 0);  // built in; else the bar stays empty
}

void CP_Application::MakeWindowMenu() { MakeWindowMenuManager(134, 0); }

void CP_Application::MakeWindowMenuManager(int16_t menuId, int16_t languageOffset) {
  MakeMenuBarObject();
  CP_MenuBar bar;
  CP_Menu menu(menuId, "Window");
  if (bar.BuildFromResource(menuId, languageOffset) == 0 && bar.CountMenus() > 0) {
    menu = *bar.GetMenu(1);
  }
  windowMenuId_ = menuId;
  windowMenuFixedItems_ = menu.CountItems();
  menuBar_->AppendMenu(menu);
  RefreshWindowMenu();
}

void CP_Application::RefreshWindowMenu() {
  if (!menuBar_ || windowMenuId_ == 0) return;
  CP_Menu* menu = menuBar_->FindMenu(windowMenuId_);
  if (!menu) return;
  while (menu->CountItems() > windowMenuFixedItems_) menu->RemoveItem(menu->CountItems());
  windowMenuWindows_.clear();
  CommandT cmd = kit_cmd::FirstWindowItem;
  bool first = true;
  // The window in front carries the check mark.
  const CP_Window* front = CP_Desktop::Get().GetFrontDocumentWindow();
  for (CP_Window* w : CP_Desktop::Get().GetWindows()) {
    if (!w->IsDocumentWindow() || cmd > kit_cmd::LastWindowItem) continue;
    windowMenuWindows_.push_back(w);
    ++cmd;
  }
  cmd = kit_cmd::FirstWindowItem;
  const std::vector<std::string> texts = WindowMenuTexts(windowMenuWindows_);
  for (size_t k = 0; k < windowMenuWindows_.size(); ++k) {
    CP_Window* w = windowMenuWindows_[k];
    if (first && windowMenuFixedItems_ > 0) {
      CP_MenuItem sep;
      sep.separator = true;
      menu->AppendItem(sep);
    }
    first = false;
    CP_MenuItem item;
    item.command = cmd++;
    item.text = texts[k];
    item.checked = w == front;
    menu->AppendItem(item);
  }
}

void CP_Application::UpdateMenus(bool allowRebuild) {
  if (!menuBar_) return;
  if (allowRebuild) RefreshWindowMenu();
  menuBar_->UpdateEnabling(CP_M_Commander::GetTarget(), allowRebuild);
}

bool CP_Application::HandleKitCommand(CommandT cmd) {
  CP_MDIWindow* frame = CP_Desktop::Get().GetMainFrame();
  switch (cmd) {
    case kit_cmd::Quit:
      Quit();
      return true;
    case kit_cmd::About:
      ShowAboutBox();
      return true;
    case kit_cmd::Preferences:
      ShowPreferences();
      return true;
    case kit_cmd::StartUpDone:
      UpdateMenus();
      return true;
    case kit_cmd::Cascade:
      if (frame) frame->Cascade();
      return true;
    case kit_cmd::TileHorizontally:
      if (frame) frame->TileHorizontally();
      return true;
    case kit_cmd::TileVertically:
      if (frame) frame->TileVertically();
      return true;
    case kit_cmd::CloseAllWindows:
      for (CP_Window* w : CP_Desktop::Get().GetWindows()) {
        if (IsStillOpen(w) && w->IsDocumentWindow() && !w->AttemptClose()) break;
      }
      return true;
    default:
      break;
  }
  if (cmd >= kit_cmd::FirstWindowItem && cmd <= kit_cmd::LastWindowItem) {
    // The window the item names, as the menu was built: the order of the windows may have
    // changed since (a click on another window), the item's window has not.
    const auto n = static_cast<size_t>(cmd - kit_cmd::FirstWindowItem);
    if (n < windowMenuWindows_.size() && IsStillOpen(windowMenuWindows_[n]))
      windowMenuWindows_[n]->Select();
    return true;
  }
  return false;
}

void CP_Application::DispatchCommand(CommandT cmd) {
  try {
    CP_M_Commander* target = CP_M_Commander::GetTarget();
    if (!target || target->ProcessCommand(cmd) != 0) HandleKitCommand(cmd);
  } catch (const std::exception& e) {
    ReportCommandException(e);
  } catch (...) {
    ReportCommandException(CP_RuntimeException("Unknown error"));
  }
  // Not now: the Qt action that brought the command may still be emitting, and a rebuild
  // would delete it.
  menusDirty_ = true;
}

// ---------------------------------------------------------------------------------------------

CP_KitStart::CP_KitStart(int& argc, char** argv) {
  if (!QCoreApplication::instance()) {
    new QApplication(argc, argv);
    ownsQtApplication_ = true;
    media::HoldImagePlugins();
  }
  QApplication::setQuitOnLastWindowClosed(false);
  CP_KeepQtSettingsOff();
}

CP_KitStart::~CP_KitStart() {
  if (ownsQtApplication_) delete QCoreApplication::instance();
}
