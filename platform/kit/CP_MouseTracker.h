#pragma once
// Mouse tracking: while the left button is held after a press in a view, the tracker
// follows the mouse. TrackMouse returns when the button is up. The kit holds the mouse for
// the view meanwhile (every move and the release come to the tracker, wherever the pointer
// is) and runs the program's other events as they come, so windows keep painting.
//
// Steps: BeginTracking with the press point; ContinueTracking at once with the press point,
// then with the pointer's latest point after moves, at most one step per display refresh
// (moves that come faster are joined into one step, never dropped: a move still waiting when
// the button goes up gets its step before the end), and, with an interval above 0, also every
// `interval` ticks while the mouse stands still ("still down"); EndTracking with the release
// point. Points are in the view's own coordinates: the unit the pointer is in. Where in it the
// pointer is, to the screen's pixel, the hook asks with GetFinePoint.

#include <cstdint>

#include "kit/CP_FinePoint.h"
#include "kit/CP_Types.h"

class CP_Pane;

class CP_MouseTracker {
 public:
  explicit CP_MouseTracker(CP_Pane* view) : view_(view) {}
  virtual ~CP_MouseTracker() = default;
  CP_MouseTracker(const CP_MouseTracker&) = delete;
  CP_MouseTracker& operator=(const CP_MouseTracker&) = delete;

  CP_Pane* GetView() const { return view_; }
  void SetInterval(int32_t ticks) { interval_ = ticks < 0 ? 0 : ticks; }
  int32_t GetInterval() const { return interval_; }

  // Runs the tracking from a press at `start`. Nothing happens without a view or while
  // another tracking runs. Ends also when the view goes away or the program quits. Called from
  // the view's mouse-down hook, the tracking starts where in `start` the press lies.
  void TrackMouse(const CP_Point& start);

  // Where the point of the hook that runs now lies, to a fraction of the view's units: on a
  // dense screen the screen pixel under the pointer. Outside a hook, or for a hook called
  // otherwise than by the tracking, its unit may differ from the point: the point is then all
  // that is known.
  const CP_FinePoint& GetFinePoint() const { return fine_; }

  virtual void BeginTracking(const CP_Point& where) {}
  virtual void ContinueTracking(const CP_Point& where) {}
  virtual void EndTracking(const CP_Point& where) {}

  // The shortest time between two steps, in milliseconds (one display refresh by default);
  // 0 steps on every move.
  static void SetStepPacing(int32_t milliseconds);
  static int32_t GetStepPacing();

  // True while some tracking holds the mouse.
  static bool IsTracking();
  // True while the left button is down, as the kit saw it.
  static bool StillDown();
  // For code whose platform call swallowed the release (a popup menu's own loop).
  static void NoteButtonReleased();

 private:
  CP_Pane* view_;
  int32_t interval_ = 0;
  CP_FinePoint fine_;
};

// While the mouse-down hook of `pane` runs for a press of the left button: where the press lies
// in the pane, to a fraction of its units (the hook's point is the unit). False otherwise.
bool CP_GetPressPlace(const CP_Pane* pane, CP_FinePoint* place);
