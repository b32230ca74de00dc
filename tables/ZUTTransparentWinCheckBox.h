#pragma once
// A check box whose title is a separate label in the same superview, so that the label is
// drawn on the superview's own (themed) background. The label follows the box's states.

#include <string>

#include "kit/CP_CheckBox.h"
#include "kit/CP_StaticText.h"

class ZUTTransparentWinCheckBox : public CP_CheckBox {
 public:
  // The box is a square at the left of `bounds` (14 by 14 in the themed look, else as wide as
  // the bounds are high); the label takes the rest. Both go into `superview`.
  ZUTTransparentWinCheckBox(const std::string& title, const CP_Frame& bounds, CP_Pane* superview);
  CP_StaticText* GetLabel() const { return label_; }

  void BecameVisible() override;
  void BecameHidden() override;
  void EnableSelf() override;
  void DisableSelf() override;
  void ActivateSelf() override;
  void DeactivateSelf() override;

  static CP_Frame BoxFrame(const CP_Frame& bounds, bool themed);
  static CP_Frame LabelFrame(const CP_Frame& bounds, bool themed);

 private:
  CP_StaticText* label_ = nullptr;  // a pane of the superview
};

// Clicks go off, on, mixed, off.
class ZUTTransparentWinCheckBox3S : public ZUTTransparentWinCheckBox {
 public:
  ZUTTransparentWinCheckBox3S(const std::string& title, const CP_Frame& bounds, CP_Pane* superview)
      : ZUTTransparentWinCheckBox(title, bounds, superview) {
    SetThreeState(true);
  }
};
