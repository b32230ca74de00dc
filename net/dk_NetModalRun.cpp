#include "net/dk_NetModalRun.h"

#include <algorithm>

#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_ModalRun.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_Window.h"
#include "resources/zut_Resources.h"

namespace {

constexpr int16_t kOKEntry = 1;
constexpr int16_t kCancelEntry = 2;
constexpr int32_t kButtonGap = 12;

std::function<void(CP_Dialog&)>& Hook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}

}  // namespace

CP_Window* NetDialogParent(CP_Window* parent) {
  return parent != nullptr ? parent : CP_Desktop::Get().GetMainFrame();
}

void AddOKCancelButtons(CP_Dialog& dialog, CP_PushButton** ok, CP_PushButton** cancel) {
  const int32_t height = gButtonHeight > 0 ? gButtonHeight : 23;
  auto* okButton = dialog.MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 80, height},
                                                     GetLocalizedString(res::CommonTexts, kOKEntry),
                                                     CP_Dialog::kOK);
  auto* cancelButton = dialog.MakeControl<CP_PushButton>(
      CP_ControlFrame{0, 0, 80, height}, GetLocalizedString(res::CommonTexts, kCancelEntry),
      CP_Dialog::kCancel);
  const int32_t width = std::max({gButtonWidth > 0 ? int32_t{gButtonWidth} : 80,
                                  okButton->GetBestWidth(), cancelButton->GetBestWidth()});
  const int32_t w = dialog.GetContentWidth();
  const int32_t h = dialog.GetContentHeight();
  const int32_t top = h - gDialogMarginV - height;
  cancelButton->SetFrame({top, w - gDialogMarginH - width, width, height});
  okButton->SetFrame({top, w - gDialogMarginH - 2 * width - kButtonGap, width, height});
  dialog.SetDefaultButton(okButton);
  dialog.SetCancelButton(cancelButton);
  if (ok != nullptr) *ok = okButton;
  if (cancel != nullptr) *cancel = cancelButton;
}

int32_t RunNetDialogModal(CP_Dialog& dialog) {
  return CP_RunDialogModal(dialog, [&dialog] {
    if (Hook()) Hook()(dialog);
  });
}

void SetNetDialogHook(std::function<void(CP_Dialog&)> hook) { Hook() = std::move(hook); }
