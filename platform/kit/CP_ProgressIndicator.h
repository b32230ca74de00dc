#pragma once
// A progress bar: min, max and value as 16-bit numbers; the filled part is value's share
// of the range.

#include <cstdint>

#include "kit/CP_Control.h"

class CP_ProgressIndicator : public CP_Control {
 public:
  CP_ProgressIndicator(const CP_Frame& frame, int16_t minimum = 0, int16_t maximum = 100);
  void SetRange(int16_t minimum, int16_t maximum);
  void SetValue(int16_t value);
  int16_t GetValue() const { return value_; }
  int16_t GetMinimum() const { return min_; }
  int16_t GetMaximum() const { return max_; }
  // Width in pixels of the filled part inside the frame's one-pixel edge.
  int32_t FilledWidth() const;
  void Draw(const CP_Frame& area) override;

 private:
  int16_t min_;
  int16_t max_;
  int16_t value_ = 0;
};
