// Zoom steps, the zoom and frame fields, the colour-table and layout popups and the
// selection fields of the image window's tool panel. Values are worked out by hand in 16.16.

#include "windows/zut_ImageWinPanelRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kit/CP_Menu.h"

namespace {

// These are 16.16 values rounded to the nearest integer, so 1/20 and 1/10 lie slightly above their
// true fractions (3276.8 becomes 3277). The comparisons below are exact, so a constant rounded the
// other way would miss its step.
constexpr int32_t k1_40 = 1638;  // 65536 / 40 = 1638.4
constexpr int32_t k1_20 = 3277;  // 3276.8
constexpr int32_t k1_10 = 6554;  // 6553.6
constexpr int32_t k1_8 = 8192;
constexpr int32_t k3_4 = 49152;
constexpr int32_t kOne = 65536;
constexpr int32_t k5_4 = 81920;

// Between 1/20 and 16, each function moves to the nearest listed step strictly beyond the given
// zoom. Outside that range the zoom is halved or doubled, except that a step back in lands on the
// list: 20 reduces to 16, not to 10, and 1000 enlarges to 1/20. A zoom of 0 can be enlarged but
// stays 0 when reduced.
TEST(ImageWindowZoom, EnlargeAndReduceSteps) {
  struct Case {
    int32_t zoom, enlarged, reduced;
  } cases[] = {
      {k1_20, k1_10, k1_40},              // exactly 1/20: strictly greater / half
      {0, k1_20, 0},                      // no display state
      {kOne, k5_4, k3_4},                 //
      {78643, k5_4, kOne},                // 1.2 sits between 1 and 5/4
      {16 * kOne, 32 * kOne, 8 * kOne},   // from 16 up: doubled
      {20 * kOne, 40 * kOne, 16 * kOne},  //
      {k1_8 + 1, 16384, k1_8},            //
      {1000, k1_20, 500},                 // below 1/20: halved
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnlargedZoom(c.zoom), c.enlarged) << c.zoom;
    EXPECT_EQ(ReducedZoom(c.zoom), c.reduced) << c.zoom;
  }
}

TEST(ImageWindowZoom, ZoomFieldReadsAndShowsPercent) {
  // The field holds a percentage, so the value is divided by 100 and scaled by 65536: 1.5 * 65536
  // = 98304.
  EXPECT_EQ(ParseZoomField("150"), 98304);  // exactly 1.5
  EXPECT_EQ(ParseZoomField("100"), kOne);
  EXPECT_EQ(ParseZoomField("12.5"), 8192);
  // The whole text must be a positive number that fits in 16.16. "12x" starts with a number but is
  // refused, and 1e300 is a valid double far too large for an int32_t.
  for (const char* refused : {"0", "-5", "", "abc", "12x", "1e300", "nan"}) {
    EXPECT_EQ(ParseZoomField(refused), std::nullopt) << refused;
  }
  // The edit text has no percent sign and at most two decimals, with trailing zeros dropped: 21845
  // / 65536 is 33.3328 %, shown as 33.33.
  EXPECT_EQ(ZoomFieldEditText(21845), "33.33");  // 1/3
  EXPECT_EQ(ZoomFieldEditText(98304), "150");
  EXPECT_EQ(ZoomFieldEditText(8192), "12.5");
  EXPECT_EQ(ZoomFieldText(kOne), "100%");
  // A plain "%.0f" of exactly 12.5 gives 12, because ties go to the even digit, so the small
  // addition is needed to reach 13.
  EXPECT_EQ(ZoomFieldText(8192), "13%");  // 12.505 rounds up
  EXPECT_EQ(FactorToFixed(1.0), kOne);
}

