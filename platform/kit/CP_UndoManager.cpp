#include "kit/CP_UndoManager.h"

#include <utility>

CP_UndoManager::CP_UndoManager(size_t depth) : depth_(depth == 0 ? 1 : depth) {}

void CP_UndoManager::PostAction(std::unique_ptr<CP_UndoAction> action) {
  if (action == nullptr) return;
  actions_.push_back(std::move(action));
  while (actions_.size() > depth_) actions_.pop_front();
}

void CP_UndoManager::DropInvalid() {
  while (!actions_.empty() && !actions_.back()->IsStillValid()) actions_.pop_back();
}

bool CP_UndoManager::CanUndo() {
  DropInvalid();
  return !actions_.empty();
}

bool CP_UndoManager::Undo() {
  DropInvalid();
  if (actions_.empty()) return false;
  // Off the list before it runs: an undo that posts or clears must not find itself there.
  std::unique_ptr<CP_UndoAction> action = std::move(actions_.back());
  actions_.pop_back();
  action->Undo();
  return true;
}

std::string CP_UndoManager::GetUndoName() {
  DropInvalid();
  return actions_.empty() ? std::string() : actions_.back()->GetName();
}

void CP_UndoManager::SetMenuTexts(std::string undoWord, std::string cantUndo) {
  undoWord_ = std::move(undoWord);
  cantUndo_ = std::move(cantUndo);
}

bool CP_UndoManager::FindCommandStatus(CommandT cmd, CommandT undoCommand,
                                       CP_CommandStatus& status) {
  if (cmd != undoCommand) return false;
  if (CanUndo()) {
    const std::string name = GetUndoName();
    status.EnableCommand(cmd);
    status.SetCommandText(cmd, name.empty() ? undoWord_ : undoWord_ + " " + name);
  } else {
    status.DisableCommand(cmd);
    status.SetCommandText(cmd, cantUndo_);
  }
  return true;
}

int32_t CP_UndoManager::ObeyCommand(CommandT cmd, CommandT undoCommand) {
  if (cmd != undoCommand) return kCommandNotHandled;
  (void)Undo();
  return 0;
}
