#include "kit/CP_LayoutCheck.h"

#include <functional>

#include "kit/CP_CheckBox.h"
#include "kit/CP_Pane.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"

namespace {

struct PlacedText {
  CP_Pane* pane;
  std::string text;
  CP_Frame where;  // in the root's coordinates
};

bool TextExtent(CP_Pane& pane, CP_Frame* extent, std::string* text) {
  if (auto* label = dynamic_cast<CP_StaticText*>(&pane)) return label->GetTextExtent(extent, text);
  if (auto* box = dynamic_cast<CP_CheckBox*>(&pane)) return box->GetTextExtent(extent, text);
  if (auto* button = dynamic_cast<CP_PushButton*>(&pane))
    return button->GetTextExtent(extent, text);
  return false;
}

bool Meet(const CP_Frame& a, const CP_Frame& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

bool Within(const CP_Pane* pane, const CP_Pane* ancestor) {
  for (const CP_Pane* p = pane; p != nullptr; p = p->GetSuperView())
    if (p == ancestor) return true;
  return false;
}

}  // namespace

std::vector<std::string> CP_FindLayoutFaults(CP_Pane& root) {
  // A pixel of slack: fonts round their advances.
  constexpr int32_t kSlack = 1;
  std::vector<std::string> faults;
  std::vector<PlacedText> placed;
  std::function<void(CP_Pane&)> walk = [&](CP_Pane& pane) {
    if (!pane.IsVisible()) return;
    CP_Frame extent;
    std::string text;
    if (TextExtent(pane, &extent, &text)) {
      const CP_Frame local = pane.GetLocalFrame();
      if (extent.left < -kSlack || extent.top < -kSlack ||
          extent.left + extent.width > local.width + kSlack ||
          extent.top + extent.height > local.height + kSlack)
        faults.push_back("cut: " + text);
      const CP_Point at = pane.LocalToPane(CP_Point{extent.top, extent.left}, root);
      placed.push_back({&pane, text, CP_Frame{at.v, at.h, extent.width, extent.height}});
    }
    for (const auto& sub : pane.GetSubPanes()) walk(*sub);
  };
  walk(root);
  for (size_t i = 0; i < placed.size(); ++i) {
    for (size_t j = i + 1; j < placed.size(); ++j) {
      const PlacedText& a = placed[i];
      const PlacedText& b = placed[j];
      if (Within(a.pane, b.pane) || Within(b.pane, a.pane)) continue;
      if (Meet(a.where, b.where)) faults.push_back("overlap: " + a.text + " / " + b.text);
    }
  }
  return faults;
}
