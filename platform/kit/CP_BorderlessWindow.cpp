/*
 * Builds a frameless, fixed-size Qt widget that stays on top, and hangs a pane tree in it as the
 * window's content. The widget must be handed to the window before the root pane is attached.
 */
#include "kit/CP_BorderlessWindow.h"

#include <QtWidgets/QWidget>
#include <algorithm>

CP_BorderlessWindow::CP_BorderlessWindow(CP_M_Commander* superCommander, int32_t top, int32_t left,
                                         int32_t width, int32_t height)
    : CP_Window(superCommander) {
  auto* widget = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint |
                                          Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
  widget->setObjectName("CP_BorderlessWindow");
  // Width and height are raised to at least 1, so a zero or negative size still gives a widget.
  widget->setFixedSize(std::max(1, width), std::max(1, height));
  widget->move(left, top);
  SetWidget(widget);
  root_ = std::make_unique<CP_Pane>(CP_Frame{});
  root_->SetWindow(this);
  root_->AttachWidgetTo(widget);
}

CP_BorderlessWindow::~CP_BorderlessWindow() { root_.reset(); }

void CP_BorderlessWindow::Centre() {
  QWidget* widget = GetWidget();
  if (!widget) return;
  CP_WindowRect area = CP_Desktop::Get().GetWorkArea();
  if (CP_MDIWindow* frame = CP_Desktop::Get().GetMainFrame()) {
    if (frame->IsVisible()) area = frame->GetWindowRect();
  }
  // An area from 100 to 1100 and a widget 400 wide give 100 + 300 = 400. A widget wider than the
  // area starts at its left edge.
  const int32_t left = area.left + std::max(0, (area.right - area.left - widget->width()) / 2);
  const int32_t top = area.top + std::max(0, (area.bottom - area.top - widget->height()) / 2);
  widget->move(left, top);
}
