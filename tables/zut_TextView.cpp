#include "tables/zut_TextView.h"

#include <algorithm>
#include <vector>

#include "media/QuickDraw.h"

namespace {
int32_t Width(const std::string& s) {
  return media::TextWidth(s.data(), 0, static_cast<int16_t>(std::min<size_t>(s.size(), 32767)));
}

// Byte offsets where each UTF-8 character starts, and the text's end.
std::vector<size_t> CharacterStarts(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(s.size());
  return starts;
}
}  // namespace

std::string CutTextToWidth(const std::string& text, int32_t width) {
  if (Width(text) <= width) return text;
  const std::vector<size_t> starts = CharacterStarts(text);
  size_t count = starts.size() - 1;
  while (count > 0 && Width(text.substr(0, starts[count])) > width) --count;
  // Fewer than three characters leave no room for a start before the dots: the dots alone.
  if (count <= 3) return "...";
  // The dots can be wider than the three narrow characters they replace ("ill"): the cut goes
  // on until the dots fit too, so that they are never clipped in the middle.
  size_t kept = count - 3;
  while (kept > 0 && Width(text.substr(0, starts[kept]) + "...") > width) --kept;
  return text.substr(0, starts[kept]) + "...";
}

zut_TextView::zut_TextView(const CP_Frame& frame, const std::string& text)
    : CP_View(frame), text_(text) {}

void zut_TextView::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  InvalidateAll();
}

void zut_TextView::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  if (f.height <= 0) return;
  media::TextFont(media::applFont);
  media::TextSize(12);
  media::TextMode(media::srcOr);
  media::RGBForeColor(&color_);
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  const std::string shown = TextToDraw();
  const int32_t base = (f.height + fi.ascent - fi.descent) / 2;
  media::MoveTo(0, static_cast<int16_t>(base));
  media::DrawUTF8(shown);
  media::ForeColor(media::blackColor);
}

std::string zut_TruncTextView::TextToDraw() const {
  media::TextFont(media::applFont);
  media::TextSize(12);
  return CutTextToWidth(GetText(), GetFrame().width);
}
