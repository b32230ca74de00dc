/*
 * Has the superview redraw the pane's area before a new text is stored, and offers a helper that
 * sets a text and redraws at once.
 */
#include "tables/zut_StaticText.h"

void zut_StaticText::SetText(const std::string& text) {
  if (CP_Pane* super = GetSuperView(); super != nullptr && GetWindow() != nullptr && IsVisible())
    super->Invalidate(GetFrame());
  CP_StaticText::SetText(text);
}

void SetTextAndUpdate(CP_StaticText* pane, const std::string& text) {
  if (pane == nullptr) return;
  if (auto* own = dynamic_cast<zut_StaticText*>(pane)) {
    own->SetText(text);
  } else {
    pane->SetText(text);
  }
  pane->UpdateNow();
}
