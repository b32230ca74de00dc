#include "kit/CP_DocumentWindow.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QWidget>
#include <algorithm>

namespace {

class RootPane : public CP_Pane {
 public:
  RootPane() : CP_Pane(CP_Frame{}) {}
};

// A close box or the desktop's Close shortcut (Ctrl+W, Ctrl+F4) on the window's frame asks the
// window, as the Close command does: it may refuse (unsaved derived series), and it deletes its
// widgets after its panes. Asked after the event, as the window may delete the widget the event
// is for; `context` goes with the window, and the request with it.
void AskToClose(QObject* context, CP_DocumentWindow* owner) {
  if (owner == nullptr) return;
  QTimer::singleShot(0, context, [owner] { (void)owner->AttemptClose(); });
}

class DocumentSubWindow : public QMdiSubWindow {
 public:
  explicit DocumentSubWindow(CP_DocumentWindow* owner) : owner_(owner) {}
  void Forget() { owner_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    AskToClose(this, owner_);
  }

 private:
  CP_DocumentWindow* owner_;
};

class DocumentWidget : public QWidget {
 public:
  DocumentWidget(CP_DocumentWindow* owner, Qt::WindowFlags flags)
      : QWidget(nullptr, flags), owner_(owner) {}
  void Forget() { owner_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (!isWindow()) return QWidget::closeEvent(e);
    e->ignore();
    AskToClose(this, owner_);
  }
  void changeEvent(QEvent* e) override {
    if (owner_ && isWindow() && e->type() == QEvent::ActivationChange) {
      if (isActiveWindow()) {
        owner_->ActivateWindow();
      } else {
        owner_->DeactivateWindow();
      }
    }
    QWidget::changeEvent(e);
  }

 private:
  CP_DocumentWindow* owner_;
};

constexpr int kNoLimit = QWIDGETSIZE_MAX;

}  // namespace

CP_DocumentWindow::CP_DocumentWindow(CP_M_Commander* superCommander, const std::string& title,
                                     int32_t width, int32_t height)
    : CP_Window(superCommander) {
  // In the program's main frame the window is one of its MDI children; without a frame (tools,
  // tests) a window of its own.
  CP_MDIWindow* frame = CP_Desktop::Get().GetMainFrame();
  QMdiArea* area = frame ? frame->GetMdiArea() : nullptr;
  auto* content = new DocumentWidget(this, area ? Qt::Widget : Qt::Window);
  content_ = content;
  content->resize(std::max(1, width), std::max(1, height));
  if (area) {
    auto* sub = new DocumentSubWindow(this);
    sub->setWidget(content);
    area->addSubWindow(sub);
    // The window deletes its widgets itself, after its panes: Qt's delete-on-close would free
    // them first when the child is closed, under panes that still point at them.
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    sub->setWindowTitle(QString::fromStdString(title));
    QObject::connect(area, &QMdiArea::subWindowActivated, sub, [this, sub](QMdiSubWindow* w) {
      if (w == sub) {
        ActivateWindow();
      } else {
        DeactivateWindow();
      }
    });
    SetWidget(sub);
    ResizeContent(width, height);
  } else {
    content->setWindowTitle(QString::fromStdString(title));
    SetWidget(content);
  }
  root_ = std::make_unique<RootPane>();
  root_->SetWindow(this);
  root_->AttachWidgetTo(content);
}

CP_DocumentWindow::~CP_DocumentWindow() {
  // Closing this child activates another one: its notice must not reach a window half gone.
  if (auto* sub = qobject_cast<QMdiSubWindow*>(GetWidget())) {
    if (QMdiArea* area = sub->mdiArea()) QObject::disconnect(area, nullptr, sub, nullptr);
    if (auto* own = dynamic_cast<DocumentSubWindow*>(sub)) own->Forget();
  }
  if (auto* w = dynamic_cast<DocumentWidget*>(content_)) w->Forget();
  root_.reset();
}

void CP_DocumentWindow::SetSizeLimits(const CP_WindowSizeLimits& limits) {
  limits_ = limits;
  ApplyLimits();
}

void CP_DocumentWindow::ApplyLimits() {
  QWidget* w = content_;
  if (pinned_) {
    w->setFixedSize(w->size());
    SyncOuter();
    return;
  }
  w->setMinimumSize(std::max(0, limits_.minWidth), std::max(0, limits_.minHeight));
  w->setMaximumSize(limits_.maxWidth > 0 ? limits_.maxWidth : kNoLimit,
                    limits_.maxHeight > 0 ? limits_.maxHeight : kNoLimit);
  SyncOuter();
  SyncRoot();
}

