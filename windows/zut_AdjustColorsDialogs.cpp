/*
 * Runs two dialogs that change a pair of display values, width and centre or brightness and
 * contrast, through a window's controller. Both use one dialog class with two rows, in which the
 * up/down arrows hold the value in whole steps while the slider, field and presets popup are
 * brought into line with it. The two Run functions hand the dialog callbacks that turn steps into
 * real values, fill the popup and send previews. They take a snapshot of the display before the
 * dialog runs. When it closes, previews are taken back first and only then does OK apply the final
 * pair, so undo sees a single change.
 */
#include "windows/zut_AdjustColorsDialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/dk_Preferences.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_FormatHelpers.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DisplayRecords.h"
#include "dicom_model/dk_FrameDisplayState.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceBase.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "resources/zut_Resources.h"
#include "tables/OstUpDownArrows.h"
#include "tables/zut_KeyInputFilters.h"
#include "tables/zut_SeparatorLine.h"
#include "tables/zut_Slider.h"
#include "tables/zut_TextFields.h"
#include "windows/DOController.h"
#include "windows/DOControllerUndo.h"
#include "windows/zut_Dialogs.h"

namespace {

constexpr int16_t kOKEntry = 1;
constexpr int16_t kCancelEntry = 2;
constexpr int16_t kWindowTitle = 9;       // "Window Width/Center"
constexpr int16_t kBrightnessTitle = 10;  // "Brightness/Contrast"
constexpr int16_t kPreviewText = 11;      // "Preview"
constexpr int16_t kWidthLabel = 12;
constexpr int16_t kCentreLabel = 13;
constexpr int16_t kBrightnessLabel = 14;
constexpr int16_t kContrastLabel = 15;
constexpr int16_t kPercentRange = 16;  // "Values range from -100% to +100%"
constexpr int16_t kRangeFormat = 17;   // "... from: %d to %d, image default is: %d"
constexpr int16_t kUsePreset = 18;
// These three number entries of res::MenuTexts, the ones above entries of res::CommonTexts, so 15
// and 16 do not clash with kContrastLabel and kPercentRange.
constexpr int16_t kCustomValuesShort = 15;  // "Custom Values" of the brightness presets
constexpr int16_t kOriginal = 16;
constexpr int16_t kCustomValues = 84;

constexpr int32_t kPresetsMessage = 7044;
constexpr int32_t kPreviewMessage = 7045;
// Slider positions, not values: the window sliders have this many whatever the range, and ValueRow
// converts between the two.
constexpr int32_t kWindowSliderMax = 1000;
constexpr int32_t kWindowTicks = 5;  // every 250
constexpr int32_t kPercentLimit = 100;

constexpr int32_t kDialogWidth = 440;
constexpr int32_t kRowHeight = 22;
constexpr int32_t kSliderWidth = 280;
constexpr int32_t kArrowsWidth = 16;
constexpr int32_t kFieldWidth = 72;
constexpr int32_t kGap = 8;

void AddItem(CP_Menu& menu, const std::string& text, bool enabled = true) {
  CP_MenuItem item;
  item.text = text;
  item.enabled = enabled;
  menu.AppendItem(item);
}

void AddSeparator(CP_Menu& menu) {
  CP_MenuItem item;
  item.text = "-";
  item.separator = true;
  menu.AppendItem(item);
}

// Null when a link of the chain is missing or the source is not DICOM greyscale. The preset
// functions then count no file presets.
media::ComponentInstance CurrentParser(dk_SequenceBase* sequence) {
  dk_ImageFile* file = sequence != nullptr ? sequence->GetCurrentFile() : nullptr;
  dk_ImageSource* source = file != nullptr ? file->GetImageSource() : nullptr;
  if (source == nullptr || !source->IsDicomGreyscale()) return nullptr;
  return source->GetParser();
}

int32_t UserPresetCount(const zut_Prefs* prefs) {
  return prefs != nullptr ? static_cast<int32_t>(prefs->LevelPresets().size()) : 0;
}

// A value with `decimals` decimals as its steps of 10^-decimals count it, and back.
double StepOf(int32_t decimals) { return std::pow(10.0, -decimals); }

// Digits, a minus sign and one decimal separator, a point or the comma of a comma locale.
class KeyInputFilter_Decimal : public KeyInputFilter_SignedNum {
 public:
  // The separators must be let through here because the keys left over go to the signed whole
  // number filter. Typed() later turns a comma into a point.
  CP_KeyAction FilterKey(int32_t key) const override {
    if (key == '.' || key == ',') return CP_KeyAction::Take;
    return KeyInputFilter_SignedNum::FilterKey(key);
  }
};

// One value of a dialog: its slider, arrows and field over lower..upper. With decimals, the
// arrows count steps of 10^-decimals and the field shows and takes the value itself.
struct ValueRow {
  zut_Slider* slider = nullptr;
  OstUpDownArrows* arrows = nullptr;
  zut_AutoApplyTxtField* field = nullptr;
  // Both limits are in steps like the arrows' value: with 2 decimals, an upper limit of 12.50 is
  // held as 1250.
  int32_t lower = 0;
  int32_t upper = 0;
  int32_t sliderMax = kWindowSliderMax;
  int32_t decimals = 0;

