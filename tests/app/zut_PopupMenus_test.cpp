#include "app/zut_PopupMenus.h"

#include <gtest/gtest.h>

#include "app/dk_Preferences.h"
#include "app/zut_App.h"
#include "kit/CP_Menu.h"

TEST(MapScopeToIndex, GridShapesAndOthers) {
  const struct {
    int16_t rows, columns, index;
  } cases[] = {{1, 1, 1}, {1, 2, 2}, {2, 2, 3}, {2, 3, 4}, {3, 3, 5}, {3, 4, 6},
               {4, 4, 7}, {2, 1, 9}, {4, 3, 9}, {0, 0, 9}, {-1, 1, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(MapScopeToIndex(c.rows, c.columns), c.index) << c.rows << "x" << c.columns;
  }
}

TEST(FillColorTablesMenu, NoneThenTheBuiltInTablesWithTheirPositionsAsCommands) {
  DisposePrefs();
  ASSERT_TRUE(GetOrCreatePrefs());
  gPrefs->LoadColorTables();
  ASSERT_EQ(gPrefs->BuiltInColorTableCount(), 10);
  CP_Menu menu(529, "");
  FillColorTablesMenu(&menu);
  // The user has no tables of their own here (the tests' colour-table folders are empty).
  ASSERT_EQ(menu.CountItems(), 12);
  EXPECT_EQ(menu.GetItem(1)->text, "None");
  EXPECT_EQ(menu.GetItem(1)->command, 1);
  EXPECT_TRUE(menu.GetItem(2)->separator);
  EXPECT_EQ(menu.GetItem(3)->text, "Blackbody");
  EXPECT_EQ(menu.GetItem(3)->command, 3);
  EXPECT_EQ(menu.GetItem(12)->text, "Spectrum");
  EXPECT_EQ(menu.GetItem(12)->command, 12);
  DisposePrefs();
}
