/*
 * Keeps one Qt timer, made on the first Start; its handler reads the stored callback at each tick,
 * so a restart swaps the callback without a second connection.
 */
#include "kit/CP_PreciseTimer.h"

#include <QtCore/QTimer>

CP_PreciseTimer::CP_PreciseTimer() = default;
CP_PreciseTimer::~CP_PreciseTimer() = default;

void CP_PreciseTimer::Start(int32_t intervalMs, std::function<void()> tick) {
  tick_ = std::move(tick);
  if (!timer_) {
    timer_ = std::make_unique<QTimer>();
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
      if (tick_) tick_();
    });
  }
  // Zero would fire on every turn of the event loop.
  timer_->start(intervalMs < 1 ? 1 : intervalMs);
}

void CP_PreciseTimer::Stop() {
  if (timer_) timer_->stop();
}

bool CP_PreciseTimer::IsActive() const { return timer_ && timer_->isActive(); }
