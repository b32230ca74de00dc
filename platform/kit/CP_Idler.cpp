#include "kit/CP_Idler.h"

#include <algorithm>

namespace {
std::vector<CP_M_Idler*>& Idlers() {
  static std::vector<CP_M_Idler*> idlers;
  return idlers;
}
}  // namespace

CP_M_Idler::~CP_M_Idler() { StopIdling(); }

void CP_M_Idler::StartIdling() {
  if (idling_) return;
  idling_ = true;
  Idlers().push_back(this);
}

void CP_M_Idler::StopIdling() {
  if (!idling_) return;
  idling_ = false;
  std::erase(Idlers(), this);
}

void CP_M_Idler::RunIdlePass() {
  // An idler may stop itself or others while it runs: call only those still registered.
  std::vector<CP_M_Idler*> snapshot = Idlers();
  for (CP_M_Idler* idler : snapshot) {
    auto& live = Idlers();
    if (std::find(live.begin(), live.end(), idler) != live.end()) idler->Idle();
  }
}

bool CP_M_Idler::AnyIdling() { return !Idlers().empty(); }
