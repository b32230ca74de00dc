/*
 * Tests the index for a grid shape, the filling of the colour-table menu and the store of shared
 * menus. The menu tests work through the global gPrefs, so they dispose of any earlier
 * preferences, create new ones and load the colour tables before a menu is filled, then dispose of
 * them at the end. Shared menus also depend on the global interface language, so the kept ones are
 * released after each change of it.
 */
#include "app/zut_PopupMenus.h"

#include <gtest/gtest.h>

#include "app/dk_Preferences.h"
#include "app/zut_App.h"
#include "app/zut_Strings.h"
#include "kit/CP_Menu.h"

// Rows and columns are not interchangeable: 1 x 2 gives 2, but 2 x 1 gives 9, the answer for
// shapes that have no index of their own, including zero and negative sizes.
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
  // None and a separator take positions 1 and 2, so the 10 built-in tables fill 3 to 12.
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

// The shared menus in each interface language: the resource's own items (the colour-table menu
// filled with the tables), read once and kept.
TEST(SharedMenus, ReadInTheInterfaceLanguageOnceAndKept) {
  DisposePrefs();
  ASSERT_TRUE(GetOrCreatePrefs());
  gPrefs->LoadColorTables();
  const int16_t saved = gInterfaceLanguage;
  const struct {
    int16_t language;
    const char* imageTitle;
    const char* firstImageItem;
    const char* none;
  } languages[] = {{0, "Image", "Play Cine", "None"},
                   {1, "Image", "Lecture ciné", "Aucune"},
                   {3, "Immagine", "Riproduzione cine", "Nessuna"},
                   {6, "Imagen", "Reproducción en modo cine", "Ninguna"},
                   {8, "Imagem", "Reprodução em modo cine", "Nenhuma"}};
  for (const auto& l : languages) {
    SCOPED_TRACE(l.language);
    gInterfaceLanguage = l.language;
    // A kept menu holds the text of the language it was read in, so it must go before the next one
    // is asked for.
    ReleaseSharedMenus();
    const std::shared_ptr<CP_Menu> image = GetSharedMenu(541);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetTitle(), l.imageTitle);
    EXPECT_EQ(image->GetItem(1)->text, l.firstImageItem);
    // The command number is the same in each language, while the item's text changes.
    EXPECT_EQ(image->GetItem(1)->command, 1406);
    // Kept: the same menu the second time.
    EXPECT_EQ(GetSharedMenu(541), image);
    const std::shared_ptr<CP_Menu> measurement = GetSharedMenu(547);
    ASSERT_NE(measurement, nullptr);
    EXPECT_EQ(measurement->GetItem(1)->command, 1569);
    ASSERT_NE(GetSharedMenu(542), nullptr);
    const std::shared_ptr<CP_Menu> tables = GetSharedMenu(529);
    ASSERT_NE(tables, nullptr);
    ASSERT_EQ(tables->CountItems(), 12);
    EXPECT_EQ(tables->GetItem(1)->text, l.none);
  }
  // Only the shared menus are kept here.
  EXPECT_EQ(GetSharedMenu(128), nullptr);
  // The language goes back before the release, so that menus read later use it.
  gInterfaceLanguage = saved;
  ReleaseSharedMenus();
  DisposePrefs();
}
