#pragma once
// What the browser window keeps of the shown localizer: its plane in the shown image's pixels,
// the click picker, and the localizer's buttons and popup (owned by the pane tree).

#include <cstdint>

#include "app/zut_Commands.h"
#include "dicom_model/dk_ReferenceLines.h"
#include "documents/zut_LocalizerClickPicker.h"
#include "windows/zut_BrowserWin.h"

class CP_PopupMenu;
class zut_ImageButton;

class zut_BrowserWin::LocalizerState {
 public:
  dk_LocaliserPlane plane;
  bool hasPlane = false;
  zut_LocalizerClickPicker picker;
  static constexpr int32_t kButtonIds[4] = {ctl::AllLinesButton, ctl::FirstLastLinesButton,
                                            ctl::PreviousLocalizerButton, ctl::NextLocalizerButton};
  zut_ImageButton* buttons[4] = {nullptr, nullptr, nullptr, nullptr};  // as kButtonIds
  CP_PopupMenu* popup = nullptr;
  zut_ImageButton* Button(int32_t id) const {
    for (size_t k = 0; k < 4; ++k)
      if (kButtonIds[k] == id) return buttons[k];
    return nullptr;
  }
};