  // The field's text of the arrows' value (the interface's decimal separator).
  void ShowValue() const {
    // Without decimals the field is the arrows' buddy, so they write it. With decimals they were
    // created without a buddy and the text is made below.
    if (decimals == 0) {
      arrows->UpdateBuddyText();
      return;
    }
    // With 2 decimals, 1234 steps become 1234 * 0.01 and show as "12.34".
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals),
                  arrows->GetValue() * StepOf(decimals));
    field->SetText(text);
  }
  // The steps of a typed value, a point or a comma before its decimals.
  long Typed(std::string text) const {
    if (decimals == 0) return std::atol(text.c_str());
    std::replace(text.begin(), text.end(), ',', '.');
    // With 2 decimals, "1,5" is read as 1.5 and gives 150 steps.
    const double v = ReadDecimal(text.c_str()) / StepOf(decimals);
    // The bounds lie inside the 32-bit range, so the rounded result fits a long even where long
    // has 32 bits. The row's own limits are applied by TypedValues.
    return std::lround(std::clamp(v, -2e9, 2e9));
  }

  // Spreads the slider's positions evenly over the range: for 0..4000 and 1000 positions, position
  // 250 gives 1000. One position then spans 4 steps, so the slider cannot reach each value, which
  // is why the arrows and not the slider hold it.
  int32_t FromSlider(int32_t position) const {
    const double v = lower + double(upper - lower) * position / sliderMax;
    return std::clamp(RoundHalfAway(v), lower, upper);
  }
  int32_t SliderFor(int32_t value) const {
    // A range of a single value would divide by zero below; its slider stays at the start.
    if (upper <= lower) return 0;
    return RoundHalfAway(double(value - lower) * sliderMax / (upper - lower));
  }
  // The parameter type turns a control into its CP_Control base before the address is compared.
  // The popup and check box tests in ListenToMessage cast explicitly for the same reason: a cast
  // straight to void could give another address.
  bool Sent(const CP_Message& m, const CP_Control* control) const {
    return m.sender == static_cast<const void*>(control);
  }
};

// What a dialog shows and changes, for one of the two kinds.
struct RowSpec {
  std::string label;
  std::string range;
  // lower, upper and value are in steps of 10^-decimals, not in real units. The limits may come in
  // either order.
  int32_t lower, upper, value, sliderMax, ticks;
  int32_t decimals = 0;
};

