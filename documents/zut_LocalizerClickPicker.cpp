/*
 * Steps through the frames whose reference lines pass a clicked point. The picker remembers just
 * the last point and a click count; each click walks the range again through the caller's hit test
 * and returns the hit whose ordinal equals the count.
 */
#include "documents/zut_LocalizerClickPicker.h"

bool ReferenceLinePassesNear(const dk_LocaliserPlane& plane, dk_SequenceBase* sequence,
                             int32_t frame, media::Point point) {
  media::Point quad[4];
  if (ComputeReferenceLine(quad, plane, sequence, frame) != media::noErr) return false;
  media::Point segment[2];
  const bool collapsed = ClipSegmentToRect(quad, segment);
  const int16_t offsets[5][2] = {{0, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (const auto& o : offsets) {
    const media::Point p{static_cast<int16_t>(point.v + o[0]),
                         static_cast<int16_t>(point.h + o[1])};
    if (collapsed ? IntersectSegmentWithRect(p, segment) : ClipPointToRect(quad, p)) return true;
  }
  return false;
}

void zut_LocalizerClickPicker::Reset() {
  hasPoint_ = false;
  lastPoint_ = media::Point{};
  clickCount_ = 1;
}

int32_t zut_LocalizerClickPicker::Click(media::Point point, int32_t first, int32_t last,
                                        const HitTest& hits) {
  if (hasPoint_ && point.v == lastPoint_.v && point.h == lastPoint_.h) {
    ++clickCount_;
  } else {
    hasPoint_ = true;
    lastPoint_ = point;
    clickCount_ = 1;
  }
  // With the lines of frames 3 and 7 at the point, clicks give 3, 7, then 3 again: the third finds
  // two hits, so the count goes back to 1 and a fourth gives 7.
  int32_t remaining = clickCount_;
  int32_t firstHit = 0;
  for (int32_t j = first; j <= last; ++j) {
    if (!hits(j, point)) continue;
    // 0 means no hit so far, which relies on frame numbers starting at 1.
    if (firstHit == 0) firstHit = j;
    if (--remaining == 0) return j;
  }
  // The clicks have gone past the last frame there: round to the first one again.
  if (firstHit != 0) clickCount_ = 1;
  return firstHit;
}
