/*
 * Runs the part that commands working on a file scope have in common: which levels to offer, the
 * dialog that picks one, where the output goes and how the outcome is told. The level travels by
 * pointer, first narrowed to what is offered, then updated by Run as buttons are chosen. The
 * constructor builds the shared controls, AddButtons the closing ones, and Run must come last.
 */
#include "export/zut_ScopeDialog.h"

#include <algorithm>

#include "app/dk_FileUtils.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_OpenDialog.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "export/zut_FileScope.h"
#include "export/zut_ScopeButtons.h"
#include "export/zut_WriteTally.h"
#include "kit/CP_PushButton.h"
#include "resources/zut_Resources.h"
#include "tables/zut_SeparatorLine.h"
#include "tables/zut_StaticText.h"

namespace {

constexpr int16_t kCancelEntry = 24;  // "Cancel"
constexpr int32_t kDialogWidth = 512;
constexpr int32_t kLabelWidth = 120;

std::string Text(int16_t entry) { return GetLocalizedString(res::ExportAndNetworkTexts, entry); }

}  // namespace

// Takes the wanted level in and narrows it to the offered range. Marked sequences, when there are
// any, become both the highest level and the preset one, whatever the caller asked for. Without a
// sequence there is no root to count them in, so they are not offered.
int16_t OfferedScopeLevels(dk_DicomBaseElem* sequence, bool patientList, bool offerMarked,
                           int16_t* level) {
  int16_t highest = patientList ? kFileScopeAllPatients : kFileScopeFile;
  dk_DicomBaseElem* root = sequence ? ScopeNode(sequence, kFileScopeAllPatients) : nullptr;
  if (offerMarked && root != nullptr && root->CountMarkedSequences() > 0) {
    *level = kFileScopeMarkedSequences;
    highest = kFileScopeMarkedSequences;
  }
  *level = std::clamp<int16_t>(*level, kFileScopeFile, highest);
  return highest;
}

// A chooser given by the caller takes the place of both dialogs. Otherwise a single file asks for
// a file name and every other level for a folder. The result may be written even on failure, so
// callers must go by the returned error.
media::OSErr ChooseScopeOutput(const ScopeOutputChooser& chooser, const std::string& title,
                               const std::string& name, int16_t level,
                               const std::string& description, dk_FileSpec* chosen) {
  media::OSErr err = media::noErr;
  if (chooser) {
    err = chooser(title, name, level, description, chosen);
  } else if (level == kFileScopeFile) {
    SaveDialogRequest request{title, description, name, {}};
    err = RunSaveFileDialog(&request);
    *chosen = request.chosen;
  } else {
    FolderDialogRequest request{title, description, {}};
    err = RunSelectFolderDialog(&request);
    *chosen = request.chosen;
  }
  // A folder that takes no file is said once, by its name, before any file is tried in it.
  if (err == media::noErr && level != kFileScopeFile) err = CheckFolderTakesFiles(chosen->Path());
  return err;
}

void ReportScopeCommand(const zut_WriteTally& tally, media::OSErr err) {
  // When the tally has already told the user something, the error is not shown as well, so one
  // command gives one report.
  if (ReportWriteTally(tally)) return;
  if (err == media::noErr || err == media::userCanceledErr) return;
  ShowAlert(err == kNameTooLongErr ? kAlertNameTooLong : WordedAlert(err, kAlertFileNotWritten));
}