void CP_DocumentWindow::SyncOuter() {
  // An MDI child's frame is the content plus the child's title bar and edges.
  auto* sub = qobject_cast<QMdiSubWindow*>(GetWidget());
  if (!sub) return;
  const QMargins m = sub->contentsMargins();
  sub->resize(content_->width() + m.left() + m.right(), content_->height() + m.top() + m.bottom());
  sub->setMinimumSize(content_->minimumWidth() + m.left() + m.right(),
                      content_->minimumHeight() + m.top() + m.bottom());
  const auto grow = [](int limit, int extra) {
    return limit >= kNoLimit - extra ? kNoLimit : limit + extra;
  };
  sub->setMaximumSize(grow(content_->maximumWidth(), m.left() + m.right()),
                      grow(content_->maximumHeight(), m.top() + m.bottom()));
}

void CP_DocumentWindow::PlaceAsNewWindow() {
  CP_Desktop& desktop = CP_Desktop::Get();
  const CP_Window* front = nullptr;
  for (const CP_Window* w : desktop.GetWindows()) {
    if (w != this && w->IsDocumentWindow() && w->IsVisible()) {
      front = w;
      break;
    }
  }
  const CP_WindowRect outer = GetWindowRect();
  // The frame around the content: the title bar and edges of an MDI child or a shown window.
  int32_t extraWidth = std::max(0, outer.right - outer.left - GetContentWidth());
  int32_t extraHeight = std::max(0, outer.bottom - outer.top - GetContentHeight());
  if (extraWidth == 0 && extraHeight == 0 && !IsVisible() && GetWidget() != nullptr &&
      GetWidget()->isWindow()) {
    // A window of its own gets its frame from the window manager only once shown: room is
    // left for a usual one (edges of 4, a title bar of 24).
    extraWidth = 2 * kFrameEdge;
    extraHeight = 2 * kFrameEdge + kCascadeStep;
  }
  const CP_WindowRect frontRect = front != nullptr ? front->GetWindowRect() : CP_WindowRect{};
  const int32_t minWidth = pinned_ ? GetContentWidth() : std::max(limits_.minWidth, 1);
  const int32_t minHeight = pinned_ ? GetContentHeight() : std::max(limits_.minHeight, 1);
  const CP_WindowRect r =
      CascadePlacement(desktop.GetDocumentArea(), front != nullptr ? &frontRect : nullptr,
                       GetContentWidth() + extraWidth, GetContentHeight() + extraHeight,
                       minWidth + extraWidth, minHeight + extraHeight, kCascadeStep);
  ResizeContent(r.right - r.left - extraWidth, r.bottom - r.top - extraHeight);
  MoveTo(r.top, r.left);
}

void CP_DocumentWindow::SetWindowRect(const CP_WindowRect& outer) {
  const CP_WindowRect now = GetWindowRect();
  const int32_t extraWidth = std::max(0, now.right - now.left - GetContentWidth());
  const int32_t extraHeight = std::max(0, now.bottom - now.top - GetContentHeight());
  ResizeContent(outer.right - outer.left - extraWidth, outer.bottom - outer.top - extraHeight);
  MoveTo(outer.top, outer.left);
}

void CP_DocumentWindow::ResizeContent(int32_t width, int32_t height) {
  if (pinned_) return;
  // Qt keeps the size within the limits set on the widget.
  content_->resize(std::max(1, width), std::max(1, height));
  SyncOuter();
  SyncRoot();
}

void CP_DocumentWindow::SyncRoot() {
  // A hidden window hears of its new size only when shown: the panes follow at once.
  if (root_) root_->SetFrame(CP_Frame{0, 0, content_->width(), content_->height()});
}

int32_t CP_DocumentWindow::GetContentWidth() const { return content_->width(); }
int32_t CP_DocumentWindow::GetContentHeight() const { return content_->height(); }

void CP_DocumentWindow::SetPinnedSize(bool pinned) {
  if (pinned_ == pinned) return;
  pinned_ = pinned;
  QWidget* w = GetWidget();
  const bool shown = w->isVisible();
  // Changing a window flag hides the window, which then loses the activation and the keyboard:
  // the window the user works in gets both back.
  const bool active = shown && w->isActiveWindow();
  QPointer<QWidget> keyboard = QApplication::focusWidget();
  if (keyboard && keyboard != w && !w->isAncestorOf(keyboard)) keyboard = nullptr;
  w->setWindowFlag(Qt::WindowMaximizeButtonHint, !pinned);
  ApplyLimits();
  if (!shown) return;
  w->show();
  if (!active) return;
  // Asked of the window system, and known to the application at once (the window system may
  // answer late, or not at all for a window it did not see go).
  w->activateWindow();
  QApplication::setActiveWindow(w);
  if (keyboard && keyboard->isVisible()) keyboard->setFocus(Qt::ActiveWindowFocusReason);
}

bool CP_DocumentWindow::CanMaximize() const {
  return !pinned_ && (GetWidget()->windowFlags() & Qt::WindowMaximizeButtonHint);
}

void CP_DocumentWindow::ActivateWindow() {
  CP_Desktop::Get().BringToFront(this);
  // The menu bar and its shortcuts send their commands to the target: the active window's.
  MakeTarget();
  root_->Activate();
}

void CP_DocumentWindow::DeactivateWindow() { root_->Deactivate(); }
