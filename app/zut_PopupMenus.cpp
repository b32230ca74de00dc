/*
 * Hands out popup menus that are read from resources once and then kept in one process-wide map,
 * and fills the colour-table menu from the preferences. A request for a shared id looks in the map
 * first; on a miss the resource is read in the interface language or in English, and the
 * colour-table menu is then refilled from the tables. Clearing the map makes the next request read
 * again, so a language change takes effect that way. Grid shapes are turned into layout item
 * indexes by a separate table lookup that touches none of this state.
 */
#include "app/zut_PopupMenus.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_ColorTables.h"
#include "app/zut_Strings.h"
#include "kit/CP_Menu.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"

namespace {

constexpr int16_t kNoneEntry = 52;
// Built-in table ids 128..137 name themselves with entries 53..62.
constexpr int16_t kBuiltInNameOffset = 75;
constexpr size_t kItemTextLimit = 255;

// The command is taken from the count before the item goes in, so separators use up numbers too:
// "None" is 1, a separator takes place 2 and the first table after it gets 3.
void Append(CP_Menu& menu, const std::string& text) {
  CP_MenuItem item;
  item.text = text.substr(0, kItemTextLimit);
  item.command = menu.CountItems() + 1;
  menu.AppendItem(item);
}

void AppendSeparator(CP_Menu& menu) {
  CP_MenuItem item;
  item.separator = true;
  item.command = 0;
  menu.AppendItem(item);
}

constexpr int16_t kSharedMenus[] = {541, 547, 542, 529, 543, 544, 545, 546};
constexpr int16_t kColorTablesMenu = 529;

std::map<int16_t, std::shared_ptr<CP_Menu>>& SharedMenus() {
  static std::map<int16_t, std::shared_ptr<CP_Menu>> menus;
  return menus;
}

// The menu resource in the interface language, else the English one.
std::shared_ptr<CP_Menu> ReadMenu(int16_t id) {
  std::string bytes;
  const int16_t offset = LanguageResourceOffset(gInterfaceLanguage);
  media::OSErr err = media::resNotFound;
  if (offset != 0)
    err = media::GetResourceBytes(media::MakeFourCC("MENU"), static_cast<int16_t>(id + offset),
                                  bytes);
  // Also reached when the language has no offset, because err starts out as resNotFound.
  if (err != media::noErr) err = media::GetResourceBytes(media::MakeFourCC("MENU"), id, bytes);
  std::vector<CP_Menu> menus;
  if (err != media::noErr || ParseMenuResource(bytes, menus) != media::noErr || menus.empty())
    return nullptr;
  return std::make_shared<CP_Menu>(std::move(menus.front()));
}

}  // namespace

std::shared_ptr<CP_Menu> GetSharedMenu(int16_t id) {
  bool shared = false;
  for (int16_t s : kSharedMenus) shared = shared || s == id;
  if (!shared) return nullptr;
  // The lookup creates an empty entry, so a menu that failed to read stays null and is tried again
  // at the next request.
  std::shared_ptr<CP_Menu>& kept = SharedMenus()[id];
  if (!kept) {
    kept = ReadMenu(id);
    // The colour-table menu is filled from the tables whatever its resource holds.
    if (id == kColorTablesMenu) {
      if (!kept) kept = std::make_shared<CP_Menu>(kColorTablesMenu, "");
      // This runs once, when the menu is first made; tables that change later show up after
      // another fill or a release.
      FillColorTablesMenu(kept.get());
    }
  }
  return kept;
}

// Drops the map's references; a caller still holding a shared pointer keeps its menu alive.
void ReleaseSharedMenus() { SharedMenus().clear(); }

void FillColorTablesMenu(CP_Menu* menu) {
  if (menu == nullptr) return;
  menu->RemoveAllItems();
  Append(*menu, GetLocalizedString(res::MenuTexts, kNoneEntry));
  if (gPrefs == nullptr) return;
  const auto& builtIn = gPrefs->BuiltInColorTables();
  if (gPrefs->BuiltInColorTableCount() > 0) {
    AppendSeparator(*menu);
    for (const ColorTableRecord& table : builtIn) {
      Append(*menu, GetLocalizedString(res::MenuTexts, static_cast<int16_t>(table.resourceId -
                                                                            kBuiltInNameOffset)));
    }
  }
  const auto& user = gPrefs->UserColorTables();
  if (gPrefs->UserColorTableCount() > 0) {
    if (gPrefs->BuiltInColorTableCount() > 0) AppendSeparator(*menu);
    for (const ColorTableRecord& table : user) {
      // A name that fills its whole array need not have a terminator, so the length is bounded by
      // the array.
      Append(*menu, std::string(table.name, strnlen(table.name, sizeof table.name)));
    }
  }
}

// Rows and columns are not interchangeable: 1 row by 2 columns gives 2, while 2 rows by 1 column
// matches nothing and gives 9.
int16_t MapScopeToIndex(int16_t rows, int16_t columns) {
  static constexpr struct {
    int16_t rows, columns, index;
  } kLayouts[] = {{1, 1, 1}, {1, 2, 2}, {2, 2, 3}, {2, 3, 4}, {3, 3, 5}, {3, 4, 6}, {4, 4, 7}};
  for (const auto& l : kLayouts) {
    if (l.rows == rows && l.columns == columns) return l.index;
  }
  return 9;
}
