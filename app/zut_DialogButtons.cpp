/*
 * Makes a dialog's OK and Cancel buttons, gives them one shared width and sets them side by side
 * at the bottom right, Cancel outermost.
 */
#include "app/zut_DialogButtons.h"

#include <algorithm>

#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "resources/zut_Resources.h"

namespace {

constexpr int16_t kOKEntry = 1;
constexpr int16_t kCancelEntry = 2;

}  // namespace

void PlaceOKCancelButtons(CP_Dialog& dialog, int32_t gap, CP_PushButton** ok,
                          CP_PushButton** cancel) {
  const int32_t height = DialogButtonHeight();
  // The frame is provisional: the final width depends on both buttons' best widths, so they must
  // exist first.
  auto* okButton = dialog.MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 80, height},
                                                     GetLocalizedString(res::CommonTexts, kOKEntry),
                                                     CP_Dialog::kOK);
  auto* cancelButton = dialog.MakeControl<CP_PushButton>(
      CP_ControlFrame{0, 0, 80, height}, GetLocalizedString(res::CommonTexts, kCancelEntry),
      CP_Dialog::kCancel);
  // A configured width of zero or less counts as 80; a longer label widens both buttons.
  const int32_t width = std::max({gButtonWidth > 0 ? int32_t{gButtonWidth} : 80,
                                  okButton->GetBestWidth(), cancelButton->GetBestWidth()});
  const int32_t top = dialog.GetContentHeight() - gDialogMarginV - height;
  const int32_t right = dialog.GetContentWidth() - gDialogMarginH;
  cancelButton->SetFrame({top, right - width, width, height});
  // With right 380, width 80 and gap 12, Cancel starts at 300 and OK at 208, ending at 288.
  okButton->SetFrame({top, right - 2 * width - gap, width, height});
  dialog.SetDefaultButton(okButton);
  dialog.SetCancelButton(cancelButton);
  if (ok != nullptr) *ok = okButton;
  if (cancel != nullptr) *cancel = cancelButton;
}
