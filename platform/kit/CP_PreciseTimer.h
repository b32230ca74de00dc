#pragma once
// A repeating timer with millisecond accuracy, for work that must keep time more closely than
// the run loop's wake turns do (cine playback). The callback runs on the user-interface thread
// while the run loop turns.

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

class CP_PreciseTimer {
 public:
  CP_PreciseTimer();
  ~CP_PreciseTimer();
  CP_PreciseTimer(const CP_PreciseTimer&) = delete;
  CP_PreciseTimer& operator=(const CP_PreciseTimer&) = delete;

  // Calls `tick` every `intervalMs` (at least 1) milliseconds until Stop; a running timer is
  // restarted with the new interval and callback.
  void Start(int32_t intervalMs, std::function<void()> tick);
  void Stop();
  bool IsActive() const;

 private:
  std::unique_ptr<QTimer> timer_;
  std::function<void()> tick_;
};
