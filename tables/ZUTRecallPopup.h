#pragma once
// A popup menu whose value follows the chosen item, and clearing a menu's check marks.

#include <cstdint>
#include <memory>

#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"

class ZUTRecallPopup : public CP_PopupMenu {
 public:
  ZUTRecallPopup(const CP_Frame& frame, std::shared_ptr<CP_Menu> menu, int32_t valueMessage = 0)
      : CP_PopupMenu(frame, std::move(menu), valueMessage) {}
  // The item a re-choice recalls; nothing turns the recall on yet.
  void SetRecalledItem(int32_t item) { recalledItem_ = item; }
  int32_t GetRecalledItem() const { return recalledItem_; }
  bool IsRecallOn() const { return recall_; }

 private:
  bool recall_ = false;
  int32_t recalledItem_ = 0;
};

// Removes the check mark of every item of the menu.
void UncheckAllMenuItems(CP_Menu* menu);
