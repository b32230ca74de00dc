#pragma once
// Work repeated at an interval by the run loop, for as long as the object lives.

#include <functional>
#include <memory>

class QTimer;

class CP_Timer {
 public:
  CP_Timer(int intervalMs, std::function<void()> task);
  ~CP_Timer();
  CP_Timer(const CP_Timer&) = delete;
  CP_Timer& operator=(const CP_Timer&) = delete;

 private:
  std::unique_ptr<QTimer> timer_;
};
