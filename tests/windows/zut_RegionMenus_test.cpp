// The export dialog's crop menu of ultrasound regions and the mark of the item that matches a
// crop, and the region popup's items.

#include "windows/zut_RegionMenus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dicom_model/dk_DicomAttributes.h"
#include "kit/CP_Menu.h"

namespace {

// Region 1 is tissue over rows 20..59 and columns 10..29; region 2 has a type without a name.
struct TwoRegions {
  // The braces zero every field, so whatever the constructor leaves unset is 0 rather than
  // indeterminate.
  UltrasoundRegion r[2] = {};
  TwoRegions() {
    r[0].regionDataType = 1;
    r[0].regionLocationMinY0 = 20;
    r[0].regionLocationMinX0 = 10;
    r[0].regionLocationMaxY1 = 59;
    r[0].regionLocationMaxX1 = 29;
    r[1].regionDataType = 99;
    r[1].regionLocationMinY0 = 0;
    r[1].regionLocationMinX0 = 0;
    r[1].regionLocationMaxY1 = 9;
    r[1].regionLocationMaxX1 = 9;
  }
};

TEST(RegionMenus, ScopeMenuMarksTheItemOfTheCrop) {
  TwoRegions regions;
  CP_Menu menu;
  FillRegionScopeMenu(&menu, regions.r, 2, true);
  // Three fixed items, a separator and the two regions make six. Items count from 1, so region n
  // sits at item 4 + n. The assert stops the test before it reads items that are not there.
  ASSERT_EQ(menu.CountItems(), 6);
  EXPECT_EQ(menu.GetItem(1)->text, "Entire Image");
  EXPECT_FALSE(menu.GetItem(2)->enabled);  // "Custom Values"
  EXPECT_EQ(menu.GetItem(3)->text, "User Selection");
  EXPECT_TRUE(menu.GetItem(4)->separator);
  EXPECT_EQ(menu.GetItem(5)->text, "Region #1 Tissue");
  EXPECT_EQ(menu.GetItem(5)->command, 5);
  // Type 99 has no name, so the item shows the region's number alone.
  EXPECT_EQ(menu.GetItem(6)->text, "Region #2");

  const media::Rect noCrop{0, 0, 0, 0};
  // Rects run top, left, bottom, right with exclusive ends, while a region stores its last row and
  // column. Region 1 ending at row 59 and column 29 therefore matches 60 and 30.
  const media::Rect regionOneCrop{20, 10, 60, 30};
  const media::Rect otherCrop{1, 2, 3, 4};
  const struct {
    const char* name;
    media::Rect crop;
    media::Rect scope;
    // The item number the call returns, or 0 when the scope matches neither the user's crop nor a
    // region. An empty scope stands for the entire image, item 1.
    int32_t answer;
    // Every item that should carry a mark. This can be more than the answer: when the user's crop
    // equals region 1, items 3 and 5 are both marked but 3 is returned.
    std::vector<int> checked;
  } cases[] = {
      {"no scope", otherCrop, media::Rect{}, 1, {1}},
      {"the user's crop", otherCrop, media::Rect{1, 2, 3, 4}, 3, {3}},
      {"a region", noCrop, media::Rect{0, 0, 10, 10}, 6, {6}},
      {"user's crop over a region", regionOneCrop, media::Rect{20, 10, 60, 30}, 3, {3, 5}},
      {"nothing matches", otherCrop, media::Rect{5, 5, 6, 6}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilled for each case, so marks set by the case before cannot affect this one.
    FillRegionScopeMenu(&menu, regions.r, 2, true);
    EXPECT_EQ(CheckLayoutMenuItem(&menu, c.crop, c.scope, regions.r, 2), c.answer);
    // Looks at all items, so a surplus mark fails as well as a missing one.
    for (int i = 1; i <= menu.CountItems(); ++i) {
      const bool expected = std::find(c.checked.begin(), c.checked.end(), i) != c.checked.end();
      EXPECT_EQ(menu.GetItem(i)->checked, expected) << i;
    }
  }
  // Without a crop of its own the user's selection cannot be chosen.
  FillRegionScopeMenu(&menu, regions.r, 2, true);
  (void)CheckLayoutMenuItem(&menu, noCrop, media::Rect{5, 5, 6, 6}, regions.r, 2);
  EXPECT_FALSE(menu.GetItem(3)->enabled);

  // Without regions a disabled placeholder takes item 5, which keeps the count at five.
  FillRegionScopeMenu(&menu, nullptr, 0, false);
  ASSERT_EQ(menu.CountItems(), 5);
  EXPECT_EQ(menu.GetItem(3)->text, "No user selection found");
  EXPECT_FALSE(menu.GetItem(3)->enabled);
  EXPECT_EQ(menu.GetItem(5)->text, "No US Regions found");
  EXPECT_FALSE(menu.GetItem(5)->enabled);
}

TEST(RegionMenus, RegionPopupListsNoneThenTheRegions) {
  TwoRegions regions;
  CP_Menu menu;
  FillUSRegionsMenu(&menu, 2, regions.r);
  // "None" and the separator come first, so region n is item n + 2.
  ASSERT_EQ(menu.CountItems(), 4);
  EXPECT_EQ(menu.GetItem(1)->text, "None");
  EXPECT_TRUE(menu.GetItem(2)->separator);
  EXPECT_EQ(menu.GetItem(3)->text, "1: Tissue");
  EXPECT_EQ(menu.GetItem(3)->command, 3);
  EXPECT_EQ(menu.GetItem(4)->text, "2");
  FillUSRegionsMenu(&menu, 0, nullptr);
  ASSERT_EQ(menu.CountItems(), 1);
  EXPECT_FALSE(menu.GetItem(1)->enabled);
}

}  // namespace
