/*
 * Places one line in a frame, measured with whatever font the caller has set in the current port.
 */
#include "tables/zut_TruncatedShapeText.h"

#include <algorithm>

#include "media/QuickDraw.h"
#include "tables/zut_TextView.h"

void zut_TruncatedShapeText::Draw(int32_t justification, int32_t placement) {
  media::FontInfo font;
  media::GetFontInfo(&font);
  const int32_t lineHeight = font.ascent + font.descent;
  int32_t top = shape_.top;
  if (placement == kCentredAndCut) {
    // Shape height 20 and line height 14 move top down 3; a lower shape adds 0.
    top += std::max(0, (shape_.height - lineHeight) / 2);
    text_ = CutTextToWidth(text_, shape_.width);
  }
  // Measured after the cut, so alignment fits the shortened text.
  const int32_t width = media::UTF8Width(text_);
  int32_t left = shape_.left;
  if (justification == kCentre) left += (shape_.width - width) / 2;
  if (justification == kRight) left += shape_.width - width;
  media::MoveTo(static_cast<int16_t>(std::clamp(left, -32768, 32767)),
                static_cast<int16_t>(std::clamp(top + font.ascent, -32768, 32767)));
  media::DrawUTF8(text_);
}
