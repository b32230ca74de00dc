#pragma once
// Where a series cine goes when a sequence's run ends: the next (or previous) sequence of the
// series that can be played, turning at the ends by the loop mode.

#include <cstdint>
#include <vector>

// One sequence of the series, in series order.
struct SeriesCineEntry {
  int32_t frameCount = 0;
  bool maskSubtraction = false;  // mask subtraction on: playable only when all frames are cached
  bool allFramesCached = true;
};

enum SeriesCineDirection : int32_t { kSeriesNone = 0, kSeriesForward = 1, kSeriesBackward = 2 };
enum CineLoopMode : int32_t { kLoopNone = 1, kLoopRepeat = 2, kLoopSweep = 3 };

struct SeriesCineStep {
  bool found = false;
  int32_t index = -1;  // the sequence to play next
  int32_t direction = kSeriesNone;
};

// From sequence `current` (0-based) that just played in `direction`.
SeriesCineStep FindNextSeriesCineSequence(const std::vector<SeriesCineEntry>& series,
                                          int32_t current, int32_t direction, int32_t loopMode);
