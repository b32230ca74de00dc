/*
 * Cuts a label to its rectangle's width, then draws it shadowed about the rectangle's middle.
 */
#include "tables/zut_ShadowedText.h"

#include <algorithm>

#include "app/zut_InterfaceMetrics.h"
#include "imaging/zut_DrawingHelpers.h"
#include "media/QuickDraw.h"
#include "tables/zut_TextView.h"

void DrawCenteredLabel(const CP_Frame& rect, const std::string& text, const CP_RGBColor& color) {
  const int16_t size = gSmallFontSize > 0 ? gSmallFontSize : 8;
  std::string cut;
  {
    TextStateSaver saver;
    // Widths depend on font and size, so both are set before the cut is measured.
    media::TextFont(media::applFont);
    media::TextSize(size);
    cut = CutTextToWidth(CapLabelBytes(text), rect.width);
  }
  DrawShadowedText(cut, CP_Point{rect.top, (rect.left + rect.Right()) / 2}, size, color, 1);
}
