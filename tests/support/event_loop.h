#pragma once
// Runs the Qt event loop for tests that wait on timers, child processes or posted messages.

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <chrono>
#include <functional>

namespace testdata {

// Runs the event loop until `done`, at most `limit`; false on the limit. Each turn waits up to
// 50 ms for an event, so a timer or a posted message is served as soon as it comes.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

}  // namespace testdata
