#pragma once
// The program's cursors. Over a pane the cursor is the pane's own: a pane sets it in its
// AdjustCursor (or a tracker for the length of its drag, SetFor), and the window system shows
// it while the pointer is over that pane, the platform's own elsewhere (a text field's bar, a
// menu's arrow). A cursor set outside a pane's adjustment shows over the whole program until
// the arrow is set again. A shape is changed only when a different one is asked for (setting
// the same cursor on every pointer move would make it flicker).
//
// Cursor ids: the kit's own shapes below, or a program cursor resource ('CURS': a 32 x 32
// picture and one of 64 x 64 for screens of twice the density, with its hot spot) for any
// other id; an id the program has no picture for shows the arrow.

#include <cstdint>

class CP_Pane;

class CP_Cursor {
 public:
  static constexpr int16_t kArrow = 0;
  static constexpr int16_t kIBeam = 1;
  static constexpr int16_t kCross = 2;
  static constexpr int16_t kHand = 3;
  static constexpr int16_t kSizeHorizontal = 4;
  static constexpr int16_t kSizeVertical = 5;
  static constexpr int16_t kWatch = 6;
  // The system's arrow under its resource number.
  static constexpr int16_t kSystemArrow = 32512;

  static void Set(int16_t cursorId);
  // The cursor shown over the pane.
  static void SetFor(CP_Pane& pane, int16_t cursorId);
  // The cursor last shown, over a pane or over the whole program.
  static int16_t Current();
  // The cursor the pane shows (the arrow when it was never given one).
  static int16_t CurrentFor(const CP_Pane& pane);
  // How many times the shape actually changed since start: each change costs a visible
  // flicker, so callers may check that they do not cause needless ones.
  static uint32_t ChangeCount();

  // The picture of a program cursor at `scale` (1, 1.5 or 2): its size and hot spot in pixels
  // of that scale. False when the program has no such picture.
  static bool GetPicture(int16_t cursorId, double scale, int* width, int* height, int* hotX,
                         int* hotY);
  // The scale of the pictures that a screen of a device pixel ratio shows: the nearest drawn.
  static double PictureScale(double devicePixelRatio);
  // Makes the pane show its cursor again at the density of the screen it is now on.
  static void ScreenChanged(CP_Pane& pane);
};

// While it lives, CP_Cursor::Set applies to the pane (the kit makes one around a pane's
// AdjustCursor).
class CP_CursorScope {
 public:
  explicit CP_CursorScope(CP_Pane* pane);
  ~CP_CursorScope();
  CP_CursorScope(const CP_CursorScope&) = delete;
  CP_CursorScope& operator=(const CP_CursorScope&) = delete;

 private:
  CP_Pane* previous_;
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
  bool shown_ = false;
};
