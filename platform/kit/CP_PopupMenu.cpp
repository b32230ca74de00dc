/*
 * Shows a menu model as a temporary Qt menu, and runs a control that displays one item of such a
 * model as its current choice. A press passes through the hooks and the blocking menu to SetValue,
 * which repaints and broadcasts a change. Drawing, the layout report and the best width all use
 * the same left inset and mark room, so they must change together. Text is measured in the current
 * port, so the methods that run outside drawing make the pane's pixel world current first.
 */
#include "kit/CP_PopupMenu.h"

#include <QtCore/QPoint>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <algorithm>

#include "kit/CP_Menu.h"
#include "kit/CP_MouseTracker.h"
#include "media/GWorld.h"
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
    // The model's position travels with the action, separators counted: in a menu of item,
    // separator, item, the last one answers 3.
    a->setData(pos);
  }
  // Blocks in an event loop of its own until the menu closes; null means dismissed, which becomes
  // 0, a number no item has.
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
  // Fits the old choice to the new menu without a broadcast: 5 becomes 3 in a menu of three items,
  // and 0 when the menu is empty or null.
  SetValue(value_, false);
  // SetValue returns early when the number stays the same, yet the text at that position may
  // differ, so the repaint is asked for here.
  InvalidateAll();
}

void CP_PopupMenu::SetValue(int32_t item, bool broadcast) {
  const int32_t count = menu_ ? menu_->CountItems() : 0;
  // An empty menu is handled apart because std::clamp needs its lower bound not to pass the upper
  // one.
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
  // The point is given as vertical, then horizontal: the control's bottom-left corner, so the menu
  // opens right below it.
  const int32_t item = Track(*shown, LocalToGlobal(CP_Point{GetFrame().height, 0}));
  if (afterClose) afterClose();
  // The position was picked in the menu held above, but is clamped to whatever menu the control
  // has after the hook.
  if (item > 0) SetValue(item, true);
}

namespace {
constexpr int16_t kLabelLeft = 4;
// The drop-down mark takes the last pixels of the frame.
constexpr int32_t kMarkRoom = 13;
}  // namespace

std::string CP_PopupMenu::ShownLabel() const {
  const CP_MenuItem* item = menu_ ? menu_->GetItem(value_) : nullptr;
  if (item == nullptr || item->separator) return {};
  std::string label, accel;
  SplitMenuText(item->text, label, accel);
  // A frame 100 wide leaves 100 - 13 - 4 = 83 pixels for the text.
  const int32_t room = GetFrame().width - kMarkRoom - kLabelLeft;
  if (!cutsLongChoices_ || media::UTF8Width(label) <= room) return label;
  // Cut at a character's start, as many characters kept as leave room for the dots.
  static const std::string kDots = "\u2026";
  size_t keep = label.size();
  while (keep > 0) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx), so a two-byte letter goes as a whole.
    // When not even one character fits, keep reaches 0 and the dots stand alone.
    do --keep;
    while (keep > 0 && (static_cast<unsigned char>(label[keep]) & 0xC0) == 0x80);
    if (media::UTF8Width(label.substr(0, keep) + kDots) <= room) break;
  }
  return label.substr(0, keep) + kDots;
}

int32_t CP_PopupMenu::GetBestWidth() {
  media::GWorldPtr world = GetPixelWorld();
  if (world == nullptr || !menu_) return GetFrame().width;
  media::GWorldSaver saver(world);
  int32_t widest = 0;
  for (int32_t i = 1; i <= menu_->CountItems(); ++i) {
    const CP_MenuItem* item = menu_->GetItem(i);
    // A widest label of 60 gives 4 + 60 + 1 + 13 = 78, of which ShownLabel counts 61 as room.
    if (item->separator) continue;
    std::string label, accel;
    SplitMenuText(item->text, label, accel);
    widest = std::max(widest, media::UTF8Width(label));
  }
  // A pixel of slack for the fonts' rounding.
  return kLabelLeft + widest + 1 + kMarkRoom;
}

std::vector<CP_PaneText> CP_PopupMenu::GetShownTexts() {
  media::GWorldPtr world = GetPixelWorld();
  if (world == nullptr) return {};
  media::GWorldSaver saver(world);
  const std::string label = ShownLabel();
  if (label.empty()) return {};
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  const CP_Frame f = GetLocalFrame();
  // The same baseline as in Draw: a height of 20 puts it at 14, and an ascent of 10 puts the
  // text's top at 4.
  const int32_t base = f.height / 2 + 4;
  return {{label,
           CP_Frame{base - fi.ascent, kLabelLeft, media::UTF8Width(label), fi.ascent + fi.descent},
           CP_Frame{0, 0, std::max(f.width - kMarkRoom, 0), f.height}}};
}

void CP_PopupMenu::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const media::Rect r = media::MakeRect(0, 0, f.height, f.width);
  // A popup that takes no click says so: its frame, choice and mark are grey.
  const media::RGBColor ink =
      IsEnabled() ? media::RGBColor{0, 0, 0} : media::RGBColor{0x8080, 0x8080, 0x8080};
  media::RGBForeColor(&ink);
  media::FrameRect(&r);
  const std::string label = ShownLabel();
  if (!label.empty()) {
    media::MoveTo(kLabelLeft, static_cast<int16_t>(f.height / 2 + 4));
    media::DrawUTF8(label);
  }
  // The drop-down mark at the right.
  const int16_t cx = static_cast<int16_t>(f.width - 9), cy = static_cast<int16_t>(f.height / 2 - 2);
  // Four rows, each a pixel shorter at both ends, make a triangle pointing down. At width 100 its
  // top row runs from 88 to 94, inside the mark's room that starts at 87.
  for (int16_t k = 0; k < 4; ++k) {
    media::MoveTo(static_cast<int16_t>(cx - 3 + k), static_cast<int16_t>(cy + k));
    media::LineTo(static_cast<int16_t>(cx + 3 - k), static_cast<int16_t>(cy + k));
  }
  media::ForeColor(media::blackColor);
}
