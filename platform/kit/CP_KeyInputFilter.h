#pragma once
// Key filters of text fields: each typed key is offered to the field's filter first, which
// answers what the field does with it. Keys with Ctrl (undo, select all, copy) never reach
// the filter; pasted text is filtered character by character.

#include <cstdint>
#include <functional>

enum class CP_KeyAction : int32_t {
  Take = 0,       // insert the character
  Backspace = 1,  // delete backwards, whatever the key
  Pass = 2,       // let the field handle the key itself (arrows, Home, End)
  Refuse = 3,     // drop it
};

class CP_KeyInputFilter {
 public:
  virtual ~CP_KeyInputFilter() = default;
  // `key` is a kit_key code or the typed character.
  virtual CP_KeyAction FilterKey(int32_t key) const = 0;
};

// Digits only: digits are taken, Backspace deletes, the arrow keys, Home, End, Delete and
// Tab pass, everything else is refused.
class CP_KeyInputFilter_Numeric : public CP_KeyInputFilter {
 public:
  CP_KeyAction FilterKey(int32_t key) const override;
};

// A filter made of a function.
class CP_KeyInputFilter_Function : public CP_KeyInputFilter {
 public:
  explicit CP_KeyInputFilter_Function(std::function<CP_KeyAction(int32_t)> f) : f_(std::move(f)) {}
  CP_KeyAction FilterKey(int32_t key) const override { return f_ ? f_(key) : CP_KeyAction::Take; }

 private:
  std::function<CP_KeyAction(int32_t)> f_;
};
