/*
 * Works out the largest content size for a window and shows or hides a splitter's list pane,
 * reporting whether the pane really changed.
 */
#include "windows/zut_ImageWinSizing.h"

#include <algorithm>
#include <limits>

#include "tables/zut_SplitterView.h"

namespace {
// Clamped before the narrowing cast: -20 becomes 0 and 40000 becomes 32767, where the cast alone
// would wrap.
int16_t ToSize(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int16_t>::max()));
}
}  // namespace

WindowContentSize ComputeMaxWindowSize(int32_t clientWidth, int32_t clientHeight, int32_t sideFrame,
                                       int32_t topFrame) {
  const int64_t s = sideFrame;
  return WindowContentSize{ToSize(int64_t{clientWidth} - 2 * s),
                           ToSize(int64_t{clientHeight} - 2 * s - topFrame)};
}

bool ShowListPane(zut_SplitterView* splitter, bool show) {
  if (!splitter || splitter->IsLocked()) return false;
  if (show == !splitter->IsCollapsed()) return false;
  if (show) {
    splitter->Expand();
  } else {
    splitter->Collapse();
  }
  // Asked again after the call, so a splitter that did not follow the request counts as unchanged.
  return splitter->IsCollapsed() != show;
}

bool ToggleListPane(zut_SplitterView* splitter) {
  return splitter && ShowListPane(splitter, splitter->IsCollapsed());
}
