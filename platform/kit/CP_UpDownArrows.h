#pragma once
// Up/down arrows with a value in min..max and an optional buddy text field beside them that
// shows the value. A click on the upper half adds one, on the lower half takes one away;
// an edit of the buddy that ends sets the value from its text, clamped into the range, and
// the buddy then shows the value as it stands. Every change is broadcast
// {the new value, family 8, the arrows, the new value}.

#include <cstdint>

#include "kit/CP_Broadcaster.h"
#include "kit/CP_Control.h"

class CP_TextField_SingleLine;

class CP_UpDownArrows : public CP_Control, public CP_M_Listener {
 public:
  CP_UpDownArrows(const CP_Frame& frame, int32_t minimum, int32_t maximum, int32_t value);
  ~CP_UpDownArrows() override;

  // The buddy is a pane of the same window; it is not owned.
  void SetBuddy(CP_TextField_SingleLine* buddy);
  CP_TextField_SingleLine* GetBuddy() const { return buddy_; }
  // Sets the value, clamped into the range; a change is broadcast.
  void SetValue(int32_t value);
  int32_t GetValue() const { return value_; }
  int32_t GetMinimum() const { return min_; }
  int32_t GetMaximum() const { return max_; }
  void SetRange(int32_t minimum, int32_t maximum);
  // Writes the value into the buddy.
  void UpdateBuddyText();

  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  void Draw(const CP_Frame& area) override;
  void ListenToMessage(const CP_Message& message) override;

 private:
  int32_t min_;
  int32_t max_;
  int32_t value_;
  CP_TextField_SingleLine* buddy_ = nullptr;
};
