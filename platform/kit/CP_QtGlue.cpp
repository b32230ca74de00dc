#include "kit/CP_QtGlue.h"

#include <QtWidgets/QWidget>
#include <cmath>

namespace kit_glue {

int32_t ToKitModifiers(Qt::KeyboardModifiers mods) {
  int32_t out = 0;
  if (mods & Qt::ShiftModifier) out |= kit_mod::Shift;
  if (mods & Qt::ControlModifier) out |= kit_mod::Ctrl;
  if (mods & Qt::AltModifier) out |= kit_mod::Alt;
  if (mods & Qt::KeypadModifier) out |= kit_mod::Keypad;
  return out;
}

int32_t ToKitKey(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Backspace:
      return kit_key::Backspace;
    case Qt::Key_Tab:
      return kit_key::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return kit_key::Return;
    case Qt::Key_Escape:
      return kit_key::Cancel;
    case Qt::Key_Space:
      return kit_key::Space;
    case Qt::Key_Left:
      return kit_key::Left;
    case Qt::Key_Right:
      return kit_key::Right;
    case Qt::Key_Up:
      return kit_key::Up;
    case Qt::Key_Down:
      return kit_key::Down;
    case Qt::Key_Home:
      return kit_key::Home;
    case Qt::Key_End:
      return kit_key::End;
    case Qt::Key_PageUp:
      return kit_key::PageUp;
    case Qt::Key_PageDown:
      return kit_key::PageDown;
    case Qt::Key_Delete:
      return kit_key::Delete;
    // With Ctrl held some platforms give these no text.
    case Qt::Key_Plus:
      return '+';
    case Qt::Key_Minus:
      return '-';
    default:
      break;
  }
  const char32_t ch = ToKitChar(event);
  return ch >= 32 ? static_cast<int32_t>(ch) : 0;
}

char32_t ToKitChar(const QKeyEvent& event) {
  const QString text = event.text();
  const char32_t ch = text.isEmpty() ? 0 : text.toUcs4().value(0);
  if (ch >= 32) return ch;
  // X11 gives Ctrl+E the text "\x05" and Ctrl+[ the text ESC, other platforms give Ctrl+E no
  // text; the key itself still names the printable key the accelerators are written with.
  const int key = event.key();
  const bool control = !text.isEmpty() || (key >= Qt::Key_A && key <= Qt::Key_Z);
  if ((event.modifiers() & Qt::ControlModifier) && control && key > 32 && key < 127)
    return static_cast<char32_t>(key);
  return ch;
}

CP_FinePoint FineMousePosition(const QWidget& to, const QWidget& receiver, const QMouseEvent& e) {
  const QPointF whole = &to == &receiver ? e.position() : to.mapFromGlobal(e.globalPosition());
  const QWidget* window = receiver.window();
  if (window == nullptr || (window != &to && !window->isAncestorOf(&to)))
    return CP_FinePoint{whole.y(), whole.x()};
  const QPointF fine = window == &to ? e.scenePosition() : to.mapFrom(window, e.scenePosition());
  // Rounded, the fine place is the whole one.
  constexpr double kRounding = 0.5 + 1e-6;
  if (std::abs(fine.x() - whole.x()) > kRounding || std::abs(fine.y() - whole.y()) > kRounding)
    return CP_FinePoint{whole.y(), whole.x()};
  return CP_FinePoint{fine.y(), fine.x()};
}

}  // namespace kit_glue
