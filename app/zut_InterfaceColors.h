#pragma once
// The interface's fixed palette, the dialog background taken from the system, and texts shared
// by many windows.

#include <cstdint>

#include "media/Geometry.h"

using CP_RGBColor = media::RGBColor;

// (0xE0E0, 0xDFDF, 0xE3E3) until the application sets it from the system's button face.
extern CP_RGBColor gDialogBackgroundColor;
// Each 8-bit component c becomes c x 256 (not c x 257), as the panes have always drawn it.
void SetDialogBackgroundFromSystem(uint8_t red, uint8_t green, uint8_t blue);
// Reads the button-face colour of the interface's palette (needs the application object).
void SetDialogBackgroundFromPalette();

inline constexpr CP_RGBColor kColorThemedFrame{0x7F00, 0x9D00, 0xB900};
inline constexpr CP_RGBColor kColorClassicFrame{0x6600, 0x6600, 0x7E00};
inline constexpr CP_RGBColor kColorGridBackground{0xFBFB, 0xFCFC, 0xFDFD};
inline constexpr CP_RGBColor kColorGreyF7{0xF700, 0xF700, 0xF700};
inline constexpr CP_RGBColor kColorGreyEF{0xEFEF, 0xEFEF, 0xEFEF};
inline constexpr CP_RGBColor kColorGreyEE{0xEEEE, 0xEEEE, 0xEEEE};
inline constexpr CP_RGBColor kColorGreyDD{0xDDDD, 0xDDDD, 0xDDDD};
inline constexpr CP_RGBColor kColorGreyBD{0xBDBD, 0xBDBD, 0xBDBD};
inline constexpr CP_RGBColor kColorGreyBB{0xBBBB, 0xBBBB, 0xBBBB};
inline constexpr CP_RGBColor kColorGreyAF{0xAFAF, 0xAFAF, 0xAFAF};
inline constexpr CP_RGBColor kColorGreyAA{0xAAAA, 0xAAAA, 0xAAAA};
inline constexpr CP_RGBColor kColorGreyA0{0xA0A0, 0xA0A0, 0xA0A0};
inline constexpr CP_RGBColor kColorGrey9D{0x9D9D, 0x9D9D, 0x9D9D};
inline constexpr CP_RGBColor kColorGrey99{0x9999, 0x9999, 0x9999};
inline constexpr CP_RGBColor kColorGrey88{0x8888, 0x8888, 0x8888};
inline constexpr CP_RGBColor kColorGrey80{0x8080, 0x8080, 0x8080};
inline constexpr CP_RGBColor kColorGrey6A{0x6A6A, 0x6A6A, 0x6A6A};
inline constexpr CP_RGBColor kColorGrey3F{0x3F3F, 0x3F3F, 0x3F3F};
inline constexpr CP_RGBColor kColorGrey22{0x2222, 0x2222, 0x2222};
inline constexpr CP_RGBColor kColorWhite{0xFFFF, 0xFFFF, 0xFFFF};
inline constexpr CP_RGBColor kColorBlack{0, 0, 0};
inline constexpr CP_RGBColor kColorRed{0xFFFF, 0, 0};
inline constexpr CP_RGBColor kColorYellow{0xFFFF, 0xFFFF, 0};
inline constexpr CP_RGBColor kColorBlue{0, 0, 0xFFFF};

inline constexpr const char* kEmptyText = "";
// The line end of the system report.
inline constexpr const char* kLineEndText = "\r\n";
