#pragma once
// The modal run every dialog of the program goes through: a kit exception ends the dialog as a
// Cancel, and the commander that was the target before is the target again afterwards.

#include <cstdint>
#include <functional>

class CP_Dialog;

struct CP_ModalRunRules {
  // A run begun without a target ends without one; else the target the dialog's end left.
  bool restoreNoTarget = true;
  // The dialog forgets its cancel button once the run is over.
  bool dropCancelButton = true;
};

// Runs the dialog modally after `beforeRun` (tests operate the dialog from there): the message
// that ended it, or Cancel (2) when a kit exception ended it.
int32_t CP_RunDialogModal(CP_Dialog& dialog, const std::function<void()>& beforeRun = {},
                          CP_ModalRunRules rules = {});
