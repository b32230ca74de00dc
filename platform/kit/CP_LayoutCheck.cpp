#include "kit/CP_LayoutCheck.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <typeinfo>

#include "kit/CP_Control.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_GroupBox.h"
#include "kit/CP_Pane.h"
#include "kit/CP_StaticText.h"

namespace {

// A pixel of slack: fonts round their advances.
constexpr int32_t kSlack = 1;

struct PlacedText {
  CP_Pane* pane;
  std::string text;
  CP_Frame where;  // in the root's coordinates
};

struct PlacedControl {
  CP_Pane* pane;
  std::string name;
  CP_Frame where;  // in the root's coordinates
};

bool Meet(const CP_Frame& a, const CP_Frame& b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
         b.top < a.top + a.height;
}

// Whether `inner` lies in `outer`, give or take the slack.
bool Inside(const CP_Frame& inner, const CP_Frame& outer) {
  return inner.left >= outer.left - kSlack && inner.top >= outer.top - kSlack &&
         inner.Right() <= outer.Right() + kSlack && inner.Bottom() <= outer.Bottom() + kSlack;
}

bool Within(const CP_Pane* pane, const CP_Pane* ancestor) {
  for (const CP_Pane* p = pane; p != nullptr; p = p->GetSuperView())
    if (p == ancestor) return true;
  return false;
}

// A rectangle of `pane`'s own coordinates in the root's.
CP_Frame InRoot(const CP_Pane& pane, const CP_Frame& local, const CP_Pane& root) {
  const CP_Point at = pane.LocalToPane(CP_Point{local.top, local.left}, root);
  return CP_Frame{at.v, at.h, local.width, local.height};
}

// A control that the user operates: any control but a label.
bool IsOperated(CP_Pane& pane) {
  return dynamic_cast<CP_Control*>(&pane) != nullptr &&
         dynamic_cast<CP_StaticText*>(&pane) == nullptr;
}

// The control's class, for a control without a text of its own.
std::string KindOf(const CP_Pane& pane) {
  const char* mangled = typeid(pane).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

std::vector<std::string> CP_FindLayoutFaults(CP_Pane& root) {
  std::vector<std::string> faults;
  std::vector<PlacedText> placed;
  std::vector<PlacedControl> controls;
  std::function<void(CP_Pane&)> walk = [&](CP_Pane& pane) {
    if (!pane.IsVisible()) return;
    const std::vector<CP_PaneText> texts = pane.GetShownTexts();
    const std::vector<CP_Frame> over = pane.GetDrawnOverTexts();
    for (const CP_PaneText& t : texts) {
      if (!Inside(t.extent, t.room)) faults.push_back("cut: " + t.text);
      if (std::any_of(over.begin(), over.end(),
                      [&t](const CP_Frame& o) { return Meet(t.extent, o); }))
        faults.push_back("covered: " + t.text);
      const CP_Frame where = InRoot(pane, t.extent, root);
      // The panes around it clip what passes their edges; a dialog's own control lies in the
      // dialog's content, which the root fills.
      bool outside = false;
      for (CP_Pane* around = pane.GetSuperView(); around != nullptr && !outside;
           around = around == &root ? nullptr : around->GetSuperView())
        outside = !Inside(where, InRoot(*around, around->GetLocalFrame(), root));
      if (!Within(&pane, &root)) outside = outside || !Inside(where, root.GetLocalFrame());
      if (outside) faults.push_back("outside: " + t.text);
      placed.push_back({&pane, t.text, where});
    }
    if (IsOperated(pane) && &pane != &root) {
      CP_Frame area = pane.GetLocalFrame();
      // A tab row frames the pages that lie over it: only its tabs are operated.
      if (dynamic_cast<CP_TabGroup*>(&pane) != nullptr)
        area.height = std::min(area.height, CP_TabGroup::kTabHeight);
      controls.push_back(
          {&pane, texts.empty() ? KindOf(pane) : texts.front().text, InRoot(pane, area, root)});
    }
    for (const auto& sub : pane.GetSubPanes()) walk(*sub);
  };
  walk(root);
  // A dialog's controls lie beside the root pane that fills its content.
  if (auto* dialog = dynamic_cast<CP_Dialog*>(root.GetWindow());
      dialog && &root == dialog->GetRootPane())
    for (CP_Control* control : dialog->GetControls()) walk(*control);
  auto related = [](const CP_Pane* a, const CP_Pane* b) { return Within(a, b) || Within(b, a); };
  for (size_t i = 0; i < placed.size(); ++i) {
    for (size_t j = i + 1; j < placed.size(); ++j) {
      const PlacedText& a = placed[i];
      const PlacedText& b = placed[j];
      const bool apart = a.pane == b.pane && a.pane->KeepsOwnTextsApart();
      if (related(a.pane, b.pane) && !apart) continue;
      if (Meet(a.where, b.where)) faults.push_back("overlap: " + a.text + " / " + b.text);
    }
  }
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const PlacedControl& a = controls[i];
      const PlacedControl& b = controls[j];
      if (related(a.pane, b.pane)) continue;
      if (Meet(a.where, b.where)) faults.push_back("overlap: " + a.name + " / " + b.name);
    }
    for (const PlacedText& t : placed) {
      const PlacedControl& c = controls[i];
      if (related(c.pane, t.pane)) continue;
      if (Meet(c.where, t.where)) faults.push_back("overlap: " + c.name + " / " + t.text);
    }
  }
  return faults;
}
