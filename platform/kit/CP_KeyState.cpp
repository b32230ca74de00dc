/*
 * Keeps a table of held keys and a count and time of presses, fed by an event filter on the
 * application object. Queries install the filter on first use, so input before that is not known.
 * Key events set single entries, while mouse events also refresh the modifiers from the flags they
 * carry. The table, the count and the time are shared by the whole program, and losing activation
 * clears the table alone.
 */
#include "kit/CP_KeyState.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <array>
#include <chrono>

#include "kit/CP_Pane.h"
#include "media/ScopeExit.h"

namespace {

// Indexed by the value of CP_Key, from Ctrl at 0 to Meta at 9, so a new key needs a larger array.
std::array<bool, 10> gDown{};
bool gAnyInput = false;
uint64_t gInputCount = 0;
std::chrono::steady_clock::time_point gLastInput;

void SetKey(CP_Key key, bool down) { gDown[static_cast<size_t>(key)] = down; }

void SetModifiers(Qt::KeyboardModifiers mods) {
  SetKey(CP_Key::Ctrl, mods & Qt::ControlModifier);
  SetKey(CP_Key::Alt, mods & Qt::AltModifier);
  SetKey(CP_Key::Shift, mods & Qt::ShiftModifier);
  SetKey(CP_Key::Meta, mods & Qt::MetaModifier);
}

// Keys that may change what the cursor over a pane means.
bool CursorFollowsKey(int key) {
  return key == Qt::Key_Control || key == Qt::Key_Space || key == Qt::Key_Shift ||
         key == Qt::Key_Alt || key == Qt::Key_Meta;
}

class KeyWatcher : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* ke = static_cast<QKeyEvent*>(event);
        // Noted before the auto-repeat test below, so a held key keeps counting as input although
        // its entry in the table no longer changes.
        if (event->type() == QEvent::KeyPress) CP_KeyState::NoteInput();
        const bool down = event->type() == QEvent::KeyPress;
        if (ke->isAutoRepeat()) break;
        // What the cursor over a pane means may follow the key (Ctrl, the space bar).
        const auto follow = media::MakeScopeExit([follows = CursorFollowsKey(ke->key())] {
          // Runs when the case's block is left, after the switch has stored the key, so the cursor
          // is chosen from the new state.
          if (follows) CP_Pane::AdjustCursorUnderPointer();
        });
        switch (ke->key()) {
          case Qt::Key_Control:
            SetKey(CP_Key::Ctrl, down);
            break;
          case Qt::Key_Alt:
            SetKey(CP_Key::Alt, down);
            break;
          case Qt::Key_Shift:
            SetKey(CP_Key::Shift, down);
            break;
          case Qt::Key_Meta:
          case Qt::Key_Super_L:
          case Qt::Key_Super_R:
            SetKey(CP_Key::Meta, down);
            break;
          case Qt::Key_Space:
            SetKey(CP_Key::Space, down);
            break;
          case Qt::Key_Up:
            SetKey(CP_Key::Up, down);
            break;
          case Qt::Key_Down:
            SetKey(CP_Key::Down, down);
            break;
          case Qt::Key_Left:
            SetKey(CP_Key::Left, down);
            break;
          case Qt::Key_Right:
            SetKey(CP_Key::Right, down);
            break;
          default:
            // Other keys have no entry of their own, but their events still correct the four
            // modifiers.
            SetModifiers(ke->modifiers());
            break;
        }
        break;
      }
      case QEvent::MouseMove:
        // A modifier pressed while another program had the keyboard shows in the next move.
        SetModifiers(static_cast<QMouseEvent*>(event)->modifiers());
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (event->type() != QEvent::MouseButtonRelease) CP_KeyState::NoteInput();
        SetModifiers(me->modifiers());
        if (me->button() == Qt::LeftButton) {
          // A double click replaces the second press in Qt, so it counts as button down too.
          SetKey(CP_Key::MouseButton, event->type() != QEvent::MouseButtonRelease);
        }
        break;
      }
      case QEvent::ApplicationDeactivate:
        CP_KeyState::Reset();
        break;
      default:
        break;
    }
    // The filter watches without consuming: the event goes on to its receiver.
    return false;
  }
};

QPointer<KeyWatcher> gWatcher;

}  // namespace

void CP_KeyState::Install() {
  QCoreApplication* app = QCoreApplication::instance();
  // The application owns the watcher, and the QPointer turns null when it is deleted, so a later
  // application object gets a new one. With no application yet, a later call tries again.
  if (!app || gWatcher) return;
  gWatcher = new KeyWatcher(app);
  app->installEventFilter(gWatcher);
}

bool CP_KeyState::IsDown(CP_Key key) {
  Install();
  return gDown[static_cast<size_t>(key)];
}

void CP_KeyState::Reset() { gDown.fill(false); }

void CP_KeyState::Set(CP_Key key, bool down) { SetKey(key, down); }

int64_t CP_KeyState::MillisecondsSinceInput() {
  Install();
  // gLastInput holds no real time until the first press.
  if (!gAnyInput) return INT64_MAX;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               gLastInput)
      .count();
}

uint64_t CP_KeyState::InputCount() {
  Install();
  return gInputCount;
}

void CP_KeyState::NoteInput() {
  ++gInputCount;
  gAnyInput = true;
  gLastInput = std::chrono::steady_clock::now();
}
