/*
 * Builds three menus that list ultrasound regions and marks the items that fit a crop rectangle.
 * The Fill functions empty the menu and rebuild it with labels from the localized region texts. An
 * item's command equals its position in the menu, and a separator uses up a position too, so
 * adding or moving an item shifts the regions' commands. CheckLayoutMenuItem builds nothing: it
 * marks items in a menu laid out by FillRegionScopeMenu and depends on that order.
 */
#include "windows/zut_RegionMenus.h"

#include <string>

#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "kit/CP_Menu.h"
#include "resources/zut_Resources.h"

namespace {

// These are entries in the list of region texts, not menu commands: the text at entry 8, for
// example, labels command 1.
constexpr int16_t kEntireImage = 1;
constexpr int16_t kUserSelection = 2;
constexpr int16_t kNoUserSelection = 3;
constexpr int16_t kCustomValues = 4;
constexpr int16_t kRegionNumber = 5;         // "Region #%d"
constexpr int16_t kRegionNumberAndType = 6;  // "Region #%d %s"
constexpr int16_t kNoRegions = 7;
constexpr int16_t kNoneItem = 8;
constexpr int16_t kNumber = 9;          // "%d"
constexpr int16_t kNumberAndType = 10;  // "%d: %s"; data type t (1..18) is entry 10 + t
constexpr int32_t kLastDataType = 18;

bool Empty(const media::Rect& r) { return r.bottom <= r.top || r.right <= r.left; }

// Gives an empty string for a type outside 1 to 18, and the callers then choose the label form
// without a type. Type 18 reads entry 28.
std::string TypeName(const UltrasoundRegion& r) {
  const int32_t type = r.regionDataType;
  if (type < 1 || type > kLastDataType) return {};
  return GetLocalizedString(res::RegionTexts, static_cast<int16_t>(kNumberAndType + type));
}

// Replaces the first "%d" and then the first "%s", so number 2 and type "T" turn "Region #%d %s"
// into "Region #2 T". The type goes in last, so a "%d" inside it stays untouched. The fallback
// serves when the text list has no such entry.
std::string Fill(int16_t entry, const char* fallback, int32_t number, const std::string& type) {
  std::string text = GetLocalizedString(res::RegionTexts, entry);
  if (text.empty()) text = fallback;
  const size_t d = text.find("%d");
  if (d != std::string::npos) text.replace(d, 2, std::to_string(number));
  const size_t s = text.find("%s");
  if (s != std::string::npos) text.replace(s, 2, type);
  return text;
}

void Append(CP_Menu& menu, const std::string& text, int32_t command, bool enabled = true) {
  CP_MenuItem item;
  item.text = text;
  item.command = command;
  item.enabled = enabled;
  menu.AppendItem(item);
}

void AppendSeparator(CP_Menu& menu) {
  CP_MenuItem separator;
  separator.separator = true;
  menu.AppendItem(separator);
}

}  // namespace

// Stored maxima are the last pixel inside the region, while a Rect ends one past it: columns 0 to
// 639 give left 0 and right 640. Crops are compared with this form.
media::Rect UltrasoundRegionRect(const UltrasoundRegion& r) {
  return media::Rect{media::Clamp16(r.regionLocationMinY0), media::Clamp16(r.regionLocationMinX0),
                     media::Clamp16(r.regionLocationMaxY1 + 1),
                     media::Clamp16(r.regionLocationMaxX1 + 1)};
}

void FillUSRegionsMenu(CP_Menu* menu, int32_t count, const UltrasoundRegion* regions) {
  if (menu == nullptr) return;
  menu->RemoveAllItems();
  if (count <= 0 || regions == nullptr) {
    Append(*menu, GetLocalizedString(res::RegionTexts, kNoRegions), 0, false);
    return;
  }
  Append(*menu, GetLocalizedString(res::RegionTexts, kNoneItem), 1);
  AppendSeparator(*menu);
  for (int32_t i = 1; i <= count; ++i) {
    const std::string type = TypeName(regions[i - 1]);
    // "None" and the separator take positions 1 and 2, so region 1 gets command 3.
    Append(*menu,
           type.empty() ? Fill(kNumber, "%d", i, type) : Fill(kNumberAndType, "%d: %s", i, type),
           i + 2);
  }
}

