#pragma once
// Serves a cine run from a precise millisecond timer instead of the run loop's wake turns, so a
// 60 or 120 frames-per-second movie is tasked at every millisecond tick of its clock. Stops by
// itself once the run no longer needs serving (its end reported or the run stopped).

#include "documents/zut_CinePlayer.h"
#include "kit/CP_PreciseTimer.h"
#include "kit/CP_Window.h"

class zut_CineTimer {
 public:
  // The processor time of each task counts as the window's (null: none's).
  explicit zut_CineTimer(zut_CinePlayer* player, CP_Window* window = nullptr)
      : player_(player), window_(window) {}

  void Start() {
    timer_.Start(1, [this] {
      CP_WindowCpuMeter meter(window_);
      player_->Idle();
      if (!player_->IsServing()) timer_.Stop();
    });
  }
  void Stop() { timer_.Stop(); }
  bool IsActive() const { return timer_.IsActive(); }

 private:
  zut_CinePlayer* player_;  // not owned
  CP_Window* window_;       // not owned
  CP_PreciseTimer timer_;
};
