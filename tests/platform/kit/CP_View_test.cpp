// Views and scrollers: page steps, the position kept in range when the frame or the image
// changes, wheel notches, and bars that follow the view and move it.

#include "kit/CP_View.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kit/CP_DocumentWindow.h"
#include "kit/CP_Scroller.h"
#include "kit/CP_Window.h"
#include "media/QuickDraw.h"

namespace {

class BitsView : public CP_View {
 public:
  using CP_View::CP_View;
  std::vector<std::pair<int32_t, int32_t>> scrolled;
  void ScrollBits(int32_t dh, int32_t dv) override {
    scrolled.emplace_back(dh, dv);
    CP_View::ScrollBits(dh, dv);
  }
};

TEST(View, PageIsTheFrameLessOneLineUnit) {
  CP_View view(CP_Frame{0, 0, 300, 200});
  view.SetScrollUnit(16, 20);
  EXPECT_EQ(view.GetHorizontalPage(), 284);
  EXPECT_EQ(view.GetVerticalPage(), 180);
  // A frame smaller than a unit still pages by one unit.
  view.ResizeFrameTo(10, 10);
  EXPECT_EQ(view.GetHorizontalPage(), 16);
  EXPECT_EQ(view.GetVerticalPage(), 20);
}

TEST(View, PositionStaysInRangeAndScrollBitsHearsTheRealStep) {
  BitsView view(CP_Frame{0, 0, 100, 100});
  view.SetImageSize(1000, 500);
  view.ScrollTo(950, 450);
  EXPECT_EQ(view.GetScrollPosition(), (CP_Point{400, 900}));
  view.ScrollBy(-1000, 30);
  EXPECT_EQ(view.GetScrollPosition(), (CP_Point{400, 0}));
  // A step past the 32-bit range clamps instead of wrapping.
  view.ScrollBy(INT32_MAX, INT32_MAX);
  EXPECT_EQ(view.GetScrollPosition(), (CP_Point{400, 900}));
  ASSERT_EQ(view.scrolled.size(), 3u);
  EXPECT_EQ(view.scrolled[0], std::make_pair(950 - 50, 400));
  EXPECT_EQ(view.scrolled[1], std::make_pair(-900, 0));
  EXPECT_EQ(view.scrolled[2], std::make_pair(900, 0));
  view.scrolled.clear();
  view.ScrollBy(0, 0);
  EXPECT_TRUE(view.scrolled.empty());

  // Growing the frame pulls the position back: the image's end stays at the frame's end.
  view.ResizeFrameTo(300, 250);
  EXPECT_EQ(view.GetScrollPosition(), (CP_Point{250, 700}));
  EXPECT_EQ(view.scrolled.back(), std::make_pair(-200, -150));
  // A smaller image does the same.
  view.SetImageSize(200, 100);
  EXPECT_EQ(view.GetScrollPosition(), (CP_Point{0, 0}));
}

TEST(View, WheelScrollsWholeNotchesOfOneLine) {
  struct Case {
    int32_t delta;
    int32_t expectedV;
  };
  // Position starts at 100 with a line unit of 12; a negative delta (towards the user)
  // scrolls down.
  const Case cases[] = {{-119, 100}, {119, 100}, {-120, 112}, {120, 88}, {-360, 136}, {-239, 112}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    CP_View view(CP_Frame{0, 0, 100, 100});
    view.SetImageSize(100, 1000);
    view.SetScrollUnit(1, 12);
    view.ScrollTo(0, 100);
    EXPECT_TRUE(view.HandleWheel(c.delta, false));
    EXPECT_EQ(view.GetScrollPosition().v, c.expectedV);
  }
}

TEST(View, AWheelEventOfTheWidgetReachesTheView) {
  CP_View view(CP_Frame{0, 0, 100, 100});
  view.SetImageSize(100, 1000);
  view.SetScrollUnit(1, 10);
  QWheelEvent notch(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(view.GetWidget(), &notch);
  EXPECT_EQ(view.GetScrollPosition().v, 10);
}

TEST(Scroller, BarsFollowTheViewAndMoveIt) {
  CP_KitLayout::scrollerBarValue = 15;
  CP_Scroller scroller(CP_Frame{0, 0, 215, 115}, true, true, 10, 20);
  auto* view = scroller.MakeSubPane<CP_View>(CP_Frame{});
  scroller.InstallView(view);
  view->SetImageSize(1000, 600);
  EXPECT_EQ(view->GetFrame(), (CP_Frame{0, 0, 200, 100}));
  CP_Scroller::BarState v = scroller.GetBarState(false);
  EXPECT_EQ(v.maximum, 500);
  EXPECT_EQ(v.pageStep, 80);
  EXPECT_EQ(v.lineStep, 20);
  CP_Scroller::BarState h = scroller.GetBarState(true);
  EXPECT_EQ(h.maximum, 800);
  EXPECT_EQ(h.pageStep, 190);

  view->ScrollTo(30, 40);
  EXPECT_EQ(scroller.GetBarState(true).value, 30);
  EXPECT_EQ(scroller.GetBarState(false).value, 40);

  // The wheel over the scroller scrolls its view.
  EXPECT_TRUE(scroller.HandleWheel(-120, false));
  EXPECT_EQ(view->GetScrollPosition().v, 60);

  // Hiding the horizontal bar gives its room to the view; the range follows.
  scroller.ShowHorizontalBar(false);
  EXPECT_EQ(view->GetFrame(), (CP_Frame{0, 0, 200, 115}));
  EXPECT_EQ(scroller.GetBarState(false).maximum, 485);
  EXPECT_FALSE(scroller.GetBarState(true).visible);
  scroller.ShowHorizontalBar(true);
  EXPECT_EQ(view->GetFrame(), (CP_Frame{0, 0, 200, 100}));

  // Shrinking the scroller keeps the position within the new range.
  view->ScrollTo(800, 500);
  scroller.ResizeFrameTo(1015, 615);
  EXPECT_EQ(view->GetScrollPosition(), (CP_Point{0, 0}));
  CP_KitLayout::scrollerBarValue = 0;
}

}  // namespace

namespace {

// A view that takes commands, so that it can be the kit's target.
class TargetView : public CP_View, public CP_M_Commander {
 public:
  explicit TargetView(const CP_Frame& f) : CP_View(f), CP_M_Commander(nullptr) {}
};

TEST(View, TheWheelScrollsTheTargetPaneOfTheWindow) {
  CP_DocumentWindow window(nullptr, "w", 300, 200);
  auto* under = window.GetRootPane()->MakeSubPane<TargetView>(CP_Frame{0, 0, 100, 100});
  auto* target = window.GetRootPane()->MakeSubPane<TargetView>(CP_Frame{0, 100, 100, 100});
  for (TargetView* v : {under, target}) {
    v->SetImageSize(100, 1000);
    v->SetScrollUnit(1, 10);
  }
  auto notch = [under] {
    QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(under->GetWidget(), &e);
  };
  target->MakeTarget();
  notch();
  EXPECT_EQ(target->GetScrollPosition().v, 10);
  EXPECT_EQ(under->GetScrollPosition().v, 0);
  // A target in another window does not take this window's wheel.
  CP_DocumentWindow other(nullptr, "o", 100, 100);
  auto* elsewhere = other.GetRootPane()->MakeSubPane<TargetView>(CP_Frame{0, 0, 50, 50});
  elsewhere->MakeTarget();
  notch();
  EXPECT_EQ(under->GetScrollPosition().v, 10);
  CP_M_Commander::SetTarget(nullptr);
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A view that shows its new position at once (a key that steps a grid a row on) does not wait
// for its bar's paint: the bar has its new value at once and is painted at the loop's next
// turn, once.
TEST(Scroller, AViewShownAtOnceDoesNotWaitForItsBarsPaint) {
  CP_KitLayout::scrollerBarValue = 15;
  QWidget window;
  window.resize(215, 115);
  CP_Scroller scroller(CP_Frame{0, 0, 215, 115}, false, true, 10, 20);
  scroller.GetWidget()->setParent(&window);
  auto* view = scroller.MakeSubPane<CP_View>(CP_Frame{});
  scroller.InstallView(view);
  view->SetImageSize(200, 600);
  window.show();
  auto settle = [] {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  settle();
  QScrollBar* bar = nullptr;
  for (QScrollBar* b : scroller.GetWidget()->findChildren<QScrollBar*>())
    if (b->orientation() == Qt::Vertical) bar = b;
  ASSERT_NE(bar, nullptr);
  PaintCounter barPaints, viewPaints;
  bar->installEventFilter(&barPaints);
  view->GetWidget()->installEventFilter(&viewPaints);

  view->ScrollTo(0, 120);
  EXPECT_EQ(scroller.GetBarState(false).value, 120);
  view->ShowNow();
  EXPECT_GE(viewPaints.paints, 1);
  EXPECT_EQ(barPaints.paints, 0);
  settle();
  EXPECT_EQ(barPaints.paints, 1);
  EXPECT_TRUE(bar->updatesEnabled());
  EXPECT_EQ(bar->value(), 120);

  // Steps faster than the loop turns: the bar is painted once, at the last value.
  barPaints.paints = 0;
  view->ScrollTo(0, 160);
  view->ScrollTo(0, 200);
  settle();
  EXPECT_EQ(barPaints.paints, 1);
  EXPECT_EQ(bar->value(), 200);

  // A user dragging the bar moves the view; the bar paints as Qt has it.
  bar->setValue(40);
  EXPECT_EQ(view->GetScrollPosition().v, 40);
  EXPECT_TRUE(bar->updatesEnabled());
  CP_KitLayout::scrollerBarValue = 0;
}

}  // namespace

namespace {

// A view that draws its image as a pattern of the image's own coordinates, and notes the areas
// it is asked to draw.
class PatternView : public CP_View {
 public:
  using CP_View::CP_View;
  std::vector<CP_Frame> drawn;
  void Draw(const CP_Frame& area) override {
    drawn.push_back(area);
    media::PixMapHandle pm = media::GetGWorldPixMap(GetPixelWorld());
    auto* base = reinterpret_cast<uint8_t*>(media::GetPixBaseAddr(pm));
    const int64_t rowBytes = media::QTGetPixMapHandleRowBytes(pm);
    for (int32_t y = area.top; y < area.Bottom(); ++y)
      for (int32_t x = area.left; x < area.Right(); ++x) {
        const uint32_t pixel = Pixel(LocalToImage({y, x}));
        std::memcpy(base + y * rowBytes + 4 * int64_t{x}, &pixel, 4);
      }
  }
  static uint32_t Pixel(const CP_Point& image) {
    return 0xff000000u | (static_cast<uint32_t>(image.v) << 12) | static_cast<uint32_t>(image.h);
  }
  // Whether every pixel of the world shows the image at the current position.
  bool ShowsTheImage() {
    media::PixMapHandle pm = media::GetGWorldPixMap(GetPixelWorld());
    const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
    const int64_t rowBytes = media::QTGetPixMapHandleRowBytes(pm);
    const CP_Frame local = GetLocalFrame();
    for (int32_t y = 0; y < local.height; ++y)
      for (int32_t x = 0; x < local.width; ++x) {
        uint32_t got = 0;
        std::memcpy(&got, base + y * rowBytes + 4 * int64_t{x}, 4);
        if (got != Pixel(LocalToImage({y, x}))) return false;
      }
    return true;
  }
  int64_t DrawnPixels() const {
    int64_t n = 0;
    for (const CP_Frame& f : drawn) n += int64_t{f.width} * f.height;
    return n;
  }
};

TEST(View, AViewThatMovesItsPixelsDrawsOnlyWhatAScrollBringsIntoSight) {
  struct Case {
    int32_t h, v;
    int64_t drawnPixels;  // of the 100 x 80 view
  };
  // From (40, 40) of a 400 x 300 image: down, up, right, left, both, a whole view's height.
  const Case cases[] = {{40, 70, 100 * 30}, {40, 10, 100 * 30},           {45, 40, 5 * 80},
                        {0, 40, 40 * 80},   {50, 55, 100 * 15 + 10 * 65}, {40, 120, 100 * 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << "," << c.v);
    PatternView view(CP_Frame{0, 0, 100, 80});
    view.SetMovesDrawnPixels(true);
    view.SetImageSize(400, 300);
    view.ScrollTo(40, 40);
    view.UpdateNow();
    ASSERT_TRUE(view.ShowsTheImage());
    view.drawn.clear();
    view.ScrollTo(c.h, c.v, false);
    view.UpdateNow();
    EXPECT_TRUE(view.ShowsTheImage());
    EXPECT_EQ(view.DrawnPixels(), c.drawnPixels);
  }
}

TEST(View, AnAreaStillToBeDrawnMovesWithThePixels) {
  PatternView view(CP_Frame{0, 0, 100, 80});
  view.SetMovesDrawnPixels(true);
  view.SetImageSize(400, 300);
  view.UpdateNow();
  // A part whose drawing is outdated, then a scroll before it is drawn.
  view.Invalidate(CP_Frame{50, 10, 20, 20});
  view.drawn.clear();
  view.ScrollTo(0, 30, false);
  view.UpdateNow();
  EXPECT_TRUE(view.ShowsTheImage());
  ASSERT_FALSE(view.drawn.empty());
  // Drawn where it went (20 up), beside the 30 rows that came into sight.
  EXPECT_EQ(view.DrawnPixels(), 100 * 30 + 20 * 20);
}

TEST(View, AViewThatDrawsAtFixedPlacesIsDrawnWholeAfterAScroll) {
  PatternView view(CP_Frame{0, 0, 100, 80});
  view.SetImageSize(400, 300);
  view.UpdateNow();
  view.drawn.clear();
  view.ScrollTo(0, 10, false);
  view.UpdateNow();
  EXPECT_EQ(view.DrawnPixels(), 100 * 80);
  // A new image size is a new picture, for a view that moves its pixels too.
  view.SetMovesDrawnPixels(true);
  view.ScrollTo(0, 100, false);
  view.UpdateNow();
  view.drawn.clear();
  view.SetImageSize(400, 150);
  view.UpdateNow();
  EXPECT_EQ(view.DrawnPixels(), 100 * 80);
  EXPECT_TRUE(view.ShowsTheImage());
}

}  // namespace
