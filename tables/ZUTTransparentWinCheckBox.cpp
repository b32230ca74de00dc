/*
 * Splits the given bounds into a box and a label, and gives the base check box an empty title so
 * that the text appears only in the label. The overrides below pass the box's state changes on to
 * that label.
 */
#include "tables/ZUTTransparentWinCheckBox.h"

namespace {
// The themed look of the controls is the only one this program draws.
constexpr bool kThemed = true;
}  // namespace

// Themed bounds with top 10 and height 20 put the box at top 13, centred in the height.
CP_Frame ZUTTransparentWinCheckBox::BoxFrame(const CP_Frame& b, bool themed) {
  const int32_t side = themed ? 14 : b.height;
  return CP_Frame{b.top + (b.height - side) / 2, b.left, side, side};
}

CP_Frame ZUTTransparentWinCheckBox::LabelFrame(const CP_Frame& b, bool themed) {
  // The themed shift of 16 leaves a gap of 2 after the 14 wide box.
  const int32_t shift = themed ? 16 : b.height;
  return CP_Frame{b.top, b.left + shift, std::max(0, b.width - shift), b.height};
}

ZUTTransparentWinCheckBox::ZUTTransparentWinCheckBox(const std::string& title,
                                                     const CP_Frame& bounds, CP_Pane* superview)
    : CP_CheckBox(BoxFrame(bounds, kThemed), "") {
  // Without a superview there is no label, which is why each override tests for null.
  if (superview != nullptr)
    label_ = superview->MakeSubPane<CP_StaticText>(LabelFrame(bounds, kThemed), title);
}

void ZUTTransparentWinCheckBox::BecameVisible() {
  if (label_ != nullptr) label_->Show();
}
void ZUTTransparentWinCheckBox::BecameHidden() {
  // A box out of sight but still marked as shown leaves its label's own state alone.
  if (label_ != nullptr && !IsShownSelf()) label_->Hide();
}
void ZUTTransparentWinCheckBox::EnableSelf() {
  if (label_ != nullptr) label_->Enable();
}
void ZUTTransparentWinCheckBox::DisableSelf() {
  if (label_ != nullptr) label_->Disable();
}
void ZUTTransparentWinCheckBox::ActivateSelf() {
  if (label_ != nullptr) label_->Activate();
}
void ZUTTransparentWinCheckBox::DeactivateSelf() {
  if (label_ != nullptr) label_->Deactivate();
}
