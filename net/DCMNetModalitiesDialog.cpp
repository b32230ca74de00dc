/*
 * Shows a tick box for "Any" and one for each modality code, and copies them from and to the
 * filter's flags. Flag 0 stands for "Any" and flag i + 1 for code i, both when the boxes are
 * filled and when OK stores them. Clicking "Any" reaches EnableCodes through the window's
 * callback, which greys the code boxes or frees them.
 */
#include "net/DCMNetModalitiesDialog.h"

#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "net/dk_NetModalRun.h"
#include "resources/zut_Resources.h"

namespace {

constexpr int16_t kTitleEntry = 94;  // "Modality"
constexpr int16_t kAnyEntry = 217;
constexpr int32_t kBoxWidth = 56;
constexpr int32_t kBoxHeight = 18;
constexpr int32_t kRowGap = 6;
constexpr int32_t kCodesPerRow = 5;
constexpr int32_t kRows = 3;

// The dialog's window: "Any" changes which boxes may be used; only OK and Cancel end it.
class ModalitiesWindow : public CP_Dialog {
 public:
  ModalitiesWindow(CP_Window* parent, int32_t width, int32_t height,
                   std::function<void()> anyClicked)
      : CP_Dialog(nullptr, parent, 80, 80, width, height,
                  GetLocalizedString(res::ExportAndNetworkTexts, kTitleEntry)),
        anyClicked_(std::move(anyClicked)) {}
  // Messages other than these three are dropped here and do not reach the base class.
  void HandleControlMessage(int32_t message) override {
    if (message == DCMNetModalitiesDialog::kAnyMessage) {
      anyClicked_();
    } else if (message == kOK || message == kCancel) {
      CP_Dialog::HandleControlMessage(message);
    }
  }

 private:
  std::function<void()> anyClicked_;
};

}  // namespace

// Changes only whether the boxes can be used, not their ticks, so the earlier choice is back when
// "Any" is switched off. It uses any_ and each entry of codes_, so all of them must exist before
// it is called.
void DCMNetModalitiesDialog::EnableCodes() {
  const bool any = any_->GetValue() == CP_CheckBox::kOn;
  for (CP_CheckBox* box : codes_) {
    if (any) {
      box->Disable();
    } else {
      box->Enable();
    }
  }
}

bool DCMNetModalitiesDialog::Run(CP_Window* parent, ModalityFilter& filter) {
  const int32_t mh = gDialogMarginH;
  const int32_t mv = gDialogMarginV;
  const int32_t buttonHeight = DialogButtonHeight();
  const int32_t width = 2 * mh + kCodesPerRow * kBoxWidth;
  // Room for the "Any" row and three rows of codes, 4 * (18 + 6) = 96 pixels. The grid holds 3 * 5
  // = 15 codes; more would need a larger kRows.
  const int32_t height = 2 * mv + (kRows + 1) * (kBoxHeight + kRowGap) + mv + buttonHeight;
  ModalitiesWindow dialog(NetDialogParent(parent), width, height, [this] { EnableCodes(); });

  CP_Pane* root = dialog.GetRootPane();
  any_ = root->MakeSubPane<CP_CheckBox>(CP_Frame{mv, mh, 2 * kBoxWidth, kBoxHeight},
                                        GetLocalizedString(res::ExportAndNetworkTexts, kAnyEntry),
                                        kAnyMessage);
  any_->SetValue(filter.flags[0] != 0 ? CP_CheckBox::kOn : CP_CheckBox::kOff, false);
  dialog.ListenToControl(any_);
  for (int i = 0; i < kModalityCount; ++i) {
    // Row 0 belongs to "Any", hence row + 1 in the frame. Code 7 gets row 1 and column 2, so its
    // box lies at mv + 48 and mh + 112.
    const int32_t row = i / kCodesPerRow;
    const int32_t column = i % kCodesPerRow;
    const CP_Frame frame{mv + (row + 1) * (kBoxHeight + kRowGap), mh + column * kBoxWidth,
                         kBoxWidth, kBoxHeight};
    codes_[static_cast<size_t>(i)] = root->MakeSubPane<CP_CheckBox>(frame, kModalityCodes[i]);
    codes_[static_cast<size_t>(i)]->SetValue(
        filter.flags[i + 1] != 0 ? CP_CheckBox::kOn : CP_CheckBox::kOff, false);
  }
  EnableCodes();
  AddOKCancelButtons(dialog);

  const bool ok = RunNetDialogModal(dialog) == CP_Dialog::kOK;
  if (ok) {
    bool anyCode = false;
    for (int i = 0; i < kModalityCount; ++i) {
      const bool on = codes_[static_cast<size_t>(i)]->GetValue() == CP_CheckBox::kOn;
      filter.flags[i + 1] = on ? 1 : 0;
      anyCode = anyCode || on;
    }
    const bool any = any_->GetValue() == CP_CheckBox::kOn;
    // With no code ticked, "Any" is stored as set, so OK never leaves a filter with every flag
    // off. Ticks in greyed boxes are still stored beside "Any".
    filter.flags[0] = any || !anyCode ? 1 : 0;
  }
  // The boxes belong to the local dialog, so these pointers must not outlast this call.
  any_ = nullptr;
  codes_.fill(nullptr);
  return ok;
}
