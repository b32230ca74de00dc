/*
 * Turns two control messages into enabling or disabling the whole radio-button group and passes
 * every other message to the kit's class; kEnableWhenClear with payload 0 compares false with
 * false and so enables.
 */
#include "tables/zut_CheckBox.h"

void zut_RadioButtonGroup::ListenToMessage(const CP_Message& message) {
  if (message.family == kit_msg::Control &&
      (message.code == kEnableWhenTicked || message.code == kEnableWhenClear)) {
    const bool ticked = message.payload.Number() != 0;
    if (ticked == (message.code == kEnableWhenTicked)) {
      EnableAll();
    } else {
      DisableAll();
    }
    return;
  }
  CP_RadioButtonGroup::ListenToMessage(message);
}

void zut_RadioButtonGroup::ActivateAll() {
  for (CP_RadioButton* b : GetButtons()) b->Activate();
}

void zut_RadioButtonGroup::DeactivateAll() {
  for (CP_RadioButton* b : GetButtons()) b->Deactivate();
}
