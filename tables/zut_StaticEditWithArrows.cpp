/*
 * Ties a pair of arrows to an editable static text so that both stand for one number. The object
 * listens to itself, so an arrows message leads to UpdateText, which writes the override, the
 * formatted value or the plain number into the buddy. It also listens to the buddy: at the begin
 * message it supplies the bare number to edit, and at the end message it turns the typed text into
 * the new value.
 */
#include "tables/zut_StaticEditWithArrows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit/CP_Broadcaster.h"
#include "tables/zut_StaticEditText.h"

namespace {
constexpr int32_t kEndEdit = 'EEND';

// The format's first conversion must take an int; anything else would read what is not there.
bool TakesOneInteger(const std::string& format) {
  // Exactly one conversion may remain once "%%" pairs are skipped: "%3d%%" passes, while "%d/%d"
  // has two and "%ld" fails because 'l' is not among the accepted letters.
  int conversions = 0;
  bool integer = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0123456789.", format[j]) != nullptr) ++j;
    if (j >= format.size()) return false;
    ++conversions;
    integer = std::strchr("diouxXc", format[j]) != nullptr;
    i = j;
  }
  return conversions == 1 && integer;
}
}  // namespace

zut_StaticEditWithArrows::zut_StaticEditWithArrows(const CP_Frame& frame, zut_StaticEditText* buddy)
    : CP_UpDownArrows(frame, 1, 120, 15), buddy_(buddy) {
  if (buddy_ != nullptr) {
    buddy_->SetEndEditCode(kEndEdit);
    buddy_->AddListener(this);
  }
  AddListener(this);
}

zut_StaticEditWithArrows::~zut_StaticEditWithArrows() = default;

void zut_StaticEditWithArrows::SetFormat(const char* format) {
  if (format == nullptr) return;
  format_ = std::string(format).substr(0, kMaxTextLength);
  UpdateText();
}

void zut_StaticEditWithArrows::SetOverrideText(const char* text) {
  override_ = text == nullptr ? std::string() : std::string(text).substr(0, kMaxTextLength);
  UpdateText();
}

void zut_StaticEditWithArrows::UpdateText() {
  if (buddy_ == nullptr) return;
  // Stays empty when the control is disabled and has no override, which matches what DisableSelf
  // shows.
  std::string shown;
  if (!override_.empty()) {
    shown = override_;
  } else if (IsEnabled()) {
    if (!format_.empty() && TakesOneInteger(format_)) {
      char buffer[256];
      std::snprintf(buffer, sizeof buffer, format_.c_str(), static_cast<int>(GetValue()));
      shown = buffer;
    } else {
      shown = std::to_string(GetValue());
    }
  }
  buddy_->SetText(shown);
  buddy_->Refresh();
  Refresh();
}

void zut_StaticEditWithArrows::DisableSelf() {
  if (buddy_ == nullptr) return;
  buddy_->SetText(override_);
  buddy_->Refresh();
}

void zut_StaticEditWithArrows::ListenToMessage(const CP_Message& message) {
  if (message.sender == this && message.family == kit_msg::Arrows) {
    UpdateText();
    return;
  }
  if (buddy_ == nullptr || message.sender != buddy_ || message.code != kEndEdit) return;
  if (message.payload.Number() == 1) {
    buddy_->SetEditedText(std::to_string(GetValue()));
    return;
  }
  // strtol reads the leading number, so "40 mm" gives 40 and text without a number gives 0; the
  // clamp keeps a huge number from changing in the cast to 32 bits.
  const long typed = std::strtol(buddy_->GetEditedText().c_str(), nullptr, 10);
  const int32_t value = static_cast<int32_t>(std::clamp<long>(typed, INT32_MIN, INT32_MAX));
  const int32_t before = GetValue();
  SetValue(value);
  // An unchanged value is shown again too: the buddy may hold what was typed.
  if (GetValue() == before)
    BroadcastMessage(CP_Message{GetValue(), kit_msg::Arrows, this, GetValue()});
}
