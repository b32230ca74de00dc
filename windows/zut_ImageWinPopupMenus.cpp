// Menus of tool-panel buttons that are made ready just before they open: the revert button's
// items by what the current sequence has changed, and the marquee button's crop regions.

#include "kit/CP_Menu.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_RegionMenus.h"

void zut_ImageWin::FillRevertMenu(CP_Menu& menu) {
  // Items: Reset All, a separator, colours, orientation, frame position, measurements.
  static constexpr int32_t kMasks[] = {-1, 0, 1, 2, 4, 8};
  const bool view = HasImageView() && controller_->GetContentMode() == kContentImage;
  for (int i = 1; i <= menu.CountItems() && i <= 6; ++i) {
    CP_MenuItem* item = menu.GetItem(i);
    if (item->separator) {
      item->enabled = false;
      continue;
    }
    item->enabled = view && controller_->IsCurrentSequenceModified(kMasks[i - 1]);
  }
}

void zut_ImageWin::UpdateCropRegionsMenu(CP_Menu& menu) {
  if (!HasImageView()) return;
  FillCropRegionsMenu(&menu, controller_->GetCurrentSequence());
}
