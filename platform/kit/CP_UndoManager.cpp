/*
 * Keeps two stacks of actions, newest at the back: those that can be undone and those Undo has
 * taken back. Undo and Redo move an action from one to the other, while posting a new one empties
 * the second. The queries and commands first discard stale actions from the tops, so the menu
 * names the very action that the command would run.
 */
#include "kit/CP_UndoManager.h"

#include <utility>

CP_UndoManager::CP_UndoManager(size_t depth) : depth_(depth == 0 ? 1 : depth) {}

void CP_UndoManager::PostAction(std::unique_ptr<CP_UndoAction> action) {
  if (action == nullptr) return;
  undone_.clear();
  actions_.push_back(std::move(action));
  while (actions_.size() > depth_) actions_.pop_front();
}

// Stops at the first valid action from the back; a stale one beneath it stays, and still counts
// towards the depth, until it reaches the top.
void CP_UndoManager::DropInvalid() {
  while (!actions_.empty() && !actions_.back()->IsStillValid()) actions_.pop_back();
  while (!undone_.empty() && !undone_.back()->IsStillValid()) undone_.pop_back();
}

bool CP_UndoManager::CanUndo() {
  DropInvalid();
  return !actions_.empty();
}

bool CP_UndoManager::CanRedo() {
  DropInvalid();
  return !undone_.empty();
}

bool CP_UndoManager::Undo() {
  DropInvalid();
  if (actions_.empty()) return false;
  // Off the list before it runs: an undo that posts or clears must not find itself there.
  std::unique_ptr<CP_UndoAction> action = std::move(actions_.back());
  actions_.pop_back();
  action->Undo();
  // An action that cannot be redone is destroyed when this method returns.
  if (action->CanRedo()) {
    undone_.push_back(std::move(action));
    while (undone_.size() > depth_) undone_.pop_front();
  }
  return true;
}

bool CP_UndoManager::Redo() {
  DropInvalid();
  if (undone_.empty()) return false;
  // Taken off the list before it runs, as in Undo.
  std::unique_ptr<CP_UndoAction> action = std::move(undone_.back());
  undone_.pop_back();
  action->Redo();
  // Back on the list to undo, without forgetting the others taken back.
  actions_.push_back(std::move(action));
  while (actions_.size() > depth_) actions_.pop_front();
  return true;
}

std::string CP_UndoManager::GetUndoName() {
  DropInvalid();
  return actions_.empty() ? std::string() : actions_.back()->GetName();
}

std::string CP_UndoManager::GetRedoName() {
  DropInvalid();
  return undone_.empty() ? std::string() : undone_.back()->GetName();
}

void CP_UndoManager::SetMenuTexts(std::string undoWord, std::string cantUndo) {
  undoWord_ = std::move(undoWord);
  cantUndo_ = std::move(cantUndo);
}

void CP_UndoManager::SetRedoMenuTexts(std::string redoWord, std::string cantRedo) {
  redoWord_ = std::move(redoWord);
  cantRedo_ = std::move(cantRedo);
}

// A redoCommand of 0 means the caller has no Redo item, so a cmd of 0 is not mistaken for it.
bool CP_UndoManager::FindCommandStatus(CommandT cmd, CommandT undoCommand, CP_CommandStatus& status,
                                       CommandT redoCommand) {
  const bool undo = cmd == undoCommand;
  if (!undo && (redoCommand == 0 || cmd != redoCommand)) return false;
  if (undo ? CanUndo() : CanRedo()) {
    const std::string name = undo ? GetUndoName() : GetRedoName();
    const std::string& word = undo ? undoWord_ : redoWord_;
    status.EnableCommand(cmd);
    // An action without a name leaves the bare word, with no trailing blank.
    status.SetCommandText(cmd, name.empty() ? word : word + " " + name);
  } else {
    status.DisableCommand(cmd);
    status.SetCommandText(cmd, undo ? cantUndo_ : cantRedo_);
  }
  return true;
}

// The results of Undo and Redo are dropped on purpose: the command counts as taken even when the
// list was empty.
int32_t CP_UndoManager::ObeyCommand(CommandT cmd, CommandT undoCommand, CommandT redoCommand) {
  if (cmd == undoCommand) {
    (void)Undo();
    return 0;
  }
  if (redoCommand != 0 && cmd == redoCommand) {
    (void)Redo();
    return 0;
  }
  return kCommandNotHandled;
}
