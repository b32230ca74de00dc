/*
 * Draws a separator line, choosing its direction from the pane's proportions at each repaint.
 */
#include "kit/CP_ColorPane.h"

#include "media/QuickDraw.h"

void CP_LinePane::SetLineColor(const CP_RGBColor& color) {
  color_ = color;
  InvalidateAll();
}

void CP_LinePane::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  const media::RGBColor c{color_.red, color_.green, color_.blue};
  media::RGBForeColor(&c);
  media::PenNormal();
  // A square pane counts as upright: 10 by 10 gets a line in column 5, from row 9 up to row 0.
  if (f.width > f.height) {
    media::MoveTo(0, static_cast<int16_t>(f.height - 1));
    media::LineTo(static_cast<int16_t>(f.width - 1), static_cast<int16_t>(f.height - 1));
  } else {
    media::MoveTo(static_cast<int16_t>(f.width / 2), static_cast<int16_t>(f.height - 1));
    media::LineTo(static_cast<int16_t>(f.width / 2), 0);
  }
}
