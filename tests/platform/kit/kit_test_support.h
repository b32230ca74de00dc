#pragma once
// Helpers of the kit's tests: driving popup menus and the mouse the way a user would.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include "kit/CP_Application.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_Window.h"

namespace kit_test {

// A dialog with OK (message 1, default) and Cancel (message 2, cancel button).
struct OkCancel {
  std::unique_ptr<CP_Dialog> dialog =
      std::make_unique<CP_Dialog>(nullptr, nullptr, 30, 40, 300, 120);
  CP_PushButton* ok = dialog->MakeControl<CP_PushButton>(CP_ControlFrame{80, 200, 80, 23}, "OK", 1);
  CP_PushButton* cancel =
      dialog->MakeControl<CP_PushButton>(CP_ControlFrame{80, 110, 80, 23}, "Cancel", 2);
  OkCancel() {
    dialog->SetDefaultButton(ok);
    dialog->SetCancelButton(cancel);
  }
};

// With the environment variable set to a number of seconds, shows the window that long while
// running the program's events, so that a screenshot script can photograph it.
inline void ShowWhileAsked(CP_Window& window, const char* variable) {
  const char* seconds = std::getenv(variable);
  if (!seconds) return;
  std::unique_ptr<CP_Application> own;
  if (!CP_Application::GetApplication()) own = std::make_unique<CP_Application>();
  window.Show();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(seconds));
  CP_Application* app = CP_Application::GetApplication();
  while (app && std::chrono::steady_clock::now() < end) app->ProcessOneEvent();
}

// Chooses the item at `position` (1-based among the menu's entries, separators counted) of
// the popup menu that opens next, with the keyboard; 0 dismisses it with Escape. Waits for
// the menu to be on screen, up to two seconds, as a user sees it before choosing. A choice
// made sooner closes the menu before the window system's news that it took the focus has
// come; coming after the menu closed, that news takes the active state from the window the
// menu was opened in.
inline void ChooseFromNextPopup(int position, int triesLeft = 200) {
  QTimer::singleShot(10, [position, triesLeft] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->windowHandle() || !menu->windowHandle()->isExposed()) {
      if (triesLeft > 0) {
        ChooseFromNextPopup(position, triesLeft - 1);
      } else {
        ADD_FAILURE() << "no popup menu opened";
      }
      return;
    }
    if (position == 0) {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(menu, &esc);
      return;
    }
    QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), position);
    menu->setActiveAction(actions[position - 1]);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &enter);
  });
}

// Queues a mouse event for a widget at a point of its own, delivered by the event loop in
// the order queued, as the window system would. (Each event is made when it is delivered:
// Qt's pointer events share their device's point state, so events made ahead of time would
// report each other's positions.)
inline void PostMouse(QWidget* w, QEvent::Type type, QPoint local,
                      Qt::MouseButton button = Qt::LeftButton,
                      Qt::MouseButtons buttons = Qt::LeftButton) {
  QTimer::singleShot(0, w, [w, type, local, button, buttons] {
    const QPointF global = w->mapToGlobal(QPointF(local));
    QMouseEvent e(type, QPointF(local), global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  });
}

inline void SendKey(QWidget* w, Qt::Key key, const QString& text = QString(),
                    Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QCoreApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QCoreApplication::sendEvent(w, &release);
}

// Gives the event loop time to finish what a key started: a file chooser lists folders on a
// thread of its own, and its completer shows or hides after.
inline void SettleKeys() {
  for (int i = 0; i < 8; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// Runs the event loop until `done` holds, `limitMs` at most (a file chooser's folders come from
// a thread of its own, late on a busy machine); answers whether it holds.
inline bool WaitUntil(const std::function<bool()>& done, int limitMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// A key as the window system hands it over: to the popup that shows (a completer's list), else
// to the widget that has the keyboard in `w`'s window, `w` when none has.
inline void DeliverKey(QWidget* w, Qt::Key key, const QString& text = QString()) {
  QWidget* to = QApplication::activePopupWidget();
  if (to == nullptr) to = w->window()->focusWidget() != nullptr ? w->window()->focusWidget() : w;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(to, &release);
  SettleKeys();
}

// Types text as DeliverKey hands each key over.
inline void DeliverText(QWidget* w, const QString& text) {
  for (QChar ch : text) DeliverKey(w, Qt::Key_unknown, QString(ch));
}

// Types text into a widget key by key.
inline void TypeText(QWidget* w, const QString& text) {
  for (QChar ch : text) {
    const Qt::Key key = ch.isDigit() ? static_cast<Qt::Key>(Qt::Key_0 + ch.digitValue())
                                     : static_cast<Qt::Key>(ch.toUpper().unicode());
    SendKey(w, key, QString(ch));
  }
}

}  // namespace kit_test
