/*
 * Shares the kit's idle passes among registered idlers, which the manager lists by plain pointer
 * and does not own. Register makes the global manager on first use; a pass then takes each due
 * idler through BeginSlice and SpendTime, and the idler ends its slice with ScheduleNext or Rest.
 * Suspension counts and the resting flag decide whether passes are wanted at all, so changes to
 * them for listed idlers lead to UpdateIdling.
 */
#include "app/zut_IdleManager.h"

#include <algorithm>
#include <chrono>

#include "kit/CP_Window.h"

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

// The list holds bare pointers, so an idler must leave it before its memory goes. The manager may
// already have been disposed of, hence the test.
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
  // A Wake with `now` in mid-slice can move the next run time past the slice start; the slice then
  // counts as used up.
  if (Earlier(sliceStart_, nextRunTime_)) return false;
  int64_t budget = static_cast<int64_t>(tenths) * 100;
  // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 gives 32 ms,
  // which is within the 200 ms that tenths = 2 allows.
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
  // The period counts from the end of the work, not from its start: a priority 2 slice that began
  // at 1000 and ends at 1080 is next due at 1180.
  nextRunTime_ = GetIdleTicks() + PeriodForPriority(priority_);
  sliceStart_ = 0;
  inSlice_ = false;
}

// The next run time is left alone here, so an idler whose SpendTime calls neither ScheduleNext nor
// Rest is due again at the next pass.
bool dk_Idler::BeginSlice() {
  if (IsSuspended() || resting_) return false;
  uint32_t now = GetIdleTicks();
  if (Earlier(now, nextRunTime_)) return false;
  sliceStart_ = now;
  inSlice_ = true;
  return true;
}

void dk_Idler::Rest() {
  sliceStart_ = 0;
  inSlice_ = false;
  if (resting_) return;
  resting_ = true;
  if (gIdleManager && gIdleManager->IsListed(this)) gIdleManager->UpdateIdling();
}

void dk_Idler::Wake(bool now) {
  // Without `now` the earlier run time stands, so an idler woken soon after ScheduleNext still
  // waits out its period.
  if (now) nextRunTime_ = GetIdleTicks();
  if (!resting_) return;
  resting_ = false;
  if (gIdleManager && gIdleManager->IsListed(this)) gIdleManager->UpdateIdling();
}

// ---------------------------------------------------------------------------------------------

zut_IdleManager::~zut_IdleManager() {
  // Only the pointers are dropped; the idlers live on, and their destructors find the global null
  // and do nothing.
  idlers_.clear();
  if (gIdleManager == this) gIdleManager = nullptr;
}

void zut_IdleManager::UpdateIdling() {
  // Wake turns are wanted only while there is idle work to give out: an idler that rests or
  // is suspended waits for a call, not for a turn.
  const bool wanted = std::any_of(idlers_.begin(), idlers_.end(), [](const dk_Idler* idler) {
    return !idler->resting_ && idler->suspendCount_ == 0;
  });
  if (wanted) {
    StartIdling();
  } else {
    StopIdling();
  }
}

int32_t zut_IdleManager::GetWindowSuspendCount(const CP_Window* window) const {
  for (const auto& [w, count] : windowSuspensions_)
    if (w == window) return count;
  return 0;
}

// The idler is told only when its count leaves or reaches zero: going from 1 to 2 is silent. The
// count never drops below zero.
void zut_IdleManager::ChangeSuspension(dk_Idler* idler, int32_t delta) {
  const bool before = idler->suspendCount_ > 0;
  idler->suspendCount_ = std::max(0, idler->suspendCount_ + delta);
  const bool after = idler->suspendCount_ > 0;
  if (before != after) idler->SuspensionChanged(after);
}

