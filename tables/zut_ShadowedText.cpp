#include "tables/zut_ShadowedText.h"

#include <algorithm>

#include "app/zut_InterfaceMetrics.h"
#include "media/QuickDraw.h"
#include "tables/zut_TextView.h"

namespace {
constexpr size_t kMaxLine = 255;

// At most 255 bytes, never ending inside a UTF-8 character.
std::string Cap(std::string s) {
  if (s.size() <= kMaxLine) return s;
  size_t end = kMaxLine;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

std::string WithoutBreaks(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

int16_t Width(const std::string& s) {
  return media::TextWidth(s.data(), 0, static_cast<int16_t>(s.size()));
}

void DrawPair(const std::string& line, int32_t h, int32_t baseline, const CP_RGBColor& color) {
  media::ForeColor(media::blackColor);
  media::MoveTo(static_cast<int16_t>(h + 1), static_cast<int16_t>(baseline + 1));
  media::DrawUTF8(line);
  media::RGBForeColor(&color);
  media::MoveTo(static_cast<int16_t>(h), static_cast<int16_t>(baseline));
  media::DrawUTF8(line);
}

// Puts the port's text settings and colours back at the end of the scope.
class TextStateSaver {
 public:
  TextStateSaver() {
    media::GetGWorld(&port_, &device_);
    media::GetForeColor(&fore_);
    media::GetBackColor(&back_);
    if (port_ != nullptr) {
      font_ = port_->txFont;
      size_ = port_->txSize;
      face_ = port_->txFace;
      mode_ = port_->txMode;
    }
  }
  ~TextStateSaver() {
    media::SetGWorld(port_, device_);
    if (port_ == nullptr) return;
    media::TextFont(font_);
    media::TextSize(size_);
    media::TextFace(face_);
    media::TextMode(mode_);
    media::RGBForeColor(&fore_);
    media::RGBBackColor(&back_);
  }
  TextStateSaver(const TextStateSaver&) = delete;
  TextStateSaver& operator=(const TextStateSaver&) = delete;

 private:
  media::CGrafPtr port_ = nullptr;
  media::GDHandle device_ = nullptr;
  media::RGBColor fore_{}, back_{};
  int16_t font_ = 0, size_ = 0, mode_ = 0;
  media::Style face_ = 0;
};
}  // namespace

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

void DrawShadowedText(const std::string& text, const CP_Point& point, int16_t size,
                      const CP_RGBColor& color, int32_t alignment) {
  const zut_FirstLine split = SplitFirstLine(text.data(), text.size());
  // The break characters are not drawn and take no room.
  const std::string first = WithoutBreaks(Cap(text.substr(0, split.secondLineStart)));
  TextStateSaver saver;
  media::TextFont(media::applFont);
  media::TextSize(size);
  media::TextMode(media::srcOr);
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  const int32_t baseline = split.oneLine ? point.v + fi.ascent : point.v - fi.descent;
  const int32_t w = Width(first);
  int32_t h = point.h;
  if (alignment == -1) {
    h = point.h - w;
  } else if (alignment == 1) {
    h = point.h + 1 - (w + 1) / 2;
  }
  DrawPair(first, h, baseline, color);
  if (!split.oneLine) {
    const std::string rest = WithoutBreaks(Cap(text.substr(split.secondLineStart)));
    DrawPair(rest, h, baseline + fi.ascent + fi.descent, color);
  }
}

void DrawShadowedTextAlt(const std::string& text, const CP_Point& point, int16_t size,
                         const CP_RGBColor& color, int32_t alignment) {
  DrawShadowedText(text, point, size, color, alignment);
}

void DrawCenteredLabel(const CP_Frame& rect, const std::string& text, const CP_RGBColor& color) {
  const int16_t size = gSmallFontSize > 0 ? gSmallFontSize : 8;
  std::string cut;
  {
    TextStateSaver saver;
    media::TextFont(media::applFont);
    media::TextSize(size);
    cut = CutTextToWidth(Cap(text), rect.width);
  }
  DrawShadowedText(cut, CP_Point{rect.top, (rect.left + rect.Right()) / 2}, size, color, 1);
}
