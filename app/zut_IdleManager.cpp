#include "app/zut_IdleManager.h"

#include <algorithm>
#include <chrono>

zut_IdleManager* gIdleManager = nullptr;

namespace {

IdleClock& CurrentClock() {
  static IdleClock clock;
  return clock;
}

// a earlier than b on a clock that wraps.
bool Earlier(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

}  // namespace

void SetIdleClock(IdleClock clock) { CurrentClock() = std::move(clock); }

uint32_t GetIdleTicks() {
  if (CurrentClock()) return CurrentClock()();
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---------------------------------------------------------------------------------------------

dk_Idler::dk_Idler(CP_Window* owner, int32_t priority)
    : ownerWindow_(owner), priority_(priority), nextRunTime_(GetIdleTicks()) {}

dk_Idler::~dk_Idler() {
  if (gIdleManager) gIdleManager->RemoveIdler(this);
}

bool dk_Idler::Register() {
  if (!gIdleManager) gIdleManager = new zut_IdleManager;
  return gIdleManager->AddIdler(this);
}

void dk_Idler::Unregister() {
  if (gIdleManager) gIdleManager->RemoveIdler(this);
}

bool dk_Idler::HasTimeLeft(int32_t tenths) const {
  if (IsSuspended() || !inSlice_) return false;
  if (Earlier(sliceStart_, nextRunTime_)) return false;
  int64_t budget = static_cast<int64_t>(tenths) * 100;
  return static_cast<int64_t>(static_cast<uint32_t>(GetIdleTicks() - sliceStart_)) < budget;
}

uint32_t dk_Idler::PeriodForPriority(int32_t priority) {
  switch (priority) {
    case 1:
      return 200;
    case 2:
      return 100;
    case 3:
      return 50;
    default:
      return 300;
  }
}

void dk_Idler::ScheduleNext() {
  nextRunTime_ = GetIdleTicks() + PeriodForPriority(priority_);
  sliceStart_ = 0;
  inSlice_ = false;
}

bool dk_Idler::BeginSlice() {
  if (IsSuspended()) return false;
  uint32_t now = GetIdleTicks();
  if (Earlier(now, nextRunTime_)) return false;
  sliceStart_ = now;
  inSlice_ = true;
  return true;
}

// ---------------------------------------------------------------------------------------------

zut_IdleManager::~zut_IdleManager() {
  idlers_.clear();
  if (gIdleManager == this) gIdleManager = nullptr;
}

void zut_IdleManager::UpdateIdling() {
  // Wake turns are wanted only while there is idle work to give out.
  if (idlers_.empty()) {
    StopIdling();
  } else {
    StartIdling();
  }
}

bool zut_IdleManager::AddIdler(dk_Idler* idler) {
  if (!idler) return false;
  listMade_ = true;
  idlers_.push_back(idler);
  UpdateIdling();
  return true;
}

void zut_IdleManager::RemoveIdler(dk_Idler* idler) {
  if (!listMade_) return;
  std::erase(idlers_, idler);
  UpdateIdling();
}

void zut_IdleManager::RemoveWindowIdlers(CP_Window* window) {
  if (!listMade_) return;
  std::erase_if(idlers_, [window](dk_Idler* idler) { return idler->ownerWindow_ == window; });
  UpdateIdling();
}

void zut_IdleManager::SuspendAll() {
  for (dk_Idler* idler : idlers_) ++idler->suspendCount_;
}

void zut_IdleManager::ResumeAll() {
  for (dk_Idler* idler : idlers_) {
    if (idler->suspendCount_ > 0) --idler->suspendCount_;
  }
}

void zut_IdleManager::SuspendWindow(CP_Window* window) {
  for (dk_Idler* idler : idlers_) {
    if (idler->ownerWindow_ == window) ++idler->suspendCount_;
  }
}

void zut_IdleManager::ResumeWindow(CP_Window* window) {
  for (dk_Idler* idler : idlers_) {
    if (idler->ownerWindow_ == window && idler->suspendCount_ > 0) --idler->suspendCount_;
  }
}

bool zut_IdleManager::IsListed(const dk_Idler* idler) const {
  return std::find(idlers_.begin(), idlers_.end(), idler) != idlers_.end();
}

void zut_IdleManager::Idle() {
  // Idlers may register, unregister or destroy others while they run: work on a copy and call
  // only those still listed.
  std::vector<dk_Idler*> order = idlers_;
  std::stable_sort(order.begin(), order.end(), [](const dk_Idler* a, const dk_Idler* b) {
    return dk_Idler::PeriodForPriority(a->priority_) < dk_Idler::PeriodForPriority(b->priority_);
  });
  for (dk_Idler* idler : order) {
    if (!IsListed(idler)) continue;
    if (idler->BeginSlice()) idler->SpendTime();
  }
}

void DisposeIdleManager() {
  delete gIdleManager;
  gIdleManager = nullptr;
}
