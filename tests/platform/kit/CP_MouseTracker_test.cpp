// Mouse tracking and key state: a tracking run fed the events a user's drag makes.

#include "kit/CP_MouseTracker.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>
#include <cmath>
#include <vector>

#include "kit/CP_KeyState.h"
#include "kit/CP_Pane.h"
#include "kit_test_support.h"

namespace {

struct Step {
  char kind;  // 'b' begin, 'c' continue, 'e' end
  CP_Point at;
  bool capturing;
  friend bool operator==(const Step&, const Step&) = default;
};

class LoggingTracker : public CP_MouseTracker {
 public:
  using CP_MouseTracker::CP_MouseTracker;
  std::vector<Step> steps;
  void BeginTracking(const CP_Point& p) override { Log('b', p); }
  void ContinueTracking(const CP_Point& p) override { Log('c', p); }
  void EndTracking(const CP_Point& p) override { Log('e', p); }

 private:
  void Log(char k, const CP_Point& p) {
    steps.push_back(
        Step{k, p, CP_MouseTracker::IsTracking() && CP_GetCapturingPane() == GetView()});
  }
};

// Steps on every move while the test runs.
struct UnpacedSteps {
  UnpacedSteps() { CP_MouseTracker::SetStepPacing(0); }
  ~UnpacedSteps() { CP_MouseTracker::SetStepPacing(16); }
};

TEST(MouseTracker, DeliversEveryMoveHoldsTheMouseAndEndsOnRelease) {
  UnpacedSteps unpaced;
  CP_Pane view(CP_Frame{0, 0, 200, 100});
  QWidget* w = view.GetWidget();
  // The drag as the window system would deliver it after the press at (10, 20).
  kit_test::PostMouse(w, QEvent::MouseMove, QPoint(25, 12));
  kit_test::PostMouse(w, QEvent::MouseMove, QPoint(40, 15));
  kit_test::PostMouse(w, QEvent::MouseMove, QPoint(-30, 250));  // outside the view: still ours
  kit_test::PostMouse(w, QEvent::MouseButtonRelease, QPoint(-31, 251), Qt::LeftButton,
                      Qt::NoButton);
  kit_test::PostMouse(w, QEvent::MouseMove, QPoint(99, 99));  // after the release: not ours

  LoggingTracker tracker(&view);
  EXPECT_FALSE(CP_MouseTracker::IsTracking());
  tracker.TrackMouse(CP_Point{10, 20});
  EXPECT_FALSE(CP_MouseTracker::IsTracking());
  EXPECT_EQ(CP_GetCapturingPane(), nullptr);
  const std::vector<Step> expected = {
      {'b', {10, 20}, true}, {'c', {10, 20}, true},   {'c', {12, 25}, true},
      {'c', {15, 40}, true}, {'c', {250, -30}, true}, {'e', {251, -31}, true},
  };
  EXPECT_EQ(tracker.steps, expected);
  QCoreApplication::processEvents();  // the late move goes to the pane as usual
}

// A tracker that notes where, to the screen's pixel, each of its steps lies.
class FineTracker : public CP_MouseTracker {
 public:
  using CP_MouseTracker::CP_MouseTracker;
  std::vector<CP_FinePoint> places;
  void ContinueTracking(const CP_Point&) override { places.push_back(GetFinePoint()); }
  void EndTracking(const CP_Point&) override { places.push_back(GetFinePoint()); }
};

// The window system hands a drag to the window before any widget sees it. X rounds the global
// place to whole units; the place in the window keeps the screen pixel of a dense screen (at
// ratio 2, half a unit). Read from the global place, a probe let go on the ramp read the pixel
// beside the one under the pointer.
TEST(MouseTracker, ADragHandedToTheWindowKeepsTheScreenPixelUnderThePointer) {
  UnpacedSteps unpaced;
  QWidget top;
  top.resize(300, 200);
  CP_Pane view(CP_Frame{0, 0, 200, 100});
  QWidget* w = view.GetWidget();
  w->setParent(&top);
  w->move(37, 21);
  top.show();
  QWindow* window = top.windowHandle();
  ASSERT_NE(window, nullptr);
  const QPointF origin = QPointF(window->mapToGlobal(QPoint(0, 0)));
  auto post = [window, origin](QEvent::Type type, QPointF inWindow, Qt::MouseButtons buttons) {
    QTimer::singleShot(0, window, [=] {
      const QPointF global = origin + inWindow;
      QMouseEvent e(type, inWindow, inWindow,
                    QPointF(std::floor(global.x() + 0.5), std::floor(global.y() + 0.5)),
                    Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(window, &e);
    });
  };
  post(QEvent::MouseMove, QPointF(100.5, 150.5), Qt::LeftButton);
  post(QEvent::MouseButtonRelease, QPointF(101.5, 80.5), Qt::NoButton);
  FineTracker tracker(&view);
  tracker.TrackMouse(CP_Point{129, 63});
  const std::vector<CP_FinePoint> expected = {{129, 63}, {129.5, 63.5}, {59.5, 64.5}};
  EXPECT_EQ(tracker.places, expected);
}

TEST(MouseTracker, MovesFasterThanTheDisplayJoinIntoOneStepWithTheLatestPoint) {
  ASSERT_EQ(CP_MouseTracker::GetStepPacing(), 16);
  CP_Pane view(CP_Frame{0, 0, 200, 100});
  QWidget* w = view.GetWidget();
  // A burst of moves well inside one refresh, then a rest, then another burst and the release
  // at once: the first move after the rest steps at once, the rest of that burst waits, and
  // its last point still gets its step before the end.
  for (int x = 11; x <= 20; ++x) kit_test::PostMouse(w, QEvent::MouseMove, QPoint(x, 5));
  QTimer::singleShot(100, [w] {
    for (int x = 30; x <= 40; ++x) kit_test::PostMouse(w, QEvent::MouseMove, QPoint(x, 6));
    kit_test::PostMouse(w, QEvent::MouseButtonRelease, QPoint(40, 6), Qt::LeftButton, Qt::NoButton);
  });
  LoggingTracker tracker(&view);
  tracker.TrackMouse(CP_Point{5, 10});
  const std::vector<Step> expected = {
      {'b', {5, 10}, true}, {'c', {5, 10}, true}, {'c', {5, 20}, true},
      {'c', {6, 30}, true}, {'c', {6, 40}, true}, {'e', {6, 40}, true},
  };
  EXPECT_EQ(tracker.steps, expected);
}

TEST(MouseTracker, StillDownStepsComeAtTheIntervalWhileTheMouseRests) {
  CP_Pane view(CP_Frame{0, 0, 50, 50});
  // Released once the steps the test counts have come, not after a fixed time: a loaded
  // machine may run fewer timer ticks in any given span.
  struct ReleasingTracker : LoggingTracker {
    using LoggingTracker::LoggingTracker;
    int continues = 0;
    void ContinueTracking(const CP_Point& p) override {
      LoggingTracker::ContinueTracking(p);
      if (++continues == 4)
        kit_test::PostMouse(GetView()->GetWidget(), QEvent::MouseButtonRelease, QPoint(3, 4),
                            Qt::LeftButton, Qt::NoButton);
    }
  } tracker(&view);
  tracker.SetInterval(1);  // one tick, about 17 ms
  QTimer fallback;         // releases only if the steps never come; goes with the test
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [&view] {
    kit_test::PostMouse(view.GetWidget(), QEvent::MouseButtonRelease, QPoint(3, 4), Qt::LeftButton,
                        Qt::NoButton);
  });
  fallback.start(10000);
  QElapsedTimer t;
  t.start();
  tracker.TrackMouse(CP_Point{1, 2});
  // The first still-down step comes with the press, the next three a tick apart at the least.
  EXPECT_GE(t.elapsed(), 40);
  EXPECT_LT(t.elapsed(), 10000);
  // Without any move, the point stays the press point and steps keep coming.
  int continues = 0;
  for (const Step& s : tracker.steps) {
    if (s.kind == 'c') {
      ++continues;
      EXPECT_EQ(s.at, (CP_Point{1, 2}));
    }
  }
  EXPECT_GE(continues, 4);
  EXPECT_EQ(tracker.steps.back().kind, 'e');
}

TEST(MouseTracker, TheViewGoingAwayEndsTheRun) {
  auto view = std::make_unique<CP_Pane>(CP_Frame{0, 0, 50, 50});
  LoggingTracker tracker(view.get());
  QTimer::singleShot(0, [&view] { view.reset(); });
  QElapsedTimer t;
  t.start();
  tracker.TrackMouse(CP_Point{1, 1});
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_FALSE(CP_MouseTracker::IsTracking());
  ASSERT_FALSE(tracker.steps.empty());
  EXPECT_NE(tracker.steps.back().kind, 'e');  // no end step on a pane that is gone
}

TEST(KeyState, FollowsPressesAndReleasesAndForgetsOnDeactivation) {
  CP_KeyState::Install();
  CP_KeyState::Reset();
  QWidget w;
  struct Case {
    Qt::Key key;
    CP_Key kit;
  };
  const Case cases[] = {{Qt::Key_Control, CP_Key::Ctrl}, {Qt::Key_Alt, CP_Key::Alt},
                        {Qt::Key_Super_L, CP_Key::Meta}, {Qt::Key_Space, CP_Key::Space},
                        {Qt::Key_Up, CP_Key::Up},        {Qt::Key_Down, CP_Key::Down}};
  for (const Case& c : cases) {
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &press);
    EXPECT_TRUE(CP_KeyState::IsDown(c.kit)) << c.key;
  }
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &release);
  EXPECT_FALSE(CP_KeyState::IsDown(CP_Key::Space));
  EXPECT_TRUE(CP_KeyState::IsDown(CP_Key::Up));
  // An auto-repeated release while the key is held changes nothing.
  QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier, QString(), true);
  QCoreApplication::sendEvent(&w, &repeat);
  EXPECT_TRUE(CP_KeyState::IsDown(CP_Key::Up));
  // Releases that happen in another program never arrive: leaving forgets every key.
  QEvent leave(QEvent::ApplicationDeactivate);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &leave);
  for (const Case& c : cases) EXPECT_FALSE(CP_KeyState::IsDown(c.kit));
}

}  // namespace
