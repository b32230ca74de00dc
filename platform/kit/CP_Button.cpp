/*
 * Turns mouse presses into command broadcasts, with an optional popup menu, and draws the button's
 * faces. A press hilites the button and either opens the menu at once or starts the hold timer.
 * The release, or the menu's closing, ends the press through one shared path, which settles the
 * pushed and hilite states before it tells the listeners. The image button replaces only the face
 * drawing and picks its picture from the same states.
 */
#include "kit/CP_Button.h"

#include <QtCore/QTimer>

#include "kit/CP_ImageList.h"
#include "kit/CP_Menu.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_PopupMenu.h"
#include "media/QuickDraw.h"

CP_Button::CP_Button(const CP_Frame& frame, int32_t command, const std::string& title)
    : CP_Control(frame), title_(title) {
  SetValueMessage(command);
}

CP_Button::~CP_Button() = default;

void CP_Button::SetTitle(const std::string& title) {
  title_ = title;
  InvalidateAll();
}

void CP_Button::SetHilite(bool on) {
  if (hilite_ == on) return;
  hilite_ = on;
  InvalidateAll();
}

void CP_Button::SetPushed(bool on) {
  if (pushed_ == on) return;
  pushed_ = on;
  SetHilite(on);
}

bool CP_Button::PointInHitRegion(const CP_Point& where) const {
  if (hitRegion_) return hitRegion_->Contains(where.h, where.v);
  return GetLocalFrame().Contains(where);
}

// Clears the after-popup callback, so a caller sets that callback after the menu, not before.
void CP_Button::SetPopupMenu(std::shared_ptr<CP_Menu> menu, int16_t placement) {
  popup_ = std::move(menu);
  placement_ = placement;
  afterPopup = nullptr;
  if (popup_) {
    // Menu positions count from 1.
    for (int pos = 1; pos <= popup_->CountItems(); ++pos) popup_->GetItem(pos)->enabled = true;
  }
}

void CP_Button::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  if (!PointInHitRegion(where)) {
    if (hilite_ && !pushed_) SetHilite(false);
    return;
  }
  pressed_ = true;
  SetHilite(true);
  if (!popup_) return;
  if (beforePopup) beforePopup(*popup_);
  // The last choice is kept for the after-popup callback, then cleared, so a press that opens no
  // menu broadcasts item 0.
  previousPopupItem_ = popupItem_;
  popupItem_ = 0;
  // A button without a hold delay is there for its menu: the press opens it, and a quick
  // release leaves it open, as a menu button does. A timer of no delay would come after the
  // release of a click and open nothing.
  if (holdDelay_ == 0) {
    OpenPopupMenu();
    return;
  }
  if (!holdTimer_) {
    holdTimer_ = std::make_unique<QTimer>();
    holdTimer_->setSingleShot(true);
    QObject::connect(holdTimer_.get(), &QTimer::timeout, [this] {
      // Checked again at the timeout, since the press may have ended by then.
      if (pressed_ && CP_MouseTracker::StillDown()) OpenPopupMenu();
    });
  }
  // Ticks become milliseconds: the starting delay of 30 ticks gives 30 * 1000 / 60 = 500.
  holdTimer_->start(holdDelay_ * 1000 / kTicksPerSecond);
}

void CP_Button::HandleMouseUp(const CP_Point& where, int32_t modifiers) {
  if (pressed_) EndPress(where);
}

// The press counts only when it ends inside the hit region and the command is not 0; otherwise the
// hilite just returns to the pushed state.
void CP_Button::EndPress(const CP_Point& where) {
  pressed_ = false;
  if (holdTimer_) holdTimer_->stop();
  bool counts = false;
  if (PointInHitRegion(where) && GetCommand() != 0) {
    // A choice from the popup menu leaves the toggle as it was; only a plain click flips it.
    if ((style_ & kToggles) && popupItem_ == 0) pushed_ = !pushed_;
    counts = true;
  }
  SetHilite(pushed_);
  // Comes last, so listeners find the new pushed state already in place.
  if (counts) BroadcastValue(popupItem_);
}

