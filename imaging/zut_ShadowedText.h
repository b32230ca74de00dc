#pragma once
// Labels drawn over images: text with a black drop shadow, one or two lines; a one-line label
// centred at the top of a rectangle; and the cutting of a text to a width with three dots.
// Grid captions, measurements, annotations and the tables' labels draw their texts through it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/CP_Types.h"

struct zut_FirstLine {
  size_t secondLineStart = 0;  // after the first break; the whole length when there is none
  bool oneLine = true;         // no break, or nothing after it
};

// At most 255 bytes of the text, never ending inside a UTF-8 character: what a label shows.
std::string CapLabelBytes(std::string text);

// Finds the first line break: LF, CR, or CR LF.
zut_FirstLine SplitFirstLine(const char* text, size_t length);

// Alignment: -1 right-aligned at the point, 1 centred on it, anything else left-aligned from
// it. One line has its top at the point; two lines straddle it. Draws in the current port in
// the application font at `size`, leaving the port's font, size, face, mode and colours as
// they were. A text whose place lies beyond the range of the drawing calls is not drawn.
void DrawShadowedText(const std::string& text, const CP_Point& point, int16_t size,
                      const CP_RGBColor& color, int32_t alignment);
// The view rectangle that DrawShadowedText covers with the text, its shadow included; empty for
// an empty text.
CP_Rect ShadowedTextBounds(const std::string& text, const CP_Point& point, int16_t size,
                           int32_t alignment);
void DrawShadowedTextAlt(const std::string& text, const CP_Point& point, int16_t size,
                         const CP_RGBColor& color, int32_t alignment);
// The same with a shadow of another colour than black.
void DrawShadowedText(const std::string& text, const CP_Point& point, int16_t size,
                      const CP_RGBColor& color, const CP_RGBColor& shadow, int32_t alignment);

// A one-line label centred at the rectangle's top, cut to its width, in the interface's small
// label size.
void DrawCenteredLabel(const CP_Frame& rect, const std::string& text, const CP_RGBColor& color);

// The text as a cell of `width` pixels shows it in the current port's font: whole when it
// fits; otherwise shortened from its end until the rest fits, with the last three of the
// remaining characters replaced by "...". Characters are whole UTF-8 characters.
std::string CutTextToWidth(const std::string& text, int32_t width);
