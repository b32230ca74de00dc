#pragma once
// Tool tips are shown only while none of the four enabling counters is below zero, so that
// nested "tips off" requests from different owners undo cleanly.

class CP_ToolTipManager {
 public:
  static constexpr int kCounterCount = 4;

  virtual ~CP_ToolTipManager() = default;

  void AddToCounter(int counter, int delta);
  int GetCounter(int counter) const;
  bool AreTipsEnabled() const;

 private:
  int counters_[kCounterCount] = {0, 0, 0, 0};
};
