/*
 * Steps a number within a range by clicks and keeps a text field, the buddy, in line with it.
 * Clicks, range changes and the buddy's end-edit message all lead to SetValue, which clamps,
 * broadcasts a real change and writes the number back to the field.
 */
#include "kit/CP_UpDownArrows.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "kit/CP_TextField.h"
#include "media/QuickDraw.h"

namespace {
// The buddy's own end-edit message when it has none: the arrows listen for it.
constexpr int32_t kBuddyEndEdit = 'EEND';
}  // namespace

CP_UpDownArrows::CP_UpDownArrows(const CP_Frame& frame, int32_t minimum, int32_t maximum,
                                 int32_t value)
    : CP_Control(frame),
      min_(std::min(minimum, maximum)),
      max_(std::max(minimum, maximum)),
      value_(std::clamp(value, min_, max_)) {}

CP_UpDownArrows::~CP_UpDownArrows() = default;

// A buddy that already has an end-edit message keeps it; ListenToMessage compares with whatever
// the field holds.
void CP_UpDownArrows::SetBuddy(CP_TextField_SingleLine* buddy) {
  if (buddy_) buddy_->RemoveListener(this);
  buddy_ = buddy;
  if (!buddy_) return;
  if (buddy_->GetEndEditMessage() == 0) buddy_->SetEndEditMessage(kBuddyEndEdit);
  buddy_->AddListener(this);
  UpdateBuddyText();
}

// Limits may come in either order. A value of 50 under a new range of 0 to 20 becomes 20 and is
// broadcast.
void CP_UpDownArrows::SetRange(int32_t minimum, int32_t maximum) {
  min_ = std::min(minimum, maximum);
  max_ = std::max(minimum, maximum);
  SetValue(value_);
}

void CP_UpDownArrows::SetValue(int32_t value) {
  const int32_t v = std::clamp(value, min_, max_);
  if (v != value_) {
    value_ = v;
    InvalidateAll();
    // Listeners run before the buddy's text is renewed, so during this call the field may still
    // show the old number.
    BroadcastMessage(CP_Message{value_, kit_msg::Arrows, this, value_});
  }
  // Also when nothing changed: the buddy may show a number the range refused.
  UpdateBuddyText();
}

void CP_UpDownArrows::UpdateBuddyText() {
  if (buddy_) buddy_->SetNumber(value_);
}

// In a control 21 high, v from 0 to 9 steps up and the rest down. Testing the limit first also
// keeps the step from overflowing.
void CP_UpDownArrows::HandleMouseDown(const CP_Point& where, int32_t modifiers) {
  if (where.v < GetFrame().height / 2) {
    if (value_ < max_) SetValue(value_ + 1);
  } else if (value_ > min_) {
    SetValue(value_ - 1);
  }
}

void CP_UpDownArrows::ListenToMessage(const CP_Message& message) {
  if (!buddy_ || message.sender != static_cast<CP_Control*>(buddy_)) return;
  if (message.family != kit_msg::PaneEvent || message.code != buddy_->GetEndEditMessage()) return;
  // Text that is no number (letters, nothing) counts as 0 and is clamped like any other.
  const std::string text = buddy_->GetText();
  int64_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // Here from_chars leaves v at 0, so the sign of the text picks the limit.
  if (r.ec == std::errc::result_out_of_range) v = text.starts_with('-') ? INT32_MIN : INT32_MAX;
  // Clamped before narrowing, as 5000000000 would otherwise wrap. In a range of 1 to 10, "250"
  // gives 10 and empty text gives 1.
  SetValue(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

void CP_UpDownArrows::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const media::Rect r = media::MakeRect(0, 0, f.height, f.width);
  media::ForeColor(media::blackColor);
  media::FrameRect(&r);
  const int16_t mid = static_cast<int16_t>(f.height / 2);
  media::MoveTo(0, mid);
  media::LineTo(static_cast<int16_t>(f.width - 1), mid);
  const int16_t cx = static_cast<int16_t>(f.width / 2);
  // Strokes 1, 3 and 5 wide form the two arrowheads: at height 24 the upper runs down from 5 to 7,
  // the lower up from 19 to 17.
  for (int16_t k = 0; k < 3; ++k) {
    media::MoveTo(static_cast<int16_t>(cx - k), static_cast<int16_t>(mid / 2 - 1 + k));
    media::LineTo(static_cast<int16_t>(cx + k), static_cast<int16_t>(mid / 2 - 1 + k));
    media::MoveTo(static_cast<int16_t>(cx - k), static_cast<int16_t>(mid + mid / 2 + 1 - k));
    media::LineTo(static_cast<int16_t>(cx + k), static_cast<int16_t>(mid + mid / 2 + 1 - k));
  }
}
