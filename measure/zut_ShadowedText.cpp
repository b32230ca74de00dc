/*
 * Draws labels of one or two lines, each line twice: a shadow one pixel down and to the right,
 * then the text over it. The text is split at its first break, and each part is cut to 255 bytes
 * and loses its trailing breaks. Both lines start at the same h, worked out from the alignment and
 * the width of the first.
 */
#include "measure/zut_ShadowedText.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "dicom_model/dk_IntrusiveList.h"
#include "imaging/zut_DrawingHelpers.h"
#include "media/QuickDraw.h"

namespace {

std::string WithoutBreaks(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

int32_t Width(const std::string& s) { return media::UTF8Width(s); }

// The upper bound is exclusive because the shadow is drawn at c + 1, which must still fit 16 bits:
// 32766 passes, 32767 does not.
bool Drawable(int32_t c) {
  return c >= std::numeric_limits<int16_t>::min() && c < std::numeric_limits<int16_t>::max();
}

void DrawPair(const std::string& line, int32_t h, int32_t baseline, const CP_RGBColor& color,
              const CP_RGBColor& shadow) {
  if (!Drawable(h) || !Drawable(baseline)) return;
  media::RGBForeColor(&shadow);
  media::MoveTo(static_cast<int16_t>(h + 1), static_cast<int16_t>(baseline + 1));
  media::DrawUTF8(line);
  media::RGBForeColor(&color);
  media::MoveTo(static_cast<int16_t>(h), static_cast<int16_t>(baseline));
  media::DrawUTF8(line);
}
}  // namespace

std::string CapLabelBytes(std::string s) {
  constexpr size_t kMaxLine = 255;
  if (s.size() <= kMaxLine) return s;
  // Steps back over UTF-8 continuation bytes so that no character is split: one occupying bytes
  // 254 and 255 is dropped whole, leaving 254 bytes.
  size_t end = kMaxLine;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

zut_FirstLine SplitFirstLine(const char* text, size_t length) {
  zut_FirstLine out;
  if (text == nullptr) return out;
  out.secondLineStart = length;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      size_t next = i + 1;
      // CR and LF together are one break. In a text of "a", CR, LF, "b" the second line starts at
      // 3; without the "b" that equals the length, so it counts as one line.
      if (text[i] == '\r' && next < length && text[next] == '\n') ++next;
      out.secondLineStart = next;
      out.oneLine = next >= length;
      return out;
    }
  }
  return out;
}

void DrawShadowedText(const std::string& text, const CP_Point& point, int16_t size,
                      const CP_RGBColor& color, int32_t alignment) {
  DrawShadowedText(text, point, size, color, CP_RGBColor{0, 0, 0}, alignment);
}

void DrawShadowedText(const std::string& text, const CP_Point& point, int16_t size,
                      const CP_RGBColor& color, const CP_RGBColor& shadow, int32_t alignment) {
  const zut_FirstLine split = SplitFirstLine(text.data(), text.size());
  // The break characters are not drawn and take no room.
  const std::string first = WithoutBreaks(CapLabelBytes(text.substr(0, split.secondLineStart)));
  TextStateSaver text_state;
  ForeBackColorsGuard colours;
  media::TextFont(media::applFont);
  media::TextSize(size);
  media::TextMode(media::srcOr);
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  const int64_t v = point.v;
  // With v 100, ascent 12 and descent 3, a single line has its baseline at 112; two lines have
  // theirs at 97 and 112, so they meet at v.
  const int32_t baseline = static_cast<int32_t>(split.oneLine ? v + fi.ascent : v - fi.descent);
  const int32_t w = Width(first);
  int64_t h = point.h;
  if (alignment == -1) {
    h = int64_t{point.h} - w;
  } else if (alignment == 1) {
    // A width of 9 starts 4 left of the point and so covers 4 pixels on either side of it.
    h = int64_t{point.h} + 1 - (w + 1) / 2;
  }
  // Clamped before narrowing, so that a far value cannot wrap round into the drawable range.
  if (!Drawable(static_cast<int32_t>(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX)))) return;
  DrawPair(first, static_cast<int32_t>(h), baseline, color, shadow);
  if (!split.oneLine) {
    const std::string rest = WithoutBreaks(CapLabelBytes(text.substr(split.secondLineStart)));
    DrawPair(rest, static_cast<int32_t>(h), baseline + fi.ascent + fi.descent, color, shadow);
  }
}

void DrawShadowedTextAlt(const std::string& text, const CP_Point& point, int16_t size,
                         const CP_RGBColor& color, int32_t alignment) {
  DrawShadowedText(text, point, size, color, alignment);
}
