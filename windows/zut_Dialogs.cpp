/*
 * Builds the small modal dialogs of the image commands and hands back what the user accepted. A
 * Run function checks its arguments, works out the size from the margins and the constants below,
 * puts a dialog object on the stack and runs it through RunModal. The constructor lays out the
 * controls; HandleControlMessage then either ends the run or returns with the dialog still open.
 * An accepted value is stored in the dialog before EndModal(kOK), so the Run function reads it
 * only after the run answered kOK. The dialogs share no state except the hook that RunModal calls.
 */
#include "windows/zut_Dialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/zut_DialogButtons.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_KeyInputFilter.h"
#include "kit/CP_Menu.h"
#include "kit/CP_ModalRun.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "resources/zut_Resources.h"
#include "tables/zut_KeyInputFilters.h"

namespace {

constexpr int16_t kGoToTitle = 6;       // "Go To Frame"
constexpr int16_t kGoToFrame = 7;       // "Frame:"
constexpr int16_t kGoToOf = 8;          // "of "
constexpr int16_t kLayoutTitle = 38;    // "Layout Setup"
constexpr int16_t kLayoutRows = 39;     // "Rows:"
constexpr int16_t kLayoutColumns = 40;  // "Columns:"
constexpr int16_t kPresetTitle = 19;    // "Make Preset"
constexpr int16_t kPresetValues = 20;   // "User Width/Center values:   "
constexpr int16_t kPresetName = 21;     // "Item name:"

constexpr int16_t kCalibrationTitle = 7;  // "Calibrate Sequence"
constexpr int16_t kCalibrationValue = 8;  // "Value:"
constexpr int16_t kCalibrationReset = 9;  // "Reset"
constexpr int16_t kUnitsMenu = 530;       // mm, cm, inches
constexpr int32_t kLabelWidth = 80;
constexpr int32_t kFieldWidth = 60;
constexpr int32_t kFieldHeight = 22;
constexpr int32_t kGap = 8;
constexpr int32_t kButtonGap = 10;

// The function-local static is built on first use, so a hook can be set at any time, even while
// other static objects are still being initialised.
std::function<void(CP_Dialog&)>& Hook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}

// OK (the default button, message 1) and Cancel (the cancel button, message 2) at the bottom
// right of the dialog.
void AddButtons(CP_Dialog& dialog) { PlaceOKCancelButtons(dialog, kButtonGap); }

// These dialogs keep their cancel button, and leave the target their end chose when there was
// none before.
int32_t RunModal(CP_Dialog& dialog) {
  return CP_RunDialogModal(
      dialog,
      [&dialog] {
        // Calling an empty std::function throws, so the hook is tested first; without one the
        // dialog simply runs.
        if (Hook()) Hook()(dialog);
      },
      CP_ModalRunRules{.restoreNoTarget = false, .dropCancelButton = false});
}

// Selecting the whole text lets the next typed character replace the refused value. The dialog
// stays open because the callers return right after this without calling EndModal.
void Refuse(CP_TextField_SingleLine* field) {
  field->SelectAll();
  field->Focus();
  CP_Beep();
}

// A whole number as `atol` reads it; an empty text is none.
bool ReadWhole(const CP_TextField_SingleLine* field, long* value) {
  const std::string text = field->GetText();
  if (text.empty()) return false;
  *value = std::atol(text.c_str());
  // Text without leading digits reads as 0 and still answers true; the callers turn it down
  // because their ranges start at 1. On false the value is left untouched.
  return true;
}

