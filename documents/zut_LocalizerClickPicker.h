#pragma once
// Picks a frame by clicks on a localizer: a click at a point takes the first frame whose
// reference line passes there; further clicks at the same point take the next such frame, and
// after the last one the first again.

#include <cstdint>
#include <functional>

#include "dicom_model/dk_ReferenceLines.h"

// Whether frame `frame`'s reference line passes through `point` or one of its four diagonal
// neighbours (a line collapsed to a segment is tested with its 2-pixel band).
bool ReferenceLinePassesNear(const dk_LocaliserPlane& plane, dk_SequenceBase* sequence,
                             int32_t frame, media::Point point);

class zut_LocalizerClickPicker {
 public:
  using HitTest = std::function<bool(int32_t frame, media::Point point)>;

  // The frame (first..last) the click picks, 0 when no line passes there.
  int32_t Click(media::Point point, int32_t first, int32_t last, const HitTest& hits);
  // Forgets the last click (another localizer image was chosen).
  void Reset();

  int32_t GetClickCount() const { return clickCount_; }

 private:
  bool hasPoint_ = false;
  media::Point lastPoint_{};
  int32_t clickCount_ = 1;
};
