/*
 * Draws check boxes, radio buttons and disclosure triangles, and keeps a group of radio buttons to
 * one choice. A click runs the virtual ClickSelf, which goes through SetValue; that stores the
 * value, asks for a repaint and broadcasts. A radio group listens to its buttons: when one reports
 * that it is on, the group turns the others off and then broadcasts the new position itself.
 * Drawing shares one pattern, a white square first and then a mark in the ink colour left set in
 * the port.
 */
#include "kit/CP_CheckBox.h"

#include <algorithm>

#include "media/GWorld.h"
#include "media/QuickDraw.h"

namespace {
constexpr int16_t kBoxSide = 13;

// The square's white inside, and the ink of its frame and mark.
void PaintSquareAndSetInk(const media::Rect& box, bool enabled) {
  const media::RGBColor ink =
      enabled ? media::RGBColor{0, 0, 0} : media::RGBColor{0x8080, 0x8080, 0x8080};
  const media::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
  media::RGBForeColor(&white);
  media::PaintRect(&box);
  media::RGBForeColor(&ink);
}

void DrawCheckMark(const media::Rect& box, int32_t value) {
  media::FrameRect(&box);
  if (value == CP_CheckBox::kOn) {
    // A tick: a filled square reads as the mixed state on today's desktops.
    const int16_t w = static_cast<int16_t>(box.right - box.left);
    // In a 13 by 13 box the tick runs from (2, 5) to (5, 8) to (9, 2), across and down from the
    // corner. The pen hangs below and to the right of each point, so the extra 2 keeps it clear of
    // the frame.
    const int16_t h = static_cast<int16_t>(box.bottom - box.top);
    media::PenState pen;
    media::GetPenState(&pen);
    media::PenSize(2, 2);
    media::MoveTo(static_cast<int16_t>(box.left + w / 5),
                  static_cast<int16_t>(box.top + h / 2 - 1));
    media::LineTo(static_cast<int16_t>(box.left + w * 2 / 5),
                  static_cast<int16_t>(box.bottom - h / 4 - 2));
    media::LineTo(static_cast<int16_t>(box.right - w / 5 - 2),
                  static_cast<int16_t>(box.top + h / 5));
    media::SetPenState(&pen);
  } else if (value == CP_CheckBox::kMixed) {
    // With the box's top at 0, mid is 6 and the bar fills rows 5 and 6, leaving 3 columns free at
    // either side.
    const int16_t mid = static_cast<int16_t>((box.top + box.bottom) / 2);
    const media::Rect bar = media::MakeRect(mid - 1, box.left + 3, mid + 1, box.right - 3);
    media::PaintRect(&bar);
  }
}
}  // namespace

void CP_DrawCheckBoxSquare(const media::Rect& box, int32_t value, bool enabled) {
  PaintSquareAndSetInk(box, enabled);
  DrawCheckMark(box, value);
  media::ForeColor(media::blackColor);
}

CP_CheckBox::CP_CheckBox(const CP_Frame& frame, const std::string& title, int32_t valueMessage,
                         bool threeState)
    : CP_Control(frame), title_(title), threeState_(threeState) {
  SetValueMessage(valueMessage);
}

void CP_CheckBox::SetValue(int32_t value, bool broadcast) {
  // Out-of-range values are pulled in, so 5 becomes mixed and -1 becomes off. threeState_ is not
  // consulted: it governs clicks, and code can still set a plain box to mixed.
  value = std::clamp(value, kOff, kMixed);
  // An unchanged value ends here, without repaint or message, which is why clicking a radio button
  // that is already on stays silent.
  if (value == value_) return;
  value_ = value;
  InvalidateAll();
  // The value is stored before the message goes out, so a listener that calls GetValue reads the
  // new one.
  if (broadcast) BroadcastValue(value_);
}

void CP_CheckBox::SetTitle(const std::string& title) {
  title_ = title;
  InvalidateAll();
}

void CP_CheckBox::ClickSelf() {
  if (threeState_) {
    // The arithmetic depends on off, on and mixed being 0, 1 and 2.
    SetValue((value_ + 1) % 3);
  } else {
    SetValue(value_ == kOn ? kOff : kOn);
  }
}

void CP_CheckBox::HandleMouseDown(const CP_Point& where, int32_t modifiers) { ClickSelf(); }

void CP_CheckBox::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  // A pane 20 high puts the square at row 3; one lower than the square starts it at row 0 instead
  // of above the pane.
  const int16_t top = static_cast<int16_t>(std::max(0, (f.height - kBoxSide) / 2));
  const media::Rect box = media::MakeRect(top, 1, top + kBoxSide, 1 + kBoxSide);
  // The ink set here also colours the mark and the title, so both turn grey when the control is
  // disabled.
  PaintSquareAndSetInk(box, IsEnabled());
  DrawMark(box);
  if (!title_.empty()) {
    media::MoveTo(static_cast<int16_t>(kBoxSide + 6), static_cast<int16_t>(f.height / 2 + 4));
    media::DrawUTF8(title_);
  }
}

