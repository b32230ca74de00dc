#pragma once
// Heap records that carry a display change in a family-30 message (window, brightness and
// contrast, zoom, pan). The sender allocates them with `new`; the window's controller, which
// receives the message, deletes them.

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
