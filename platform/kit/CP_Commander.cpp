/*
 * Keeps the current target and walks the chain of commanders upwards until one handles a command
 * or decides its status. Constructor and destructor maintain a list of live commanders, through
 * which a dying one is unlinked from those below it.
 */
#include "kit/CP_Commander.h"

#include <vector>

namespace {
CP_M_Commander* gTarget = nullptr;
std::vector<CP_M_Commander*>& LiveCommanders() {
  static std::vector<CP_M_Commander*> live;
  return live;
}
}  // namespace

CP_M_Commander::CP_M_Commander(CP_M_Commander* superCommander) : super_(superCommander) {
  LiveCommanders().push_back(this);
}

CP_M_Commander::~CP_M_Commander() {
  auto& live = LiveCommanders();
  std::erase(live, this);
  // A dying commander hands the target to its super-commander, and no one keeps pointing at it.
  if (gTarget == this) gTarget = super_;
  // If B sits between A and C and is destroyed, C now reports to A; otherwise C would keep a
  // dangling pointer.
  for (CP_M_Commander* c : live) {
    if (c->super_ == this) c->super_ = super_;
  }
}

int32_t CP_M_Commander::ProcessCommand(CommandT cmd) {
  for (CP_M_Commander* c = this; c != nullptr; c = c->super_) {
    if (c->ObeyCommand(cmd) == 0) return 0;
  }
  return kCommandNotHandled;
}

bool CP_M_Commander::ProcessCommandStatus(CommandT cmd, CP_CommandStatus& status) {
  for (CP_M_Commander* c = this; c != nullptr; c = c->super_) {
    if (c->FindCommandStatus(cmd, status)) return true;
  }
  return false;
}

CP_M_Commander* CP_M_Commander::GetTarget() { return gTarget; }

void CP_M_Commander::MakeTarget() { gTarget = this; }

void CP_M_Commander::SetTarget(CP_M_Commander* target) {
  if (target) {
    target->MakeTarget();
  } else {
    gTarget = nullptr;
  }
}
