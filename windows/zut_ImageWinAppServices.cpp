/*
 * Carries out what the image window asks of the application: printing, application commands,
 * counting and saving unsaved derived sequences, and dialogs. The go-to-frame, layout and preset
 * routines start from the state they are given or the controller's current one, stop when the
 * dialog yields no result, and otherwise pass the result to the controller, the caller's layout or
 * the preferences. Printing depends on one runner shared by all windows, which has to be installed
 * first. Saving counts the patient tree afresh and does not rely on an earlier count.
 */
#include "windows/zut_ImageWinAppServices.h"

#include <algorithm>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_FrameDisplayState.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceBase.h"
#include "kit/CP_Application.h"
#include "kit/CP_Commander.h"
#include "windows/DOController.h"
#include "windows/DOControllerSave.h"
#include "windows/zut_AdjustColorsDialogs.h"
#include "windows/zut_Dialogs.h"
#include "windows/zut_PrefsDialog.h"

namespace {
// Walks the tree depth first and adds to the counters without resetting them, so the outermost
// caller must zero them.
void CountBelow(const dk_DicomBaseElem* node, int32_t* projections, int32_t* reformats) {
  for (const dk_DicomBaseElem* c = node->FirstChild(); c != nullptr; c = c->Next()) {
    if (const auto* s = dynamic_cast<const dk_SequenceBase*>(c)) {
      const int32_t kind = s->GetSequenceType();
      // The range test takes in every kind numbered from kSequenceMIP to kSequenceProjection; a
      // new kind placed between them would be counted as a projection too.
      if (!s->IsSaved() && kind >= kSequenceMIP && kind <= kSequenceProjection) ++*projections;
      if (!s->IsSaved() && (kind == kSequenceMPRX || kind == kSequenceMPRY)) ++*reformats;
      continue;  // a sequence's children are its files
    }
    CountBelow(c, projections, reformats);
  }
}
}  // namespace

// Both results are zeroed first, so a null root answers 0 and 0. The root itself is not tested,
// only what hangs below it.
void CountUnsavedDerived(const dk_DicomBaseElem* root, int32_t* projections, int32_t* reformats) {
  *projections = *reformats = 0;
  if (root != nullptr) CountBelow(root, projections, reformats);
}

namespace {
// The runner is built on first use, so it can be installed even during static initialisation. The
// reference lets the setter replace it in place.
ImageWinPrintRunner& PrintRunner() {
  static ImageWinPrintRunner runner;
  return runner;
}
}  // namespace

// Replaces the runner for every window; installing an empty one makes Print answer
// kNoPrintSessionErr again.
void SetImageWinPrintRunner(ImageWinPrintRunner runner) { PrintRunner() = std::move(runner); }

media::OSErr zut_ImageWinAppServices::Print(const std::string& jobName) {
  if (!PrintRunner() || window_ == nullptr) return kNoPrintSessionErr;
  return PrintRunner()(jobName, window_);
}

void zut_ImageWinAppServices::ObeyApplicationCommand(int32_t command) {
  // Unhandled: nothing to do.
  if (application_ != nullptr) (void)application_->ProcessCommand(command);
}

void zut_ImageWinAppServices::OpenPreferencesAtPresets() { OpenPreferencesOnTab(kPrefsTabPresets); }

bool zut_ImageWinAppServices::IsQuitting() {
  const CP_Application* app = CP_Application::GetApplication();
  return app != nullptr && app->GetQuitFlag();
}

void zut_ImageWinAppServices::CountUnsavedDerived(int32_t* mipImages, int32_t* mprSequences) {
  ::CountUnsavedDerived(controller_.GetPatientRoot(), mipImages, mprSequences);
}

media::OSErr zut_ImageWinAppServices::SaveUnsavedDerived() {
  int32_t projections = 0, reformats = 0;
  ::CountUnsavedDerived(controller_.GetPatientRoot(), &projections, &reformats);
  // With nothing unsaved this is a success, and the save routine is not entered.
  if (projections + reformats == 0) return media::noErr;
  return SaveAllUnsavedDerived(controller_.GetPatientRoot(), projections, reformats);
}

void zut_ImageWinAppServices::RunGoToFrame() {
  const int32_t frame = RunGoToFrameDialog(nullptr, controller_.GetCurrentSequence());
  // Frame numbers start at 1, so a smaller answer means no frame was chosen and no message is
  // sent.
  if (frame < 1) return;
  dk_Message message(kMsgCodeGoToFrameDialog, kMsgFamilyNavigation, nullptr, frame);
  (void)controller_.ListenToMessage(&message);  // unheard: nothing to do
}

void zut_ImageWinAppServices::RunLayoutSetup(GridLayout* layout) {
  if (layout == nullptr) return;
  // Clamped before narrowing: a cast alone would turn 70000 into 4464, while a count of 0 becomes
  // 1 here.
  int16_t rows = static_cast<int16_t>(std::clamp(layout->rows, 1, kLayoutSetupMaximum));
  int16_t columns = static_cast<int16_t>(std::clamp(layout->columns, 1, kLayoutSetupMaximum));
  // The dialog takes columns before rows. It edits local copies, so the caller's layout stays as
  // it was when the dialog is not confirmed.
  if (!RunLayoutSetupDialog(&columns, nullptr, &rows)) return;
  layout->rows = rows;
  layout->columns = columns;
}

void zut_ImageWinAppServices::RunMakePreset() {
  FrameDisplayState* d = controller_.GetCurrentFrameDisplayState();
  if (d == nullptr || gPrefs == nullptr) return;
  const std::string name = RunMakePresetDialog(nullptr, d->windowWidth, d->windowCentre);
  if (name.empty()) return;
  // The dialog gets the values as they are, but the preset holds whole numbers: the casts drop any
  // fraction.
  const media::OSErr err = gPrefs->AddLevelPreset(
      name.c_str(), static_cast<int32_t>(d->windowWidth), static_cast<int32_t>(d->windowCentre));
  if (err != media::noErr) RECORD_ERROR(err);
}

void zut_ImageWinAppServices::RunAdjustColors(bool windowLevel,
                                              const std::function<void()>& redraw) {
  if (windowLevel) {
    RunWindowLevelDialog(nullptr, controller_, redraw);
  } else {
    RunBrightnessContrastDialog(nullptr, controller_, redraw);
  }
}
