/*
 * Sorts each key press into take, backspace, pass or refuse; the float filter takes the '.' itself
 * and leaves the other keys to the signed one.
 */
#include "tables/zut_KeyInputFilters.h"

#include "kit/CP_Types.h"

CP_KeyAction KeyInputFilter_SignedNum::FilterKey(int32_t key) const {
  if (key == '-' || (key >= '0' && key <= '9')) return CP_KeyAction::Take;
  if (key == kit_key::Backspace) return CP_KeyAction::Backspace;
  if (key >= kit_key::Left && key <= kit_key::Down) return CP_KeyAction::Pass;
  return CP_KeyAction::Refuse;
}

CP_KeyAction KeyInputFilter_Float::FilterKey(int32_t key) const {
  if (key == '.') return CP_KeyAction::Take;
  return KeyInputFilter_SignedNum::FilterKey(key);
}