// The callbacks are public members set after construction, so the constructor cannot fill the
// popup: the owner sets them, calls RefreshPresets() and then runs the dialog. Without them the
// rows still work, but nothing is previewed and the popup stays empty.
class AdjustColorsDialog : public CP_Dialog {
 public:
  AdjustColorsDialog(CP_Window* parent, const std::string& title, const RowSpec (&specs)[2],
                     bool preview)
      : CP_Dialog(nullptr, parent, 100, 100, kDialogWidth, DialogHeight(), title),
        preview_(preview) {
    const int32_t left = gDialogMarginH;
    int32_t top = gDialogMarginV;
    for (int r = 0; r < 2; ++r) {
      const RowSpec& s = specs[r];
      ValueRow& row = rows_[r];
      // std::clamp needs its low bound not above its high one, and the slider conversion takes
      // lower as its start, so reversed limits are put in order first.
      row.lower = std::min(s.lower, s.upper);
      row.upper = std::max(s.lower, s.upper);
      row.sliderMax = s.sliderMax;
      row.decimals = s.decimals;
      MakeControl<CP_StaticText>(CP_ControlFrame{top, left, kDialogWidth - 2 * left, kRowHeight},
                                 s.label);
      top += kRowHeight;
      row.slider = GetRootPane()->MakeSubPane<zut_Slider>(
          CP_Frame{top, left, kSliderWidth, kRowHeight + 2}, s.sliderMax, s.ticks, r + 1);
      const int32_t fieldLeft = left + kSliderWidth + kGap + kArrowsWidth + 2;
      // The field has to exist before the arrows, which may take it as their buddy when they are
      // created.
      row.field = GetRootPane()->MakeSubPane<zut_AutoApplyTxtField>(
          CP_Frame{top, fieldLeft, kFieldWidth, kRowHeight});
      if (row.decimals > 0)
        row.field->SetFilter(std::make_shared<KeyInputFilter_Decimal>());
      else
        row.field->SetFilter(std::make_shared<KeyInputFilter_SignedNum>());
      // With decimals the row writes the field itself.
      row.arrows = GetRootPane()->MakeSubPane<OstUpDownArrows>(
          row.lower, row.upper, std::clamp(s.value, row.lower, row.upper),
          CP_Frame{top, left + kSliderWidth + kGap, kArrowsWidth, kRowHeight},
          row.decimals > 0 ? nullptr : row.field);
      row.ShowValue();
      // Placed from the arrows' value rather than from s.value, so an opening value outside the
      // range shows at the limit in the slider too.
      row.slider->SetValue(row.SliderFor(row.arrows->GetValue()), false);
      top += kRowHeight + 4;
      MakeControl<CP_StaticText>(CP_ControlFrame{top, left, kDialogWidth - 2 * left, kRowHeight},
                                 s.range);
      top += kRowHeight + kGap;
      // Listening starts once the row holds its opening values, so setting them up is not taken
      // for a change by the user.
      ListenToControl(row.slider);
      ListenToControl(row.arrows);
      ListenToControl(row.field);
    }
    GetRootPane()->MakeSubPane<zut_SeparatorLine>(CP_Frame{top, left, kDialogWidth - 2 * left, 2});
    top += kGap;
    MakeControl<CP_StaticText>(CP_ControlFrame{top + 2, left, 110, kRowHeight},
                               GetLocalizedString(res::CommonTexts, kUsePreset));
    presets_ =
        GetRootPane()->MakeSubPane<CP_PopupMenu>(CP_Frame{top, left + 110 + kGap, 220, kRowHeight},
                                                 std::make_shared<CP_Menu>(), kPresetsMessage);
    ListenToControl(presets_);
    top += kRowHeight + kGap;
    previewBox_ = GetRootPane()->MakeSubPane<CP_CheckBox>(
        CP_Frame{top, left, 200, kRowHeight}, GetLocalizedString(res::CommonTexts, kPreviewText),
        kPreviewMessage);
    previewBox_->SetValue(preview ? CP_CheckBox::kOn : CP_CheckBox::kOff, false);
    ListenToControl(previewBox_);
    AddOKCancel();
    rows_[0].field->Focus();
    rows_[0].field->SelectAll();
  }

  // Static because the base class needs the height before the members exist. It repeats the
  // constructor's layout and must change with it: a row takes 3 * 22 + 4 + 8 = 78, so two rows,
  // the separator's gap and the lines of the popup and the check box come to 156 + 8 + 60 = 224,
  // plus three margins and the buttons.
  static int32_t DialogHeight() {
    const int32_t buttons = DialogButtonHeight();
    return 2 * gDialogMarginV + 2 * (3 * kRowHeight + 4 + kGap) + kGap + 2 * (kRowHeight + kGap) +
           buttons + gDialogMarginV;
  }

  // Told of every change of the values (the caller previews them).
  std::function<void(int32_t, int32_t)> changed;
  // Fills the presets popup for the values; answers the item to show.
  std::function<int32_t(CP_Menu&, int32_t, int32_t)> fillPresets;
  // The values of a presets item.
  std::function<void(int32_t, int32_t*, int32_t*)> presetValues;