bool zut_IdleManager::AddIdler(dk_Idler* idler) {
  if (!idler) return false;
  listMade_ = true;
  idlers_.push_back(idler);
  // A window in the background keeps its new idlers at rest with the others.
  if (idler->ownerWindow_ != nullptr) {
    // In a window suspended twice, a new idler goes from 0 to 2 and is told once, so that two
    // calls of ResumeWindow bring it back to 0.
    const int32_t windowCount = GetWindowSuspendCount(idler->ownerWindow_);
    if (windowCount > idler->suspendCount_)
      ChangeSuspension(idler, windowCount - idler->suspendCount_);
  }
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
  // The count goes with the window; otherwise a later window at the same address would start its
  // idlers suspended.
  std::erase_if(windowSuspensions_, [window](const auto& w) { return w.first == window; });
  UpdateIdling();
}

// An idler may end the run of others when told of its suspension (a cine stops): work on a
// copy and tell only those still listed.
void zut_IdleManager::SuspendAll() {
  const std::vector<dk_Idler*> all = idlers_;
  for (dk_Idler* idler : all)
    if (IsListed(idler)) ChangeSuspension(idler, 1);
  UpdateIdling();
}

// SuspendAll keeps no record of its own, so an idler added after it may have a count of zero,
// which is skipped here.
void zut_IdleManager::ResumeAll() {
  const std::vector<dk_Idler*> all = idlers_;
  for (dk_Idler* idler : all)
    if (IsListed(idler) && idler->suspendCount_ > 0) ChangeSuspension(idler, -1);
  UpdateIdling();
}

void zut_IdleManager::SuspendWindow(CP_Window* window) {
  if (!listMade_) return;
  auto it = std::find_if(windowSuspensions_.begin(), windowSuspensions_.end(),
                         [window](const auto& w) { return w.first == window; });
  if (it == windowSuspensions_.end()) {
    // The count is recorded before any idler is told, so an idler registered during those calls
    // picks it up in AddIdler; it is not in the copy below and is not counted twice.
    windowSuspensions_.emplace_back(window, 1);
  } else {
    ++it->second;
  }
  const std::vector<dk_Idler*> all = idlers_;
  for (dk_Idler* idler : all)
    if (IsListed(idler) && idler->ownerWindow_ == window) ChangeSuspension(idler, 1);
  UpdateIdling();
}

void zut_IdleManager::ResumeWindow(CP_Window* window) {
  if (!listMade_) return;
  auto it = std::find_if(windowSuspensions_.begin(), windowSuspensions_.end(),
                         [window](const auto& w) { return w.first == window; });
  if (it != windowSuspensions_.end() && --it->second <= 0) windowSuspensions_.erase(it);
  const std::vector<dk_Idler*> all = idlers_;
  for (dk_Idler* idler : all) {
    if (IsListed(idler) && idler->ownerWindow_ == window && idler->suspendCount_ > 0)
      ChangeSuspension(idler, -1);
  }
  UpdateIdling();
}

bool zut_IdleManager::IsListed(const dk_Idler* idler) const {
  return std::find(idlers_.begin(), idlers_.end(), idler) != idlers_.end();
}

void zut_IdleManager::Idle() {
  // Idlers may register, unregister or destroy others while they run: work on a copy and call
  // only those still listed.
  std::vector<dk_Idler*> order = idlers_;
  // Sorting reads every idler, so it comes before the first one runs, while none in the copy can
  // have been destroyed by another. Idlers with equal periods keep their order of registration.
  std::stable_sort(order.begin(), order.end(), [](const dk_Idler* a, const dk_Idler* b) {
    return dk_Idler::PeriodForPriority(a->priority_) < dk_Idler::PeriodForPriority(b->priority_);
  });
  for (dk_Idler* idler : order) {
    // The lookup compares addresses only, so it does not touch an idler that an earlier one
    // destroyed.
    if (!IsListed(idler)) continue;
    if (!idler->BeginSlice()) continue;
    CP_WindowCpuMeter meter(idler->ownerWindow_);
    idler->SpendTime();
  }
  UpdateIdling();
}

void DisposeIdleManager() {
  delete gIdleManager;
  gIdleManager = nullptr;
}
