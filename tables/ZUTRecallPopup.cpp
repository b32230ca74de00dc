/*
 * Clears the check marks of a menu, whose items count from 1.
 */
#include "tables/ZUTRecallPopup.h"

void UncheckAllMenuItems(CP_Menu* menu) {
  if (menu == nullptr) return;
  for (int i = 1; i <= menu->CountItems(); ++i) {
    if (CP_MenuItem* item = menu->GetItem(i)) item->checked = false;
  }
}