// controlLeft_ and dialog_ are computed from margin_, width_ and height_. Members are initialised
// in the order the class declares them, so those three must stay declared ahead.
zut_ScopeDialog::zut_ScopeDialog(const ScopeDialogTexts& texts, int32_t height, int32_t lineTop,
                                 int32_t levelChosen, dk_DicomBaseElem* sequence,
                                 dk_DicomBaseElem* file, int16_t highest, int16_t level)
    : texts_(texts),
      margin_(gDialogMarginH),
      width_(kDialogWidth),
      height_(height),
      controlLeft_(margin_ + width_ / 4),
      levelChosen_(levelChosen),
      sequence_(sequence),
      file_(file),
      dialog_(nullptr, GetFrontWindow(), 100, 100, width_, height_, Text(texts.title)) {
  AddLabel(18, Text(texts.what));
  AddScopeButtons(dialog_, group_, controlLeft_, highest, level);
  group_.SetMessage(levelChosen_);
  // The dialog starts listening only after the preset button is chosen, so that first choice does
  // not reach it as a message.
  group_.AddListener(&dialog_);
  // The lowest scope button starts at 18 + 18 * 3 = 72 and ends at 88, which leaves 8 pixels above
  // this text.
  description_ = dialog_.MakeControl<zut_StaticText>(
      CP_ControlFrame{96, controlLeft_ + 4, width_ - margin_ - controlLeft_ - 4, 36},
      DescribeScope(sequence_, file_, level));
  dialog_.GetRootPane()->MakeSubPane<zut_SeparatorLine>(
      CP_Frame{lineTop, margin_, width_ - 2 * margin_, 4});
}

zut_StaticText* zut_ScopeDialog::AddLabel(int32_t top, const std::string& text) {
  auto* label = dialog_.MakeControl<zut_StaticText>(
      CP_ControlFrame{top, controlLeft_ - margin_ - kLabelWidth, kLabelWidth, 16}, text);
  // A longer label wraps onto the lines below it, beside the controls.
  label->ResizeFrameTo(kLabelWidth, std::max(16, label->GetTextHeight(kLabelWidth)));
  return label;
}

void zut_ScopeDialog::AddButtons(const std::function<void(CP_Dialog&)>& hook) {
  const int32_t bw = gButtonWidth > 0 ? gButtonWidth : 80;
  const int32_t bh = DialogButtonHeight();
  auto* cancel = dialog_.MakeControl<CP_PushButton>(
      CP_ControlFrame{height_ - margin_ - bh, width_ - margin_ - bw, bw, bh}, Text(kCancelEntry),
      CP_Dialog::kCancel);
  auto* ok = dialog_.MakeControl<CP_PushButton>(
      CP_ControlFrame{height_ - margin_ - bh, width_ - 2 * bw - margin_ - 45, bw + 32, bh},
      Text(texts_.action), CP_Dialog::kOK);
  // As wide as its action's name needs, its right edge kept.
  const int32_t okWidth = std::max(bw + 32, ok->GetBestWidth());
  // The right edge stays 13 pixels left of Cancel. With bw at 80 the button is 112 wide, and a
  // name needing 150 moves its left edge 38 pixels further left.
  ok->SetFrame(CP_Frame{height_ - margin_ - bh, width_ - bw - margin_ - 13 - okWidth, okWidth, bh});
  dialog_.SetDefaultButton(ok);
  dialog_.SetCancelButton(cancel);
  // The hook runs last, so it finds the buttons and their default and cancel roles in place.
  if (hook) hook(dialog_);
}

// The level is updated on each turn, even one that ends in cancelling, so callers should use it
// only on noErr. Messages listed in redescribe refresh the description and keep the dialog open;
// any other message ends it, and only OK counts as success.
media::OSErr zut_ScopeDialog::Run(int16_t* level, std::initializer_list<int32_t> redescribe) {
  media::OSErr result = media::userCanceledErr;
  for (;;) {
    const int32_t message = dialog_.RunModal();
    // Several controls may speak in one turn; the choice is read from the buttons.
    if (group_.GetChosenPosition() > 0)
      *level = static_cast<int16_t>(kFileScopeFile + group_.GetChosenPosition() - 1);
    if (message == levelChosen_ ||
        std::find(redescribe.begin(), redescribe.end(), message) != redescribe.end()) {
      description_->SetText(DescribeScope(sequence_, file_, *level));
      continue;
    }
    if (message == CP_Dialog::kOK) result = media::noErr;
    break;
  }
  // Undoes the constructor's AddListener, so a second Run would no longer hear the scope buttons.
  group_.RemoveListener(&dialog_);
  return result;
}
