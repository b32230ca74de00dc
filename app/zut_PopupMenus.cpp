#include "app/zut_PopupMenus.h"

#include <cstring>
#include <string>

#include "app/dk_Preferences.h"
#include "app/zut_ColorTables.h"
#include "app/zut_Strings.h"
#include "kit/CP_Menu.h"

namespace {

constexpr int16_t kMenuTextsList = 1200;
constexpr int16_t kNoneEntry = 52;
// Built-in table ids 128..137 name themselves with entries 53..62.
constexpr int16_t kBuiltInNameOffset = 75;
constexpr size_t kItemTextLimit = 255;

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

}  // namespace

void FillColorTablesMenu(CP_Menu* menu) {
  if (menu == nullptr) return;
  menu->RemoveAllItems();
  Append(*menu, GetLocalizedString(kMenuTextsList, kNoneEntry));
  if (gPrefs == nullptr) return;
  const auto& builtIn = gPrefs->BuiltInColorTables();
  if (gPrefs->BuiltInColorTableCount() > 0) {
    AppendSeparator(*menu);
    for (const ColorTableRecord& table : builtIn) {
      Append(*menu, GetLocalizedString(kMenuTextsList, static_cast<int16_t>(table.resourceId -
                                                                            kBuiltInNameOffset)));
    }
  }
  const auto& user = gPrefs->UserColorTables();
  if (gPrefs->UserColorTableCount() > 0) {
    if (gPrefs->BuiltInColorTableCount() > 0) AppendSeparator(*menu);
    for (const ColorTableRecord& table : user) {
      Append(*menu, std::string(table.name, strnlen(table.name, sizeof table.name)));
    }
  }
}

int16_t MapScopeToIndex(int16_t rows, int16_t columns) {
  static constexpr struct {
    int16_t rows, columns, index;
  } kLayouts[] = {{1, 1, 1}, {1, 2, 2}, {2, 2, 3}, {2, 3, 4}, {3, 3, 5}, {3, 4, 6}, {4, 4, 7}};
  for (const auto& l : kLayouts) {
    if (l.rows == rows && l.columns == columns) return l.index;
  }
  return 9;
}
