#include "kit/CP_Window.h"

#include <time.h>

#include <QtCore/QByteArray>
#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtGui/QCloseEvent>
#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QWidget>
#include <algorithm>

#include "kit/CP_Application.h"
#include "kit/CP_DocumentWindow.h"
#include "kit/CP_Menu.h"
#include "kit/CP_WindowActivation.h"

namespace {

// The frame's close box asks the application to quit, as the Exit command does: windows get
// the chance to refuse, and the run loop ends through its quit flag rather than Qt's.
class KitMainWindow : public QMainWindow {
 public:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (CP_Application* app = CP_Application::GetApplication()) {
      app->DispatchCommand(kit_cmd::Quit);
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// CP_Window

int64_t CP_ThreadCpuNanoseconds() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

CP_WindowCpuMeter::~CP_WindowCpuMeter() {
  if (window_ == nullptr) return;
  const std::vector<CP_Window*> open = CP_Desktop::Get().GetWindows();
  if (std::find(open.begin(), open.end(), window_) == open.end()) return;
  window_->AddCpuNanoseconds(CP_ThreadCpuNanoseconds() - start_);
}

CP_Window::CP_Window(CP_M_Commander* superCommander) : CP_M_Commander(superCommander) {
  CP_Desktop::Get().AddWindow(this);
}

CP_Window::~CP_Window() {
  CP_Desktop::Get().RemoveWindow(this);
  delete widget_;
}

void CP_Window::SetWidget(QWidget* widget) {
  delete widget_;
  widget_ = widget;
}

bool CP_Window::AttemptClose() {
  delete this;
  return true;
}

void CP_Window::Show() {
  if (widget_) widget_->show();
}

void CP_Window::Hide() {
  if (widget_) widget_->hide();
}

bool CP_Window::IsVisible() const { return widget_ && widget_->isVisible(); }

void CP_Window::Select() {
  CP_Desktop::Get().BringToFront(this);
  if (!widget_) return;
  // A child of the main frame is made active by its area: raising it and activating the frame
  // would leave the child that was active before as the one the menus and keys act on.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(widget_)) {
    if (QMdiArea* area = sub->mdiArea()) {
      if (sub->isMinimized()) sub->showNormal();
      area->setActiveSubWindow(sub);
    }
  }
  widget_->raise();
  widget_->activateWindow();
}

void CP_Window::SetTitle(const std::string& title) {
  if (widget_) widget_->setWindowTitle(QString::fromStdString(title));
}

std::string CP_Window::GetTitle() const {
  return widget_ ? widget_->windowTitle().toStdString() : std::string();
}

CP_WindowRect CP_Window::GetWindowRect() const {
  CP_WindowRect r;
  if (!widget_) return r;
  QRect g = widget_->frameGeometry();
  r.top = g.top();
  r.left = g.left();
  r.bottom = g.top() + g.height();
  r.right = g.left() + g.width();
  return r;
}

CP_WindowRect CP_Window::GetScreenRect() const {
  CP_WindowRect r;
  if (!widget_) return r;
  const QRect g = widget_->frameGeometry();
  // A child window's frame is in its parent's coordinates.
  const QPoint topLeft = widget_->isWindow() || !widget_->parentWidget()
                             ? g.topLeft()
                             : widget_->parentWidget()->mapToGlobal(g.topLeft());
  r.top = topLeft.y();
  r.left = topLeft.x();
  r.bottom = r.top + g.height();
  r.right = r.left + g.width();
  return r;
}

void CP_Window::MoveTo(int32_t top, int32_t left) {
  if (widget_) widget_->move(left, top);
}

bool CP_Window::IsMinimized() const { return widget_ != nullptr && widget_->isMinimized(); }

CP_WindowRect CascadePlacement(const CP_WindowRect& area, const CP_WindowRect* front, int32_t width,
                               int32_t height, int32_t minWidth, int32_t minHeight, int32_t step) {
  const int64_t areaWidth = int64_t{area.right} - area.left;
  const int64_t areaHeight = int64_t{area.bottom} - area.top;
  const auto fits = [&](int64_t top, int64_t left, int64_t w, int64_t h) {
    return left + w <= area.right && top + h <= area.bottom;
  };
  const auto place = [](int64_t top, int64_t left, int64_t w, int64_t h) {
    return CP_WindowRect{static_cast<int32_t>(top), static_cast<int32_t>(left),
                         static_cast<int32_t>(top + h), static_cast<int32_t>(left + w)};
  };
  int64_t top = area.top, left = area.left;
  if (front != nullptr) {
    top = std::max<int64_t>(int64_t{front->top} + step, area.top);
    left = std::max<int64_t>(int64_t{front->left} + step, area.left);
  }
  const int64_t leastWidth = std::min<int64_t>(minWidth, width);
  const int64_t leastHeight = std::min<int64_t>(minHeight, height);
  // Shrunk to what is left of the area below and right of the place, but not below the least.
  int64_t w = std::max(std::min<int64_t>(width, area.right - left), leastWidth);
  int64_t h = std::max(std::min<int64_t>(height, area.bottom - top), leastHeight);
  if (fits(top, left, w, h)) return place(top, left, w, h);
  top = area.top;
  left = area.left;
  w = std::max(std::min<int64_t>(width, areaWidth), leastWidth);
  h = std::max(std::min<int64_t>(height, areaHeight), leastHeight);
  return place(top, left, w, h);
}

namespace {
// Window properties live beside the widget's own Qt properties, never among them: a name
// such as "visible" or "windowTitle" would otherwise change the widget.
QByteArray WindowPropertyKey(const std::string& name) {
  return QByteArray("CP_WindowProperty:") + QByteArray::fromStdString(name);
}
}  // namespace

void CP_Window::SetWindowProperty(const std::string& name, int64_t value) {
  if (widget_) {
    widget_->setProperty(WindowPropertyKey(name).constData(),
                         QVariant::fromValue<qlonglong>(value));
  }
}

bool CP_Window::GetWindowProperty(const std::string& name, int64_t& value) const {
  if (!widget_) return false;
  QVariant v = widget_->property(WindowPropertyKey(name).constData());
  if (!v.isValid()) return false;
  value = v.toLongLong();
  return true;
}

void CP_Window::RemoveWindowProperty(const std::string& name) {
  if (widget_) widget_->setProperty(WindowPropertyKey(name).constData(), QVariant());
}

// ---------------------------------------------------------------------------------------------
// CP_MDIWindow

CP_MDIWindow::CP_MDIWindow(CP_M_Commander* superCommander, const std::string& title)
    : CP_Window(superCommander) {
  auto* main = new KitMainWindow;
  main->setObjectName(kKitClassName);
  main->setWindowTitle(QString::fromStdString(title));
  mdiArea_ = new QMdiArea(main);
  main->setCentralWidget(mdiArea_);
  SetWidget(main);
  CP_Desktop::Get().SetMainFrame(this);
}

CP_MDIWindow::~CP_MDIWindow() {
  if (CP_Desktop::Get().GetMainFrame() == this) CP_Desktop::Get().SetMainFrame(nullptr);
}

QMainWindow* CP_MDIWindow::GetMainWindow() const { return static_cast<QMainWindow*>(GetWidget()); }

void CP_MDIWindow::PlaceAt(int32_t top, int32_t left, int32_t width, int32_t height) {
  QMainWindow* w = GetMainWindow();
  w->resize(std::max(1, width), std::max(1, height));
  w->move(left, top);
}

void CP_MDIWindow::PlaceAtDefault(int32_t width, int32_t height) {
  GetMainWindow()->resize(std::max(1, width), std::max(1, height));
}

void CP_MDIWindow::GetPlacement(int32_t& top, int32_t& left, int32_t& height,
                                int32_t& width) const {
  // The frame's position and its client size: what PlaceAt takes back, so a stored
  // placement restores the same window however wide the window manager's frame is.
  QMainWindow* w = GetMainWindow();
  QPoint p = w->pos();
  top = p.y();
  left = p.x();
  height = w->height();
  width = w->width();
}

void CP_MDIWindow::AttachMenuBar(CP_MenuBar* menuBar) {
  if (!menuBar) return;
  menuBar->AttachTo(GetMainWindow()->menuBar(), [](CommandT cmd) {
    if (CP_Application* app = CP_Application::GetApplication()) app->DispatchCommand(cmd);
  });
}

void CP_MDIWindow::RestoreAndRaise() {
  QMainWindow* w = GetMainWindow();
  // Back from the task bar as it was left: a maximized frame comes back maximized, not at a
  // normal size that the screen may cut off (showNormal would forget the maximized state).
  if (w->isMinimized())
    w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  w->show();
  w->raise();
  w->activateWindow();
  // A modal dialog left under the raised window could no longer be reached.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

void CP_MDIWindow::SetFullScreen(bool on) {
  QMainWindow* w = GetMainWindow();
  if (on == fullScreen_) return;
  if (on) {
    keptMaximized_ = w->isMaximized();
    const QRect g = w->geometry();
    keptTop_ = g.top();
    keptLeft_ = g.left();
    keptWidth_ = g.width();
    keptHeight_ = g.height();
    w->showFullScreen();
  } else {
    // The window manager may hand back another place than the one left: set it again.
    if (keptMaximized_) {
      w->showMaximized();
    } else {
      w->showNormal();
      w->setGeometry(keptLeft_, keptTop_, keptWidth_, keptHeight_);
    }
  }
  fullScreen_ = on;
  // The document area's size is read right after this: the frame's layout follows now.
  if (w->layout() != nullptr) w->layout()->activate();
}

void CP_MDIWindow::Cascade() { mdiArea_->cascadeSubWindows(); }
void CP_MDIWindow::TileHorizontally() { mdiArea_->tileSubWindows(); }
void CP_MDIWindow::TileVertically() { mdiArea_->tileSubWindows(); }

// ---------------------------------------------------------------------------------------------
// CP_Desktop

CP_Desktop& CP_Desktop::Get() {
  static CP_Desktop desktop;
  return desktop;
}

namespace {
// The Window menu lists the windows front first and its items choose by that order: a change
// of the order or of the windows rebuilds it before the next event, whatever caused the change
// (a click on a window, a second start's paths, a disc put in).
void WindowOrderChanged() {
  if (CP_Application* app = CP_Application::GetApplication()) app->SetMenusDirty();
}
}  // namespace

void CP_Desktop::AddWindow(CP_Window* window) {
  std::erase(windows_, window);
  windows_.insert(windows_.begin(), window);
  WindowOrderChanged();
}

void CP_Desktop::RemoveWindow(CP_Window* window) {
  if (std::erase(windows_, window) > 0) WindowOrderChanged();
}

std::vector<CP_Window*> CP_Desktop::GetWindows() const { return windows_; }

CP_Window* CP_Desktop::GetFrontWindow() const {
  for (CP_Window* w : windows_) {
    if (w != mainFrame_) return w;
  }
  return nullptr;
}

namespace {
// The widget that had the keyboard when the front document window was deactivated.
QPointer<QWidget> gKeyboardBeforeDeactivation;
}  // namespace

void CP_DeactivateFrontDocumentWindow() {
  QToolTip::hideText();
  CP_Window* front = CP_Desktop::Get().GetFrontDocumentWindow();
  auto* window = dynamic_cast<CP_DocumentWindow*>(front);
  if (window == nullptr) return;
  QWidget* focus = QApplication::focusWidget();
  QWidget* widget = window->GetWidget();
  gKeyboardBeforeDeactivation =
      focus != nullptr && widget != nullptr && (focus == widget || widget->isAncestorOf(focus))
          ? focus
          : nullptr;
  window->DeactivateWindow();
}

void CP_ReactivateFrontDocumentWindow() {
  auto* window = dynamic_cast<CP_DocumentWindow*>(CP_Desktop::Get().GetFrontDocumentWindow());
  QPointer<QWidget> keyboard = gKeyboardBeforeDeactivation;
  gKeyboardBeforeDeactivation = nullptr;
  if (window == nullptr || window->GetWidget() == nullptr) return;
  QWidget* widget = window->GetWidget();
  if (auto* sub = qobject_cast<QMdiSubWindow*>(widget)) {
    if (QMdiArea* area = sub->mdiArea()) area->setActiveSubWindow(sub);
  }
  widget->activateWindow();
  window->ActivateWindow();
  if (keyboard && widget->isAncestorOf(keyboard) && keyboard->isVisible())
    keyboard->setFocus(Qt::ActiveWindowFocusReason);
}

CP_Window* CP_Desktop::GetFrontDocumentWindow() const {
  for (CP_Window* w : windows_) {
    if (w->IsDocumentWindow()) return w;
  }
  return nullptr;
}

void CP_Desktop::BringToFront(CP_Window* window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end() || it == windows_.begin()) return;
  windows_.erase(it);
  windows_.insert(windows_.begin(), window);
  WindowOrderChanged();
}

CP_WindowRect CP_Desktop::GetDocumentArea() const {
  if (mainFrame_ != nullptr && mainFrame_->GetMdiArea() != nullptr) {
    const QSize size = mainFrame_->GetMdiArea()->viewport()->size();
    return CP_WindowRect{0, 0, size.height(), size.width()};
  }
  return GetWorkArea();
}

int32_t CP_Desktop::GetTextPixelSize() const {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return 12;
  const int32_t pixels = QFontInfo(QGuiApplication::font()).pixelSize();
  return pixels > 0 ? pixels : 12;
}

CP_WindowRect CP_Desktop::GetWorkArea() const {
  CP_WindowRect r;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    r.bottom = 768;
    r.right = 1024;
    return r;
  }
  QRect a = screen->availableGeometry();
  r.top = a.top();
  r.left = a.left();
  r.bottom = a.top() + a.height();
  r.right = a.left() + a.width();
  return r;
}
