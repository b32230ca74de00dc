#include "tables/zutToolTipManager.h"

#include <algorithm>

#include "kit/CP_Pane.h"

namespace {
zutToolTipManager*& Current() {
  static zutToolTipManager* current = nullptr;
  return current;
}
}  // namespace

zutToolTipManager::zutToolTipManager() { Current() = this; }

zutToolTipManager::~zutToolTipManager() {
  if (Current() == this) Current() = nullptr;
}

zutToolTipManager* zutToolTipManager::GetInstance() { return Current(); }

CP_Frame PinFrameInFrame(const CP_Frame& r, const CP_Frame& bounds) {
  CP_Frame out = r;
  if (out.Right() > bounds.Right()) out.left = bounds.Right() - out.width;
  if (out.Bottom() > bounds.Bottom()) out.top = bounds.Bottom() - out.height;
  out.left = std::max(out.left, bounds.left);
  out.top = std::max(out.top, bounds.top);
  return out;
}

bool zutToolTipManager::ShowTip(const std::string& text, const CP_Point& location, CP_Pane* pane,
                                int32_t tipWidth, int32_t tipHeight) {
  if (!IsEnabled() || pane == nullptr) return false;
  const CP_Frame inside{workArea_.top + 2, workArea_.left + 2, workArea_.width - 6,
                        workArea_.height - 6};
  shownRect_ = PinFrameInFrame(CP_Frame{location.v, location.h, tipWidth, tipHeight}, inside);
  shownText_ = text;
  CP_Frame tracked = pane->GetFrame();
  if (CP_Pane* super = pane->GetSuperView()) {
    CP_Pane* root = super;
    while (root->GetSuperView() != nullptr) root = root->GetSuperView();
    const CP_Point topLeft = super->LocalToPane(CP_Point{tracked.top, tracked.left}, *root);
    tracked.top = topLeft.v;
    tracked.left = topLeft.h;
  }
  tracked_ = tracked;
  return true;
}
