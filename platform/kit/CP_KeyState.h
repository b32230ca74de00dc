#pragma once
// Which keys and mouse buttons are down, as the kit saw them in its input events. Trackers
// read it on every step (Ctrl and Alt change a drag's gain, Space pans); the state forgets
// everything when the program loses the keyboard, since releases elsewhere never arrive.

#include <cstdint>

// Meta is the Super (Windows) key, which Linux desktops leave to programs while they keep
// Alt-drag for moving windows.
enum class CP_Key { Ctrl, Alt, Shift, Space, Up, Down, Left, Right, MouseButton, Meta };

class CP_KeyState {
 public:
  // Starts watching the program's input (done by the kit's panes and trackers; idempotent).
  static void Install();
  static bool IsDown(CP_Key key);
  // Forgets every key and button.
  static void Reset();
  // Records a change seen outside the input stream (a menu that ate a release).
  static void Set(CP_Key key, bool down);
  // Milliseconds since the last key or button press the kit saw (a large number before any):
  // background work keeps its slices short while the user is at work.
  static int64_t MillisecondsSinceInput();
  // Key and button presses seen so far (repeats of a held key count too): a key let go with
  // the count where its press left it was tapped, with nothing else pressed meanwhile.
  static uint64_t InputCount();
  // Counts a press now, as if one had been seen (tests).
  static void NoteInput();
};
