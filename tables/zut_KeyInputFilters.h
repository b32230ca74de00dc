#pragma once
// Key filters of the numeric fields: signed whole numbers, and numbers with a decimal point.
// They do not check where a '-' or '.' goes or how many there are; the field's owner reads the
// number.

#include "kit/CP_KeyInputFilter.h"

class KeyInputFilter_SignedNum : public CP_KeyInputFilter_Numeric {
 public:
  CP_KeyAction FilterKey(int32_t key) const override;
};

class KeyInputFilter_Float : public KeyInputFilter_SignedNum {
 public:
  CP_KeyAction FilterKey(int32_t key) const override;
};
