#pragma once
// Controls: panes that the user operates, each with a message (its command number or value
// message) that it broadcasts to its listeners when used. A control is either drawn by the
// kit into its pixel world, or shown by a platform widget (text fields, labels, the dialogs'
// push buttons). A dialog's control sits in the dialog's content area and is owned by it.

#include <cstdint>

#include "kit/CP_Broadcaster.h"
#include "kit/CP_Pane.h"

class CP_Dialog;

using CP_ControlFrame = CP_Frame;

class CP_Control : public CP_Pane, public CP_M_Broadcaster {
 public:
  ~CP_Control() override;

  // The dialog whose content holds the control; null for a control in a pane tree.
  CP_Dialog* GetDialog() const { return dialog_; }

  int32_t GetValueMessage() const { return valueMessage_; }
  void SetValueMessage(int32_t message) { valueMessage_ = message; }

 protected:
  // A drawn control.
  explicit CP_Control(const CP_Frame& frame);
  // A control shown by a platform widget, for a pane tree.
  CP_Control(QWidget* widget, const CP_Frame& frame);
  // A control shown by a platform widget in a dialog's content area.
  CP_Control(CP_Dialog& dialog, QWidget* widget, const CP_Frame& frame);

  // Tells the listeners that the control was used or changed: {message, family, this,
  // payload}. With no listener, a control in a pane tree sends its message as a command up
  // the commander chain instead, so a button works in a window that does not listen.
  void BroadcastValue(CP_Payload payload, int32_t family = kit_msg::Control);

 private:
  CP_Dialog* dialog_ = nullptr;
  int32_t valueMessage_ = 0;
};
