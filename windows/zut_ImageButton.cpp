/*
 * Draws tool buttons from the numbered faces of an image list and lets linked buttons act as a
 * radio group. A repaint goes from DrawFace through the choice of face number to the virtual
 * DrawImage, where a subclass decides what happens when the list is too short. Linked buttons form
 * a circular doubly linked list: a mouse-up walks it to release the pushed neighbour, and a button
 * takes itself out of it when destroyed. The group frame and the button positions are worked out
 * from the same cell width.
 */
#include "windows/zut_ImageButton.h"

#include "app/zut_InterfaceColors.h"
#include "kit/CP_ColorPane.h"
#include "kit/CP_ImageList.h"
#include "kit/CP_Menu.h"

namespace {
constexpr int32_t kCellWidth = 25;  // a 24-pixel button and its one-pixel line
constexpr int32_t kLineHeight = 20;
const CP_RGBColor kGroupLineColor = kColorGrey80;
}  // namespace

zut_ImageButton::zut_ImageButton(const CP_Frame& bounds, int32_t command,
                                 std::shared_ptr<const CP_ImageList> images)
    : CP_ImageButton(bounds, command, images), images_(std::move(images)) {}

void zut_ImageButton::AttachPopupMenu(std::shared_ptr<CP_Menu> menu) {
  if (!menu) return;
  SetPopupMenu(std::move(menu), 0);
}

int32_t zut_ImageButton::FaceImageNumber() const {
  const bool enabled = ShowsEnabled();
  // The hot face needs an enabled button that is not hilited, so pressing a button under the mouse
  // changes its face from 5 to 2.
  if (IsMouseOver() && (GetStyle() & kHotTracking) && !IsHilited() && enabled) return 5;
  if (IsHilited()) return enabled ? 2 : 4;
  return enabled ? 1 : 3;
}

void zut_ImageButton::DrawFace() {
  if (!images_) return;
  (void)DrawImage(FaceImageNumber());  // else a blank face
}

bool zut_ImageButton::DrawImage(int32_t number) {
  // Face numbers count from 1 and the list from 0: a list of three images holds face 3 at index 2,
  // but not face 4.
  if (number > images_->Count()) {
    // A short list falls back to the kit's own choice of face.
    CP_ImageButton::DrawFace();
    return false;
  }
  images_->Draw(number - 1, 0, 0, false);
  return true;
}

bool zut_BetterImageButton::DrawImage(int32_t number) {
  if (number > images_->Count()) return false;
  images_->Draw(number - 1, 0, 0, false);
  return true;
}

zut_RadioGroupedImageButton::~zut_RadioGroupedImageButton() {
  // Leave the ring closed behind us; a button left alone has no links.
  if (!previous_ || !next_) return;
  previous_->next_ = next_;
  next_->previous_ = previous_;
  // In a ring of two, the lines above have just linked the survivor to itself; null links mark it
  // as standing alone again.
  if (previous_ == next_) previous_->next_ = previous_->previous_ = nullptr;
}

void zut_RadioGroupedImageButton::HandleMouseUp(const CP_Point& where, int32_t modifiers) {
  const bool radioClick = PointInHitRegion(where) && GetCommand() != 0 && (GetStyle() & kToggles) &&
                          GetPopupItem() == 0;
  if (!radioClick) {
    zut_ImageButton::HandleMouseUp(where, modifiers);
    return;
  }
  const int16_t style = GetStyle();
  const int32_t command = GetCommand();
  if (IsPushed()) {
    // The pushed button of a ring stays pushed and says nothing.
    SetCommand(0);
    zut_ImageButton::HandleMouseUp(where, modifiers);
    // The command comes back after the silent click, because the next click tests it for being
    // non-zero.
    SetCommand(command);
    return;
  }
  // The walk ends at the first pushed button, as a ring has at most one; a button without links
  // has a null next_ and skips it.
  for (zut_RadioGroupedImageButton* b = next_; b && b != this; b = b->next_) {
    if (b->IsPushed()) {
      b->SetPushed(false);
      break;
    }
  }
  SetPushed(true);
  SetStyle(static_cast<int16_t>(style & ~kToggles));
  zut_ImageButton::HandleMouseUp(where, modifiers);
  SetStyle(style);
}

void LinkRadioButtons(zut_RadioGroupedImageButton& a, zut_RadioGroupedImageButton& b) {
  if (&a == &b) return;
  // A lone `b` counts as its own successor, so the first link makes a ring of two. With b and c
  // already linked, `a` lands between them.
  zut_RadioGroupedImageButton* formerNext = b.next_ ? b.next_ : &b;
  a.next_ = formerNext;
  formerNext->previous_ = &a;
  a.previous_ = &b;
  b.next_ = &a;
  if (!b.previous_) b.previous_ = &a;
}

std::vector<CP_Pane*> AddButtonGroupFrame(int32_t count, CP_Pane& parent, int32_t top, int32_t left,
                                          const CP_Bindings& bindings) {
  std::vector<CP_Pane*> lines;
  if (count < 1) return lines;
  const int32_t width = kCellWidth * count + 1;
  auto add = [&](const CP_Frame& f) {
    CP_Pane* p = parent.MakeSubPane<CP_LinePane>(f, kGroupLineColor);
    p->SetBindings(bindings);
    lines.push_back(p);
  };
  add(CP_Frame{top, left, width, 1});
  add(CP_Frame{top + kLineHeight + 1, left, width, 1});
  // One line more than there are buttons, to close the last cell: three buttons give lines at left
  // + 0, 25, 50 and 75, within a width of 76.
  for (int32_t k = 0; k <= count; ++k)
    add(CP_Frame{top + 1, left + kCellWidth * k, 1, kLineHeight});
  return lines;
}

CP_Frame ButtonInGroup(int32_t top, int32_t left, int32_t k) {
  return CP_Frame{top + 1, left + 1 + kCellWidth * k, 24, 20};
}
