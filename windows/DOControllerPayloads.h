#pragma once
// Heap records that a window allocates with `new` and hands to its controller in a message;
// the controller deletes them.

#include <cstdint>

struct DOWindowRecord {
  float width = 0;
  float centre = 0;
};

struct DOBrightnessRecord {
  int32_t brightness = 0;
  int32_t contrast = 0;
};

// 16.16 fixed point each; a pan of 0x8000 is centred.
struct DOZoomRecord {
  int32_t zoom = 0;
  int32_t panX = 0;
  int32_t panY = 0;
};

struct DOPanRecord {
  int32_t panX = 0;
  int32_t panY = 0;
};

// Mask subtraction over a contrast frame range, in the order the settings dialog fills it.
// The view state keeps the shifts left first; they are copied by name, never by position.
struct DOMaskRecord {
  int32_t maskFrame = 0;
  float topShift = 0;
  float leftShift = 0;
  int32_t firstContrastFrame = 0;
  int32_t lastContrastFrame = 0;
};
