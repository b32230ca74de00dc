/*
 * Builds a modal dialog with two text fields, runs it and writes the texts back into the filter on
 * OK. The fields belong to a dialog that lives only during Run, so the member pointers to them are
 * set and cleared within that call.
 */
#include "net/DCMNetDateRangeDialog.h"

#include "app/zut_InterfaceMetrics.h"
#include "app/zut_StringUtils.h"
#include "app/zut_Strings.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "net/dk_NetModalRun.h"
#include "resources/zut_Resources.h"

namespace {

constexpr int16_t kTitleEntry = 95;  // "Set Date Range"
constexpr int16_t kFromEntry = 97;   // "From:"
constexpr int16_t kToEntry = 98;     // "to:"
constexpr int32_t kLabelWidth = 48;
constexpr int32_t kFieldWidth = 110;
constexpr int32_t kFieldHeight = 22;
constexpr int32_t kGap = 8;

}  // namespace

bool DCMNetDateRangeDialog::Run(CP_Window* parent, DateFilter& filter) {
  const int32_t mh = gDialogMarginH;
  const int32_t mv = gDialogMarginV;
  const int32_t buttonHeight = DialogButtonHeight();
  // Both label and field pairs and the three gaps take 2 * (48 + 110) + 3 * 8 = 340 pixels between
  // the margins. `left` below moves through the same sum: the second field starts at mh + 230 and
  // ends at mh + 340, so a change to one needs the other.
  const int32_t width = 2 * mh + 2 * (kLabelWidth + kFieldWidth) + 3 * kGap;
  const int32_t height = 3 * mv + kFieldHeight + buttonHeight;
  CP_Dialog dialog(nullptr, NetDialogParent(parent), 80, 80, width, height,
                   GetLocalizedString(res::ExportAndNetworkTexts, kTitleEntry));

  int32_t left = mh;
  const int32_t labelTop = mv + 3;
  dialog.MakeControl<CP_StaticText>(CP_ControlFrame{labelTop, left, kLabelWidth, kFieldHeight},
                                    GetLocalizedString(res::ExportAndNetworkTexts, kFromEntry));
  left += kLabelWidth + kGap;
  start_ = dialog.GetRootPane()->MakeSubPane<CP_TextField_SingleLine>(
      CP_Frame{mv, left, kFieldWidth, kFieldHeight}, filter.rangeStart);
  left += kFieldWidth + kGap;
  dialog.MakeControl<CP_StaticText>(CP_ControlFrame{labelTop, left, kLabelWidth, kFieldHeight},
                                    GetLocalizedString(res::ExportAndNetworkTexts, kToEntry));
  left += kLabelWidth + kGap;
  end_ = dialog.GetRootPane()->MakeSubPane<CP_TextField_SingleLine>(
      CP_Frame{mv, left, kFieldWidth, kFieldHeight}, filter.rangeEnd);
  AddOKCancelButtons(dialog);
  start_->Focus();

  const bool ok = RunNetDialogModal(dialog) == CP_Dialog::kOK;
  if (ok) {
    // The limit is the size of the filter's own arrays, so longer input is cut. The texts are
    // stored as typed, empty ones included, and must be read before the dialog goes away.
    CStrCopyLimited(start_->GetText().c_str(), filter.rangeStart, sizeof filter.rangeStart);
    CStrCopyLimited(end_->GetText().c_str(), filter.rangeEnd, sizeof filter.rangeEnd);
    filter.dateRange = 1;
  }
  start_ = nullptr;
  end_ = nullptr;
  return ok;
}
