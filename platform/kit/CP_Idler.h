#pragma once
// Idle-time work: every active idler gets a call in each idle pass of the run loop.

#include <vector>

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

  // Calls every active idler once; idlers started or stopped meanwhile take effect next pass.
  static void RunIdlePass();
  static bool AnyIdling();

 private:
  bool idling_ = false;
};
