#include "kit/CP_MouseTracker.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <functional>

#include "kit/CP_Application.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_Pane.h"
#include "kit/CP_QtGlue.h"
#include "media/Memory.h"

namespace {

CP_Pane* gCapturing = nullptr;
// One refresh of a 60 Hz display.
int32_t gStepPacingMs = 16;

class TrackFilter : public QObject {
 public:
  TrackFilter(QWidget* view, QEventLoop& loop) : view_(view), loop_(loop) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (t != QEvent::MouseMove && t != QEvent::MouseButtonRelease &&
        t != QEvent::MouseButtonPress && t != QEvent::MouseButtonDblClick) {
      return false;
    }
    // Events queued behind the release belong to whatever comes after the tracking.
    if (!view_ || released) return false;
    auto* me = static_cast<QMouseEvent*>(event);
    // Not rounded to whole units: on a dense screen the pointer is between them.
    auto* receiver = qobject_cast<QWidget*>(watched);
    QWidget* top = view_->window();
    if (receiver != nullptr) {
      point = kit_glue::FineMousePosition(*view_, *receiver, *me);
    } else if (top != nullptr && watched == top->windowHandle()) {
      // The window system's event, before a widget has it: X rounds the global place to whole
      // units, the place in the window keeps the screen pixel.
      const QPointF local = view_->mapFrom(top, me->scenePosition());
      point = CP_FinePoint{local.y(), local.x()};
    } else {
      const QPointF local = view_->mapFromGlobal(me->globalPosition());
      point = CP_FinePoint{local.y(), local.x()};
    }
    if (t == QEvent::MouseMove) {
      moved = true;
      if (onMove) onMove();
    } else if (t == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton) {
      released = true;
      loop_.quit();
    }
    // The tracker holds the mouse: no other widget sees these events while it runs.
    return true;
  }

  CP_FinePoint point;
  bool moved = false;
  bool released = false;
  std::function<void()> onMove;

 private:
  QPointer<QWidget> view_;
  QEventLoop& loop_;
};

}  // namespace

CP_Pane* CP_GetCapturingPane() { return gCapturing; }

bool CP_MouseTracker::IsTracking() { return gCapturing != nullptr; }

bool CP_MouseTracker::StillDown() { return CP_KeyState::IsDown(CP_Key::MouseButton); }

void CP_MouseTracker::NoteButtonReleased() { CP_KeyState::Set(CP_Key::MouseButton, false); }

void CP_MouseTracker::SetStepPacing(int32_t milliseconds) {
  gStepPacingMs = milliseconds < 0 ? 0 : milliseconds;
}

int32_t CP_MouseTracker::GetStepPacing() { return gStepPacingMs; }

void CP_MouseTracker::TrackMouse(const CP_Point& start) {
  if (!view_ || gCapturing || !QCoreApplication::instance()) return;
  CP_KeyState::Install();
  QPointer<QWidget> widget = view_->GetWidget();
  gCapturing = view_;
  const media::AtScopeEnd endCapture([] { gCapturing = nullptr; });

  QEventLoop loop;
  TrackFilter filter(widget, loop);
  CP_FinePoint press;
  filter.point =
      CP_GetPressPlace(view_, &press) && press.Unit() == start ? press : CP_FinePoint::At(start);
  const bool grabbed = widget && widget->isVisible();
  if (grabbed) widget->grabMouse();

  fine_ = filter.point;
  BeginTracking(start);

  // Ticks of 1/60 second as milliseconds. A step is due when its time has come; moves that
  // come sooner wait for one step with the latest point.
  QElapsedTimer clock;
  clock.start();
  const int64_t intervalMs = int64_t{interval_} * 1000 / kTicksPerSecond;
  const int64_t pacingMs = gStepPacingMs;
  int64_t nextDue = 0;
  CP_FinePoint lastMove = filter.point;
  bool movePending = false;
  QTimer pending;
  pending.setSingleShot(true);
  auto runStep = [&](const CP_FinePoint& at) {
    movePending = false;
    pending.stop();
    const int64_t now = clock.elapsed();
    fine_ = at;
    ContinueTracking(at.Unit());
    nextDue = now + std::max(intervalMs, pacingMs);
  };
  filter.onMove = [&] {
    lastMove = filter.point;
    const int64_t now = clock.elapsed();
    if (now >= nextDue) {
      runStep(lastMove);
    } else if (!movePending) {
      movePending = true;
      pending.start(static_cast<int>(std::max<int64_t>(1, nextDue - now)));
    }
  };
  QObject::connect(&pending, &QTimer::timeout, [&] {
    if (movePending) runStep(lastMove);
  });
  QTimer stillDown;
  if (interval_ > 0) {
    stillDown.setInterval(static_cast<int>(std::max<int64_t>(1, intervalMs)));
    QObject::connect(&stillDown, &QTimer::timeout, [&] {
      if (clock.elapsed() >= nextDue) runStep(movePending ? lastMove : filter.point);
    });
    stillDown.start();
  }
  // The view going away, or the program quitting, ends the tracking as a release would.
  if (widget) QObject::connect(widget, &QObject::destroyed, &loop, &QEventLoop::quit);
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop,
                   &QEventLoop::quit);

  runStep(lastMove);  // the first step comes at once, at the press point
  QCoreApplication::instance()->installEventFilter(&filter);
  if (widget) loop.exec();
  QCoreApplication::instance()->removeEventFilter(&filter);
  stillDown.stop();
  // A move that waited for its step still counts: the drag ends where the pointer went.
  if (movePending && widget) runStep(lastMove);
  pending.stop();
  if (grabbed && widget) widget->releaseMouse();
  CP_KeyState::Set(CP_Key::MouseButton, false);
  fine_ = filter.point;
  if (widget) EndTracking(fine_.Unit());
}
