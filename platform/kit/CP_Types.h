#pragma once
// Plain geometry and colour records of the kit. Coordinates are 32-bit: a pane's frame is in
// its superview's coordinates, points given to a pane's hooks are in the pane's own
// coordinates (origin at its top-left corner).

#include <algorithm>
#include <cstdint>

#include "media/Geometry.h"

struct CP_Point {
  int32_t v = 0;
  int32_t h = 0;
  friend bool operator==(const CP_Point&, const CP_Point&) = default;
};

// A rectangle: top, left, bottom, right; the bottom row and right column lie outside it.
// Window, document and grid rectangles are all of this one type.
struct CP_Rect {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  bool Empty() const { return bottom <= top || right <= left; }
  friend bool operator==(const CP_Rect&, const CP_Rect&) = default;
};

// The intersection of a and b; false, with an all-zero result, when it is empty.
inline bool CP_SectRect(const CP_Rect& a, const CP_Rect& b, CP_Rect* out) {
  const CP_Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
                  std::min(a.right, b.right)};
  *out = r.Empty() ? CP_Rect{} : r;
  return !r.Empty();
}

// A frame: top-left corner and size.
struct CP_Frame {
  int32_t top = 0;
  int32_t left = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const CP_Frame&, const CP_Frame&) = default;
  int32_t Bottom() const { return top + height; }
  int32_t Right() const { return left + width; }
  bool Contains(const CP_Point& p) const {
    return p.v >= top && p.h >= left && p.v < top + height && p.h < left + width;
  }
};

// Three 16-bit components; 0xFFFF is full intensity.
using CP_RGBColor = media::RGBColor;

// Key codes the kit gives to key hooks and key filters.
namespace kit_key {
constexpr int32_t Backspace = 8;
constexpr int32_t Tab = 9;
constexpr int32_t Return = 13;
constexpr int32_t Cancel = 27;
constexpr int32_t Space = 32;
constexpr int32_t Left = 193;
constexpr int32_t Right = 194;
constexpr int32_t Up = 195;
constexpr int32_t Down = 196;
constexpr int32_t Home = 197;
constexpr int32_t End = 198;
constexpr int32_t PageUp = 199;
constexpr int32_t PageDown = 200;
constexpr int32_t Delete = 203;
}  // namespace kit_key

// Modifier bits of key and mouse hooks.
namespace kit_mod {
constexpr int32_t Shift = 0x200;
constexpr int32_t Ctrl = 0x800;  // the "modified" bit that key handlers test
constexpr int32_t Alt = 0x1000;
constexpr int32_t Keypad = 0x2000;  // the key is on the numeric keypad
}  // namespace kit_mod

// Ticks of 1/60 second, the unit of tracker intervals and hold delays.
constexpr int32_t kTicksPerSecond = 60;