// Asks for one whole number from 1 to count_, starting from the current frame. chosen_ stays 0
// until a number is accepted, and 0 is also what RunGoToFrameDialog answers for a cancelled run.
class GoToFrameDialog : public CP_Dialog {
 public:
  GoToFrameDialog(CP_Window* parent, int32_t current, int32_t count, int32_t width, int32_t height)
      : CP_Dialog(nullptr, parent, 120, 120, width, height,
                  GetLocalizedString(res::CommonTexts, kGoToTitle)),
        count_(count) {
    // The controls stand in one row, and left moves past each one plus a gap: the field starts 88
    // right of the margin (80 + 8) and the "of" text 156 right of it (88 + 60 + 8).
    // RunGoToFrameDialog computes the width from the same constants, so change both together.
    int32_t left = gDialogMarginH;
    const int32_t top = gDialogMarginV;
    MakeControl<CP_StaticText>(CP_ControlFrame{top + 3, left, kLabelWidth, kFieldHeight},
                               GetLocalizedString(res::CommonTexts, kGoToFrame));
    left += kLabelWidth + kGap;
    field_ = GetRootPane()->MakeSubPane<CP_TextField_SingleLine>(
        CP_Frame{top, left, kFieldWidth, kFieldHeight}, std::to_string(current));
    field_->SetFilter(std::make_shared<CP_KeyInputFilter_Numeric>());
    left += kFieldWidth + kGap;
    MakeControl<CP_StaticText>(
        CP_ControlFrame{top + 3, left, kLabelWidth, kFieldHeight},
        GetLocalizedString(res::CommonTexts, kGoToOf) + std::to_string(count));
    AddButtons(*this);
    // The current frame number starts out selected, so typing replaces it.
    field_->Focus();
    field_->SelectAll();
  }

  void HandleControlMessage(int32_t message) override {
    if (message != kOK) {
      EndModal(message);
      return;
    }
    long n = 0;
    // An empty field leaves the dialog open without a beep.
    if (!ReadWhole(field_, &n)) return;
    // The check is made on the long, before it is narrowed. With 120 frames, 0 and 121 are refused
    // while 1 and 120 pass.
    if (n < 1 || n > count_) {
      Refuse(field_);
      return;
    }
    // n lies between 1 and count_ here, so the cast loses nothing.
    chosen_ = static_cast<int32_t>(n);
    EndModal(kOK);
  }

  CP_TextField_SingleLine* Field() const { return field_; }
  int32_t Chosen() const { return chosen_; }

 private:
  int32_t count_;
  int32_t chosen_ = 0;
  CP_TextField_SingleLine* field_ = nullptr;
};

// Asks for two whole numbers, each from 1 to kLayoutSetupMaximum. The chosen pair is written only
// once both fields have passed, so it is never half updated.
class LayoutSetupDialog : public CP_Dialog {
 public:
  LayoutSetupDialog(CP_Window* parent, int16_t rows, int16_t columns, int32_t width, int32_t height)
      : CP_Dialog(nullptr, parent, 120, 120, width, height,
                  GetLocalizedString(res::CommonTexts, kLayoutTitle)) {
    const int32_t left = gDialogMarginH;
    int32_t top = gDialogMarginV;
    // Makes one label and its field and returns the field. It captures top by reference and moves
    // it down by 30 (22 + 8) on each call, so the order of the calls is the order on screen.
    auto row = [&](int16_t label, int16_t value) {
      MakeControl<CP_StaticText>(CP_ControlFrame{top + 3, left, kLabelWidth, kFieldHeight},
                                 GetLocalizedString(res::CommonTexts, label));
      auto* field = GetRootPane()->MakeSubPane<CP_TextField_SingleLine>(
          CP_Frame{top, left + kLabelWidth + kGap, kFieldWidth, kFieldHeight},
          std::to_string(value));
      field->SetFilter(std::make_shared<CP_KeyInputFilter_Numeric>());
      top += kFieldHeight + kGap;
      return field;
    };
    rows_ = row(kLayoutRows, rows);
    columns_ = row(kLayoutColumns, columns);
    AddButtons(*this);
    rows_->Focus();
    rows_->SelectAll();
  }

  void HandleControlMessage(int32_t message) override {
    if (message != kOK) {
      EndModal(message);
      return;
    }
    long rows = 0, columns = 0;
    if (!ReadWhole(rows_, &rows)) return;
    if (rows < 1 || rows > kLayoutSetupMaximum) {
      Refuse(rows_);
      return;
    }
    // Reading and range check share one branch, so an empty columns field is refused like a number
    // out of range. The reading must come first, because it sets the value the range check looks
    // at.
    if (!ReadWhole(columns_, &columns) || columns < 1 || columns > kLayoutSetupMaximum) {
      Refuse(columns_);
      return;
    }
    // Both numbers are at most 32 by now and fit 16 bits.
    rowsChosen_ = static_cast<int16_t>(rows);
    columnsChosen_ = static_cast<int16_t>(columns);
    EndModal(kOK);
  }

