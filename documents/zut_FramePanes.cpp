/*
 * Paints the flat, framed, embossed and tape-edged panes through QuickDraw-style calls. Each Draw
 * fills the area it is given and then draws its edge from the pane's whole local frame, so a
 * partial paint still puts the edge in the right place. The edge colours come from one shared
 * table, and a global theme flag chooses between some of them.
 */
#include "documents/zut_FramePanes.h"

#include "app/zut_InterfaceColors.h"
#include "media/QuickDraw.h"

namespace {

// Changing the flag repaints nothing by itself: existing frame panes keep the colour they picked
// when made, while tape edges follow it at their next paint.
bool gThemes = true;

media::Rect ToRect(const CP_Frame& f) {
  return media::Rect{media::Clamp16(f.top), media::Clamp16(f.left), media::Clamp16(f.Bottom()),
                     media::Clamp16(f.Right())};
}

// Uses the current pen size and leaves the foreground colour changed, so callers set the pen first
// and hold a DrawStateSaver.
void Line(int32_t h1, int32_t v1, int32_t h2, int32_t v2, const CP_RGBColor& color) {
  media::RGBForeColor(&color);
  media::MoveTo(media::Clamp16(h1), media::Clamp16(v1));
  media::LineTo(media::Clamp16(h2), media::Clamp16(v2));
}

}  // namespace

const zut_EdgeColors& GetEdgeColors() {
  static const zut_EdgeColors colors{{kColorClassicFrame,         // frame
                                      kColorWhite,                // highlight
                                      {0xE3E3, 0xE3E3, 0xE3E3},   // light
                                      kColorGreyA0,               // shadow
                                      {0x6969, 0x6969, 0x6969},   // dark shadow
                                      {0xF0F0, 0xF0F0, 0xF0F0}},  // face
                                     kColorThemedFrame,
                                     {0xB9B9, 0xD1D1, 0xEAEA},
                                     kColorGreyA0};
  return colors;
}

bool AreVisualThemesActive() { return gThemes; }
void SetVisualThemesActive(bool active) { gThemes = active; }

zut_OSXThemePane::zut_OSXThemePane(const CP_Frame& frame, const CP_RGBColor& color)
    : CP_ColorPane(frame, color) {}

void zut_OSXThemePane::Fill(const CP_Frame& area, const CP_RGBColor& color) {
  media::DrawStateSaver saver;
  media::RGBForeColor(&color);
  media::Rect r = ToRect(area);
  media::PaintRect(&r);
}

// Both paint switches start off, in which case this draws nothing and the background is left to
// the base class; zut_FramePane turns both on.
void zut_OSXThemePane::Draw(const CP_Frame& area) {
  if (paintInDraw_) Fill(area, GetBackgroundColor());
}

void zut_OSXThemePane::DrawBackground(const CP_Frame& area) {
  if (paintBackground_) {
    Fill(area, GetBackgroundColor());
  } else {
    CP_ColorPane::DrawBackground(area);
  }
}

zut_FramePane::zut_FramePane(const CP_Frame& frame, const CP_RGBColor& color)
    : zut_OSXThemePane(frame, color),
      frameColor_(AreVisualThemesActive() ? GetEdgeColors().themedFrame
                                          : GetEdgeColors().classic[0]),
      fillColor_(color) {
  SetPaintInDraw(true);
  SetPaintBackground(true);
}

// The width is stored even when no repaint is asked for or the pane is hidden; an unchanged width
// never repaints.
void zut_FramePane::SetFrameWidth(int16_t width, bool refresh) {
  if (width == frameWidth_) return;
  frameWidth_ = width;
  if (refresh && IsVisible()) Refresh();
}

void zut_FramePane::SetFrameColor(const CP_RGBColor& color) {
  frameColor_ = color;
  InvalidateAll();
}

void zut_FramePane::Draw(const CP_Frame& area) {
  media::DrawStateSaver saver;
  Fill(area, fillColor_);
  if (frameWidth_ <= 0) return;
  media::PenSize(frameWidth_, frameWidth_);
  media::RGBForeColor(&frameColor_);
  media::Rect r = ToRect(GetLocalFrame());
  media::FrameRect(&r);
}

void zut_FramePane::FrameChanged(const CP_Frame& oldFrame, const CP_Frame& newFrame) {
  // A move (not a resize) leaves sub-panes bound to neither edge of an axis where they were.
  const int32_t dv = newFrame.top - oldFrame.top;
  // A pane whose top goes from 10 to 25 gives dv = 15, so a sub-pane bound to neither top nor
  // bottom is moved by -15.
  const int32_t dh = newFrame.left - oldFrame.left;
  if (dv == 0 && dh == 0) return;
  for (const auto& sub : GetSubPanes()) {
    const CP_Bindings& b = sub->GetBindings();
    const int32_t backV = (!b.top && !b.bottom) ? -dv : 0;
    const int32_t backH = (!b.left && !b.right) ? -dh : 0;
    if (backV != 0 || backH != 0) sub->MoveBy(backH, backV);
  }
}

zut_EmbossPane::zut_EmbossPane(const CP_Frame& frame, const CP_RGBColor& color)
    : zut_FramePane(frame, color) {
  frameWidth_ = 2;
}

void zut_EmbossPane::Draw(const CP_Frame& area) {
  media::DrawStateSaver saver;
  const auto& c = GetEdgeColors().classic;
  Fill(area, GetBackgroundColor());
  CP_Frame f = GetLocalFrame();
  // The last column and row inside the pane: a width of 100 gives r = 99.
  const int32_t r = f.width - 1, b = f.height - 1;
  if (frameWidth_ == 1) {
    media::PenSize(1, 1);
    Line(0, 0, r, 0, c[2]);
    Line(0, 0, 0, b, c[2]);
    // Drawn after the light lines, so the dark colour wins at the bottom-left and top-right
    // corners they share.
    Line(0, b, r, b, c[4]);
    Line(r, 0, r, b, c[4]);
    Line(1, b - 1, r - 1, b - 1, c[3]);
    Line(r - 1, 1, r - 1, b - 1, c[3]);
    return;
  }
  // Two nested rings share the width: 4 gives two rings of 2 pixels, while 3 rounds down to two
  // rings of 1.
  const int16_t half = static_cast<int16_t>(frameWidth_ / 2);
  media::PenSize(half, half);
  media::Rect outer = ToRect(f);
  media::RGBForeColor(&c[0]);
  media::FrameRect(&outer);
  media::Rect inner = outer;
  media::InsetRect(&inner, half, half);
  media::RGBForeColor(&c[1]);
  media::FrameRect(&inner);
}

void zut_TapePane::Draw(const CP_Frame& area) {
  media::DrawStateSaver saver;
  const auto& colors = GetEdgeColors();
  Fill(area, GetBackgroundColor());
  if (frameWidth_ <= 0) return;
  media::PenSize(1, 1);
  CP_Frame f = GetLocalFrame();
  const int32_t r = f.width - 1, b = f.height - 1;
  // The frame width only switches this edge on or off. With b = 19, the tape colour takes rows 0
  // and 19, and the inner edge rows 1, 2, 17 and 18.
  const CP_RGBColor& tape = AreVisualThemesActive() ? colors.themedTape : colors.classicTape;
  Line(0, 0, r, 0, tape);
  Line(0, b, r, b, tape);
  if (innerEdge_) {
    Line(0, 1, r, 1, colors.classic[1]);
    Line(0, b - 1, r, b - 1, colors.classic[1]);
    Line(0, 2, r, 2, colors.classic[2]);
    Line(0, b - 2, r, b - 2, colors.classic[2]);
  }
}
