/*
 * Registers itself as the framework's tip manager and records what each tip shows, where it lies
 * and which area it belongs to. ShowTip fits the tip into the work area and works out the pane's
 * place in its window before the base class shows it; HideTip clears those records.
 */
#include "tables/zutToolTipManager.h"

#include <algorithm>

#include "kit/CP_Pane.h"

zutToolTipManager::zutToolTipManager() { CP_ToolTipManager::SetCurrent(this); }

zutToolTipManager::~zutToolTipManager() {
  // Another manager may have taken over meanwhile, and that one stays.
  if (CP_ToolTipManager::GetCurrent() == this) CP_ToolTipManager::SetCurrent(nullptr);
}

zutToolTipManager* zutToolTipManager::GetInstance() {
  return dynamic_cast<zutToolTipManager*>(CP_ToolTipManager::GetCurrent());
}

CP_Frame PinFrameInFrame(const CP_Frame& r, const CP_Frame& bounds) {
  CP_Frame out = r;
  if (out.Right() > bounds.Right()) out.left = bounds.Right() - out.width;
  if (out.Bottom() > bounds.Bottom()) out.top = bounds.Bottom() - out.height;
  // These run last, so an oversized tip overhangs at the right and bottom.
  out.left = std::max(out.left, bounds.left);
  out.top = std::max(out.top, bounds.top);
  return out;
}

bool zutToolTipManager::ShowTip(const std::string& text, const CP_Point& location, CP_Pane* pane) {
  if (pane == nullptr) return false;
  if (!IsEnabled()) {
    // Nothing shows now, nor an old tip of the pane's once tips are on again.
    pane->SetToolTip(std::string());
    return false;
  }
  // The default 1280 by 800 area gives 2..1276 across, so a 120 wide tip asked for at 1200 moves
  // to 1156.
  const CP_Frame inside{workArea_.top + 2, workArea_.left + 2, workArea_.width - 6,
                        workArea_.height - 6};
  shownRect_ = PinFrameInFrame(CP_Frame{location.v, location.h, tipWidth_, tipHeight_}, inside);
  shownText_ = text;
  CP_Frame tracked = pane->GetFrame();
  if (CP_Pane* super = pane->GetSuperView()) {
    CP_Pane* root = super;
    while (root->GetSuperView() != nullptr) root = root->GetSuperView();
    // The frame is in the superview's coordinates, so the conversion starts from the superview and
    // not from the pane.
    const CP_Point topLeft = super->LocalToPane(CP_Point{tracked.top, tracked.left}, *root);
    tracked.top = topLeft.v;
    tracked.left = topLeft.h;
  }
  tracked_ = tracked;
  return CP_ToolTipManager::ShowTip(text, location, pane);
}

void zutToolTipManager::HideTip() {
  CP_ToolTipManager::HideTip();
  shownText_.clear();
  shownRect_ = CP_Frame{};
  tracked_ = CP_Frame{};
}
