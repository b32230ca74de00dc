/*
 * Gives the network dialogs a common parent window, button row and modal run. The hook set through
 * SetNetDialogHook stays in place for later runs until it is replaced.
 */
#include "net/dk_NetModalRun.h"

#include "app/zut_DialogButtons.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_ModalRun.h"
#include "kit/CP_Window.h"

namespace {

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
  PlaceOKCancelButtons(dialog, kButtonGap, ok, cancel);
}

int32_t RunNetDialogModal(CP_Dialog& dialog) {
  return CP_RunDialogModal(dialog, [&dialog] {
    // The hook is looked up when this callback runs, and an empty one is skipped.
    if (Hook()) Hook()(dialog);
  });
}

void SetNetDialogHook(std::function<void(CP_Dialog&)> hook) { Hook() = std::move(hook); }
