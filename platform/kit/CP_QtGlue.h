#pragma once
// The kit's own translations between Qt and the kit's records; used only inside the kit's
// sources, never by the layers above.

#include <QtCore/QRect>
#include <QtCore/Qt>
#include <QtGui/QColor>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>

class QWidget;

#include "kit/CP_FinePoint.h"
#include "kit/CP_Types.h"

namespace kit_glue {

inline QRect ToQRect(const CP_Frame& f) { return QRect(f.left, f.top, f.width, f.height); }
inline CP_Frame ToFrame(const QRect& r) {
  return CP_Frame{r.top(), r.left(), r.width(), r.height()};
}
inline QColor ToQColor(const CP_RGBColor& c) {
  return QColor(c.red >> 8, c.green >> 8, c.blue >> 8);
}
int32_t ToKitModifiers(Qt::KeyboardModifiers mods);
// The kit's code of a key: the kit_key codes for named keys, the character for text keys,
// 0 for keys the kit does not name (modifiers alone, function keys).
int32_t ToKitKey(const QKeyEvent& event);
// The character a key carries: its text, or with Ctrl held the printable key under a control
// character (letters in upper case); 0 for none.
char32_t ToKitChar(const QKeyEvent& event);
// Where a mouse event delivered to `receiver` lies in `to` (the receiver or a widget of its
// window), to a fraction of a unit: on a dense screen, the screen pixel under the pointer. Qt
// gives widgets their positions rounded to whole units, but keeps the place in the window as
// the screen gave it; an event whose window place disagrees with its position (one made by hand)
// is taken at its position.
CP_FinePoint FineMousePosition(const QWidget& to, const QWidget& receiver, const QMouseEvent& e);

}  // namespace kit_glue
