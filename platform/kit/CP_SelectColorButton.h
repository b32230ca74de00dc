#pragma once
// A button that shows a colour and lets the user pick another in the system's colour dialog.
// The colour chosen is kept (and broadcast {value message, family 0, the button, 0}) until the
// owner reads it.

#include <cstdint>
#include <functional>

#include "kit/CP_Control.h"

class CP_SelectColorButton : public CP_Control {
 public:
  CP_SelectColorButton(const CP_Frame& frame, const CP_RGBColor& color, int32_t valueMessage = 0);

  void SetColor(const CP_RGBColor& color);
  const CP_RGBColor& GetColor() const { return color_; }
  // Asks for a new colour (the system's colour dialog, or the chooser tests install).
  void Choose();

  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void Draw(const CP_Frame& area) override;

  // Answers the colour picked, false when the user cancels; empty restores the dialog.
  using Chooser = std::function<bool(const CP_RGBColor& current, CP_RGBColor* chosen)>;
  static void SetChooser(Chooser chooser);

 private:
  CP_RGBColor color_;
};
