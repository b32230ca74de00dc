/*
 * Wraps a dialog's modal run so that target restoring and cancel-button dropping follow both a
 * normal end and a kit exception.
 */
#include "kit/CP_ModalRun.h"

#include "kit/CP_Commander.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Exceptions.h"

int32_t CP_RunDialogModal(CP_Dialog& dialog, const std::function<void()>& beforeRun,
                          CP_ModalRunRules rules) {
  // Read before beforeRun, which may already move the target.
  CP_M_Commander* target = CP_M_Commander::GetTarget();
  int32_t message = CP_Dialog::kCancel;
  try {
    // Inside the try: a kit exception here also gives Cancel, and the dialog never runs.
    if (beforeRun) beforeRun();
    message = dialog.RunModal();
  } catch (const CP_BaseException&) {
    message = CP_Dialog::kCancel;
  }
  if (rules.dropCancelButton) dialog.SetCancelButton(nullptr);
  if (target != nullptr || rules.restoreNoTarget) CP_M_Commander::SetTarget(target);
  return message;
}
