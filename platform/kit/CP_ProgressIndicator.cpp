#include "kit/CP_ProgressIndicator.h"

#include <algorithm>

#include "media/QuickDraw.h"

CP_ProgressIndicator::CP_ProgressIndicator(const CP_Frame& frame, int16_t minimum, int16_t maximum)
    : CP_Control(frame) {
  SetRange(minimum, maximum);
}

void CP_ProgressIndicator::SetRange(int16_t minimum, int16_t maximum) {
  min_ = std::min(minimum, maximum);
  max_ = std::max(minimum, maximum);
  value_ = std::clamp(value_, min_, max_);
  InvalidateAll();
}

void CP_ProgressIndicator::SetValue(int16_t value) {
  const int16_t v = std::clamp(value, min_, max_);
  if (v == value_) return;
  value_ = v;
  InvalidateAll();
}

int32_t CP_ProgressIndicator::FilledWidth() const {
  const int32_t inner = std::max(0, GetFrame().width - 2);
  const int32_t span = int32_t{max_} - min_;
  if (span <= 0) return 0;
  return (int32_t{value_} - min_) * inner / span;
}

void CP_ProgressIndicator::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const media::Rect r = media::MakeRect(0, 0, f.height, f.width);
  media::ForeColor(media::blackColor);
  media::FrameRect(&r);
  const media::Rect fill = media::MakeRect(1, 1, f.height - 1, 1 + FilledWidth());
  const media::RGBColor c{0x2020, 0x8080, 0x2020};
  media::RGBForeColor(&c);
  media::PaintRect(&fill);
}
