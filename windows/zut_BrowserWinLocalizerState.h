#pragma once
// What the browser window keeps of the shown localizer: its plane in the shown image's pixels,
// the click picker, and the localizer's buttons and popup (owned by the pane tree).

#include <cstdint>

#include "dicom_model/dk_ReferenceLines.h"
#include "documents/zut_LocalizerClickPicker.h"
#include "windows/zut_BrowserWin.h"

class CP_PopupMenu;
class zut_ImageButton;

constexpr int32_t kAllLines = 7092;
constexpr int32_t kFirstLastLines = 7093;
constexpr int32_t kPreviousLocalizer = 7094;
constexpr int32_t kNextLocalizer = 7095;
constexpr int32_t kLocalizerPopup = 7096;

class zut_BrowserWin::LocalizerState {
 public:
  dk_LocaliserPlane plane;
  bool hasPlane = false;
  zut_LocalizerClickPicker picker;
  zut_ImageButton* buttons[4] = {nullptr, nullptr, nullptr, nullptr};  // 7092..7095
  CP_PopupMenu* popup = nullptr;
  zut_ImageButton* Button(int32_t id) const {
    return id >= kAllLines && id <= kNextLocalizer ? buttons[id - kAllLines] : nullptr;
  }
};
