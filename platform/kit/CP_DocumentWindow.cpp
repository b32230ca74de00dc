#include "kit/CP_DocumentWindow.h"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtWidgets/QWidget>
#include <algorithm>

namespace {

class RootPane : public CP_Pane {
 public:
  RootPane() : CP_Pane(CP_Frame{}) {}
};

class DocumentWidget : public QWidget {
 public:
  explicit DocumentWidget(CP_DocumentWindow* owner) : QWidget(nullptr, Qt::Window), owner_(owner) {}
  void Forget() { owner_ = nullptr; }

 protected:
  void changeEvent(QEvent* e) override {
    if (owner_ && e->type() == QEvent::ActivationChange) {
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
  auto* widget = new DocumentWidget(this);
  widget->setWindowTitle(QString::fromStdString(title));
  widget->resize(std::max(1, width), std::max(1, height));
  SetWidget(widget);
  root_ = std::make_unique<RootPane>();
  root_->SetWindow(this);
  root_->AttachWidgetTo(widget);
}

CP_DocumentWindow::~CP_DocumentWindow() {
  if (auto* w = dynamic_cast<DocumentWidget*>(GetWidget())) w->Forget();
  root_.reset();
}

void CP_DocumentWindow::SetSizeLimits(const CP_WindowSizeLimits& limits) {
  limits_ = limits;
  ApplyLimits();
}

void CP_DocumentWindow::ApplyLimits() {
  QWidget* w = GetWidget();
  if (pinned_) {
    w->setFixedSize(w->size());
    return;
  }
  w->setMinimumSize(std::max(0, limits_.minWidth), std::max(0, limits_.minHeight));
  w->setMaximumSize(limits_.maxWidth > 0 ? limits_.maxWidth : kNoLimit,
                    limits_.maxHeight > 0 ? limits_.maxHeight : kNoLimit);
  SyncRoot();
}

void CP_DocumentWindow::ResizeContent(int32_t width, int32_t height) {
  if (pinned_) return;
  QWidget* w = GetWidget();
  // Qt keeps the size within the limits set on the widget.
  w->resize(std::max(1, width), std::max(1, height));
  SyncRoot();
}

void CP_DocumentWindow::SyncRoot() {
  // A hidden window hears of its new size only when shown: the panes follow at once.
  const QWidget* w = GetWidget();
  root_->SetFrame(CP_Frame{0, 0, w->width(), w->height()});
}

int32_t CP_DocumentWindow::GetContentWidth() const { return GetWidget()->width(); }
int32_t CP_DocumentWindow::GetContentHeight() const { return GetWidget()->height(); }

void CP_DocumentWindow::SetPinnedSize(bool pinned) {
  if (pinned_ == pinned) return;
  pinned_ = pinned;
  QWidget* w = GetWidget();
  const bool shown = w->isVisible();
  w->setWindowFlag(Qt::WindowMaximizeButtonHint, !pinned);
  ApplyLimits();
  // Changing a window flag hides the window.
  if (shown) w->show();
}

bool CP_DocumentWindow::CanMaximize() const {
  return !pinned_ && (GetWidget()->windowFlags() & Qt::WindowMaximizeButtonHint);
}

void CP_DocumentWindow::ActivateWindow() {
  CP_Desktop::Get().BringToFront(this);
  root_->Activate();
}

void CP_DocumentWindow::DeactivateWindow() { root_->Deactivate(); }
