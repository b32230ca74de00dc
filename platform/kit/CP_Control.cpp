/*
 * Places dialog controls in their dialog and routes a used control's message, to its listeners or
 * else up the commander chain.
 */
#include "kit/CP_Control.h"

#include <QtWidgets/QWidget>
#include <utility>

#include "kit/CP_Commander.h"
#include "kit/CP_Dialog.h"

CP_Control::CP_Control(const CP_Frame& frame) : CP_Pane(frame) {}

CP_Control::CP_Control(QWidget* widget, const CP_Frame& frame) : CP_Pane(widget, frame) {}

CP_Control::CP_Control(CP_Dialog& dialog, QWidget* widget, const CP_Frame& frame)
    : CP_Pane(widget, frame), dialog_(&dialog) {
  widget->setParent(dialog.GetWidget());
  SetFrame(frame);
  // Qt hides a widget when its parent changes, so it has to be shown again.
  widget->show();
}

CP_Control::~CP_Control() = default;

void CP_Control::BroadcastValue(CP_Payload payload, int32_t family) {
  if (HasAnyListener()) {
    BroadcastMessage(CP_Message{valueMessage_, family, this, std::move(payload)});
    return;
  }
  // The command carries just the message number; the payload is dropped on this route.
  if (valueMessage_ == 0 || dialog_ || family != kit_msg::Control) return;
  // Unhandled: nothing to do.
  if (CP_M_Commander* c = GetCommander()) (void)c->ProcessCommand(valueMessage_);
}
