/*
 * Broadcasts kApply from the typing hook, and skips a SetText whose text the field already holds,
 * leaving the base untouched.
 */
#include "tables/zut_TextFields.h"

zut_AutoApplyTxtField::zut_AutoApplyTxtField(const CP_Frame& frame)
    : CP_TextField_SingleLine(frame) {
  SetEndEditMessage(kEndEdit);
}

void zut_AutoApplyTxtField::SetText(const std::string& text) {
  if (text == GetText()) return;
  CP_TextField_SingleLine::SetText(text);
}

void zut_AutoApplyTxtField::TextTyped() { BroadcastMessage(CP_Message{kApply, kFamily, this, 0}); }
