/*
 * Runs a task from Qt's event loop at each timeout; destroying the object deletes the QTimer,
 * ending the repetition.
 */
#include "kit/CP_Timer.h"

#include <QtCore/QTimer>

CP_Timer::CP_Timer(int intervalMs, std::function<void()> task)
    : timer_(std::make_unique<QTimer>()) {
  timer_->setInterval(intervalMs);
  QObject::connect(timer_.get(), &QTimer::timeout, [task = std::move(task)] {
    if (task) task();
  });
  timer_->start();
}

CP_Timer::~CP_Timer() = default;
