/*
 * Draws one vertically centred line and reports it with its rectangle, both from the virtual
 * TextToDraw, so the cutting subclass changes the two alike.
 */
#include "tables/zut_TextView.h"

#include "media/GWorld.h"
#include "media/QuickDraw.h"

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
  // Centres the ascent-plus-descent box: height 20, ascent 11 and descent 3 give baseline 14, so
  // the letters span 3 to 17.
  const int32_t base = (f.height + fi.ascent - fi.descent) / 2;
  media::MoveTo(0, static_cast<int16_t>(base));
  media::DrawUTF8(shown);
  media::ForeColor(media::blackColor);
}

std::vector<CP_PaneText> zut_TextView::GetShownTexts() {
  const CP_Frame f = GetLocalFrame();
  media::GWorldPtr world = GetPixelWorld();
  if (world == nullptr || text_.empty()) return {};
  media::GWorldSaver saver(world);
  media::TextFont(media::applFont);
  media::TextSize(12);
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  const std::string shown = TextToDraw();
  // Must stay the same formula as in Draw, or the reported rectangle drifts from the drawn text.
  const int32_t base = (f.height + fi.ascent - fi.descent) / 2;
  return {
      {shown, CP_Frame{base - fi.ascent, 0, media::UTF8Width(shown), fi.ascent + fi.descent}, f}};
}

std::string zut_TruncTextView::TextToDraw() const {
  // The same font and size as Draw, since the cut depends on letter widths.
  media::TextFont(media::applFont);
  media::TextSize(12);
  return CutTextToWidth(GetText(), GetFrame().width);
}
