#pragma once
// The display changes the controller applies with undo: the values of every frame the change
// touched, as they were before it, so that Edit › Undo puts them back, and as the change left
// them, so that Edit › Redo makes it again. What the history holds belongs to the sequence
// shown when it was made and is forgotten when another is shown.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit/CP_UndoManager.h"
#include "media/Geometry.h"
#include "windows/DOControllerPorts.h"

class dk_SequenceBase;

// The Edit menu's words, and what a text field's changes are called, in string list 1201.
enum DOUndoText : int16_t {
  kUndoTextUndo = 1,
  kUndoTextCantUndo = 3,
  kUndoTextTyping = 5,
  kUndoTextCut = 7,
  kUndoTextPaste = 8,
  kUndoTextClear = 9,
  kUndoTextRedo = 15,
  kUndoTextCantRedo = 16,
};

// What a display change is called in the Edit menu: string list 1201, from entry 10.
enum DODisplayChangeName : int16_t {
  kUndoNameWindow = 10,
  kUndoNameBrightnessContrast = 11,
  kUndoNameZoom = 12,
  kUndoNamePan = 13,
  kUndoNameCrop = 14,
};

struct DOFrameDisplayValues {
  float windowWidth = 0;
  float windowCentre = 0;
  int32_t brightness = 0;
  int32_t contrast = 0;
  int32_t zoom = 0;
  int32_t pan[2] = {0, 0};
  uint8_t fitToWindow = 0;
  bool operator==(const DOFrameDisplayValues&) const = default;
};

struct DODisplayUndoRecord {
  dk_SequenceBase* sequence = nullptr;
  uint32_t epoch = 0;  // the controller's sequence epoch when the change was made
  int16_t name = 0;
  int32_t changeKind = 0;  // the frame grid's change kind to redraw with
  int32_t target = 0;      // -1 every frame, else the frame's number
  std::vector<std::pair<int32_t, DOFrameDisplayValues>> before;  // frame number, values
  bool crop = false;  // a crop change: the rectangle below, all zero for none
  media::Rect cropRect;
  // What the change made, kept when Undo takes it back, for Redo: the same frames' values and
  // the crop rectangle.
  std::vector<std::pair<int32_t, DOFrameDisplayValues>> after;
  media::Rect cropAfter;
};

class DODisplayHistory {
 public:
  // What the history needs of the window whose changes it keeps.
  class Host : public DOShownSequence {
   public:
    // The frames a display change applies to now: -1 every frame, 0 the current one.
    virtual int32_t DisplayChangeTarget() const = 0;
    // A change was taken back or made again: the values of the record's frames are in place
    // (a crop change's rectangle, `cropRect`, is the host's to put in place), to be redrawn.
    virtual void DisplayChangeUndone(const DODisplayUndoRecord& record) = 0;
  };

  explicit DODisplayHistory(Host& host);

  CP_UndoManager& GetUndoManager() { return undo_; }
  // The Edit menu's words ("Undo", "Redo" and what they cannot do) in the interface language.
  void UpdateTexts();
  // While off, display changes are applied without being kept for undo (a preview).
  void SetRecording(bool on) { recording_ = on; }
  // The sequence shown changed or sequences came or went: every record is stale.
  void Forget();

  // Before a display change: the values it may change, of the frames `target` names (0 the
  // current frame, -1 all); false when there is nothing to change.
  bool Begin(int16_t name, int32_t changeKind, int32_t target, DODisplayUndoRecord* record);
  // After it: posted for undo when the values changed.
  void End(DODisplayUndoRecord&& record);
  // What the frames of the current target show now, to be put back with Undo (a dialog's
  // preview cancelled); false when there is no current sequence.
  bool Snapshot(int16_t name, DODisplayUndoRecord* record);
  void Undo(const DODisplayUndoRecord& record);
  // Undo that first keeps what the frames show now in the record's `after`, for Redo.
  void UndoKeepingAfter(DODisplayUndoRecord* record);
  // Puts back what the change made, as Undo of the record found it.
  void Redo(const DODisplayUndoRecord& record);
  bool IsCurrent(const DODisplayUndoRecord& record) const;

 private:
  Host& host_;
  // Counts the sequences shown and removed: a record of another count is stale.
  uint32_t epoch_ = 0;
  bool recording_ = true;
  CP_UndoManager undo_;
};

class DODisplayUndo : public CP_UndoAction {
 public:
  DODisplayUndo(DODisplayHistory& history, DODisplayUndoRecord record)
      : history_(history), record_(std::move(record)) {}
  void Undo() override;
  void Redo() override;
  bool CanRedo() const override { return true; }
  std::string GetName() const override;
  bool IsStillValid() const override;

 private:
  DODisplayHistory& history_;
  DODisplayUndoRecord record_;
};
