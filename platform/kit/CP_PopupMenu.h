#pragma once
// Popup menus: a menu model tracked at a screen point, and the popup control that shows its
// current choice and lets the user pick another.

#include <cstdint>
#include <functional>
#include <memory>

#include "kit/CP_Control.h"

class CP_Menu;

class CP_PopupMenu : public CP_Control {
 public:
  // Shows the menu with its top-left corner at a screen point and waits for the choice:
  // the chosen item's 1-based position, 0 when the menu was dismissed. Disabled items and
  // separators cannot be chosen; a checked item shows its mark.
  static int32_t Track(const CP_Menu& menu, const CP_Point& screenPoint);

  CP_PopupMenu(const CP_Frame& frame, std::shared_ptr<CP_Menu> menu, int32_t valueMessage);

  void SetMenu(std::shared_ptr<CP_Menu> menu);
  std::shared_ptr<CP_Menu> GetMenu() const { return menu_; }
  // The chosen item (1-based, 0 none). Setting it clamps it into 1..item count; a change is
  // broadcast (code: the value message, payload: the item) when asked.
  void SetValue(int32_t item, bool broadcast = true);
  int32_t GetValue() const { return value_; }

  // A click opens the menu under the control and takes the choice.
  void HandleMouseDown(const CP_Point& where, int32_t modifiers) override;
  // Run just before the menu opens and just after it closes (chosen or dismissed), before the
  // choice is taken; either may give the control another menu.
  std::function<void()> beforeOpen;
  std::function<void()> afterClose;
  void Draw(const CP_Frame& area) override;
  // The chosen item's text, which must end before the drop-down mark.
  std::vector<CP_PaneText> GetShownTexts() override;
  // A popup whose items are texts from outside (series titles, names) of any length shows a
  // choice too long for it cut, with three dots; off by default, so that the program's own
  // texts are laid out whole.
  void SetCutsLongChoices(bool on) { cutsLongChoices_ = on; }
  // The width that shows every item of its menu whole, with the drop-down mark.
  int32_t GetBestWidth();

 private:
  // The chosen item's label as drawn in the current port.
  std::string ShownLabel() const;
  std::shared_ptr<CP_Menu> menu_;
  int32_t value_ = 0;
  bool cutsLongChoices_ = false;
};