  int32_t Value(int r) const { return rows_[r].arrows->GetValue(); }
  bool Preview() const { return preview_; }

  // The popup filled for the values as they open.
  void RefreshPresets() {
    if (!fillPresets) return;
    // A new menu is built each time because the item list depends on the values: the entry for
    // custom values comes and goes.
    auto menu = std::make_shared<CP_Menu>();
    const int32_t item = fillPresets(*menu, Value(0), Value(1));
    presets_->SetMenu(menu);
    presets_->SetValue(item, false);
  }

  // Slider and typed input only set the arrows; the message the arrows send back is what leads to
  // ValuesChanged(). Changes of both rows are held together by batch_, which relies on that
  // message arriving while SetValue is still running.
  void ListenToMessage(const CP_Message& m) override {
    for (int r = 0; r < 2; ++r) {
      ValueRow& row = rows_[r];
      if (row.Sent(m, row.slider) && m.family == kit_msg::Control) {
        // The arrows take the value; their change is what the dialog acts on.
        row.arrows->SetValue(row.FromSlider(m.payload.Number32()));
        return;
      }
      if (row.Sent(m, row.arrows) && m.family == kit_msg::Arrows) {
        // Not while typing: rewriting the field would replace a half-typed "1." under the user's
        // cursor.
        if (row.decimals > 0 && !typing_) row.ShowValue();
        // Inside a batch the caller runs ValuesChanged() itself once both rows are set.
        if (batch_ == 0) {
          if (!typing_) row.field->SelectAll();
          ValuesChanged();
        }
        return;
      }
      if (row.Sent(m, row.field) && m.family == zut_AutoApplyTxtField::kFamily) {
        if (m.code == zut_AutoApplyTxtField::kApply) {
          TypedValues();
        } else if (m.code == zut_AutoApplyTxtField::kEndEdit) {
          // Text that was out of range or held no number gives way to the value the arrows hold.
          // Both rows are written, as TypedValues reads both.
          for (ValueRow& each : rows_) each.ShowValue();
          RefreshPresets();
        }
        return;
      }
    }
    if (m.sender == static_cast<const void*>(static_cast<CP_Control*>(presets_)) &&
        m.family == kit_msg::Control) {
      if (!presetValues) return;
      // Starting from the current values means that an item the callback does not handle leaves
      // the pair unchanged.
      int32_t a = Value(0), b = Value(1);
      presetValues(m.payload.Number32(), &a, &b);
      SetBoth(a, b);
      return;
    }
    if (m.sender == static_cast<const void*>(static_cast<CP_Control*>(previewBox_)) &&
        m.family == kit_msg::Control) {
      // Turning preview off sends nothing, so values already previewed stay on the frames until
      // the dialog closes.
      preview_ = previewBox_->GetValue() != CP_CheckBox::kOff;
      // Turned on, the frame shows the values at once.
      if (preview_ && changed) changed(Value(0), Value(1));
      return;
    }
    CP_Dialog::ListenToMessage(m);
  }

