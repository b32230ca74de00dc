/*
 * Keeps one program-wide list of registered idlers, which it does not own, and calls them in order
 * of registration during an idle pass. The idling_ flag mirrors membership of the list, so
 * starting twice adds no second entry.
 */
#include "kit/CP_Idler.h"

#include <QtCore/QElapsedTimer>
#include <algorithm>

#include "kit/CP_Window.h"

namespace {
std::vector<CP_M_Idler*>& Idlers() {
  static std::vector<CP_M_Idler*> idlers;
  return idlers;
}
QElapsedTimer& Clock() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock;
}
}  // namespace

// Leaves the list, which would otherwise keep a dangling pointer.
CP_M_Idler::~CP_M_Idler() { StopIdling(); }

void CP_M_Idler::StartIdling() {
  if (idling_) return;
  idling_ = true;
  Idlers().push_back(this);
}

void CP_M_Idler::StopIdling() {
  if (!idling_) return;
  idling_ = false;
  std::erase(Idlers(), this);
}

void CP_M_Idler::RunIdlePass() {
  // An idler may stop itself or others while it runs: call only those still registered.
  std::vector<CP_M_Idler*> snapshot = Idlers();
  for (CP_M_Idler* idler : snapshot) {
    auto& live = Idlers();
    // The pointer is compared before it is used, since an earlier idler may have deleted this one.
    if (std::find(live.begin(), live.end(), idler) == live.end()) continue;
    if (idler->window_ && idler->window_->IsSuspended()) continue;
    if (idler->intervalMs_ > 0) {
      const int64_t now = Clock().elapsed();
      if (idler->lastRunMs_ >= 0 && now - idler->lastRunMs_ < idler->intervalMs_) continue;
      // Recorded before the call, so that IdleAtNextPass called from within Idle is not
      // overwritten.
      idler->lastRunMs_ = now;
    }
    idler->Idle();
  }
}

bool CP_M_Idler::AnyIdling() { return !Idlers().empty(); }
