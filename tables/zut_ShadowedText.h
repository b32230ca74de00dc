#pragma once
// A one-line label centred at the top of a rectangle, with the drop shadow of the labels drawn
// over images (measure/zut_ShadowedText.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/CP_Types.h"
#include "measure/zut_ShadowedText.h"

// A one-line label centred at the rectangle's top, cut to its width, in the interface's small
// label size.
void DrawCenteredLabel(const CP_Frame& rect, const std::string& text, const CP_RGBColor& color);
