/*
 * Hands tip texts to panes and keeps the counters that say whether tips are on.
 */
#include "kit/CP_ToolTipManager.h"

#include <QtWidgets/QToolTip>

#include "kit/CP_Pane.h"

namespace {
CP_ToolTipManager* gCurrent = nullptr;
}  // namespace

void CP_ToolTipManager::SetCurrent(CP_ToolTipManager* manager) { gCurrent = manager; }
CP_ToolTipManager* CP_ToolTipManager::GetCurrent() { return gCurrent; }

// An index outside 0 to 3 is ignored here, and GetCounter reads it as 0.
void CP_ToolTipManager::AddToCounter(int counter, int delta) {
  if (counter >= 0 && counter < kCounterCount) counters_[counter] += delta;
}

int CP_ToolTipManager::GetCounter(int counter) const {
  return (counter >= 0 && counter < kCounterCount) ? counters_[counter] : 0;
}

// Counters are tested singly: +1 in one does not make up for -1 in another.
bool CP_ToolTipManager::AreTipsEnabled() const {
  for (int c : counters_) {
    if (c < 0) return false;
  }
  return true;
}

bool CP_ToolTipManager::ShowTip(const std::string& text, const CP_Point&, CP_Pane* pane) {
  if (pane == nullptr) return false;
  pane->SetToolTip(text);
  return AreTipsEnabled();
}

void CP_ToolTipManager::HideTip() { QToolTip::hideText(); }
