#include "kit/CP_FloatingWindow.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QMoveEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QWidget>
#include <algorithm>

namespace {

class RootPane : public CP_Pane {
 public:
  RootPane() : CP_Pane(CP_Frame{}) {}
};

class FloatingWidget : public QWidget {
 public:
  FloatingWidget(CP_FloatingWindow* owner, QWidget* parent)
      : QWidget(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::CustomizeWindowHint),
        owner_(owner) {
    // Showing it leaves the keyboard with the window the user works in.
    setAttribute(Qt::WA_ShowWithoutActivating);
  }
  void Forget() { owner_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The kit window decides what its close box does; Qt never closes it by itself.
    e->ignore();
    if (owner_ != nullptr) owner_->CloseBoxClicked();
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    if (owner_ != nullptr) {
      const QRect g = frameGeometry();
      owner_->WindowMoved(g.top(), g.left());
    }
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (owner_ != nullptr) owner_->ContentResized(width(), height());
  }

 private:
  CP_FloatingWindow* owner_;
};

}  // namespace

CP_FloatingWindow::CP_FloatingWindow(CP_M_Commander* superCommander, int32_t top, int32_t left,
                                     int32_t width, int32_t height)
    : CP_Window(superCommander) {
  // A child of the main frame floats above it, goes away with it, and lets the frame's menu
  // shortcuts work while it is the active window.
  CP_MDIWindow* frame = CP_Desktop::Get().GetMainFrame();
  QWidget* parent = frame != nullptr ? frame->GetWidget() : nullptr;
  auto* widget = new FloatingWidget(this, parent);
  widget->resize(std::max(1, width), std::max(1, height));
  widget->move(left, top);
  SetWidget(widget);
  root_ = std::make_unique<RootPane>();
  root_->SetWindow(this);
  root_->AttachWidgetTo(widget);
}

CP_FloatingWindow::~CP_FloatingWindow() {
  if (auto* w = dynamic_cast<FloatingWidget*>(GetWidget())) w->Forget();
  root_.reset();
}

void CP_FloatingWindow::ResizeContent(int32_t width, int32_t height) {
  if (QWidget* w = GetWidget()) w->resize(std::max(1, width), std::max(1, height));
}

int32_t CP_FloatingWindow::GetContentWidth() const {
  return GetWidget() != nullptr ? GetWidget()->width() : 0;
}

int32_t CP_FloatingWindow::GetContentHeight() const {
  return GetWidget() != nullptr ? GetWidget()->height() : 0;
}

void CP_FloatingWindow::SetMinimumContentSize(int32_t width, int32_t height) {
  if (QWidget* w = GetWidget()) w->setMinimumSize(std::max(0, width), std::max(0, height));
}
