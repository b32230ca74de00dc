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

  // The program's manager, which the panes ask before showing a tip; null: tips always show.
  // The manager must outlive its registration.
  static void SetCurrent(CP_ToolTipManager* manager);
  static CP_ToolTipManager* GetCurrent();

 private:
  int counters_[kCounterCount] = {0, 0, 0, 0};
};
