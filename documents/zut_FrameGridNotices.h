#pragma once
// Notices to the image window (the kit's family 17, sender the grid, its trackers and sketchers).

#include <cstdint>

#include "media/Geometry.h"

namespace frame_grid_notice {
constexpr int32_t kSelectionRect = 1;  // the crop being drawn (SelectionPayload)
// A grid view's own notices, heard where the window listens to its views.
constexpr int32_t kPointerLeftItem = 4;
constexpr int32_t kViewHidden = 5;
constexpr int32_t kEditOrCopy = 6;
constexpr int32_t kLayoutApplied = 7;
constexpr int32_t kUpdated = 8;  // also: a cine run has started
constexpr int32_t kValuesChanged = 9;
constexpr int32_t kCurrentItemChanged = 12;  // also: the zoom changed
constexpr int32_t kCineFrameDrawn = 13;
constexpr int32_t kCineRateChanged = 14;
constexpr int32_t kCineEnded = 15;
constexpr int32_t kRenderFinished = 16;
constexpr int32_t kRenderProgress = 17;

// The crop being drawn travels by value, its four sides packed into the notice's number.
static_assert(sizeof(intptr_t) >= 4 * sizeof(int16_t), "a notice's number holds a rectangle");

inline intptr_t SelectionPayload(const media::Rect& rect) {
  uint64_t bits = 0;
  for (int16_t side : {rect.top, rect.left, rect.bottom, rect.right})
    bits = (bits << 16) | static_cast<uint16_t>(side);
  return static_cast<intptr_t>(bits);
}

inline media::Rect SelectionOfPayload(intptr_t number) {
  const auto bits = static_cast<uint64_t>(number);
  const auto side = [bits](int shift) { return static_cast<int16_t>((bits >> shift) & 0xFFFF); };
  return media::Rect{side(48), side(32), side(16), side(0)};
}
}  // namespace frame_grid_notice