void FillCropRegionsMenu(CP_Menu* menu, dk_SequenceBase* sequence) {
  if (menu == nullptr) return;
  menu->RemoveAllItems();
  const UltrasoundRegion* regions = sequence ? sequence->GetUltrasoundRegions() : nullptr;
  // The count is taken only when there is a region array, so the loop below cannot index a null
  // pointer.
  const int32_t count = regions ? sequence->GetUltrasoundRegionCount() : 0;
  media::Rect crop{};
  if (dk_FrameInfo* frame = sequence ? sequence->GetFrameInfo(0) : nullptr) {
    crop = frame->GetCropRect();
  }
  Append(*menu, GetLocalizedString(res::RegionTexts, kEntireImage), 1);
  Append(*menu, GetLocalizedString(res::RegionTexts, kUserSelection), 2, false);
  AppendSeparator(*menu);
  if (count <= 0) {
    Append(*menu, GetLocalizedString(res::RegionTexts, kNoRegions), 0, false);
  }
  bool regionChecked = false;
  for (int32_t i = 1; i <= count; ++i) {
    const std::string type = TypeName(regions[i - 1]);
    Append(*menu,
           type.empty() ? Fill(kRegionNumber, "Region #%d", i, type)
                        : Fill(kRegionNumberAndType, "Region #%d %s", i, type),
           i + 3);
    // Regions that share the crop's rectangle are all checked, not just the first.
    if (!Empty(crop) && UltrasoundRegionRect(regions[i - 1]) == crop) {
      menu->GetItem(menu->CountItems())->checked = true;
      regionChecked = true;
    }
  }
  if (!regionChecked) menu->GetItem(Empty(crop) ? 1 : 2)->checked = true;
}

void FillRegionScopeMenu(CP_Menu* menu, const UltrasoundRegion* regions, int32_t count,
                         bool hasSelection) {
  if (menu == nullptr) return;
  menu->RemoveAllItems();
  Append(*menu, GetLocalizedString(res::RegionTexts, kEntireImage), 1);
  Append(*menu, GetLocalizedString(res::RegionTexts, kCustomValues), 2, false);
  // Item 3 stays in place with or without a selection; only its label and enabled state change,
  // which keeps the first region at command 5.
  Append(*menu,
         GetLocalizedString(res::RegionTexts, hasSelection ? kUserSelection : kNoUserSelection), 3,
         hasSelection);
  AppendSeparator(*menu);
  if (count <= 0 || regions == nullptr) {
    Append(*menu, GetLocalizedString(res::RegionTexts, kNoRegions), 0, false);
    return;
  }
  for (int32_t i = 1; i <= count; ++i) {
    const std::string type = TypeName(regions[i - 1]);
    Append(*menu,
           type.empty() ? Fill(kRegionNumber, "Region #%d", i, type)
                        : Fill(kRegionNumberAndType, "Region #%d %s", i, type),
           i + 4);
  }
}

int32_t CheckLayoutMenuItem(CP_Menu* menu, const media::Rect& frameCrop, const media::Rect& scope,
                            const UltrasoundRegion* regions, int32_t count) {
  if (menu == nullptr) return 0;
  // Marks from an earlier call are cleared first, since the code below only sets them.
  for (int32_t i = 1; i <= menu->CountItems(); ++i) menu->GetItem(i)->checked = false;
  constexpr int32_t kEntire = 1, kUser = 3, kFirstRegion = 5;
  if (Empty(scope)) {
    if (CP_MenuItem* entire = menu->GetItem(kEntire)) entire->checked = true;
    return kEntire;
  }
  int32_t result = 0;
  const media::Rect& own = frameCrop;
  if (CP_MenuItem* user = menu->GetItem(kUser)) {
    if (Empty(own)) {
      user->enabled = false;
    } else if (own == scope) {
      user->checked = true;
      result = kUser;
    }
  }
  for (int32_t i = 0; regions != nullptr && i < count; ++i) {
    CP_MenuItem* item = menu->GetItem(kFirstRegion + i);
    if (item == nullptr || !(UltrasoundRegionRect(regions[i]) == scope)) continue;
    item->checked = true;
    // The frame's own crop wins over a region with the same rectangle. Otherwise the last matching
    // region decides the answer: if the second and fourth match, both are checked and the result
    // is 5 + 3 = 8.
    if (result != kUser) result = kFirstRegion + i;
  }
  return result;
}
