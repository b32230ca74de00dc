/*
 * Checks the interface palette, the line-end text, the pixel measures and the shared text styles
 * against fixed values. These are globals: the first test saves and restores the colour it
 * changes, while the metrics test runs both set-up functions before it reads their results and
 * leaves those results in place.
 */
#include "app/zut_InterfaceColors.h"

#include <gtest/gtest.h>

#include "app/zut_InterfaceMetrics.h"

namespace {

TEST(InterfaceColors, DialogBackgroundScalesBy256) {
  CP_RGBColor saved = gDialogBackgroundColor;
  // Each 8-bit component moves to the high byte of a 16-bit channel: 236 is 0xEC and becomes
  // 0xEC00, and 255 becomes 0xFF00, not 0xFFFF.
  SetDialogBackgroundFromSystem(236, 233, 216);
  EXPECT_EQ(gDialogBackgroundColor, (CP_RGBColor{0xEC00, 0xE900, 0xD800}));
  SetDialogBackgroundFromSystem(255, 0, 1);
  EXPECT_EQ(gDialogBackgroundColor, (CP_RGBColor{0xFF00, 0x0000, 0x0100}));
  gDialogBackgroundColor = saved;
}

TEST(InterfaceColors, PaletteValuesThatDifferFromTheirPattern) {
  // These three are not doubled bytes; the panes draw them as given.
  EXPECT_EQ(kColorGreyF7, (CP_RGBColor{0xF700, 0xF700, 0xF700}));
  EXPECT_EQ(kColorThemedFrame, (CP_RGBColor{0x7F00, 0x9D00, 0xB900}));
  EXPECT_EQ(kColorClassicFrame, (CP_RGBColor{0x6600, 0x6600, 0x7E00}));
  EXPECT_EQ(std::string(kLineEndText), "\r\n");
  EXPECT_EQ(std::string(kEmptyText), "");
}

TEST(InterfaceMetrics, MeasuresAndTextStyles) {
  SetUpInterfaceMetrics();
  EXPECT_EQ(gButtonWidth, 80);
  EXPECT_EQ(gButtonHeight, 23);
  EXPECT_EQ(gDialogMarginH, 12);
  EXPECT_EQ(gAboutWindowSize.width, 568);
  EXPECT_EQ(gAboutWindowSize.height, 340);
  EXPECT_EQ(gSupportWindowSize.width, 480);
  EXPECT_EQ(gSmallFontSize, 8);

  SetUpInterfaceFonts();
  ASSERT_NE(gTextStyle10, nullptr);
  EXPECT_EQ(gTextStyle1->size, 9);
  EXPECT_EQ(gTextStyle2->style, kTextStyleBold);
  EXPECT_EQ(gTextStyle5->size, 10);
  EXPECT_EQ(gTextStyle8->justification, 2);
  EXPECT_TRUE(gTextStyle9->hasColor);
  EXPECT_EQ(gTextStyle9->color, kColorGrey3F);
  EXPECT_EQ(gTextStyle10->font, kFixedFontName);
  // A second set-up keeps the objects, restores sizes and styles and adds references to 8 and 10.
  zut_TextStyle* first = gTextStyle1;
  int32_t refs8 = gTextStyle8->referenceCount;
  // Overwritten so that the 9 read back below must come from the second set-up and cannot be left
  // over from the first.
  gTextStyle1->size = 20;
  SetUpInterfaceFonts();
  EXPECT_EQ(gTextStyle1, first);
  EXPECT_EQ(gTextStyle1->size, 9);
  EXPECT_EQ(gTextStyle8->referenceCount, refs8 + 1);
}

}  // namespace
