#pragma once
// Work done a little at a time while the user is idle. Each dk_Idler has a priority that
// spaces out its runs, a time slice that bounds each run and a suspension counter. The one
// zut_IdleManager lists them in order of registration and is itself the kit idler: on every
// idle pass it runs the idlers that are due and not suspended, shortest period first.
//
// An idler whose work is done rests until something gives it work again (Wake): the manager
// asks the kit for idle passes only while an idler is awake and not suspended, so that a
// program with nothing to do, or with only windows in the background, uses no processor.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "kit/CP_Idler.h"

class CP_Window;

// Millisecond ticks of the idle clock (wrapping at 2^32). Tests install a fake clock; an
// empty function restores the steady clock.
using IdleClock = std::function<uint32_t()>;
void SetIdleClock(IdleClock clock);
uint32_t GetIdleTicks();

class dk_Idler {
 public:
  explicit dk_Idler(CP_Window* owner = nullptr, int32_t priority = 0);
  // Unlists the idler.
  virtual ~dk_Idler();
  dk_Idler(const dk_Idler&) = delete;
  dk_Idler& operator=(const dk_Idler&) = delete;

  // Makes the manager when there is none and appends this idler to its list.
  virtual bool Register();
  virtual void Unregister();
  // The idle work. The manager calls it only when the idler is not suspended and its next run
  // time has come, with the slice start set to the current tick; when done for now it calls
  // ScheduleNext.
  virtual void SpendTime() = 0;

  // False while suspended; true while a run is in progress and less than tenths x 100 ms have
  // passed since the slice began.
  bool HasTimeLeft(int32_t tenths) const;
  // Next run in 200 ms (priority 1), 100 ms (2), 50 ms (3) or 300 ms (any other); ends the slice.
  void ScheduleNext();
  static uint32_t PeriodForPriority(int32_t priority);

  // True (and the slice started) when the idler may work now.
  bool BeginSlice();

  // The work is done: no run until Wake. Ends the slice.
  void Rest();
  // There is work again: runs from its next run time on (at the next pass with `now`).
  void Wake(bool now = false);
  bool IsResting() const { return resting_; }
  // Told when the idler becomes suspended (true) or runs again (false).
  virtual void SuspensionChanged(bool /*suspended*/) {}

 protected:
  // For an idler made before its window is known; set before Register.
  void SetOwnerWindow(CP_Window* window) { ownerWindow_ = window; }

 public:
  CP_Window* GetOwnerWindow() const { return ownerWindow_; }
  int32_t GetPriority() const { return priority_; }
  void SetPriority(int32_t priority) { priority_ = priority; }
  int32_t GetSuspendCount() const { return suspendCount_; }
  bool IsSuspended() const { return suspendCount_ > 0; }
  uint32_t GetNextRunTime() const { return nextRunTime_; }
  uint32_t GetSliceStart() const { return sliceStart_; }

 private:
  friend class zut_IdleManager;

  CP_Window* ownerWindow_;
  int32_t priority_;
  int32_t suspendCount_ = 0;
  uint32_t nextRunTime_;
  uint32_t sliceStart_ = 0;
  bool inSlice_ = false;
  bool resting_ = false;
};

class zut_IdleManager : public CP_M_Idler {
 public:
  zut_IdleManager() = default;
  ~zut_IdleManager() override;

  // Appends the idler (a null one adds nothing).
  bool AddIdler(dk_Idler* idler);
  // Removes every entry that holds the idler.
  void RemoveIdler(dk_Idler* idler);
  void RemoveWindowIdlers(CP_Window* window);
  void SuspendAll();
  void ResumeAll();
  void SuspendWindow(CP_Window* window);
  void ResumeWindow(CP_Window* window);
  bool IsListed(const dk_Idler* idler) const;
  size_t CountIdlers() const { return idlers_.size(); }
  // How many suspensions of the window are in force (SuspendWindow not yet resumed); an idler
  // of the window registered meanwhile starts with them.
  int32_t GetWindowSuspendCount(const CP_Window* window) const;

  // The kit's idle pass.
  void Idle() override;
  // Idle passes are asked for while an idler is awake and not suspended.
  void UpdateIdling();

 private:
  void ChangeSuspension(dk_Idler* idler, int32_t delta);

  std::vector<dk_Idler*> idlers_;
  std::vector<std::pair<const CP_Window*, int32_t>> windowSuspensions_;
  bool listMade_ = false;
};

extern zut_IdleManager* gIdleManager;
void DisposeIdleManager();