 private:
  void AddOKCancel() {
    // The buttons are made at a provisional place and width, because the width their texts need
    // can only be asked of existing buttons. Both then get the widest one and are placed from the
    // right edge: at width 80, Cancel starts 80 and OK 170 before it, leaving a gap of 10.
    const int32_t height = DialogButtonHeight();
    auto* ok = MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 80, height},
                                          GetLocalizedString(res::CommonTexts, kOKEntry), kOK);
    auto* cancel =
        MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 80, height},
                                   GetLocalizedString(res::CommonTexts, kCancelEntry), kCancel);
    const int32_t width = std::max({gButtonWidth > 0 ? int32_t{gButtonWidth} : 80,
                                    ok->GetBestWidth(), cancel->GetBestWidth()});
    const int32_t top = GetContentHeight() - gDialogMarginV - height;
    const int32_t right = GetContentWidth() - gDialogMarginH;
    cancel->SetFrame({top, right - width, width, height});
    ok->SetFrame({top, right - 2 * width - 10, width, height});
    SetDefaultButton(ok);
    SetCancelButton(cancel);
  }

  // Both values at once, acted on once.
  void SetBoth(int32_t a, int32_t b) {
    // Without the count, the first SetValue would preview the new first value with the old second
    // one, a pair nobody chose.
    ++batch_;
    rows_[0].arrows->SetValue(a);
    rows_[1].arrows->SetValue(b);
    --batch_;
    // Runs even when neither value changed, so the popup goes back to the item that stands for the
    // values.
    ValuesChanged();
  }

  // Typed text is read as whole numbers and limited to the ranges. A field still holding no
  // number (empty, a lone minus sign) is left to the typist.
  void TypedValues() {
    // Stays set until ValuesChanged() has returned, so that nothing on the way rewrites or selects
    // the text being typed.
    typing_ = true;
    ++batch_;
    for (ValueRow& row : rows_) {
      const std::string text = row.field->GetText();
      if (text.empty() || text == "-") continue;
      const long typed = row.Typed(text);
      // Limited before it is narrowed to 32 bits. A typed 150 in a percent row sets 100.
      row.arrows->SetValue(static_cast<int32_t>(std::clamp<long>(typed, row.lower, row.upper)));
    }
    --batch_;
    ValuesChanged();
    typing_ = false;
  }

  // The common end of each change. The slider is placed again from the arrows, so it settles on a
  // real step: over 0..10 with 1000 positions, dropping it at 540 gives 5.4, rounded to 5, and
  // moves it to 500.
  void ValuesChanged() {
    for (ValueRow& row : rows_) row.slider->SetValue(row.SliderFor(row.arrows->GetValue()), false);
    if (preview_ && changed) changed(Value(0), Value(1));
    RefreshPresets();
  }

  ValueRow rows_[2];
  CP_PopupMenu* presets_ = nullptr;
  CP_CheckBox* previewBox_ = nullptr;
  bool preview_;
  // Above 0 while several arrows are set together; ListenToMessage then leaves ValuesChanged() to
  // the code that raised it.
  int batch_ = 0;
  bool typing_ = false;
};

// The range text with its three numbers already written (with decimals).
std::string RangeText(const std::string& lower, const std::string& upper,
                      const std::string& deflt) {
  // The numbers arrive as text because "%d" cannot print decimals, so the format is cut at its
  // three places instead of going through snprintf.
  std::string format = GetLocalizedString(res::CommonTexts, kRangeFormat);
  size_t count = 0;
  for (size_t at = format.find("%d"); at != std::string::npos; at = format.find("%d", at + 2))
    ++count;
  // Exactly three "%d" and no other percent sign are required. The loop below counts on finding
  // each place; any other text is replaced by the English one.
  if (count != 3 || std::count(format.begin(), format.end(), '%') != 3)
    format = "Values range from: %d to %d, image default is: %d";
  std::string out;
  size_t from = 0;
  for (const std::string* n : {&lower, &upper, &deflt}) {
    const size_t at = format.find("%d", from);
    out += format.substr(from, at - from) + *n;
    from = at + 2;
  }
  return out + format.substr(from);
}

std::string RangeText(int32_t lower, int32_t upper, int32_t deflt) {
  const std::string format = GetLocalizedString(res::CommonTexts, kRangeFormat);
  char text[256];
  std::snprintf(text, sizeof text, "Values range from: %d to %d, image default is: %d", lower,
                upper, deflt);
  // The translated texts hold the same three numbers in the same order.
  if (format.find("%d") != std::string::npos &&
      std::count(format.begin(), format.end(), '%') == 3) {
    std::snprintf(text, sizeof text, format.c_str(), lower, upper, deflt);
  }
  return text;
}

// Applies a preview in the window's scope, as OK will, without keeping it for undo: the frames
// show what the dialog shows, and the tool panel's scope stays as the user chose it.
template <typename Apply>
void Preview(DOController& controller, const std::function<void()>& redraw, Apply apply) {
  // Recording is off only while the values are applied, so dragging a slider leaves no trail of
  // undo steps. The apply after OK runs outside this function and is recorded.
  controller.GetDisplayHistory().SetRecording(false);
  apply();
  controller.GetDisplayHistory().SetRecording(true);
  if (redraw) redraw();
}

