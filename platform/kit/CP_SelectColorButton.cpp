/*
 * Paints a button with a colour swatch and replaces that colour when a choice succeeds. A mouse
 * press goes to Choose, which asks the installed chooser, or Qt's colour dialog when none is set,
 * then stores the answer, repaints and broadcasts. The chooser is a single static shared by all
 * buttons of the class.
 */
#include "kit/CP_SelectColorButton.h"

#include <QtGui/QColor>
#include <QtWidgets/QColorDialog>

#include "media/QuickDraw.h"

namespace {

CP_SelectColorButton::Chooser& CurrentChooser() {
  static CP_SelectColorButton::Chooser chooser;
  return chooser;
}

bool SystemChooser(const CP_RGBColor& current, CP_RGBColor* chosen) {
  const QColor start = QColor::fromRgba64(current.red, current.green, current.blue);
  const QColor c = QColorDialog::getColor(start);
  if (!c.isValid()) return false;
  // QRgba64 holds 16 bits a channel; the alpha is dropped here.
  const QRgba64 v = c.rgba64();
  *chosen = CP_RGBColor{v.red(), v.green(), v.blue()};
  return true;
}

}  // namespace

CP_SelectColorButton::CP_SelectColorButton(const CP_Frame& frame, const CP_RGBColor& color,
                                           int32_t valueMessage)
    : CP_Control(frame), color_(color) {
  SetValueMessage(valueMessage);
}

void CP_SelectColorButton::SetChooser(Chooser chooser) { CurrentChooser() = std::move(chooser); }

void CP_SelectColorButton::SetColor(const CP_RGBColor& color) {
  color_ = color;
  InvalidateAll();
}

void CP_SelectColorButton::Choose() {
  if (!IsEnabled()) return;
  // Starts from the present colour, so a chooser that answers true without writing leaves the
  // colour as it was.
  CP_RGBColor chosen = color_;
  const bool ok =
      CurrentChooser() ? CurrentChooser()(color_, &chosen) : SystemChooser(color_, &chosen);
  if (!ok) return;
  SetColor(chosen);
  // Sent after SetColor, so a listener that calls GetColor gets the new colour; SetColor alone
  // sends nothing.
  if (HasAnyListener()) BroadcastMessage(CP_Message{GetValueMessage(), 0, this, 0});
}

void CP_SelectColorButton::HandleMouseDown(const CP_Point& where, int32_t modifiers) { Choose(); }

void CP_SelectColorButton::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const media::Rect outer = media::MakeRect(0, 0, f.height, f.width);
  const media::RGBColor face{0xE0E0, 0xE0E0, 0xE0E0};
  media::RGBForeColor(&face);
  media::PaintRect(&outer);
  media::ForeColor(media::blackColor);
  media::FrameRect(&outer);
  const media::Rect swatch = media::MakeRect(4, 4, f.height - 4, f.width - 4);
  media::RGBForeColor(&color_);
  media::PaintRect(&swatch);
  media::ForeColor(media::blackColor);
  media::FrameRect(&swatch);
}
