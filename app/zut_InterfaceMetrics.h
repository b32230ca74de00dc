#pragma once
// Layout measures of the dialogs and the shared text styles, fixed once at start-up before any
// window exists.

#include <cstdint>
#include <memory>
#include <string>

#include "app/zut_InterfaceColors.h"

struct zut_Size16 {
  int16_t width = 0;
  int16_t height = 0;
};

extern int16_t gButtonWidth;
extern int16_t gButtonHeight;
// The height of a dialog's push buttons: gButtonHeight, or 23 before the metrics are set.
int32_t DialogButtonHeight();
extern int16_t gDialogMarginH;
extern int16_t gDialogMarginV;
extern int16_t gSupportMarginA;
extern int16_t gSupportMarginB;
extern int16_t gSupportMarginC;
extern zut_Size16 gAboutWindowSize;
extern zut_Size16 gSupportWindowSize;
extern int16_t gSmallFontSize;
// The size of the texts drawn over images (patient and study lines, window values): the
// desktop's own text size, never under 8, so that they read as well as the rest of the screen.
extern int16_t gAnnotationTextSize;

void SetUpInterfaceMetrics();

enum : int16_t { kTextStylePlain = 0, kTextStyleBold = 1, kTextStyleItalic = 2 };

// A shared text style: font family, size in points, style, justification and colour.
struct zut_TextStyle {
  std::string font;
  int16_t size = 0;
  int16_t style = kTextStylePlain;
  int16_t justification = 0;
  bool hasColor = false;
  CP_RGBColor color;
  int32_t referenceCount = 1;
};

// The ten shared styles; null until SetUpInterfaceFonts has run.
extern zut_TextStyle* gTextStyle1;
extern zut_TextStyle* gTextStyle2;
extern zut_TextStyle* gTextStyle3;
extern zut_TextStyle* gTextStyle4;
extern zut_TextStyle* gTextStyle5;
extern zut_TextStyle* gTextStyle6;
extern zut_TextStyle* gTextStyle7;
extern zut_TextStyle* gTextStyle8;
extern zut_TextStyle* gTextStyle9;
extern zut_TextStyle* gTextStyle10;

// The interface font families: DejaVu Sans stands for the proportional interface font and
// DejaVu Sans Mono for the fixed one, at the same point sizes.
inline constexpr const char* kInterfaceFontName = "DejaVu Sans";
inline constexpr const char* kFixedFontName = "DejaVu Sans Mono";

// Makes the styles; a style that exists already keeps its object and gets the table's size and
// style again (styles 8 and 10 gain a reference instead).
void SetUpInterfaceFonts();
