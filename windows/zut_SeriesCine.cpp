/*
 * Walks the series from the current sequence until it meets one that can be played; the loop mode
 * decides whether an end stops, wraps or turns the walk.
 */
#include "windows/zut_SeriesCine.h"

namespace {
bool Playable(const SeriesCineEntry& e) {
  if (e.frameCount < 2) return false;
  return !(e.maskSubtraction && !e.allFramesCached);
}
}  // namespace

SeriesCineStep FindNextSeriesCineSequence(const std::vector<SeriesCineEntry>& series,
                                          int32_t current, int32_t direction, int32_t loopMode) {
  const int32_t n = static_cast<int32_t>(series.size());
  if (current < 0 || current >= n) return {};
  if (direction != kSeriesForward && direction != kSeriesBackward) return {};
  const int32_t startDirection = direction;
  int32_t i = current;
  int32_t d = direction;
  // Every sequence is met at most once per direction before the walk is back where it began.
  for (int32_t guard = 0; guard <= 2 * n + 2; ++guard) {
    i += d == kSeriesForward ? 1 : -1;
    if (i >= n) {
      if (loopMode == kLoopRepeat) {
        i = 0;
      } else if (loopMode == kLoopSweep) {
        // The turn lands on the end entry itself: with 3 entries, going forward from 2 gives 3,
        // then 2 again, now backward.
        i = n - 1;
        d = kSeriesBackward;
      } else {
        return {};
      }
    } else if (i < 0) {
      if (loopMode == kLoopRepeat) {
        i = n - 1;
      } else if (loopMode == kLoopSweep) {
        i = 0;
        d = kSeriesForward;
      } else {
        return {};
      }
    }
    // Tested before the return check below, so the current sequence can be its own successor.
    if (Playable(series[i])) return {true, i, d};
    if (i == current && d == startDirection) return {};
  }
  return {};
}
