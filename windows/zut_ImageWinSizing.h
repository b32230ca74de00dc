#pragma once
// The browser window's list pane and its largest size: collapsing and expanding the list pane
// of its splitter, and the largest content size that still fits in the main frame.

#include <cstdint>

class zut_SplitterView;

struct WindowContentSize {
  int16_t width = 0;
  int16_t height = 0;
};

// The largest content size with which a window fits into a client area of `clientWidth` ×
// `clientHeight`, with a side frame `sideFrame` wide and a top frame `topFrame` high. A frame
// larger than the area gives 0; sizes beyond the 16-bit range are held at its largest value.
WindowContentSize ComputeMaxWindowSize(int32_t clientWidth, int32_t clientHeight, int32_t sideFrame,
                                       int32_t topFrame);

// Expands the splitter's list pane for `show`, else collapses it; nothing without a splitter
// or while it is locked (a series cine holds it). True when the pane changed.
bool ShowListPane(zut_SplitterView* splitter, bool show);
// Collapses a visible list pane, expands a collapsed one; same conditions.
bool ToggleListPane(zut_SplitterView* splitter);
