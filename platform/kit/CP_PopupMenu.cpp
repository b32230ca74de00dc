#include "kit/CP_PopupMenu.h"

#include <QtCore/QPoint>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <algorithm>

#include "kit/CP_Menu.h"
#include "kit/CP_MouseTracker.h"
#include "media/QuickDraw.h"

int32_t CP_PopupMenu::Track(const CP_Menu& menu, const CP_Point& screenPoint) {
  QMenu qmenu;
  for (int pos = 1; pos <= menu.CountItems(); ++pos) {
    const CP_MenuItem* item = menu.GetItem(pos);
    if (item->separator) {
      qmenu.addSeparator();
      continue;
    }
    std::string label, accel;
    SplitMenuText(item->text, label, accel);
    QAction* a = qmenu.addAction(QString::fromStdString(label));
    a->setEnabled(item->enabled);
    if (item->checked) {
      a->setCheckable(true);
      a->setChecked(true);
    }
    a->setData(pos);
  }
  QAction* chosen = qmenu.exec(QPoint(screenPoint.h, screenPoint.v));
  // The menu ate the button's release: the kit's view of the mouse must not stay "down".
  CP_MouseTracker::NoteButtonReleased();
  return chosen ? chosen->data().toInt() : 0;
}

CP_PopupMenu::CP_PopupMenu(const CP_Frame& frame, std::shared_ptr<CP_Menu> menu,
                           int32_t valueMessage)
    : CP_Control(frame), menu_(std::move(menu)) {
  SetValueMessage(valueMessage);
  if (menu_ && menu_->CountItems() > 0) value_ = 1;
}

void CP_PopupMenu::SetMenu(std::shared_ptr<CP_Menu> menu) {
  menu_ = std::move(menu);
  SetValue(value_, false);
  InvalidateAll();
}

void CP_PopupMenu::SetValue(int32_t item, bool broadcast) {
  const int32_t count = menu_ ? menu_->CountItems() : 0;
  const int32_t v = count == 0 ? 0 : std::clamp(item, 1, count);
  if (v == value_) return;
  value_ = v;
  InvalidateAll();
  if (broadcast) BroadcastValue(value_);
}

void CP_PopupMenu::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  if (beforeOpen) beforeOpen();
  // Held while it shows: the hooks may replace the control's menu.
  const std::shared_ptr<CP_Menu> shown = menu_;
  if (!shown) return;
  const int32_t item = Track(*shown, LocalToGlobal(CP_Point{GetFrame().height, 0}));
  if (afterClose) afterClose();
  if (item > 0) SetValue(item, true);
}

void CP_PopupMenu::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const media::Rect r = media::MakeRect(0, 0, f.height, f.width);
  media::ForeColor(media::blackColor);
  media::FrameRect(&r);
  const CP_MenuItem* item = menu_ ? menu_->GetItem(value_) : nullptr;
  if (item && !item->separator) {
    std::string label, accel;
    SplitMenuText(item->text, label, accel);
    media::MoveTo(4, static_cast<int16_t>(f.height / 2 + 4));
    media::DrawUTF8(label);
  }
  // The drop-down mark at the right.
  const int16_t cx = static_cast<int16_t>(f.width - 9), cy = static_cast<int16_t>(f.height / 2 - 2);
  for (int16_t k = 0; k < 4; ++k) {
    media::MoveTo(static_cast<int16_t>(cx - 3 + k), static_cast<int16_t>(cy + k));
    media::LineTo(static_cast<int16_t>(cx + 3 - k), static_cast<int16_t>(cy + k));
  }
}