// After a preview: every frame back as it was when the dialog opened.
void PutBack(DOController& controller, const DODisplayUndoRecord& opened,
             const std::function<void()>& redraw) {
  controller.GetDisplayHistory().Undo(opened);
  if (redraw) redraw();
}

}  // namespace

// Returned by reference so that the dialog's last check box state can be written back after it
// closes, whether by OK or Cancel.
bool& WindowLevelPreviewState() {
  static bool on = true;
  return on;
}

bool& BrightnessContrastPreviewState() {
  static bool on = true;
  return on;
}

void ApplyWindowLevel(DOController& controller, float width, float centre) {
  dk_Message message(kMsgCodeWindowCenterWidth, kMsgFamilyDisplayChanged, nullptr, 0);
  // The record is handed over with its ownership and must not be used after the call.
  SendRecord(controller, message, std::make_unique<DOWindowRecord>(DOWindowRecord{width, centre}));
}

void ApplyBrightnessContrast(DOController& controller, int32_t brightness, int32_t contrast) {
  dk_Message message(kMsgCodeBrightnessContrast, kMsgFamilyDisplayChanged, nullptr, 0);
  SendRecord(controller, message,
             std::make_unique<DOBrightnessRecord>(DOBrightnessRecord{brightness, contrast}));
}

int32_t FillWindowPresetsPopup(CP_Menu& menu, dk_SequenceBase* sequence, const zut_Prefs* prefs,
                               float width, float centre) {
  menu.RemoveAllItems();
  media::ComponentInstance parser = CurrentParser(sequence);
  const int32_t e = parser != nullptr ? CountWindowPresets(parser) : 0;
  // The "Original" item exists even without file presets, so item numbers count from at least 1.
  // GetLevelPresetValues computes the same layout and must change with this function. With 3 file
  // and 2 user presets, items 1 to 3 are the file's, 4 is the separator, and 5 and 6 are the
  // user's.
  const int32_t e1 = std::max(e, int32_t{1});
  const std::string original = GetLocalizedString(res::MenuTexts, kOriginal);
  AddItem(menu, original);
  for (int32_t n = 2; n <= e1; ++n) {
    int32_t w = 0, c = 0;
    char explanation[64] = {};
    // A preset that cannot be read keeps its item, only without an explanation, so the numbers of
    // later items still match.
    if (GetWindowPreset(parser, n, &w, &c, explanation) != media::noErr) explanation[0] = 0;
    std::string text = original + " " + std::to_string(n);
    if (explanation[0] != 0) text += std::string(" (") + explanation + ")";
    AddItem(menu, text);
  }
  const int32_t p = UserPresetCount(prefs);
  if (p > 0) {
    AddSeparator(menu);
    for (const LevelPreset& preset : prefs->LevelPresets()) AddItem(menu, preset.name);
  }
  int32_t found = 0;
  // The comparison is exact and the first match wins, so a file preset is shown before a user
  // preset with the same values.
  for (int32_t n = 1; n <= e && found == 0; ++n) {
    int32_t w = 0, c = 0;
    char explanation[64] = {};
    if (GetWindowPreset(parser, n, &w, &c, explanation) == media::noErr && float(w) == width &&
        float(c) == centre)
      found = n;
  }
  for (int32_t j = 0; j < p && found == 0; ++j) {
    const LevelPreset& preset = prefs->LevelPresets()[j];
    // The 2 steps over the separator and counts from 1: with e1 = 3, the first user preset (j = 0)
    // is item 5.
    if (float(preset.width) == width && float(preset.centre) == centre) found = e1 + j + 2;
  }
  if (found == 0) {
    AddSeparator(menu);
    // Disabled, since it only names the state of the values and cannot be chosen. Being appended
    // last, its number is the item count.
    AddItem(menu, GetLocalizedString(res::MenuTexts, kCustomValues), false);
    found = menu.CountItems();
  }
  return found;
}

int32_t FillBrightnessContrastPresetsPopup(CP_Menu& menu, int32_t brightness, int32_t contrast) {
  menu.RemoveAllItems();
  AddItem(menu, GetLocalizedString(res::MenuTexts, kOriginal));
  AddSeparator(menu);
  AddItem(menu, GetLocalizedString(res::MenuTexts, kCustomValuesShort), false);
  return brightness != 0 || contrast != 0 ? 3 : 1;
}

