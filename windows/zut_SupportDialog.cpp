/*
 * Shows the system report in a modal window with buttons to copy and save it.
 * ShowSupportInfoWindow builds the report once and hands the same text to the view, to the
 * dialog's text member and to the hook's parts. Save and Copy reach
 * SupportDialog::HandleControlMessage, which serves them from that member and leaves the dialog
 * open, while OK and Cancel go on to the base class.
 */
#include "windows/zut_SupportDialog.h"

#include <algorithm>
#include <memory>

#include "app/dk_FileUtils.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_Cursor.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_Window.h"
#include "resources/zut_Resources.h"
#include "tables/zut_MultiLine.h"
#include "windows/zut_SystemReport.h"

namespace {

// The save prompt is an entry of the support texts; the other entries here belong to the common
// texts.
constexpr int16_t kOKEntry = 1;
constexpr int16_t kTitleEntry = 41;
constexpr int16_t kExplanationEntry = 42;
constexpr int16_t kSaveEntry = 43;
constexpr int16_t kCopyEntry = 44;
constexpr int16_t kSavePromptEntry = 21;

constexpr int32_t kExplanationHeight = 64;
constexpr int32_t kGap = 10;

// The function is kept in a local static, so it is constructed at first use and can be set at any
// point of program start.
std::function<void(zut_SupportDialogParts&)>& Hook() {
  static std::function<void(zut_SupportDialogParts&)> hook;
  return hook;
}

class SupportDialog : public CP_Dialog {
 public:
  using CP_Dialog::CP_Dialog;
  void HandleControlMessage(int32_t message) override {
    switch (message) {
      case kSupportSaveMessage:
        // The save reports its own errors; the dialog stays open either way.
        (void)RunSaveTextFileDialog(text, kSystemInfoFileName,
                                    GetLocalizedString(res::SupportTexts, kSavePromptEntry));
        return;
      case kSupportCopyMessage:
        CP_Clipboard::PutText(text);
        return;
      case kOK:
      case kCancel:
        CP_Dialog::HandleControlMessage(message);
        return;
      default:
        return;
    }
  }
  // The report as built, with its "\r\n" line ends, for Copy and Save.
  std::string text;
};

}  // namespace

void SetSupportDialogHook(std::function<void(zut_SupportDialogParts&)> hook) {
  Hook() = std::move(hook);
}

void ShowSupportInfoWindow(CP_Window* owner) {
  if (!owner) owner = CP_Desktop::Get().GetMainFrame();
  const int32_t width = gSupportWindowSize.width;
  const int32_t height = gSupportWindowSize.height;
  SupportDialog dialog(nullptr, owner, 100, 100, width, height,
                       GetLocalizedString(res::CommonTexts, kTitleEntry));
  const int32_t mh = gDialogMarginH;
  const int32_t mv = gDialogMarginV;
  const int32_t bw = gButtonWidth;
  const int32_t bh = gButtonHeight;
  dialog.MakeControl<CP_StaticText>(CP_ControlFrame{mv, mh, width - 2 * mh, kExplanationHeight},
                                    GetLocalizedString(res::CommonTexts, kExplanationEntry));
  // The report takes the height left between the explanation and the buttons. With a vertical
  // margin of 12 it starts at 12 + 64 + 10 = 86.
  const int32_t reportTop = mv + kExplanationHeight + kGap;
  const int32_t buttonTop = height - mv - bh;
  auto* report = dialog.GetRootPane()->MakeSubPane<zut_MultiLine>(
      CP_Frame{reportTop, mh, width - 2 * mh, buttonTop - kGap - reportTop});
  std::string text;
  (void)BuildSystemInfoReport(text);  // an incomplete report still shows what it has
  // The report's columns are padded with blanks: they line up in a fixed-pitch font only.
  report->SetFont(kFixedFontName, 8);
  // Wrapping would break long rows and spoil the columns.
  report->SetWrapsLines(false);
  report->SetText(text);
  // Must be set before the modal run, because Copy and Save read it from there.
  dialog.text = text;

  zut_SupportDialogParts parts;
  parts.dialog = &dialog;
  parts.report = report;
  parts.text = text;
  parts.ok = dialog.MakeControl<CP_PushButton>(CP_ControlFrame{buttonTop, width - mh - bw, bw, bh},
                                               GetLocalizedString(res::CommonTexts, kOKEntry),
                                               CP_Dialog::kOK);
  parts.copy = dialog.MakeControl<CP_PushButton>(
      CP_ControlFrame{buttonTop, width - mh - 2 * bw - kGap, bw, bh},
      GetLocalizedString(res::CommonTexts, kCopyEntry), kSupportCopyMessage);
  parts.save = dialog.MakeControl<CP_PushButton>(CP_ControlFrame{buttonTop, mh, bw, bh},
                                                 GetLocalizedString(res::CommonTexts, kSaveEntry),
                                                 kSupportSaveMessage);
  // Each button as wide as its title needs, at least the usual width; OK and Copy keep to the
  // right edge, Save to the left.
  int32_t right = width - mh;
  // Places the buttons from right to left. With a right edge of 480, a usual width of 80 and best
  // widths of 70 and 100, OK spans 400 to 480 and Copy 290 to 390.
  for (CP_PushButton* b : {parts.ok, parts.copy}) {
    const int32_t bw2 = std::max(bw, b->GetBestWidth());
    b->SetFrame(CP_Frame{buttonTop, right - bw2, bw2, bh});
    right -= bw2 + kGap;
  }
  parts.save->SetFrame(CP_Frame{buttonTop, mh, std::max(bw, parts.save->GetBestWidth()), bh});
  dialog.SetDefaultButton(parts.ok);
  // OK is the cancel button as well, as the dialog has no separate one.
  dialog.SetCancelButton(parts.ok);
  // The parts point into this local dialog, so a hook must not keep them after the dialog has
  // closed.
  if (Hook()) Hook()(parts);
  (void)dialog.RunModal();  // only OK ends it
}
