#pragma once
// What the image window does with a key, and the application's accelerator table
// (resource 128) whose keys reach the window as commands.

#include <cstdint>
#include <optional>

// The window state the key rules read.
struct ImageWinKeyState {
  bool playing = false;
  int32_t displayMode = 1;  // 1 image view, 2 DICOM data view
  int32_t tool = 0;         // the grid view's tool code (the controller's tool translated)
  bool canPlayCineNow = false;
  int32_t selectedShapes = 0;  // selected count of the current frame's shapes
};

// A key's effect: a command the window obeys, or a message {family, code} broadcast with
// payload 0. `handled` false: the key goes on to the window's own key handler.
struct ImageWinKeyAction {
  enum Kind { kNone, kCommand, kBroadcast } kind = kNone;
  int32_t command = 0;
  int32_t family = 0;
  int32_t code = 0;
  bool handled = false;
  friend bool operator==(const ImageWinKeyAction&, const ImageWinKeyAction&) = default;
};

// `key` is a kit key code (kit_key), `modifiers` the kit's modifier bits.
ImageWinKeyAction MapImageWindowKey(int32_t key, int32_t modifiers, const ImageWinKeyState& state);

// Virtual-key numbers of the accelerator table.
namespace vkey {
constexpr int32_t Space = 0x20;
constexpr int32_t PageUp = 0x21;
constexpr int32_t PageDown = 0x22;
constexpr int32_t Left = 0x25;
constexpr int32_t Right = 0x27;
constexpr int32_t Numpad0 = 0x60;
constexpr int32_t Numpad1 = 0x61;
constexpr int32_t Add = 0x6B;       // keypad plus
constexpr int32_t Subtract = 0x6D;  // keypad minus
constexpr int32_t OpenBracket = 219;
constexpr int32_t CloseBracket = 221;
}  // namespace vkey

struct AcceleratorEntry {
  // Letters and digits as their upper-case characters; 0x60..0x6F are keypad keys, not
  // lower-case letters.
  int32_t virtualKey;
  int32_t command;
  bool shift = false;  // taken only with Shift held too
};

// The entries of resource 128; every one is taken with Ctrl held.
const AcceleratorEntry* AcceleratorTable(int32_t* count);

// The command of Ctrl + `virtualKey`; none without Ctrl, or for a key not in the table.
std::optional<int32_t> FindAcceleratorCommand(int32_t virtualKey, int32_t modifiers);
