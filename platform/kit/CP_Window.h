#pragma once
// Kit windows over Qt widgets. The MDI main frame holds the document windows; the desktop
// keeps every kit window in front-to-back order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_Commander.h"
#include "kit/CP_Types.h"

class QWidget;
class QMainWindow;
class QMdiArea;
class QMdiSubWindow;
class CP_MenuBar;

// A window rectangle in screen coordinates.
using CP_WindowRect = CP_Rect;

class CP_Window : public CP_M_Commander {
 public:
  explicit CP_Window(CP_M_Commander* superCommander);
  ~CP_Window() override;

  // Asks the window to close; a window may refuse (unsaved work). True when it closed.
  // The default closes and deletes the window.
  virtual bool AttemptClose();
  virtual bool IsDocumentWindow() const { return false; }

  void Show();
  void Hide();
  bool IsVisible() const;
  void Select();  // bring to the front and make active
  void SetTitle(const std::string& title);
  std::string GetTitle() const;
  CP_WindowRect GetWindowRect() const;
  // The outer frame in screen coordinates, for a document window inside the main frame too.
  CP_WindowRect GetScreenRect() const;
  // Moves the window's outer frame to (top, left): screen coordinates for a window of its own,
  // the main frame's area for a document window inside it (as GetWindowRect reports).
  void MoveTo(int32_t top, int32_t left);
  bool IsMinimized() const;

  // Named integer properties attached to the window; other processes cannot see them here,
  // so the single-instance check relies on the instance channel instead.
  void SetWindowProperty(const std::string& name, int64_t value);
  bool GetWindowProperty(const std::string& name, int64_t& value) const;
  void RemoveWindowProperty(const std::string& name);

  // A suspended window (minimised, or behind a modal run) lets its idlers rest.
  void Suspend() { suspended_ = true; }
  void Resume() { suspended_ = false; }
  bool IsSuspended() const { return suspended_; }

  // The window's kit class name ("CP_MDIWindow" for the MDI frame).
  virtual std::string GetKitClassName() const { return "CP_Window"; }
  // The path of the folder or file the window shows (empty for none): windows of one title
  // are told apart in the Window menu by the folders above it.
  virtual std::string GetShownPath() const { return std::string(); }

  // A key typed in one of the window's panes, before the pane has it: true when the window
  // took it (a floater passing keys on to the document window in front).
  virtual bool FilterKeyPress(int32_t /*key*/, char32_t /*ch*/, int32_t /*modifiers*/) {
    return false;
  }
  // Whether the window's panes offer their context menus now (not while a cine plays).
  virtual bool AllowsContextMenus() const { return true; }

  // Processor time (this thread's, nanoseconds) spent on the window's behalf: its panes' paints
  // and the idle work and timers that say so (CP_WindowCpuMeter). What a window in the
  // background costs is read from it.
  int64_t GetCpuNanoseconds() const { return cpuNanoseconds_; }
  void AddCpuNanoseconds(int64_t ns) { cpuNanoseconds_ += ns; }

  QWidget* GetWidget() const { return widget_; }

 protected:
  void SetWidget(QWidget* widget);  // the window takes ownership of the widget

 private:
  QWidget* widget_ = nullptr;
  bool suspended_ = false;
  int64_t cpuNanoseconds_ = 0;
};

// The calling thread's processor time, in nanoseconds.
int64_t CP_ThreadCpuNanoseconds();

// Adds the processor time of its scope to the window's, when the window is still open at the
// end of the scope (the work may close it).
class CP_WindowCpuMeter {
 public:
  explicit CP_WindowCpuMeter(CP_Window* window)
      : window_(window), start_(window ? CP_ThreadCpuNanoseconds() : 0) {}
  ~CP_WindowCpuMeter();
  CP_WindowCpuMeter(const CP_WindowCpuMeter&) = delete;
  CP_WindowCpuMeter& operator=(const CP_WindowCpuMeter&) = delete;

