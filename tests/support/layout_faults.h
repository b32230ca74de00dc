#pragma once
// What the layout tests of each layer share: the faults the layout-fault finder reports for a
// pane tree, gathered with the interface language and the part they were found in, and the tree
// checked once for each item of each of its popups, so that the longest choice is seen too.

#include <functional>
#include <string>
#include <vector>

#include "app/zut_Strings.h"
#include "kit/CP_LayoutCheck.h"
#include "kit/CP_Menu.h"
#include "kit/CP_Pane.h"
#include "kit/CP_PopupMenu.h"

namespace layouttest {

class Faults {
 public:
  // The faults of the tree as it is, then with each popup showing each of its items in turn
  // (the popup then shows its first choice again).
  void Note(const std::string& where, CP_Pane& root) {
    Add(where, root);
    std::vector<CP_PopupMenu*> popups;
    std::function<void(CP_Pane&)> walk = [&](CP_Pane& pane) {
      if (!pane.IsVisible()) return;
      if (auto* p = dynamic_cast<CP_PopupMenu*>(&pane)) popups.push_back(p);
      for (const auto& sub : pane.GetSubPanes()) walk(*sub);
    };
    walk(root);
    for (CP_PopupMenu* popup : popups) {
      const int32_t chosen = popup->GetValue();
      const auto menu = popup->GetMenu();
      for (int32_t item = 1; menu && item <= menu->CountItems(); ++item) {
        if (item == chosen || menu->GetItem(item)->separator) continue;
        popup->SetValue(item, false);
        Add(where + " (" + menu->GetItem(item)->text + ")", *popup);
      }
      popup->SetValue(chosen, false);
    }
    ++parts_;
  }
  int Parts() const { return parts_; }
  bool Empty() const { return all_.empty(); }
  std::string Text() const {
    std::string text;
    for (const std::string& f : all_) text += f + "\n";
    return text;
  }

 private:
  void Add(const std::string& where, CP_Pane& root) {
    for (const std::string& f : CP_FindLayoutFaults(root))
      all_.push_back(std::to_string(gInterfaceLanguage) + " " + where + ": " + f);
  }
  std::vector<std::string> all_;
  int parts_ = 0;
};

}  // namespace layouttest