  CP_TextField_SingleLine* Rows() const { return rows_; }
  CP_TextField_SingleLine* Columns() const { return columns_; }
  int16_t RowsChosen() const { return rowsChosen_; }
  int16_t ColumnsChosen() const { return columnsChosen_; }

 private:
  CP_TextField_SingleLine* rows_ = nullptr;
  CP_TextField_SingleLine* columns_ = nullptr;
  int16_t rowsChosen_ = 0;
  int16_t columnsChosen_ = 0;
};

// Shows the window values as fixed text and asks for a name. The values are not handed back; the
// name is the only result.
class MakePresetDialog : public CP_Dialog {
 public:
  MakePresetDialog(CP_Window* parent, float width, float centre, int32_t w, int32_t h)
      : CP_Dialog(nullptr, parent, 120, 120, w, h,
                  GetLocalizedString(res::CommonTexts, kPresetTitle)) {
    const int32_t left = gDialogMarginH;
    int32_t top = gDialogMarginV;
    char values[64];
    // The casts cut the fraction off toward zero: a width of 400.7 and a centre of -60.5 show as
    // "400 / -60".
    std::snprintf(values, sizeof values, "%ld / %ld", static_cast<long>(width),
                  static_cast<long>(centre));
    MakeControl<CP_StaticText>(CP_ControlFrame{top, left, w - 2 * gDialogMarginH, kFieldHeight},
                               GetLocalizedString(res::CommonTexts, kPresetValues) + values);
    top += kFieldHeight + kGap;
    MakeControl<CP_StaticText>(CP_ControlFrame{top + 3, left, kLabelWidth, kFieldHeight},
                               GetLocalizedString(res::CommonTexts, kPresetName));
    name_ = GetRootPane()->MakeSubPane<CP_TextField_SingleLine>(CP_Frame{
        top, left + kLabelWidth + kGap, w - 2 * gDialogMarginH - kLabelWidth - kGap, kFieldHeight});
    AddButtons(*this);
    name_->Focus();
  }

  void HandleControlMessage(int32_t message) override {
    if (message != kOK) {
      EndModal(message);
      return;
    }
    // Only a wholly empty name is refused. There is no text to select, so a beep is enough and
    // Refuse is not used.
    if (name_->GetText().empty()) {
      CP_Beep();
      return;
    }
    chosen_ = name_->GetText();
    EndModal(kOK);
  }

  // The reference points into the dialog, so the name has to be copied before the dialog is
  // destroyed; RunMakePresetDialog does so by returning a string by value.
  const std::string& Chosen() const { return chosen_; }

 private:
  CP_TextField_SingleLine* name_ = nullptr;
  std::string chosen_;
};

// Millimetres in one of the units popup's items (1 mm, 2 cm, 3 inches).
double MillimetresPerUnit(int32_t item) {
  switch (item) {
    case 2:
      return 10;
    case 3:
      return 25.4;
    // Item 1 and any number outside the menu count as millimetres.
    default:
      return 1;
  }
}

// MillimetresPerUnit goes by an item's position and not by its text, so a translated menu must
// keep the order mm, cm, inches. A menu that does not load or has fewer than three items is
// replaced by the built-in one.
std::shared_ptr<CP_Menu> UnitsMenu() {
  auto menu = std::make_shared<CP_Menu>(kUnitsMenu, "");
  if (LoadMenuFromResource(kUnitsMenu, LanguageResourceOffset(gInterfaceLanguage), *menu) !=
          media::noErr ||
      menu->CountItems() < 3) {
    *menu = CP_Menu(kUnitsMenu, "");
    // The items go into the fresh menu assigned just above, so nothing from a failed or short load
    // remains to shift their positions.
    for (const char* unit : {"mm", "cm", "inches"}) {
      CP_MenuItem item;
      item.text = unit;
      menu->AppendItem(item);
    }
  }
  return menu;
}

