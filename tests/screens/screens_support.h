#pragma once
// The three screens the dense-screen tests run on (ratios 1, 1.5 and 2), windows moved between
// them, and what a window shows there in the screen's own pixels.

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtGui/QBackingStore>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cmath>
#include <functional>

namespace screentest {

constexpr double kRatios[] = {1.0, 1.5, 2.0};

inline QScreen* ScreenOfRatio(double ratio) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->devicePixelRatio() == ratio) return s;
  return nullptr;
}

// Runs the program's events for a while, or until `done`.
inline void Settle(int ms, const std::function<bool()>& done = nullptr) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms && !(done && done()))
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Puts a shown top-level widget on the screen of the ratio, near its top-left corner, and lets
// the window repaint there.
inline void MoveToRatio(QWidget* window, double ratio) {
  QScreen* screen = ScreenOfRatio(ratio);
  ASSERT_NE(screen, nullptr) << "no screen of ratio " << ratio
                             << ": the run lacks the three offscreen screens";
  window->move(screen->geometry().topLeft() + QPoint(40, 40));
  Settle(2000, [&] { return window->devicePixelRatioF() == ratio; });
  ASSERT_EQ(window->devicePixelRatioF(), ratio);
  window->repaint();
  Settle(50);
}

// Where a unit's edge falls in the pixels of a screen of the ratio.
inline int Pixels(double ratio, int units) {
  return static_cast<int>(std::floor(units * ratio + 0.5));
}

// The window's content as its screen gets it (the window's backing store, which the offscreen
// platform keeps as an image), one entry per device pixel; painted whole first, or as the
// program's own paints left it.
inline QImage ScreenPixels(QWidget* window, bool repaintFirst = true) {
  if (repaintFirst) window->repaint();
  QBackingStore* store = window->backingStore();
  QPaintDevice* device = store != nullptr ? store->paintDevice() : nullptr;
  if (device == nullptr || device->devType() != QInternal::Image) {
    ADD_FAILURE() << "the window has no backing store image";
    return QImage();
  }
  QImage copy = static_cast<QImage*>(device)->convertToFormat(QImage::Format_RGB32);
  copy.setDevicePixelRatio(1);
  return copy;
}

// Where a widget of the window lies in ScreenPixels' image.
inline QRect PixelRectOf(QWidget* widget) {
  QWidget* window = widget->window();
  const double ratio = window->devicePixelRatioF();
  const QPoint at = widget->mapTo(window, QPoint(0, 0));
  const int left = Pixels(ratio, at.x()), top = Pixels(ratio, at.y());
  return QRect(left, top, Pixels(ratio, at.x() + widget->width()) - left,
               Pixels(ratio, at.y() + widget->height()) - top);
}

}  // namespace screentest
