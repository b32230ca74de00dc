// Menus of tool-panel buttons that are made ready just before they open: the revert button's
// items by what the current sequence has changed, and the marquee button's ultrasound regions.

#include <string>

#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_SequenceBase.h"
#include "kit/CP_Menu.h"
#include "windows/zut_ImageWin.h"

namespace {
constexpr int16_t kRegionTexts = 1209;
constexpr int16_t kEntireImage = 1;
constexpr int16_t kUserSelection = 2;
constexpr int16_t kRegionNumber = 5;         // "Region #%d"
constexpr int16_t kRegionNumberAndType = 6;  // "Region #%d %s"
constexpr int16_t kNoRegions = 7;
constexpr int16_t kFirstDataType = 10;  // data type t (1..18) is entry 10 + t

CP_MenuItem Item(const std::string& text, bool enabled = true) {
  CP_MenuItem item;
  item.text = text;
  item.enabled = enabled;
  return item;
}

std::string Fill(std::string format, int32_t number, const std::string& type) {
  const size_t d = format.find("%d");
  if (d != std::string::npos) format.replace(d, 2, std::to_string(number));
  const size_t s = format.find("%s");
  if (s != std::string::npos) format.replace(s, 2, type);
  return format;
}
}  // namespace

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

void zut_ImageWin::FillSelectionRegionMenu(CP_Menu& menu) {
  if (!HasImageView()) return;
  menu.RemoveAllItems();
  menu.AppendItem(Item(GetLocalizedString(kRegionTexts, kEntireImage)));
  menu.AppendItem(Item(GetLocalizedString(kRegionTexts, kUserSelection), false));
  CP_MenuItem separator;
  separator.separator = true;
  menu.AppendItem(separator);
  dk_SequenceBase* s = controller_->GetCurrentSequence();
  const UltrasoundRegion* regions = s ? s->GetUltrasoundRegions() : nullptr;
  const int32_t n = regions ? s->GetUltrasoundRegionCount() : 0;
  if (n <= 0) {
    menu.AppendItem(Item(GetLocalizedString(kRegionTexts, kNoRegions), false));
    return;
  }
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t type = regions[i - 1].regionDataType;
    const std::string name =
        type >= 1 && type <= 18
            ? GetLocalizedString(kRegionTexts, static_cast<int16_t>(kFirstDataType + type))
            : std::string();
    menu.AppendItem(Item(
        Fill(GetLocalizedString(kRegionTexts, name.empty() ? kRegionNumber : kRegionNumberAndType),
             i, name)));
  }
}
