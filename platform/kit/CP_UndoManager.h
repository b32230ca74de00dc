#pragma once
// Undo and redo: a commander posts each change it made as an action that knows how to take it
// back, and how to make it again. The manager keeps the most recent actions, newest last, and
// the ones Undo took back until a new change is posted, and answers the Undo and Redo commands
// and the texts of their menu items ("Undo Zoom", "Redo Zoom", or "Can't Undo" and "Can't Redo"
// when nothing is left to take back or make again).

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "kit/CP_Commander.h"

class CP_UndoAction {
 public:
  virtual ~CP_UndoAction() = default;
  // Takes the change back. Called once, or again after each Redo.
  virtual void Undo() = 0;
  // Makes the change again after Undo took it back; only called when CanRedo answers true.
  virtual void Redo() {}
  virtual bool CanRedo() const { return false; }
  // What the change was, as the Edit menu names it after "Undo" or "Redo".
  virtual std::string GetName() const = 0;
  // False once what the action changed has gone away; such an action is dropped unused.
  virtual bool IsStillValid() const { return true; }
};

class CP_UndoManager {
 public:
  // Keeps at most `depth` actions (at least one) to undo, and as many to redo; the oldest goes
  // first.
  explicit CP_UndoManager(size_t depth = 32);
  CP_UndoManager(const CP_UndoManager&) = delete;
  CP_UndoManager& operator=(const CP_UndoManager&) = delete;

  // The action's change has been made already; what was taken back can no longer be made
  // again. A null action is ignored.
  void PostAction(std::unique_ptr<CP_UndoAction> action);
  // Drops the actions that are no longer valid from the top, then answers.
  bool CanUndo();
  bool CanRedo();
  // Takes back the newest valid action; false when there was none.
  bool Undo();
  // Makes again the action Undo took back last; false when there was none.
  bool Redo();
  // The newest valid action's name, empty when none.
  std::string GetUndoName();
  std::string GetRedoName();
  void Clear() {
    actions_.clear();
    undone_.clear();
  }
  size_t Count() const { return actions_.size(); }

  // The texts of the Undo item: `undoWord` and the name joined by a blank, or `cantUndo`.
  void SetMenuTexts(std::string undoWord, std::string cantUndo);
  // The same for the Redo item.
  void SetRedoMenuTexts(std::string redoWord, std::string cantRedo);
  // Answers the status of `undoCommand` or `redoCommand` (enabled and named, or disabled as
  // "Can't Undo" or "Can't Redo"); false for any other command.
  bool FindCommandStatus(CommandT cmd, CommandT undoCommand, CP_CommandStatus& status,
                         CommandT redoCommand = 0);
  // Obeys `undoCommand` or `redoCommand`: 0 when it was taken (even with nothing to do), else
  // not handled.
  int32_t ObeyCommand(CommandT cmd, CommandT undoCommand, CommandT redoCommand = 0);

 private:
  void DropInvalid();

  size_t depth_;
  std::deque<std::unique_ptr<CP_UndoAction>> actions_;
  std::deque<std::unique_ptr<CP_UndoAction>> undone_;  // newest taken back last
  std::string undoWord_ = "Undo";
  std::string cantUndo_ = "Can't Undo";
  std::string redoWord_ = "Redo";
  std::string cantRedo_ = "Can't Redo";
};
