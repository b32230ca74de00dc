/*
 * Draws the marks that lie over a whole image: the texts read from the data set at its four sides,
 * and a bottom and a right ruler whose lengths follow pixel spacing and zoom. Both annotations
 * apply their text settings before they measure the font, because the positions are built from
 * those metrics. The side texts are turned with the frame before they are placed. For the ruler,
 * one layout step picks a round length per side and works out line, label and covered area.
 * Drawing and the keep-out areas both go through that step, so they agree for the same rectangle.
 */
#include "measure/OrientationAnnotation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "measure/zut_ShadowedText.h"
#include "media/QuickDraw.h"

namespace measure {

namespace {

struct FontMetrics {
  int32_t ascent = 0, descent = 0, leading = 0;
  int32_t widest = 8;  // widest character, 8 to 16
  int32_t LineHeight() const { return ascent + descent + leading; }
};

// Reads the metrics of the font now set for drawing, so ApplyTextSettings has to run first. The
// widest character is held between 8 and 16: a widMax of 5 gives 8, and 20 gives 16.
FontMetrics CurrentMetrics() {
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  FontMetrics m;
  m.ascent = fi.ascent;
  m.descent = fi.descent;
  m.leading = fi.leading;
  m.widest = fi.widMax > 15 ? 16 : std::max<int32_t>(fi.widMax, 8);
  return m;
}

// The frame the annotation draws: the one given, else the sequence's current one.
dk_FrameInfo* DrawnFrame(dk_SequenceBase* sequence, int32_t frame) {
  // A frame of 0 or less means the current one. Callers must expect null, which also stands for a
  // missing sequence or one without a current file.
  if (sequence == nullptr || sequence->GetCurrentFile() == nullptr) return nullptr;
  return sequence->GetFrameInfo(frame > 0 ? frame : sequence->GetCurrentFrame());
}

// The text's whole UTF-8 characters.
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    // Starting at one byte guarantees progress even on a stray continuation byte, which then
    // becomes an entry of its own. Bytes of the form 10xxxxxx are joined to the character before
    // them.
    size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Both limits are excluded, so a value that passes fits the 16-bit casts in Line. A line with one
// end out of range is dropped whole, not shortened.
bool Drawable(int32_t v) { return v > -32768 && v < 32767; }

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

void Line(int32_t h1, int32_t v1, int32_t h2, int32_t v2) {
  if (!Drawable(h1) || !Drawable(v1) || !Drawable(h2) || !Drawable(v2)) return;
  media::MoveTo(static_cast<int16_t>(h1), static_cast<int16_t>(v1));
  media::LineTo(static_cast<int16_t>(h2), static_cast<int16_t>(v2));
}

// Offsets along a scale of the step boundaries (long ticks) and of the subdivisions.
void TickOffsets(const RulerScale& s, std::vector<int32_t>* major, std::vector<int32_t>* minor) {
  for (int32_t k = 0; k <= s.steps; ++k) major->push_back(k * s.stepPixels);
  if (s.subdivisions <= 1) return;
  // The product is formed before the division, so rounding does not add up along a step. With
  // stepPixels 37 and 5 subdivisions the short ticks fall at 7, 14, 22 and 29. j starts at 1
  // because the long ticks already mark the boundaries.
  for (int32_t k = 0; k < s.steps; ++k)
    for (int32_t j = 1; j < s.subdivisions; ++j)
      minor->push_back(k * s.stepPixels + j * s.stepPixels / s.subdivisions);
}

// A scale along the bottom (ticks up) or the right side (ticks left), starting at (h, v).
void DrawScale(const RulerScale& s, bool horizontal, int32_t h, int32_t v) {
  const int32_t length = s.steps * s.stepPixels;
  std::vector<int32_t> major, minor;
  TickOffsets(s, &major, &minor);
  const auto tick = [&](int32_t at, int32_t size) {
    if (horizontal) {
      Line(h + at, v, h + at, v - size);
    } else {
      Line(h, v + at, h - size, v + at);
    }
  };
  if (horizontal) {
    Line(h, v, h + length, v);
  } else {
    Line(h, v, h, v + length);
  }
  for (int32_t at : major) tick(at, 4);
  for (int32_t at : minor) tick(at, 2);
}

// First in the shadow's colour, then in the colour one pixel up and to the left.
void DrawScaleShadowed(const RulerScale& s, bool horizontal, int32_t h, int32_t v,
                       const dk_RGBColor& color, const dk_RGBColor& shadow) {
  media::PenSize(1, 1);
  const media::RGBColor under{shadow.red, shadow.green, shadow.blue};
  media::RGBForeColor(&under);
  DrawScale(s, horizontal, h, v);
  const media::RGBColor c{color.red, color.green, color.blue};
  media::RGBForeColor(&c);
  // This pass has to come second, so that the ink covers the shadow where they overlap. It also
  // reaches one pixel further up and left, which the areas in ComputeLayout allow for.
  DrawScale(s, horizontal, h - 1, v - 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

OrientationAnnotation::OrientationAnnotation() : TextFieldAnnotation(nullptr, kCornerNone, 0, 0) {
  fontNumber = 2;
  keepInQuarter = 0;
}

media::Rect OrientationAnnotation::GetBounds(const media::Rect& image,
                                             const AnnotationManager& /*set*/) {
  return image;
}

media::Point OrientationAnnotation::GetOrigin(const media::Rect& /*image*/,
                                              const AnnotationManager& /*set*/) {
  return {};
}

// Works on the members in the order top, left, bottom, right. Rotation comes first and the flips
// then act on the turned sides, so the order matters. With top A, left R, bottom P, right L, a
// rotation of 90 gives top R, left P, bottom L, right A; a horizontal flip after that gives left
// A, right P. A rotation other than 90, 180 or 270 leaves the sides as they are.
OrientationAnnotation::Sides OrientationAnnotation::TurnSides(Sides s, int16_t rotation,
                                                              bool flipVertical,
                                                              bool flipHorizontal) {
  if (rotation == 90) {
    s = Sides{s.left, s.bottom, s.right, s.top};
  } else if (rotation == 180) {
    s = Sides{s.bottom, s.right, s.top, s.left};
  } else if (rotation == 270) {
    s = Sides{s.right, s.top, s.left, s.bottom};
  }
  if (flipVertical) std::swap(s.top, s.bottom);
  if (flipHorizontal) std::swap(s.left, s.right);
  return s;
}

void OrientationAnnotation::Draw(const media::Rect& rect) {
  if (dataSet == nullptr || rect.bottom <= rect.top || rect.right <= rect.left) return;
  ApplyTextSettings();
  const FontMetrics m = CurrentMetrics();
  const int32_t lh = m.LineHeight();
  char top[32] = "", left[32] = "", bottom[32] = "", right[32] = "";
  if (ReadOrientationText(dataSet, top, left, bottom, right) != media::noErr) return;
  Sides sides{top, left, bottom, right};
  // Without frame information the texts are still drawn, unturned.
  if (dk_FrameInfo* info = DrawnFrame(sequence, frame)) {
    sides = TurnSides(sides, info->display.rotation, info->display.flipVertical != 0,
                      info->display.flipHorizontal != 0);
  }
  const int16_t size = CurrentTextSize();
  const dk_RGBColor ink = InkColour(), shadow = ShadowColour();
  const CP_RGBColor c{ink.red, ink.green, ink.blue};
  const CP_RGBColor under{shadow.red, shadow.green, shadow.blue};
  const int32_t middle = (rect.left + rect.right) / 2;
  const int32_t height = rect.bottom - rect.top;
  if (!sides.top.empty())
    DrawShadowedText(sides.top, {rect.top + penHeight - 3, middle}, size, c, under, 1);
  if (!sides.bottom.empty()) {
    // In print the text sits lower by the font's leading, because just ascent and descent are kept
    // free beneath its start.
    const int32_t v = printFlag != 0 ? rect.bottom - penHeight - (m.ascent + m.descent) - 2
                                     : rect.bottom - lh - penHeight - 2;
    DrawShadowedText(sides.bottom, {v, middle}, size, c, under, 1);
  }
  const int32_t column = m.widest * 3 / 4 + 1;
  // Stacks the characters of one side text downwards, centred on the height. With height 400, lh
  // 12 and two characters, print puts them at 188 and 200 below the top. On screen the pitch is lh
  // - 2, so they land at 191 and 201, and each is placed by the middle of the column instead of
  // its first edge.
  const auto side = [&](const std::string& text, int32_t first, int32_t last) {
    const std::vector<std::string> chars = Characters(text);
    const int32_t n = static_cast<int32_t>(chars.size());
    for (int32_t i = 0; i < n; ++i) {
      if (printFlag != 0) {
        DrawShadowedText(chars[static_cast<size_t>(i)],
                         {rect.top + (height - (n - 2 * i) * lh) / 2, first}, size, c, under, 0);
      } else {
        DrawShadowedText(
            chars[static_cast<size_t>(i)],
            {rect.top + (height - (n - 2 * i) * (lh - 2)) / 2 + 1, (first + last) / 2 + 1}, size, c,
            1);
      }
    }
  };
  side(sides.left, rect.left + penWidth, rect.left + penWidth + column);
  side(sides.right, rect.right - penWidth - column, rect.right - penWidth);
}

// ---------------------------------------------------------------------------------------------

RulerScale ComputeRulerScale(int32_t pixels, double spacing, double zoom) {
  RulerScale s;
  // Written as negated comparisons so that NaN is refused as well as zero and negative values.
  if (pixels <= 0 || !(spacing > 0) || !(zoom > 0)) return s;
  // The scale may take up to two fifths of the side: d is that length in pixels and b the same
  // length in centimetres. With 500 pixels, spacing 0.4 and zoom 2, d is 200 and b is 4. The first
  // row not above 4 is the one for 2 cm, so labelledPixels is 200 * 2 / 4 = 100, in two steps of
  // 50 pixels.
  const int32_t d = static_cast<int32_t>(pixels / 2.5);
  const double b = spacing * pixels / (zoom * 2.5 * 10);
  struct Row {
    double least;
    int32_t steps;
    const char* format;
    double factor;
  };
  static const Row kRows[] = {
      {100, 1, "%d m", 100},  {50, 5, "%d0 cm", 50},  {20, 2, "%d0 cm", 20}, {10, 1, "%d0 cm", 10},
      {5, 5, "%d cm", 5},     {2, 2, "%d cm", 2},     {1, 1, "%d cm", 1},    {0.5, 5, "%d mm", 0.5},
      {0.2, 2, "%d mm", 0.2}, {0.1, 1, "%d mm", 0.1},
  };
  // The rows must stay in falling order, since the first that fits wins. Below 0.1 cm none fits
  // and drawn stays false.
  for (const Row& row : kRows) {
    if (!(b >= row.least)) continue;
    s.drawn = true;
    s.steps = row.steps;
    s.labelledPixels = d * row.factor / b;
    char label[32];
    std::snprintf(label, sizeof label, row.format, row.steps);
    s.label = label;
    const double e = s.labelledPixels / row.steps;
    s.stepPixels = static_cast<int32_t>(e) + (e - std::floor(e) > 0.5 ? 1 : 0);
    // Picks the finest division that keeps short ticks at least 7 pixels apart: ten parts from 70
    // pixels a step, five from 35, two from 14, none below. A step of 50 gets five parts of 10
    // pixels.
    if (s.stepPixels / 10 >= 7) {
      s.subdivisions = 10;
    } else if (s.stepPixels / 5 >= 7) {
      s.subdivisions = 5;
    } else if (s.stepPixels / 2 >= 7) {
      s.subdivisions = 2;
    }
    return s;
  }
  return s;
}

RulerAnnotation::RulerAnnotation() {
  keepInQuarter = 0;
  penHeight = 8;
  penWidth = 8;
  normalTextSize = 7;
  smallTextSize = 7;
  fontNumber = 0;
}

RulerAnnotation::Layout RulerAnnotation::ComputeLayout(const media::Rect& rect) {
  Layout out;
  if (dataSet == nullptr || rect.bottom <= rect.top || rect.right <= rect.left) return out;
  dk_FrameInfo* info = DrawnFrame(sequence, frame);
  if (info == nullptr) return out;
  // Pixel Spacing holds the row spacing (between rows: vertical) before the column spacing.
  float rowSpacing = 0, columnSpacing = 0;
  sequence->GetPixelSpacing(&rowSpacing, &columnSpacing);
  if (rowSpacing == 0 || columnSpacing == 0) return out;
  double x = columnSpacing, y = rowSpacing;
  // A quarter turn lays the image columns along the screen's rows, so the two spacings change
  // places.
  if (info->display.rotation == 90 || info->display.rotation == 270) std::swap(x, y);
  // The zoom is stored in 65536ths: 131072 means two screen pixels per image pixel.
  const double zoom = info->display.zoom / 65536.0;
  const int32_t width = rect.right - rect.left;
  const int32_t height = rect.bottom - rect.top;
  ApplyTextSettings();
  const FontMetrics m = CurrentMetrics();
  const int32_t lh = m.LineHeight();
  if (width > 128) {
    out.bottom = ComputeRulerScale(width, x, zoom);
    if (out.bottom.drawn) {
      const int32_t length = out.bottom.steps * out.bottom.stepPixels;
      out.bottomV = rect.bottom - 3 * lh / 4 - 8;
      out.bottomH = rect.left + (width - length - 1) / 2 + 1;
      out.bottomLabel = {out.bottomV + m.descent - m.ascent - m.leading - 1,
                         out.bottomH + length + 4};
      const int32_t labelWidth = media::UTF8Width(out.bottom.label);
      // The long ticks rise 4 pixels and the inked copy lies one higher, hence bottomV - 5. The
      // label's width counts to the right of its h here, while on the right side it counts to the
      // left.
      out.bottomArea = {Clamp16(std::min(out.bottomLabel.v, out.bottomV - 5) - 1),
                        Clamp16(out.bottomH - 2), Clamp16(out.bottomV + 2),
                        Clamp16(out.bottomLabel.h + labelWidth + 2)};
    }
  }
  if (height > 128) {
    out.right = ComputeRulerScale(height, y, zoom);
    if (out.right.drawn) {
      const int32_t labelled = static_cast<int32_t>(out.right.labelledPixels);
      out.rightH = rect.right - m.widest - 2;
      // Centres the labelled length on the height; the label then starts just below its lower end.
      out.rightV = rect.top + (height - labelled) / 2 + 1;
      out.rightLabel = {rect.top + (height + labelled) / 2 + 2, rect.right - 6};
      const int32_t labelWidth = media::UTF8Width(out.right.label);
      const int32_t length = out.right.steps * out.right.stepPixels;
      out.rightArea = {Clamp16(out.rightV - 2),
                       Clamp16(std::min(out.rightH - 5, out.rightLabel.h - labelWidth) - 2),
                       Clamp16(std::max(out.rightV + length, out.rightLabel.v + lh) + 2),
                       rect.right};
    }
  }
  return out;
}

// Lays the ruler out afresh instead of remembering a drawn one, so it can be called before Draw.
// As a side effect it may change the current text settings.
void RulerAnnotation::AddKeepOutAreas(const media::Rect& image, std::vector<media::Rect>* areas) {
  if (areas == nullptr) return;
  const Layout layout = ComputeLayout(image);
  if (layout.bottom.drawn) areas->push_back(layout.bottomArea);
  if (layout.right.drawn) areas->push_back(layout.rightArea);
}

void RulerAnnotation::Draw(const media::Rect& rect) {
  const Layout layout = ComputeLayout(rect);
  const int16_t size = CurrentTextSize();
  const dk_RGBColor ink = InkColour(), shadow = ShadowColour();
  const CP_RGBColor c{ink.red, ink.green, ink.blue};
  const CP_RGBColor under{shadow.red, shadow.green, shadow.blue};
  if (layout.bottom.drawn) {
    DrawScaleShadowed(layout.bottom, true, layout.bottomH, layout.bottomV, ink, shadow);
    DrawShadowedText(layout.bottom.label, layout.bottomLabel, size, c, under, -2);
  }
  if (layout.right.drawn) {
    DrawScaleShadowed(layout.right, false, layout.rightH, layout.rightV, ink, shadow);
    DrawShadowedText(layout.right.label, layout.rightLabel, size, c, under, -1);
  }
}

}  // namespace measure
