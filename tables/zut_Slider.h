#pragma once
// The viewer's slider: the kit's slider over a range with tick marks, broadcasting every change
// of its position {value message, family 0, the slider, the position} to its listeners.

#include <cstdint>

#include "kit/CP_Slider.h"

class zut_Slider : public CP_Slider {
 public:
  // Positions 0..maximum with `ticks` marks spread evenly over them.
  zut_Slider(const CP_Frame& frame, int32_t maximum, int32_t ticks, int32_t valueMessage);
};
