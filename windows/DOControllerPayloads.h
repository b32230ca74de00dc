#pragma once
// Heap records that a window allocates with `new` and hands to its controller in a message;
// the controller deletes them.

#include <cstdint>

#include "dicom_model/dk_DisplayRecords.h"

// Mask subtraction over a contrast frame range, in the order the settings dialog fills it.
// The view state keeps the shifts left first; they are copied by name, never by position.
struct DOMaskRecord {
  int32_t maskFrame = 0;
  float topShift = 0;
  float leftShift = 0;
  int32_t firstContrastFrame = 0;
  int32_t lastContrastFrame = 0;
};
