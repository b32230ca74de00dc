#pragma once

#include <cstdint>
#include <ostream>

// The mouse tools of the image window, one name each, shared by the controller, the tool panel
// and the frame grid. The values are the controller's numbers.
enum class Tool : int32_t {
  None = 0,
  Hand = 2,
  Zoom = 3,
  WindowLevel = 4,
  BrightnessContrast = 5,
  Crop = 6,
  Select = 7,
  Calibrate = 8,
  Distance = 9,
  Angle = 10,
  Rectangle = 11,
  Eraser = 12,
  Ellipse = 13,
  Polygon = 14,
  Density = 15,
  Comment = 16,
  Arrow = 17,
};

// Whether the value names one of the tools (Hand..Arrow).
constexpr bool IsTool(Tool tool) { return tool >= Tool::Hand && tool <= Tool::Arrow; }

// The grid view keeps its tool as a code of its own, which is the tool's number except that
// crop, window/level and brightness/contrast are 4, 5 and 6 there. Anything that is not a tool
// has no code (0).
constexpr int32_t GridToolCode(Tool tool) {
  switch (tool) {
    case Tool::Crop:
      return 4;
    case Tool::WindowLevel:
      return 5;
    case Tool::BrightnessContrast:
      return 6;
    default:
      return IsTool(tool) ? static_cast<int32_t>(tool) : 0;
  }
}

// The tool of a grid view code; Tool::None for a code that is no tool's.
constexpr Tool ToolOfGridCode(int32_t code) {
  for (int32_t t = static_cast<int32_t>(Tool::Hand); t <= static_cast<int32_t>(Tool::Arrow); ++t)
    if (GridToolCode(static_cast<Tool>(t)) == code) return static_cast<Tool>(t);
  return Tool::None;
}

// The tools that a held space bar turns into the hand while it is down: every tool but the
// hand, zoom, crop and window/level.
constexpr bool SpaceMakesHand(Tool tool) {
  return IsTool(tool) && tool != Tool::Hand && tool != Tool::Zoom && tool != Tool::Crop &&
         tool != Tool::WindowLevel;
}

// A tool prints as its number.
inline std::ostream& operator<<(std::ostream& out, Tool tool) {
  return out << static_cast<int32_t>(tool);
}