void GetLevelPresetValues(dk_SequenceBase* sequence, const zut_Prefs* prefs,
                          const FrameDisplayState& current, int32_t item, float* width,
                          float* centre) {
  *width = current.windowWidth;
  *centre = current.windowCentre;
  // The outputs already hold the current values, so a separator, the custom item or a preset that
  // fails to read changes nothing.
  media::ComponentInstance parser = CurrentParser(sequence);
  const int32_t e = parser != nullptr ? CountWindowPresets(parser) : 0;
  const int32_t e1 = std::max(e, int32_t{1});
  const int32_t p = UserPresetCount(prefs);
  if (item == 1) {
    *width = current.defaultWindowWidth;
    *centre = current.defaultWindowCentre;
  } else if (item >= 2 && item <= e1) {
    int32_t w = 0, c = 0;
    char explanation[64] = {};
    if (GetWindowPreset(parser, item, &w, &c, explanation) == media::noErr) {
      *width = float(w);
      *centre = float(c);
    }
  } else if (item >= e1 + 2 && item <= e1 + p + 1) {
    // User presets count from 1 here: with e1 = 3, item 5 asks for preset 1. Null prefs give p =
    // 0, which leaves the range empty, so prefs is never null at this point.
    prefs->GetLevelPreset(item - e1 - 1, width, centre);
  }
}

void RunWindowLevelDialog(CP_Window* window, DOController& controller,
                          const std::function<void()>& redraw) {
  FrameDisplayState* d = controller.GetCurrentFrameDisplayState();
  if (d == nullptr) return;
  // Copied before the dialog runs, because previews change the display state that d points to.
  const float openWidth = d->windowWidth, openCentre = d->windowCentre;
  // Real values (a dose grid, a parametric map) are counted in steps of their decimals.
  const int32_t decimals = WindowDecimals(*d);
  const double step = StepOf(decimals);
  // With 2 decimals, a width of 0.75 becomes 75 steps; the callbacks multiply by step to get back.
  auto steps = [step](double v) { return RoundHalfAway(v / step); };
  auto range = [&](float low, float high, float deflt) {
    if (decimals == 0) return RangeText(steps(low), steps(high), steps(deflt));
    return RangeText(WindowValueText(*d, low), WindowValueText(*d, high),
                     WindowValueText(*d, deflt));
  };
  const RowSpec specs[2] = {
      {GetLocalizedString(res::CommonTexts, kWidthLabel),
       range(d->minWindowWidth, d->maxWindowWidth, d->defaultWindowWidth), steps(d->minWindowWidth),
       steps(d->maxWindowWidth), steps(d->windowWidth), kWindowSliderMax, kWindowTicks, decimals},
      {GetLocalizedString(res::CommonTexts, kCentreLabel),
       range(d->minWindowCentre, d->maxWindowCentre, d->defaultWindowCentre),
       steps(d->minWindowCentre), steps(d->maxWindowCentre), steps(d->windowCentre),
       kWindowSliderMax, kWindowTicks, decimals}};
  AdjustColorsDialog dialog(window, GetLocalizedString(res::CommonTexts, kWindowTitle), specs,
                            WindowLevelPreviewState());
  dk_SequenceBase* sequence = controller.GetCurrentSequence();
  DODisplayUndoRecord opened;
  // Taken before the first preview, or it would hold previewed values.
  const bool canPutBack = controller.GetDisplayHistory().Snapshot(kUndoNameWindow, &opened);
  bool previewed = false;
  // The references captured here are to locals and parameters that outlive the dialog's run.
  dialog.changed = [&controller, &previewed, &redraw, step](int32_t w, int32_t c) {
    previewed = true;
    Preview(controller, redraw,
            [&] { ApplyWindowLevel(controller, float(w * step), float(c * step)); });
  };
  dialog.fillPresets = [sequence, step](CP_Menu& menu, int32_t w, int32_t c) {
    return FillWindowPresetsPopup(menu, sequence, gPrefs, float(w * step), float(c * step));
  };
  dialog.presetValues = [&controller, sequence, steps](int32_t item, int32_t* w, int32_t* c) {
    // Read again at each choice, because previews may have changed the state since the dialog
    // opened.
    const FrameDisplayState* now = controller.GetCurrentFrameDisplayState();
    if (now == nullptr) return;
    float width = 0, centre = 0;
    GetLevelPresetValues(sequence, gPrefs, *now, item, &width, &centre);
    *w = steps(width);
    *c = steps(centre);
  };
  // The popup could not be filled by the constructor, which runs before the callbacks are set.
  dialog.RefreshPresets();
  const int32_t answer = RunImageDialog(dialog);
  WindowLevelPreviewState() = dialog.Preview();
  // The frames go back as they were; OK then applies the values as one change to undo.
  if (previewed && canPutBack) {
    // On OK the redraw is left out, so the old values do not flash up before the new ones are
    // applied.
    PutBack(controller, opened, answer == CP_Dialog::kOK ? std::function<void()>() : redraw);
  } else if (previewed) {
    // Without a snapshot only the opening pair of the current frame is known. It is applied as a
    // preview so that it leaves no undo step.
    Preview(controller, redraw, [&] { ApplyWindowLevel(controller, openWidth, openCentre); });
  }
  if (answer == CP_Dialog::kOK) {
    // Opened at 400, previewed at 350 and closed with OK: the frames are first put back to 400,
    // then 350 is applied with recording on, so one undo returns to 400.
    ApplyWindowLevel(controller, float(dialog.Value(0) * step), float(dialog.Value(1) * step));
    if (redraw) redraw();
  }
}