TEST(ImageWindowPanel, FrameCounterField) {
  // The second argument is the frame count, and both ends count as valid: 1 to 12 here.
  EXPECT_EQ(ParseFrameField("12", 12), 12);
  EXPECT_EQ(ParseFrameField("1", 12), 1);
  for (const char* refused : {"13", "0", "-1", "2.5", "x", ""}) {
    EXPECT_EQ(ParseFrameField(refused, 12), std::nullopt) << refused;
  }
  // The first %u takes the current frame, the second the count.
  EXPECT_EQ(FrameCounterText("%u of %u", 3, 12), "3 of 12");
  EXPECT_EQ(FrameCounterText("%u / %u %s %n", 3, 12), "3 / 12 %s %n");  // other markers stay text
}

TEST(ImageWindowPanel, ColourTablePopupBothWays) {
  struct Case {
    int32_t item;
    int32_t table;
  } cases[] = {{1, 0}, {3, 1}, {12, 10}, {14, -1}, {15, -2}};
  // With 10 tables, item 1 is table 0, items 3 to 12 are tables 1 to 10 (item = table + 2), and
  // items 14 and 15 are -1 and -2. Both directions must agree, or the popup would show a different
  // table from the one applied.
  for (const Case& c : cases) {
    const ColorTableChoice choice = ChooseColorTableItem(c.item, 10);
    EXPECT_EQ(choice.kind, ColorTableChoice::kApply) << c.item;
    EXPECT_EQ(choice.table, c.table) << c.item;
    EXPECT_EQ(ColorTablePopupItem(c.table, 10, 4), c.item) << c.table;
  }
  // Items 2 and 13 lie between the groups and choose no table, so the popup is only shown again;
  // item 0 does nothing at all.
  EXPECT_EQ(ChooseColorTableItem(2, 10).kind, ColorTableChoice::kRedisplay);
  EXPECT_EQ(ChooseColorTableItem(13, 10).kind, ColorTableChoice::kRedisplay);
  EXPECT_EQ(ChooseColorTableItem(0, 10).kind, ColorTableChoice::kNothing);
  // Tables the popup does not offer show "None".
  EXPECT_EQ(ColorTablePopupItem(11, 10, 4), 1);
  EXPECT_EQ(ColorTablePopupItem(-5, 10, 4), 1);
}

TEST(ImageWindowPanel, LayoutItemsAndPayload) {
  struct Case {
    GridLayout layout;
    int32_t item, command;
  } cases[] = {{{1, 1}, 1, 1584}, {{1, 2}, 2, 1585}, {{2, 3}, 4, 1587},
               {{4, 4}, 7, 1590}, {{2, 1}, 9, 1592}, {{5, 5}, 9, 1592}};
  // Each command is 1583 plus the item number. Pairs without an item of their own, such as 2 by 1,
  // share item 9.
  for (const Case& c : cases) {
    EXPECT_EQ(LayoutItemOf(c.layout), c.item);
    EXPECT_EQ(LayoutCommandOf(c.layout), c.command);
  }
  EXPECT_EQ(LayoutOfItem(6), (GridLayout{3, 4}));
  // Item 8 stands for no layout, so the caller must handle an empty result.
  EXPECT_EQ(LayoutOfItem(8), std::nullopt);
  // Rows go in the high 16 bits and columns in the low ones.
  EXPECT_EQ(LayoutPayload(GridLayout{3, 4}), 4 + 3 * 65536);
}

TEST(ImageWindowPanel, SelectionFields) {
  using T = std::array<std::string, 4>;
  // The rectangle is given as top, left, bottom, right, but the fields start with left. The
  // extents are 120 - 20 and 110 - 10.
  EXPECT_EQ(SelectionFieldTexts({10, 20, 110, 120}), (T{"20", "10", "100", "100"}));
  // Top equals bottom, so the selection is empty and all four fields get a single space, even
  // though its width is 100.
  EXPECT_EQ(SelectionFieldTexts({10, 20, 10, 120}), (T{" ", " ", " ", " "}));
  EXPECT_EQ(SelectionFieldTexts({0, 0, 0, 0}), (T{" ", " ", " ", " "}));
}

}  // namespace