void CP_Button::OpenPopupMenu() {
  if (!popup_) return;
  const CP_Frame f = GetLocalFrame();
  // Points are vertical first: the top right corner for placement 0, else the bottom left.
  const CP_Point anchor = placement_ == 0 ? CP_Point{0, f.width} : CP_Point{f.height, 0};
  // Holds the menu through tracking and the callback, even if the button is given another one
  // meanwhile.
  const std::shared_ptr<CP_Menu> menu = popup_;
  popupItem_ = CP_PopupMenu::Track(*menu, LocalToGlobal(anchor));
  if (afterPopup) afterPopup(*menu, popupItem_, previousPopupItem_);
  // The mouse may be anywhere once the menu closes, so the button's middle stands for the release
  // point. This clears the pressed flag, and a later mouse-up then does nothing.
  EndPress(CP_Point{f.height / 2, f.width / 2});
}

// With a hold delay the immediate release stops the timer and the menu stays shut; without one the
// press itself opens it.
void CP_Button::Click() {
  if (!IsEnabled() || !IsVisible()) return;
  const CP_Frame f = GetLocalFrame();
  const CP_Point mid{f.height / 2, f.width / 2};
  HandleMouseDown(mid, 0);
  HandleMouseUp(mid, 0);
}

void CP_Button::MouseEntered(const CP_Point& where) {
  mouseOver_ = true;
  if ((style_ & kHotTracking) && IsActive()) InvalidateAll();
}

void CP_Button::MouseLeft() {
  mouseOver_ = false;
  if (style_ & kHotTracking) InvalidateAll();
}

void CP_Button::Draw(const CP_Frame& area) {
  DrawFace();
  if (title_.empty()) return;
  const CP_Frame f = GetLocalFrame();
  const media::RGBColor text =
      ShowsEnabled() ? media::RGBColor{0, 0, 0} : media::RGBColor{0x8080, 0x8080, 0x8080};
  media::RGBForeColor(&text);
  media::TextMode(1);  // srcOr: the face shows between the glyphs
  const int32_t w = media::UTF8Width(title_);
  media::MoveTo(static_cast<int16_t>((f.width - w) / 2), static_cast<int16_t>(f.height / 2 + 4));
  media::DrawUTF8(title_);
}

void CP_Button::DrawFace() {
  const CP_Frame f = GetLocalFrame();
  const media::Rect r = media::MakeRect(0, 0, f.height, f.width);
  const media::RGBColor face =
      hilite_ ? media::RGBColor{0xA0A0, 0xA0A0, 0xA0A0} : media::RGBColor{0xE0E0, 0xE0E0, 0xE0E0};
  media::RGBForeColor(&face);
  media::PaintRect(&r);
  const media::RGBColor edge{0x4040, 0x4040, 0x4040};
  media::RGBForeColor(&edge);
  media::FrameRect(&r);
}

CP_ImageButton::CP_ImageButton(const CP_Frame& frame, int32_t command,
                               std::shared_ptr<const CP_ImageList> images)
    : CP_Button(frame, command), images_(std::move(images)) {}

void CP_ImageButton::SetImageList(std::shared_ptr<const CP_ImageList> images) {
  images_ = std::move(images);
  InvalidateAll();
}

void CP_ImageButton::DrawFace() {
  if (!images_) return;
  const bool enabled = ShowsEnabled();
  const int count = images_->Count();
  int index = 0;
  if (IsMouseOver() && (GetStyle() & kHotTracking) && !IsHilited() && enabled) {
    index = 4;
  } else if (IsHilited()) {
    index = enabled ? 1 : 3;
  } else {
    index = enabled ? 0 : 2;
  }
  // A short list: the pressed face falls back to the normal one, the disabled faces to a
  // dimmed normal one.
  bool dim = false;
  // With one image, index 3 draws image 0 dimmed; with two, image 1 dimmed. A missing hot face (4)
  // draws image 0 undimmed.
  if (index >= count) {
    dim = index == 2 || index == 3;
    index = (index == 3 && count > 1) ? 1 : 0;
  }
  images_->Draw(index, 0, 0, dim);
}
