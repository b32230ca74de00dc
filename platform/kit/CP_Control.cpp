#include "kit/CP_Control.h"

#include <QtWidgets/QWidget>
#include <algorithm>

#include "kit/CP_Dialog.h"

CP_Control::CP_Control(CP_Dialog& dialog, QWidget* widget, const CP_ControlFrame& frame)
    : dialog_(dialog), widget_(widget) {
  widget->setParent(dialog.GetWidget());
  SetFrame(frame);
  widget->show();
}

CP_Control::~CP_Control() { delete widget_.data(); }

CP_ControlFrame CP_Control::GetFrame() const {
  CP_ControlFrame f;
  if (!widget_) return f;
  const QRect g = widget_->geometry();
  f.top = g.top();
  f.left = g.left();
  f.width = g.width();
  f.height = g.height();
  return f;
}

void CP_Control::SetFrame(const CP_ControlFrame& frame) {
  if (!widget_) return;
  widget_->setGeometry(frame.left, frame.top, std::max(0, frame.width), std::max(0, frame.height));
}

void CP_Control::Show() {
  if (widget_) widget_->show();
}

void CP_Control::Hide() {
  if (widget_) widget_->hide();
}

bool CP_Control::IsVisible() const { return widget_ && !widget_->isHidden(); }

void CP_Control::Enable() {
  if (widget_) widget_->setEnabled(true);
}

void CP_Control::Disable() {
  if (widget_) widget_->setEnabled(false);
}

bool CP_Control::IsEnabled() const { return widget_ && widget_->isEnabled(); }
