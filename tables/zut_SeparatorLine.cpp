/*
 * Draws a single line in the pane's own coordinates, its direction chosen from the pane's shape at
 * each draw.
 */
#include "tables/zut_SeparatorLine.h"

#include "app/zut_InterfaceColors.h"
#include "media/QuickDraw.h"

// The slate of the themed look.
zut_SeparatorLine::zut_SeparatorLine(const CP_Frame& frame)
    : CP_Pane(frame), color_{kColorClassicFrame} {}

void zut_SeparatorLine::Draw(const CP_Frame& area) {
  const CP_Frame f = GetLocalFrame();
  if (f.width <= 0 || f.height <= 0) return;
  media::RGBForeColor(&color_);
  media::PenNormal();
  // A square pane gets the upright line; a width of 5 puts it at column 2.
  if (f.width > f.height) {
    media::MoveTo(0, static_cast<int16_t>(f.height - 1));
    media::LineTo(static_cast<int16_t>(f.width - 1), static_cast<int16_t>(f.height - 1));
  } else {
    const auto x = static_cast<int16_t>(f.width / 2);
    media::MoveTo(x, static_cast<int16_t>(f.height - 1));
    media::LineTo(x, 0);
  }
  // Leaves the port's foreground black for whatever is drawn next.
  media::ForeColor(media::blackColor);
}