std::vector<CP_PaneText> CP_CheckBox::GetShownTexts() {
  if (title_.empty()) return {};
  media::GWorldPtr world = GetPixelWorld();
  if (world == nullptr) return {};
  media::GWorldSaver saver(world);
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  const CP_Frame f = GetLocalFrame();
  // This must stay the same baseline and left edge that Draw uses, or the reported rectangle would
  // no longer cover the title.
  const int32_t base = f.height / 2 + 4;
  return {
      {title_,
       CP_Frame{base - fi.ascent, kBoxSide + 6, media::UTF8Width(title_), fi.ascent + fi.descent},
       f}};
}

void CP_CheckBox::DrawMark(const media::Rect& box) { DrawCheckMark(box, GetValue()); }

void CP_RadioButton::DrawMark(const media::Rect& box) {
  media::FrameOval(&box);
  if (GetValue() == kOn) {
    media::Rect in = box;
    // In a 13-pixel box this leaves a dot 7 pixels across.
    media::InsetRect(&in, 3, 3);
    media::PaintOval(&in);
  }
}

void CP_DisclosureTriangle::Draw(const CP_Frame&) {
  const CP_Frame f = GetLocalFrame();
  // A 16 by 16 pane gives a side of 12, with top and left at 2.
  const int16_t side = static_cast<int16_t>(std::max(4, std::min(f.width, f.height) - 4));
  const int16_t top = static_cast<int16_t>((f.height - side) / 2);
  const int16_t left = static_cast<int16_t>((f.width - side) / 2);
  const media::RGBColor ink = IsEnabled() ? media::RGBColor{0x3030, 0x3030, 0x3030}
                                          : media::RGBColor{0x9090, 0x9090, 0x9090};
  media::RGBForeColor(&ink);
  auto to = [](bool move, int h, int v) {
    if (move) {
      media::MoveTo(static_cast<int16_t>(h), static_cast<int16_t>(v));
    } else {
      media::LineTo(static_cast<int16_t>(h), static_cast<int16_t>(v));
    }
  };
  // While the polygon is open, the lines are recorded as its outline instead of being drawn;
  // PaintPoly then fills it.
  media::PolyHandle poly = media::OpenPoly();
  if (GetValue() == kOn) {
    // For that 16 by 16 pane the open triangle has corners (5, 2), (5, 14) and (11, 8) as row and
    // column; the closed one has (2, 5), (8, 11) and (14, 5).
    to(true, left, top + side / 4);
    to(false, left + side, top + side / 4);
    to(false, left + side / 2, top + side - side / 4);
  } else {
    to(true, left + side / 4, top);
    to(false, left + side - side / 4, top + side / 2);
    to(false, left + side / 4, top + side);
  }
  media::ClosePoly();
  media::PaintPoly(poly);
  media::KillPoly(poly);
  media::ForeColor(media::blackColor);
}

void CP_RadioButtonGroup::AddButton(CP_RadioButton* button) {
  // A button added twice would take two positions in the choice, so repeats are dropped along with
  // null.
  if (!button || std::find(buttons_.begin(), buttons_.end(), button) != buttons_.end()) return;
  buttons_.push_back(button);
  button->AddListener(this);
}

int32_t CP_RadioButtonGroup::GetChosenPosition() const {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i]->GetValue() == CP_CheckBox::kOn) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

CP_RadioButton* CP_RadioButtonGroup::GetChosen() const {
  const int32_t p = GetChosenPosition();
  return p > 0 ? buttons_[p - 1] : nullptr;
}

void CP_RadioButtonGroup::SetChosen(CP_RadioButton* button) {
  // The button's own broadcast brings ListenToMessage into play, and that turns the others off.
  if (button) button->SetValue(CP_CheckBox::kOn);
}

void CP_RadioButtonGroup::EnableAll() {
  for (CP_RadioButton* b : buttons_) b->Enable();
}

void CP_RadioButtonGroup::DisableAll() {
  for (CP_RadioButton* b : buttons_) b->Disable();
}

void CP_RadioButtonGroup::ListenToMessage(const CP_Message& message) {
  if (settling_) return;
  auto* sender = static_cast<CP_Control*>(message.sender);
  auto it = std::find_if(buttons_.begin(), buttons_.end(), [sender](CP_RadioButton* b) {
    // BroadcastValue sends the button as a CP_Control, so the comparison is made on that type.
    return static_cast<CP_Control*>(b) == sender;
  });
  if (it == buttons_.end() || message.payload.Number() != CP_CheckBox::kOn) return;
  // Each button turned off below broadcasts back to this group; the flag makes those nested calls
  // return at once.
  settling_ = true;
  for (CP_RadioButton* b : buttons_) {
    if (b != *it) b->SetValue(CP_CheckBox::kOff);
  }
  settling_ = false;
  // The flag is cleared and the other buttons are off by now, so a listener sees the settled
  // choice and may choose again from here. The third button has index 2 and is sent as 3.
  BroadcastMessage(CP_Message{message_, kit_msg::Control, this, it - buttons_.begin() + 1});
}
