#pragma once
// A horizontal slider over min..max with tick marks. Pressing or dragging on it moves the
// thumb to the pointer; every change is broadcast {value message, family 0, the slider,
// the value}.

#include <cstdint>

#include "kit/CP_Control.h"

class CP_Slider : public CP_Control {
 public:
  CP_Slider(const CP_Frame& frame, int32_t minimum, int32_t maximum, int32_t value,
            int32_t tickCount = 0, int32_t valueMessage = 0);

  void SetValue(int32_t value, bool broadcast = true);
  int32_t GetValue() const { return value_; }
  int32_t GetMinimum() const { return min_; }
  int32_t GetMaximum() const { return max_; }
  void SetTickCount(int32_t ticks);
  int32_t GetTickCount() const { return ticks_; }
  // The value a pointer at horizontal position h stands for, and the thumb's centre for a
  // value (own coordinates).
  int32_t ValueAt(int32_t h) const;
  int32_t ThumbCentre(int32_t value) const;

  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  bool HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) override;
  void Draw(const CP_Frame& area) override;

 private:
  int32_t min_;
  int32_t max_;
  int32_t value_;
  int32_t ticks_;
};
