#pragma once
// What a window asks of a grid it creates: where it sits, which side of the window it belongs
// to, its scroll bars, tips, caption strip and scroll step.

#include <cstdint>

// Sides of the window; top and bottom lay items out across, left and right down.
constexpr int32_t kGridSideTop = 1;
constexpr int32_t kGridSideLeft = 2;
constexpr int32_t kGridSideBottom = 3;
constexpr int32_t kGridSideRight = 4;

struct zut_GridProps {
  virtual ~zut_GridProps() = default;
  // Bottom below top, right beyond left, a side of 1..4 and a step factor of at least 0.
  virtual bool IsValid() const {
    return bottom > top && right > left && side >= kGridSideTop && side <= kGridSideRight &&
           stepFactor >= 0;
  }

  int16_t top = 0, left = 0, bottom = 0, right = 0;  // in the parent view
  int32_t side = kGridSideRight;
  uint8_t centreImage = 0;
  uint8_t scrollerOption = 0;
  uint8_t unused = 0;
  uint8_t barsBySide = 0;  // only the bar the orientation needs
  uint8_t sizeBoxGap = 0;
  uint8_t showTips = 0;
  int32_t lineCount = 0;
  int16_t captionHeight = 0;
  int16_t stepFactor = 1;  // the line step is 15 times this
};

struct zut_FrameGridProps : zut_GridProps {};
