#pragma once
// A busy indicator: a ring of dots whose dark dot goes round while the work it stands beside
// runs. Nothing is drawn while it is stopped.

#include <cstdint>
#include <memory>

#include "kit/CP_Control.h"

class CP_Timer;

class CP_ChasingArrows : public CP_Control {
 public:
  static constexpr int32_t kDots = 8;
  static constexpr int kStepMs = 100;

  explicit CP_ChasingArrows(const CP_Frame& frame);
  ~CP_ChasingArrows() override;

  void Start();
  void Stop();
  bool IsAnimating() const { return timer_ != nullptr; }
  // The dot drawn dark, 0 to kDots - 1.
  int32_t GetStep() const { return step_; }
  // Moves the dark dot on by one, as the timer does.
  void Advance();

  void Draw(const CP_Frame& area) override;

 private:
  std::unique_ptr<CP_Timer> timer_;
  int32_t step_ = 0;
};