// Asks for the true length of a line as a number and a unit, and offers Reset as a second way to
// accept. After kOK, ResetChosen has to be asked before Millimetres, which is still 0 after a
// reset.
class CalibrationDialog : public CP_Dialog {
 public:
  CalibrationDialog(CP_Window* parent, float length, bool canReset, int32_t w, int32_t h)
      : CP_Dialog(nullptr, parent, 120, 120, w, h,
                  GetLocalizedString(res::MeasurementTexts, kCalibrationTitle)) {
    int32_t left = gDialogMarginH;
    const int32_t top = gDialogMarginV;
    MakeControl<CP_StaticText>(CP_ControlFrame{top + 3, left, kLabelWidth, kFieldHeight},
                               GetLocalizedString(res::MeasurementTexts, kCalibrationValue));
    left += kLabelWidth + kGap;
    char text[64];
    // The measured length is shown with two decimals, so 37.456 starts out as "37.46". Pressing OK
    // without typing accepts that rounded number.
    std::snprintf(text, sizeof text, "%.2f", double(length));
    value_ = GetRootPane()->MakeSubPane<CP_TextField_SingleLine>(
        CP_Frame{top, left, kFieldWidth + 20, kFieldHeight}, text);
    value_->SetFilter(std::make_shared<KeyInputFilter_Float>());
    left += kFieldWidth + 20 + kGap;
    units_ = GetRootPane()->MakeSubPane<CP_PopupMenu>(CP_Frame{top, left, 90, kFieldHeight},
                                                      UnitsMenu(), 0);
    units_->SetValue(1, false);
    // Reset at the bottom left, on the row of OK and Cancel.
    const int32_t buttonsTop = h - gDialogMarginV - DialogButtonHeight();
    reset_ = MakeControl<CP_PushButton>(
        CP_ControlFrame{buttonsTop, gDialogMarginH, 90, DialogButtonHeight()},
        GetLocalizedString(res::MeasurementTexts, kCalibrationReset), kCalibrationResetMessage);
    // The best width can be asked only of a button that exists, so it is made 90 wide first and
    // then widened if its text needs more.
    reset_->SetFrame(
        {buttonsTop, gDialogMarginH, std::max(90, reset_->GetBestWidth()), DialogButtonHeight()});
    // Reset is open only when the sequence has a stored calibration to clear; a pixel spacing
    // alone does not enable it.
    if (!canReset) reset_->Disable();
    AddButtons(*this);
    value_->Focus();
    value_->SelectAll();
  }

  void HandleControlMessage(int32_t message) override {
    // Reset ends the run with kOK so that the caller sees an accepted dialog; reset_chosen_ tells
    // the two apart. The field is not read, so its contents cannot block a reset.
    if (message == kCalibrationResetMessage) {
      reset_chosen_ = true;
      EndModal(kOK);
      return;
    }
    if (message != kOK) {
      EndModal(message);
      return;
    }
    const std::string text = value_->GetText();
    if (text.empty()) return;
    // The number is converted by the chosen unit: "2.5" gives 25 with cm and 63.5 with inches.
    const double v = std::atof(text.c_str()) * MillimetresPerUnit(units_->GetValue());
    // Written as !(v > 0) so that NaN is refused along with zero and negative numbers.
    if (!(v > 0) || !std::isfinite(v)) {
      Refuse(value_);
      return;
    }
    millimetres_ = v;
    EndModal(kOK);
  }

  bool ResetChosen() const { return reset_chosen_; }
  double Millimetres() const { return millimetres_; }

 private:
  CP_TextField_SingleLine* value_ = nullptr;
  CP_PopupMenu* units_ = nullptr;
  CP_PushButton* reset_ = nullptr;
  bool reset_chosen_ = false;
  double millimetres_ = 0;
};

}  // namespace

void SetImageDialogHook(std::function<void(CP_Dialog&)> hook) { Hook() = std::move(hook); }

// Gives a dialog class defined outside this unnamed namespace the same hook and modal rules as the
// dialogs above.
int32_t RunImageDialog(CP_Dialog& dialog) { return RunModal(dialog); }

