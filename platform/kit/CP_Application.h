#pragma once
// The kit's application: start and end of the kit, the run loop with its after-event step,
// the quit flag, the menu bar and command dispatch.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_Commander.h"

class CP_MenuBar;
class CP_Menu;
class CP_MDIWindow;
class CP_Window;
class QTimer;

// What the after-event step is told about the turn just completed.
struct CP_Event {
  uint32_t turn = 0;
};

// Whether the run loop has something waiting for its next turn: input, a paint, a timer that
// is due. Work done a piece at a time in the loop's turns asks between pieces, so that a key
// pressed meanwhile waits for one piece at most. True when the loop cannot tell: the work
// then does one piece a turn.
bool CP_EventsWaiting();
// Tests answer for the loop (an empty function puts the loop's own answer back).
void CP_SetEventsWaitingProbe(std::function<bool()> probe);

class CP_Application {
 public:
  enum class WindowMode { Single, MDI, Third };

  CP_Application();
  virtual ~CP_Application();
  CP_Application(const CP_Application&) = delete;
  CP_Application& operator=(const CP_Application&) = delete;

  static CP_Application* GetApplication();

  // Hooks, in the kit's order.
  virtual void AfterEvent(const CP_Event& event) {}
  virtual bool QueryEvent() { return false; }
  virtual void DispatchEvent() { ProcessPendingEvents(); }
  virtual void Run();
  virtual void AfterRunHook() {}
  virtual void StartUp() {}
  virtual void DoActivate() {}
  virtual void DoDeactivate() {}
  virtual void DoSuspendResume() {}
  virtual void EmptyHook1() {}
  virtual void ShowAboutBox() {}
  virtual void ShowPreferences() {}
  virtual void Quit();
  virtual void EmptyHook2() {}
  virtual void MakeClipboard();
  virtual void MakeMenuBar();
  virtual void PreStart() {}
  virtual void MakeWindowMenu();
  virtual void ReportException(const std::exception& e) {}

  // One turn of the run loop: wait for events and dispatch them, then the after-event step.
  void ProcessOneEvent();
  uint32_t GetTurnsDone() const { return turns_; }

  void SetQuitFlag(bool quit) { quitFlag_ = quit; }
  // Also true once the run was asked to end at once (EndRunAtOnce).
  bool GetQuitFlag() const { return quitFlag_ || RunEndedAtOnce(); }

  // Ends the run without asking the windows, as a logout's SIGTERM wants: every modal loop of
  // the main thread ends as if cancelled, any later one ends at once, and the run loop ends
  // after its turn; the shut-down then goes as after a quit. Asked before an application runs,
  // its loop never turns. For the rest of the process.
  static void EndRunAtOnce();
  static bool RunEndedAtOnce();

  // Sends a command from a menu, key or button to the target's chain; when no commander takes
  // it the kit's own handling runs. Exceptions are caught here and given to
  // ReportCommandException, so one failing command never ends the program.
  void DispatchCommand(CommandT cmd);
  virtual void ReportCommandException(const std::exception& e) {}
  // The kit's handling of its own commands (quit, about, preferences, window arrangement).
  bool HandleKitCommand(CommandT cmd);

  // Refreshes every menu item's status from the target's chain.
  void UpdateMenus(bool allowRebuild = true);
  // The menus are refreshed, the Window menu rebuilt, at the start of the next turn: never
  // while a Qt action that brought a command may still be emitting.
  void SetMenusDirty() { menusDirty_ = true; }

  CP_MenuBar* GetMenuBar() const { return menuBar_.get(); }
  void MakeMenuBarObject();
  // Makes the Window menu from a menu resource (its items, then one item per open window).
  void MakeWindowMenuManager(int16_t menuId, int16_t languageOffset);
  void RefreshWindowMenu();
  int16_t GetWindowMenuId() const { return windowMenuId_; }

  WindowMode GetWindowMode() const { return windowMode_; }
  void SetWindowMode(WindowMode mode) { windowMode_ = mode; }

  const std::string& GetAppName() const { return appName_; }
  void SetAppName(const std::string& name) { appName_ = name; }
  const std::string& GetCommandLine() const { return commandLine_; }
  void SetCommandLine(const std::string& text) { commandLine_ = text; }

  // True while turns must continue without input (idlers or deferred work due).
  virtual bool NeedsWakeTurns() const;

 protected:
  void ProcessPendingEvents();

 private:
  void UpdateWakeTimer();

  bool quitFlag_ = false;
  bool menusDirty_ = false;
  uint32_t turns_ = 0;
  std::unique_ptr<CP_MenuBar> menuBar_;
  int16_t windowMenuId_ = 0;
  int windowMenuFixedItems_ = 0;
  // The window of each of the Window menu's window items, in the items' order.
  std::vector<CP_Window*> windowMenuWindows_;
  WindowMode windowMode_ = WindowMode::MDI;
  std::string appName_;
  std::string commandLine_;
  std::unique_ptr<QTimer> wakeTimer_;
};

// Starts the kit: makes the Qt application object when the process has none and records the
// command line. The kit's end undoes it.
class CP_KitStart {
 public:
  CP_KitStart(int& argc, char** argv);
  ~CP_KitStart();

 private:
  bool ownsQtApplication_ = false;
};
