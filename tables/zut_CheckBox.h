#pragma once
// The viewer's check boxes, whose click moves through off, on and mixed, and the radio-button
// group that a check box can enable ('RGEN': enabled while ticked) or disable ('RGEZ':
// enabled while not ticked).

#include <cstdint>
#include <string>

#include "kit/CP_CheckBox.h"

class zut_CheckBox : public CP_CheckBox {
 public:
  zut_CheckBox(const CP_Frame& frame, const std::string& title, int32_t valueMessage = 0)
      : CP_CheckBox(frame, title, valueMessage, true) {}
};

class zut_RadioButtonGroup : public CP_RadioButtonGroup {
 public:
  static constexpr int32_t kEnableWhenTicked = 'RGEN';
  static constexpr int32_t kEnableWhenClear = 'RGEZ';

  void ListenToMessage(const CP_Message& message) override;
  void ActivateAll();
  void DeactivateAll();
};
