#pragma once

#include <cstdint>

// Frames whose picture changed, and how they are shown again.
struct FramesChange {
  static constexpr int32_t kCurrentFrame = 0;
  static constexpr int32_t kAllFrames = -1;
  static constexpr int32_t kShapes = 14;  // the change kind of shapes drawn over the frames

  int32_t kind = kShapes;         // a change kind of the grid document
  int32_t frame = kCurrentFrame;  // a frame number, kCurrentFrame or kAllFrames
  bool redrawItems = true;        // the items are marked for drawing again now
  bool rerender = true;           // the current frame is rendered again
};
