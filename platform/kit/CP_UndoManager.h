#pragma once
// Undo: a commander posts each change it made as an action that knows how to take it back.
// The manager keeps the most recent actions, newest last, and answers the Undo command and the
// text of its menu item ("Undo Zoom", or "Can't Undo" when nothing is left to take back).

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "kit/CP_Commander.h"

class CP_UndoAction {
 public:
  virtual ~CP_UndoAction() = default;
  // Takes the change back. Called at most once.
  virtual void Undo() = 0;
  // What the change was, as the Edit menu names it after "Undo".
  virtual std::string GetName() const = 0;
  // False once what the action changed has gone away; such an action is dropped unused.
  virtual bool IsStillValid() const { return true; }
};

class CP_UndoManager {
 public:
  // Keeps at most `depth` actions (at least one); the oldest goes first.
  explicit CP_UndoManager(size_t depth = 32);
  CP_UndoManager(const CP_UndoManager&) = delete;
  CP_UndoManager& operator=(const CP_UndoManager&) = delete;

  // The action's change has been made already; a null action is ignored.
  void PostAction(std::unique_ptr<CP_UndoAction> action);
  // Drops the actions that are no longer valid from the top, then answers.
  bool CanUndo();
  // Takes back the newest valid action; false when there was none.
  bool Undo();
  // The newest valid action's name, empty when none.
  std::string GetUndoName();
  void Clear() { actions_.clear(); }
  size_t Count() const { return actions_.size(); }

  // The texts of the Undo item: `undoWord` and the name joined by a blank, or `cantUndo`.
  void SetMenuTexts(std::string undoWord, std::string cantUndo);
  // Answers the status of `undoCommand` (enabled and named, or disabled as "Can't Undo");
  // false for any other command.
  bool FindCommandStatus(CommandT cmd, CommandT undoCommand, CP_CommandStatus& status);
  // Obeys `undoCommand`: 0 when it was taken (even with nothing to undo), else not handled.
  int32_t ObeyCommand(CommandT cmd, CommandT undoCommand);

 private:
  void DropInvalid();

  size_t depth_;
  std::deque<std::unique_ptr<CP_UndoAction>> actions_;
  std::string undoWord_ = "Undo";
  std::string cantUndo_ = "Can't Undo";
};
