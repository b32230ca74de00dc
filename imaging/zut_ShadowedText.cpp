#include "imaging/zut_ShadowedText.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/zut_InterfaceMetrics.h"
#include "dicom_model/dk_IntrusiveList.h"
#include "imaging/zut_DrawingHelpers.h"
#include "media/QuickDraw.h"

namespace {

std::string WithoutBreaks(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

int32_t Width(const std::string& s) { return media::UTF8Width(s); }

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

// The width of the text's bytes as one run of the port's font, as the cells measure it.
int32_t BytesWidth(const std::string& s) {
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

std::string CapLabelBytes(std::string s) {
  constexpr size_t kMaxLine = 255;
  if (s.size() <= kMaxLine) return s;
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
      if (text[i] == '\r' && next < length && text[next] == '\n') ++next;
      out.secondLineStart = next;
      out.oneLine = next >= length;
      return out;
    }
  }
  return out;
}

namespace {

// Where the lines of a label go: their texts, left edge, first baseline and line height.
struct LabelLines {
  std::string first, rest;
  bool oneLine = true;
  int64_t h = 0;
  int32_t baseline = 0;
  int32_t ascent = 0, descent = 0;
  int32_t width = 0;  // of the wider line
};

// Lays the label out in the port's application font at `size`; the caller keeps the port's
// text state.
LabelLines LayOut(const std::string& text, const CP_Point& point, int16_t size, int32_t alignment) {
  LabelLines out;
  const zut_FirstLine split = SplitFirstLine(text.data(), text.size());
  // The break characters are not drawn and take no room.
  out.first = WithoutBreaks(CapLabelBytes(text.substr(0, split.secondLineStart)));
  out.oneLine = split.oneLine;
  if (!split.oneLine) out.rest = WithoutBreaks(CapLabelBytes(text.substr(split.secondLineStart)));
  media::TextFont(media::applFont);
  media::TextSize(size);
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  out.ascent = fi.ascent;
  out.descent = fi.descent;
  const int64_t v = point.v;
  out.baseline = static_cast<int32_t>(split.oneLine ? v + fi.ascent : v - fi.descent);
  const int32_t w = Width(out.first);
  out.width = out.oneLine ? w : std::max(w, Width(out.rest));
  out.h = point.h;
  if (alignment == -1) {
    out.h = int64_t{point.h} - w;
  } else if (alignment == 1) {
    out.h = int64_t{point.h} + 1 - (w + 1) / 2;
  }
  return out;
}

}  // namespace

void DrawShadowedText(const std::string& text, const CP_Point& point, int16_t size,
                      const CP_RGBColor& color, int32_t alignment) {
  DrawShadowedText(text, point, size, color, CP_RGBColor{0, 0, 0}, alignment);
}

void DrawShadowedText(const std::string& text, const CP_Point& point, int16_t size,
                      const CP_RGBColor& color, const CP_RGBColor& shadow, int32_t alignment) {
  TextStateSaver text_state;
  ForeBackColorsGuard colours;
  const LabelLines lines = LayOut(text, point, size, alignment);
  media::TextMode(media::srcOr);
  if (!Drawable(static_cast<int32_t>(std::clamp<int64_t>(lines.h, INT32_MIN, INT32_MAX)))) return;
  DrawPair(lines.first, static_cast<int32_t>(lines.h), lines.baseline, color, shadow);
  if (!lines.oneLine)
    DrawPair(lines.rest, static_cast<int32_t>(lines.h),
             lines.baseline + lines.ascent + lines.descent, color, shadow);
}

CP_Rect ShadowedTextBounds(const std::string& text, const CP_Point& point, int16_t size,
                           int32_t alignment) {
  if (text.empty()) return {};
  TextStateSaver text_state;
  const LabelLines lines = LayOut(text, point, size, alignment);
  const auto clamp = [](int64_t c) {
    return static_cast<int32_t>(std::clamp<int64_t>(c, INT32_MIN / 2, INT32_MAX / 2));
  };
  const int32_t lineCount = lines.oneLine ? 1 : 2;
  const int64_t top = int64_t{lines.baseline} - lines.ascent;
  // The shadow lies one pixel right of and below the text.
  return CP_Rect{clamp(top), clamp(lines.h),
                 clamp(top + int64_t{lineCount} * (lines.ascent + lines.descent) + 1),
                 clamp(lines.h + lines.width + 1)};
}

void DrawShadowedTextAlt(const std::string& text, const CP_Point& point, int16_t size,
                         const CP_RGBColor& color, int32_t alignment) {
  DrawShadowedText(text, point, size, color, alignment);
}

std::string CutTextToWidth(const std::string& text, int32_t width) {
  if (BytesWidth(text) <= width) return text;
  const std::vector<size_t> starts = CharacterStarts(text);
  size_t count = starts.size() - 1;
  while (count > 0 && BytesWidth(text.substr(0, starts[count])) > width) --count;
  // Fewer than three characters leave no room for a start before the dots: the dots alone.
  if (count <= 3) return "...";
  // The dots can be wider than the three narrow characters they replace ("ill"): the cut goes
  // on until the dots fit too, so that they are never clipped in the middle.
  size_t kept = count - 3;
  while (kept > 0 && BytesWidth(text.substr(0, starts[kept]) + "...") > width) --kept;
  return text.substr(0, starts[kept]) + "...";
}

void DrawCenteredLabel(const CP_Frame& rect, const std::string& text, const CP_RGBColor& color) {
  const int16_t size = gSmallFontSize > 0 ? gSmallFontSize : 8;
  std::string cut;
  {
    TextStateSaver saver;
    media::TextFont(media::applFont);
    media::TextSize(size);
    cut = CutTextToWidth(CapLabelBytes(text), rect.width);
  }
  DrawShadowedText(cut, CP_Point{rect.top, (rect.left + rect.Right()) / 2}, size, color, 1);
}
