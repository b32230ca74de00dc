#pragma once
// The program's cursor: one shape for the whole program, changed only when a different one
// is asked for (setting the same cursor on every pointer move would make it flicker).
// Cursor ids: the kit's own shapes below, or a program cursor resource (":/cursors/<id>.png",
// its hot spot at the centre) for any other id.

#include <cstdint>

class CP_Cursor {
 public:
  static constexpr int16_t kArrow = 0;
  static constexpr int16_t kIBeam = 1;
  static constexpr int16_t kCross = 2;
  static constexpr int16_t kHand = 3;
  static constexpr int16_t kSizeHorizontal = 4;
  static constexpr int16_t kSizeVertical = 5;
  static constexpr int16_t kWatch = 6;

  static void Set(int16_t cursorId);
  static int16_t Current();
  // How many times the shape actually changed since start: each change costs a visible
  // flicker, so callers may check that they do not cause needless ones.
  static uint32_t ChangeCount();
};

// Shows the busy cursor for the lifetime of the object, then the cursor from before.
class CP_BusyCursor {
 public:
  CP_BusyCursor();
  ~CP_BusyCursor();
  CP_BusyCursor(const CP_BusyCursor&) = delete;
  CP_BusyCursor& operator=(const CP_BusyCursor&) = delete;

 private:
  int16_t previous_;
};
