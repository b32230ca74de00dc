/*
 * Maps between pixels and whole values along a track inset at both ends, and draws the slider from
 * that mapping. Mouse tracking turns the pointer into a value with ValueAt, keys step the value by
 * one, and both go through SetValue, which clamps, repaints and broadcasts. Drawing goes the other
 * way through ThumbCentre.
 */
#include "kit/CP_Slider.h"

#include <algorithm>

#include "kit/CP_MouseTracker.h"
#include "media/QuickDraw.h"

namespace {
constexpr int32_t kMargin = 6;  // half the thumb: the track ends this far in

class SliderTracker : public CP_MouseTracker {
 public:
  explicit SliderTracker(CP_Slider* slider) : CP_MouseTracker(slider), slider_(slider) {}
  void ContinueTracking(const CP_Point& where) override {
    slider_->SetValue(slider_->ValueAt(where.h));
  }

 private:
  CP_Slider* slider_;
};
}  // namespace

// Limits given in the wrong order are swapped. The value is clamped against the finished min_ and
// max_, so those must stay declared before value_.
CP_Slider::CP_Slider(const CP_Frame& frame, int32_t minimum, int32_t maximum, int32_t value,
                     int32_t tickCount, int32_t valueMessage)
    : CP_Control(frame),
      min_(std::min(minimum, maximum)),
      max_(std::max(minimum, maximum)),
      value_(std::clamp(value, min_, max_)),
      ticks_(std::max(0, tickCount)) {
  SetValueMessage(valueMessage);
}

void CP_Slider::SetValue(int32_t value, bool broadcast) {
  const int32_t v = std::clamp(value, min_, max_);
  // Stops repaints and messages while a drag stays within one value or a key presses against an
  // end.
  if (v == value_) return;
  value_ = v;
  InvalidateAll();
  if (broadcast) BroadcastValue(value_);
}

void CP_Slider::SetTickCount(int32_t ticks) {
  ticks_ = std::max(0, ticks);
  InvalidateAll();
}

// Rounds to the nearest value; positions beyond the track give the end values. With width 240 the
// track is 228, so for 0 to 100 position 63 gives (57 * 100 + 114) / 228 = 25.
int32_t CP_Slider::ValueAt(int32_t h) const {
  const int64_t track = std::max(1, GetFrame().width - 2 * kMargin);
  const int64_t x = std::clamp<int64_t>(h - kMargin, 0, track);
  const int64_t span = int64_t{max_} - min_;
  return static_cast<int32_t>(min_ + (x * span + track / 2) / track);
}

int32_t CP_Slider::ThumbCentre(int32_t value) const {
  const int64_t track = std::max(1, GetFrame().width - 2 * kMargin);
  // At least 1, so that equal limits do not divide by zero; the thumb then stands at the left end.
  const int64_t span = std::max<int64_t>(1, int64_t{max_} - min_);
  return static_cast<int32_t>(kMargin + ((int64_t{value} - min_) * track + span / 2) / span);
}

void CP_Slider::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  SliderTracker tracker(this);
  tracker.TrackMouse(where);
}

// Arrow keys count as handled even at the end of the range, where the value does not move.
bool CP_Slider::HandleKeyPress(int32_t key, char32_t ch, int32_t modifiers) {
  if (key == kit_key::Left || key == kit_key::Down) {
    SetValue(value_ - 1);
    return true;
  }
  if (key == kit_key::Right || key == kit_key::Up) {
    SetValue(value_ + 1);
    return true;
  }
  return false;
}

void CP_Slider::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const int16_t mid = static_cast<int16_t>(f.height / 2);
  media::ForeColor(media::blackColor);
  const media::Rect track = media::MakeRect(mid - 2, kMargin, mid + 2, f.width - kMargin);
  media::FrameRect(&track);
  // Fewer than two marks are not drawn, as the step below divides by ticks_ - 1.
  if (ticks_ > 1) {
    for (int32_t k = 0; k < ticks_; ++k) {
      const int32_t v = static_cast<int32_t>(min_ + (int64_t{max_} - min_) * k / (ticks_ - 1));
      const int16_t x = static_cast<int16_t>(ThumbCentre(v));
      media::MoveTo(x, static_cast<int16_t>(f.height - 4));
      media::LineTo(x, static_cast<int16_t>(f.height - 1));
    }
  }
  const int32_t c = ThumbCentre(value_);
  const media::Rect thumb = media::MakeRect(mid - 7, c - 4, mid + 7, c + 5);
  const media::RGBColor face = IsEnabled() ? media::RGBColor{0x3030, 0x6060, 0xC0C0}
                                           : media::RGBColor{0xA0A0, 0xA0A0, 0xA0A0};
  media::RGBForeColor(&face);
  media::PaintRect(&thumb);
}