namespace {

TEST(ImageWindowPanel, ColoursMenuItems) {
  // A CT with 3 file presets and 2 user presets: Default, 2 file presets (items 2, 3), a
  // separator (4), user presets (5, 6), a separator (7), Make (8), Edit (9), a separator (10),
  // Adjust (11).
  using C = ColorsMenuChoice;
  struct Case {
    int32_t item;
    C expected;
  } cases[] = {
      {0, {C::kNothing, 0}},     {1, {C::kDefaultColors, 0}}, {2, {C::kFilePreset, 2}},
      {3, {C::kFilePreset, 3}},  {4, {C::kInvalid, 0}},       {5, {C::kUserPreset, 1}},
      {6, {C::kUserPreset, 2}},  {7, {C::kInvalid, 0}},       {8, {C::kMakePreset, 0}},
      {9, {C::kEditPresets, 0}}, {10, {C::kInvalid, 0}},      {11, {C::kAdjustColors, 0}},
      {12, {C::kInvalid, 0}},
  };
  // The user preset count is not passed, so it has to follow from the 11 items: the last five are
  // fixed, which leaves 5 and 6 for user presets. File presets report their item number, user
  // presets count from 1.
  for (const Case& c : cases)
    EXPECT_EQ(ClassifyColorsMenuItem(c.item, 11, 3, true), c.expected) << c.item;
  // A colour frame: only the first and the last item do anything.
  EXPECT_EQ(ClassifyColorsMenuItem(1, 3, 0, false).kind, C::kDefaultColors);
  EXPECT_EQ(ClassifyColorsMenuItem(3, 3, 0, false).kind, C::kAdjustColors);
  // With the flag true, item 2 could be a file preset; here it is refused.
  EXPECT_EQ(ClassifyColorsMenuItem(2, 3, 0, false).kind, C::kInvalid);
}

}  // namespace

namespace {

TEST(ZoomMenu, LevelsOutsideTheLimitsAreOffAndTheCurrentOneChecked) {
  struct Case {
    int32_t zoom;
    bool fit;
    int32_t minimum, maximum;
    int checkedItem;            // 0: none
    std::vector<int> disabled;  // item numbers
  } cases[] = {
      {65536, false, 3277, 16 * 65536, 7, {}},
      {8192, false, 3277, 16 * 65536, 11, {}},                    // 12.5 %
      {78643, false, 3277, 16 * 65536, 0, {}},                    // 1.2: no level
      {65536, true, 16384, 2 * 65536, 7, {1, 2, 3, 11, 12, 13}},  // 25 % .. 200 %
  };
  for (const Case& c : cases) {
    CP_Menu menu(512, "");
    for (int i = 1; i <= 15; ++i) {
      CP_MenuItem item;
      item.separator = i == 14;
      // Every item starts checked, so the update has to clear old marks as well as set the new
      // one.
      item.checked = true;
      menu.AppendItem(item);
    }
    menu.GetItem(7)->enabled = false;  // 100 % is left as it is
    // Levels run downwards, with item 4 at 200 % and item 10 at 25 %. The last case therefore
    // turns off 1 to 3 and 11 to 13, and leaves both limits themselves enabled.
    UpdateZoomMenu(menu, c.zoom, c.fit, c.minimum, c.maximum);
    for (int i = 1; i <= 13; ++i) {
      EXPECT_EQ(menu.GetItem(i)->checked, i == c.checkedItem) << c.zoom << " item " << i;
      if (i == 7) continue;
      const bool off = std::find(c.disabled.begin(), c.disabled.end(), i) != c.disabled.end();
      EXPECT_EQ(menu.GetItem(i)->enabled, !off) << c.zoom << " item " << i;
    }
    EXPECT_FALSE(menu.GetItem(7)->enabled);
    // The fit item is marked independently of the levels, so at a fitted 100 % items 7 and 15 are
    // both checked.
    EXPECT_EQ(menu.GetItem(15)->checked, c.fit);
  }
}

}  // namespace