 private:
  CP_Window* window_;
  int64_t start_;
};

// The main frame in the kit's MDI mode: a Qt main window whose central area holds the
// document windows.
class CP_MDIWindow : public CP_Window {
 public:
  static constexpr const char* kKitClassName = "CP_MDIWindow";

  CP_MDIWindow(CP_M_Commander* superCommander, const std::string& title);
  ~CP_MDIWindow() override;
  std::string GetKitClassName() const override { return kKitClassName; }

  // Places the frame: at (top, left) with the given client size; the default place leaves
  // the position to the window manager.
  void PlaceAt(int32_t top, int32_t left, int32_t width, int32_t height);
  void PlaceAtDefault(int32_t width, int32_t height);
  // Top-left of the frame and its client size, as stored between runs.
  void GetPlacement(int32_t& top, int32_t& left, int32_t& height, int32_t& width) const;

  void AttachMenuBar(CP_MenuBar* menuBar);
  // Shows a minimised or hidden frame again, brings it to the top and makes it active.
  void RestoreAndRaise();
  QMainWindow* GetMainWindow() const;
  QMdiArea* GetMdiArea() const { return mdiArea_; }

  void Cascade();
  void TileHorizontally();
  void TileVertically();

  // Full-screen mode: the frame covers the whole screen, panels included; leaving it puts the
  // frame back exactly where and as large as it was.
  void SetFullScreen(bool on);
  bool IsFullScreen() const { return fullScreen_; }

 private:
  QMdiArea* mdiArea_ = nullptr;
  bool fullScreen_ = false;
  // The frame's normal place and client size while full screen.
  int32_t keptTop_ = 0, keptLeft_ = 0, keptWidth_ = 0, keptHeight_ = 0;
  bool keptMaximized_ = false;
};

// Layout values of the kit that the program sets at start.
struct CP_KitLayout {
  static inline int scrollerBarValue = 0;
  static inline int scrollBarOffset = 0;
};

// Where a new document window of outer size width x height goes: one `step` down and right of
// the front document window's frame (the area's top-left without one). It shrinks, not below
// minWidth x minHeight, to stay inside the area; when even that does not fit there, it starts
// again at the area's top-left. A window larger than the area keeps the area's top-left.
CP_WindowRect CascadePlacement(const CP_WindowRect& area, const CP_WindowRect* front, int32_t width,
                               int32_t height, int32_t minWidth, int32_t minHeight, int32_t step);

// Limits that image and browser windows apply when they are sized.
struct CP_WindowSizeLimits {
  int32_t minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

class CP_Desktop {
 public:
  static CP_Desktop& Get();

  void AddWindow(CP_Window* window);
  void RemoveWindow(CP_Window* window);
  // Kit windows, front first.
  std::vector<CP_Window*> GetWindows() const;
  CP_Window* GetFrontWindow() const;
  CP_Window* GetFrontDocumentWindow() const;
  void BringToFront(CP_Window* window);

  // The screen's work area: the part not taken by panels and task bars.
  CP_WindowRect GetWorkArea() const;
  // The height in pixels of the desktop's interface text (its font's pixel size); 12 before
  // the application is made.
  int32_t GetTextPixelSize() const;
  // Where document windows go: the main frame's area (its own coordinates) when there is a
  // main frame, else the work area.
  CP_WindowRect GetDocumentArea() const;

  void SetWindowSizeLimits(const CP_WindowSizeLimits& limits) { limits_ = limits; }
  const CP_WindowSizeLimits& GetWindowSizeLimits() const { return limits_; }

  CP_MDIWindow* GetMainFrame() const { return mainFrame_; }
  void SetMainFrame(CP_MDIWindow* frame) { mainFrame_ = frame; }

 private:
  std::vector<CP_Window*> windows_;  // front first
  CP_WindowSizeLimits limits_;
  CP_MDIWindow* mainFrame_ = nullptr;
};
