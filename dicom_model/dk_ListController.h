#pragma once
// What the list builder asks of the window that shows the list.

class dk_SequenceBase;

class dk_ListController {
 public:
  virtual ~dk_ListController() = default;
  // Makes the sequence current in the window's active view.
  virtual void SelectSequence(dk_SequenceBase* sequence) = 0;
};
