#pragma once
// Idle-time work: every active idler gets a call in each idle pass of the run loop.

#include <cstdint>
#include <vector>

class CP_Window;

class CP_M_Idler {
 public:
  CP_M_Idler() = default;
  virtual ~CP_M_Idler();
  CP_M_Idler(const CP_M_Idler&) = delete;
  CP_M_Idler& operator=(const CP_M_Idler&) = delete;

  virtual void Idle() = 0;
  void StartIdling();
  void StopIdling();
  bool IsIdling() const { return idling_; }
  // The window the idler works for: while that window is suspended the idler is skipped.
  void SetIdlerWindow(const CP_Window* window) { window_ = window; }
  // At most one call per interval (milliseconds; 0: every pass).
  void SetIdleInterval(int32_t milliseconds) { intervalMs_ = milliseconds < 0 ? 0 : milliseconds; }
  // The next pass calls the idler whatever its interval: work the user is waiting for.
  void IdleAtNextPass() { lastRunMs_ = -1; }

  // Calls every active idler once (those whose interval has run, whose window is not
  // suspended); idlers started or stopped meanwhile take effect next pass.
  static void RunIdlePass();
  static bool AnyIdling();

 private:
  bool idling_ = false;
  const CP_Window* window_ = nullptr;
  int32_t intervalMs_ = 0;
  int64_t lastRunMs_ = -1;
};