void RunBrightnessContrastDialog(CP_Window* window, DOController& controller,
                                 const std::function<void()>& redraw) {
  FrameDisplayState* d = controller.GetCurrentFrameDisplayState();
  if (d == nullptr) return;
  const int32_t openBrightness = d->brightness, openContrast = d->contrast;
  const std::string range = GetLocalizedString(res::CommonTexts, kPercentRange);
  // The slider gets one position per percent, 200 over -100..100, so a brightness of 0 sits at
  // 100. The decimals are left at 0, which makes a step one percent.
  const RowSpec specs[2] = {
      {GetLocalizedString(res::CommonTexts, kBrightnessLabel), range, -kPercentLimit, kPercentLimit,
       d->brightness, 2 * kPercentLimit, kWindowTicks},
      {GetLocalizedString(res::CommonTexts, kContrastLabel), range, -kPercentLimit, kPercentLimit,
       d->contrast, 2 * kPercentLimit, kWindowTicks}};
  AdjustColorsDialog dialog(window, GetLocalizedString(res::CommonTexts, kBrightnessTitle), specs,
                            BrightnessContrastPreviewState());
  DODisplayUndoRecord opened;
  const bool canPutBack =
      controller.GetDisplayHistory().Snapshot(kUndoNameBrightnessContrast, &opened);
  bool previewed = false;
  dialog.changed = [&controller, &previewed, &redraw](int32_t b, int32_t c) {
    previewed = true;
    Preview(controller, redraw, [&] { ApplyBrightnessContrast(controller, b, c); });
  };
  dialog.fillPresets = [](CP_Menu& menu, int32_t b, int32_t c) {
    return FillBrightnessContrastPresetsPopup(menu, b, c);
  };
  // Only "Original" sets values; for the separator and the custom item the pair stays as passed
  // in.
  dialog.presetValues = [](int32_t item, int32_t* b, int32_t* c) {
    if (item == 1) *b = *c = 0;
  };
  dialog.RefreshPresets();
  const int32_t answer = RunImageDialog(dialog);
  BrightnessContrastPreviewState() = dialog.Preview();
  // The same order as in RunWindowLevelDialog: take the previews back first, then apply the chosen
  // pair once with recording on.
  if (previewed && canPutBack) {
    PutBack(controller, opened, answer == CP_Dialog::kOK ? std::function<void()>() : redraw);
  } else if (previewed) {
    Preview(controller, redraw,
            [&] { ApplyBrightnessContrast(controller, openBrightness, openContrast); });
  }
  if (answer == CP_Dialog::kOK) {
    ApplyBrightnessContrast(controller, dialog.Value(0), dialog.Value(1));
    if (redraw) redraw();
  }
}