int32_t RunGoToFrameDialog(CP_Window* window, dk_SequenceBase* sequence) {
  // Without a frame the range from 1 to the count would be empty and no number could be accepted,
  // so the dialog is not opened and the answer is the same as for Cancel.
  if (sequence == nullptr || sequence->GetFrameCount() < 1) return 0;
  const int32_t width = 2 * gDialogMarginH + 2 * kLabelWidth + kFieldWidth + 2 * kGap + 40;
  // The three margins lie above the row, between the row and the buttons, and below the buttons.
  const int32_t height = 3 * gDialogMarginV + kFieldHeight + DialogButtonHeight();
  GoToFrameDialog dialog(window, sequence->GetCurrentFrame(), sequence->GetFrameCount(), width,
                         height);
  return RunModal(dialog) == CP_Dialog::kOK ? dialog.Chosen() : 0;
}

// The columns come before the window and the rows after it, while the dialog's constructor takes
// rows first. Both pointers have the same type, so the compiler does not notice a swap.
bool RunLayoutSetupDialog(int16_t* columns, CP_Window* window, int16_t* rows) {
  if (columns == nullptr || rows == nullptr) return false;
  const int32_t width =
      std::max(2 * gDialogMarginH + kLabelWidth + kFieldWidth + kGap + 40, int32_t{240});
  const int32_t height = 3 * gDialogMarginV + 2 * kFieldHeight + kGap + DialogButtonHeight();
  LayoutSetupDialog dialog(window, *rows, *columns, width, height);
  // Leaving before the two writes keeps the caller's values when the user cancels.
  if (RunModal(dialog) != CP_Dialog::kOK) return false;
  *rows = dialog.RowsChosen();
  *columns = dialog.ColumnsChosen();
  return true;
}

std::string RunMakePresetDialog(CP_Window* window, float width, float centre) {
  const int32_t w = 2 * gDialogMarginH + 320;
  const int32_t h = 3 * gDialogMarginV + 2 * kFieldHeight + kGap + DialogButtonHeight();
  MakePresetDialog dialog(window, width, centre, w, h);
  return RunModal(dialog) == CP_Dialog::kOK ? dialog.Chosen() : std::string();
}

bool RunSequenceCalibrationDialog(CP_Window* window, dk_SequenceBase* sequence, float length,
                                  float* calibration) {
  // The length is a divisor further down, so zero must not get through; !(length > 0) also stops
  // NaN.
  if (sequence == nullptr || calibration == nullptr || !(length > 0) || !std::isfinite(length))
    return false;
  const SequenceViewState* state = sequence->GetViewState();
  // 0 means that no calibration is stored. The same value decides below whether Reset is enabled.
  const float stored = state != nullptr ? state->calibration : 0;
  // The length is in millimetres when the sequence already has a scale: the new calibration is
  // then the old scale times the ratio of the true length to the measured one.
  double scale = 0;
  // A stored calibration wins over the pixel spacing. With neither, scale stays 0 and the length
  // is taken as pixels.
  if (stored != 0) {
    scale = stored;
  } else if (sequence->HasPixelSpacing()) {
    float row = 0, column = 0;
    sequence->GetPixelSpacing(&row, &column);
    scale = row;
  }
  const int32_t w = 2 * gDialogMarginH + kLabelWidth + kFieldWidth + 20 + 90 + 2 * kGap;
  const int32_t h = 3 * gDialogMarginV + kFieldHeight + DialogButtonHeight();
  CalibrationDialog dialog(window, length, stored != 0, std::max(w, int32_t{340}), h);
  if (RunModal(dialog) != CP_Dialog::kOK) return false;
  // This has to come before the calculation, which would otherwise use a length the user never
  // confirmed.
  if (dialog.ResetChosen()) {
    *calibration = 0;
    return true;
  }
  // With a scale of 0.5 and a line measured as 50 mm (100 pixels), a true length of 60 gives 60 *
  // 0.5 / 50 = 0.6 mm per pixel. Without a scale the same line measures 100, and 60 / 100 gives
  // 0.6 as well.
  const double v = dialog.Millimetres();
  *calibration = static_cast<float>(scale != 0 ? v * scale / length : v / length);
  return true;
}
