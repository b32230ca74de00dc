#pragma once
// Tool tips are shown only while none of the four enabling counters is below zero, so that
// nested "tips off" requests from different owners undo cleanly.

#include <string>

#include "kit/CP_Types.h"

class CP_Pane;

class CP_ToolTipManager {
 public:
  static constexpr int kCounterCount = 4;

  virtual ~CP_ToolTipManager() = default;

  void AddToCounter(int counter, int delta);
  int GetCounter(int counter) const;
  bool AreTipsEnabled() const;

  // Gives the pane the tip `text`, shown while the pointer rests on it and tips are on;
  // `location` (screen coordinates, (0, 0) for none) is where a manager that places its tips
  // itself puts it. Answers whether tips are on.
  virtual bool ShowTip(const std::string& text, const CP_Point& location, CP_Pane* pane);
  // Takes the tip on the screen away, if one shows.
  virtual void HideTip();

  // The program's manager, which the panes ask before showing a tip; null: tips always show.
  // The manager must outlive its registration.
  static void SetCurrent(CP_ToolTipManager* manager);
  static CP_ToolTipManager* GetCurrent();

 private:
  int counters_[kCounterCount] = {0, 0, 0, 0};
};
