#pragma once
// The display changes the controller applies with undo: the values of every frame the change
// touched, as they were before it, so that Edit › Undo puts them back.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit/CP_UndoManager.h"
#include "media/Geometry.h"

class DOController;
class dk_SequenceBase;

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
};

class DODisplayUndo : public CP_UndoAction {
 public:
  DODisplayUndo(DOController& controller, DODisplayUndoRecord record)
      : controller_(controller), record_(std::move(record)) {}
  void Undo() override;
  std::string GetName() const override;
  bool IsStillValid() const override;

 private:
  DOController& controller_;
  DODisplayUndoRecord record_;
};
