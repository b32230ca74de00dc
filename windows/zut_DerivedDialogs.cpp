/*
 * Runs the modal dialogs that ask for the settings of a projection, a reslice, a series split and
 * a mask subtraction, and broadcasts the answer from the image window. Each builds its rows with
 * DialogBuilder, puts its controls in a zut_DerivedDialogParts and sets an `accept` closure before
 * RunSettings starts the modal run. The closure reads the fields into NumberReading values and
 * returns false to keep the dialog open. After OK those same readings make up the message, so the
 * text is not parsed twice. Cancel sends nothing, and the caller gets the dialog's answer either
 * way.
 */
#include "windows/zut_DerivedDialogs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/zut_AppHelpers.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_Message.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_ModalRun.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "resources/zut_Resources.h"
#include "windows/DOController.h"
#include "windows/DOControllerPayloads.h"
#include "windows/zut_ImageWin.h"

namespace {

constexpr int16_t kCancelEntry = 2;

constexpr int32_t kRowHeight = 22;
constexpr int32_t kRowGap = 8;
constexpr int32_t kLabelWidth = 170;
constexpr int32_t kFieldWidth = 60;
constexpr int32_t kShortLabel = 40;
constexpr int32_t kButtonGap = 12;
constexpr int32_t kIndent = 20;

std::function<void(zut_DerivedDialogParts&)>& Hook() {
  // A static inside the function is made at the first call, so SetDerivedDialogHook may run during
  // the start-up of other files.
  static std::function<void(zut_DerivedDialogParts&)> hook;
  return hook;
}

// A number field that remembers its last reading: an empty field keeps the value and the
// verdict it had, and no value is accepted before a press has read one.
struct NumberReading {
  CP_TextField_SingleLine* field = nullptr;
  double value = 0;
  // Read only clears this; the `accept` closures set it, because the permitted range differs from
  // field to field.
  bool valid = false;
  // Reads the field when it holds text; false when the text is no number.
  bool Read() {
    const std::string text = field->GetText();
    // The old value stays. A frame field that is empty at the first press still has 0, which
    // Frame() turns into 0 and the range checks refuse.
    if (text.empty()) return true;
    const char* start = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const double x = std::strtod(start, &end);
    // The whole text must be one number: "12-" stops at the minus and is refused. The value keeps
    // its last good reading.
    if (end == start || *end != '\0' || errno == ERANGE) {
      valid = false;
      return false;
    }
    value = x;
    return true;
  }
  // The reading as a frame number; 0 when out of range for one.
  int32_t Frame() const { return value >= 1 && value <= 2147483647.0 ? int32_t(value) : 0; }
};

// Digits, an optional leading minus and one decimal point.
class SignedDecimalFilter : public CP_KeyInputFilter {
 public:
  CP_KeyAction FilterKey(int32_t key) const override {
    const CP_KeyAction plain = CP_KeyInputFilter_Numeric().FilterKey(key);
    if (plain != CP_KeyAction::Refuse) return plain;
    // Keys are judged one at a time, without their place in the text. "1-2" can therefore be
    // typed, and NumberReading::Read is what refuses it.
    return key == '-' || key == '.' ? CP_KeyAction::Take : CP_KeyAction::Refuse;
  }
};

// The dialog's window: 1 runs the check and closes only when it passes; other messages of the
// boxes go to `changed`; Cancel and Remove Mask close.
class SettingsDialog : public CP_Dialog {
 public:
  SettingsDialog(CP_Window* parent, int32_t width, int32_t height, const std::string& title)
      : CP_Dialog(nullptr, parent, 80, 80, width, height, title) {}
  void HandleControlMessage(int32_t message) override {
    if (message == kOK) {
      // Without an `accept` closure OK closes at once. When the closure returns false the base
      // class does not hear of the press, and the dialog stays up.
      if (!accept || accept()) CP_Dialog::HandleControlMessage(message);
      return;
    }
    if (message == kCancel || message == kRemoveMaskMessage) {
      CP_Dialog::HandleControlMessage(message);
      return;
    }
    // Boxes whose dialog sets no `changed`, such as the projection's radio buttons, end here
    // without effect; their state is read after the run.
    if (changed) changed(message);
  }
  // Both closures capture locals of the function that runs the dialog by reference, so they may be
  // called only while that function is running.
  std::function<bool()> accept;
  std::function<void(int32_t)> changed;
};

// Builds the rows of a settings dialog from the top down.
class DialogBuilder {
 public:
  DialogBuilder(SettingsDialog& dialog, zut_DerivedDialogParts& parts)
      : dialog_(dialog), parts_(parts), top_(gDialogMarginV) {}

  void Label(const std::string& text, int32_t left, int32_t width) {
    dialog_.MakeControl<CP_StaticText>(CP_ControlFrame{top_ + 3, left, width, kRowHeight}, text);
  }
  CP_TextField_SingleLine* Field(int32_t left, const std::string& text, bool decimal = false) {
    auto* f = dialog_.GetRootPane()->MakeSubPane<CP_TextField_SingleLine>(
        CP_Frame{top_, left, kFieldWidth, kRowHeight}, text);
    if (decimal) {
      f->SetFilter(std::make_shared<SignedDecimalFilter>());
    } else {
      f->SetFilter(std::make_shared<CP_KeyInputFilter_Numeric>());
    }
    // The order of creation is the order the hook sees. In the mask dialog it is mask frame, first
    // frame, last frame, left shift, top shift; adding a field in between moves the later ones.
    parts_.fields.push_back(f);
    return f;
  }
  template <typename Box>
  Box* AddBox(int32_t left, int32_t width, const std::string& title, int32_t message) {
    auto* b = dialog_.GetRootPane()->MakeSubPane<Box>(CP_Frame{top_, left, width, kRowHeight},
                                                      title, message);
    dialog_.ListenToControl(b);
    parts_.boxes.push_back(b);
    return b;
  }
  // A plain step is 22 + 8 = 30. An `extra` of -kRowGap makes it 22, which sets an explaining
  // label right under its radio button.
  void NextRow(int32_t extra = 0) { top_ += kRowHeight + kRowGap + extra; }
  int32_t Top() const { return top_; }

 private:
  SettingsDialog& dialog_;
  zut_DerivedDialogParts& parts_;
  int32_t top_;
};

// The accepting button (default, message 1) and Cancel in the bottom right corner, and
// optionally a third button to their left.
void AddButtons(SettingsDialog& dialog, zut_DerivedDialogParts& parts, const std::string& accept,
                const std::string& third = std::string()) {
  const int32_t height = DialogButtonHeight();
  // The buttons start with a provisional frame, because the common width is known only when all
  // the titles have been measured.
  auto make = [&](const std::string& title, int32_t message) {
    return dialog.MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 80, height}, title, message);
  };
  parts.accept = make(accept, CP_Dialog::kOK);
  parts.cancel = make(GetLocalizedString(res::CommonTexts, kCancelEntry), CP_Dialog::kCancel);
  if (!third.empty()) parts.removeMask = make(third, kRemoveMaskMessage);
  // All the buttons share the widest best width; 80 stands in when gButtonWidth is not positive.
  int32_t width = std::max({gButtonWidth > 0 ? int32_t{gButtonWidth} : 80,
                            parts.accept->GetBestWidth(), parts.cancel->GetBestWidth()});
  if (parts.removeMask != nullptr) width = std::max(width, parts.removeMask->GetBestWidth());
  const int32_t w = dialog.GetContentWidth();
  const int32_t top = dialog.GetContentHeight() - gDialogMarginV - height;
  int32_t right = w - gDialogMarginH;
  // Placed from right to left. With a content width of 500, a margin of 20 and buttons 80 wide,
  // Cancel starts at 400, the accepting button at 308 and the third at 216.
  for (CP_PushButton* b : {parts.cancel, parts.accept, parts.removeMask}) {
    if (b == nullptr) continue;
    b->SetFrame({top, right - width, width, height});
    right -= width + kButtonGap;
  }
  dialog.SetDefaultButton(parts.accept);
  dialog.SetCancelButton(parts.cancel);
}

// One margin under the buttons and one between them and the rows.
int32_t ButtonsHeight() { return DialogButtonHeight() + 2 * gDialogMarginV; }

// Refusal: the field's text selected, the default button kept, a beep.
bool Refuse(zut_DerivedDialogParts& parts, CP_TextField_SingleLine* field,
            CP_TextField_SingleLine* also = nullptr) {
  if (also != nullptr) also->SelectAll();
  field->SelectAll();
  // The focus goes to `field` alone, so typing replaces the entry that was refused first, even
  // when `also` is selected too.
  field->Focus();
  parts.dialog->SetDefaultButton(parts.accept);
  ++parts.refusals;
  CP_Beep();
  // The constant result lets an `accept` closure return the call directly and so keep the dialog
  // open.
  return false;
}

int32_t RunSettings(SettingsDialog& dialog, zut_DerivedDialogParts& parts) {
  return CP_RunDialogModal(dialog, [&parts] {
    // The hook is looked up when the run calls back, so it can work the controls of a dialog that
    // is already being run.
    if (Hook()) Hook()(parts);
  });
}

void Send(zut_ImageWin& window, int32_t code, dk_Payload payload) {
  // The message lives on the stack for the length of the broadcast; a receiver must not keep its
  // address.
  dk_Message m(code, kMsgFamilyWindowCommand, &window, payload);
  window.BroadcastMessage(&m);
}

void SendMaskRecord(zut_ImageWin& window, std::unique_ptr<DOMaskRecord> record) {
  // The payload starts as 0 and the record is handed over to BroadcastRecord. Remove Mask sends
  // the same code with a payload of 0 and no record.
  dk_Message m(kMsgCodeMaskSubtractionSettings, kMsgFamilyWindowCommand, &window, 0);
  BroadcastRecord(window, m, std::move(record));
}

std::string Text(int16_t list, int16_t entry) { return GetLocalizedString(list, entry); }

std::string FormatShift(float value) {
  char buffer[32];
  // OK reads this text back, so one decimal is also the precision that returns: a shift of 0.34
  // shows as 0.3 and is sent as 0.3.
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

int32_t DialogWidth() {
  // Without the margins this is 170 + 120 + 40 + 24 = 354. The second field starts at 286 and ends
  // at 346, which leaves one gap of 8 at the right.
  return 2 * gDialogMarginH + kLabelWidth + 2 * kFieldWidth + kShortLabel + 3 * kRowGap;
}

// The first and last frame a projection or reslice starts with.
void DefaultRange(dk_SequenceBase* s, int32_t* first, int32_t* last) {
  *first = 1;
  *last = s->GetFrameCount();
}

// What the MIP/MinIP and MPR dialogs share: the frame range row, the line that heads the two
// choices under it, the choices, the buttons and the first field ready for typing.
struct FrameRangeDialog {
  // The sequence must not be null, as its frame count is read in the initializer list. The height
  // holds four rows: the range, the heading and the two choices.
  FrameRangeDialog(zut_ImageWin& window, dk_SequenceBase* sequence, int16_t titleEntry,
                   int16_t headingEntry)
      : frames(sequence->GetFrameCount()),
        width(DialogWidth()),
        dialog(&window, width, gDialogMarginV + 4 * (kRowHeight + kRowGap) + ButtonsHeight(),
               Text(res::ProjectionTexts, titleEntry)),
        b(dialog, parts) {
    parts.dialog = &dialog;
    int32_t first = 1, last = frames;
    DefaultRange(sequence, &first, &last);
    const int32_t mh = gDialogMarginH;
    b.Label(Text(res::ProjectionTexts, 3), mh, kLabelWidth);
    int32_t left = mh + kLabelWidth + kRowGap;
    a.field = b.Field(left, std::to_string(first));
    left += kFieldWidth + kRowGap;
    b.Label(Text(res::ProjectionTexts, 4), left, kShortLabel);
    left += kShortLabel;
    z.field = b.Field(left, std::to_string(last));
    b.NextRow();
    b.Label(Text(res::ProjectionTexts, headingEntry), mh, width - 2 * mh);
    b.NextRow();
  }

  // The two choices, one row each, under the heading.
  template <typename Box>
  std::pair<Box*, Box*> AddChoices(int16_t oneEntry, int32_t oneMessage, int16_t twoEntry,
                                   int32_t twoMessage) {
    const int32_t left = gDialogMarginH + kIndent;
    const int32_t boxWidth = width - 2 * gDialogMarginH - kIndent;
    auto* one = b.AddBox<Box>(left, boxWidth, Text(res::ProjectionTexts, oneEntry), oneMessage);
    b.NextRow();
    auto* two = b.AddBox<Box>(left, boxWidth, Text(res::ProjectionTexts, twoEntry), twoMessage);
    // No NextRow follows the second box, because AddButtons measures from the bottom edge.
    return {one, two};
  }

  void AddButtonsAndFocus(int16_t acceptEntry) {
    // Has to come before the run: Refuse and the reslice dialog's `changed` use parts.accept,
    // which is made here.
    AddButtons(dialog, parts, Text(res::ProjectionTexts, acceptEntry));
    a.field->Focus();
    a.field->SelectAll();
  }

  // The first frame must leave room for a second.
  bool ReadFirst() {
    a.Read();
    // Of 10 frames 1 to 9 pass and 10 is refused. A sequence of one frame has no valid first
    // frame, so its dialog can only be cancelled.
    a.valid = a.Frame() > 0 && a.Frame() < frames && a.value == a.Frame();
    return a.valid;
  }

  // The order of these members matters: width is computed before the dialog that uses it, and the
  // builder keeps references to the dialog and the parts above it. Those references also rule out
  // copying the struct.
  const int32_t frames;
  const int32_t width;
  SettingsDialog dialog;
  zut_DerivedDialogParts parts;
  DialogBuilder b;
  NumberReading a, z;  // the first and the last frame
};

}  // namespace

void SetDerivedDialogHook(std::function<void(zut_DerivedDialogParts&)> hook) {
  // The hook stays for all later dialogs until another call replaces it; an empty function
  // switches it off.
  Hook() = std::move(hook);
}

int32_t RunProjectionDialog(zut_ImageWin& window, dk_SequenceBase* sequence) {
  if (sequence == nullptr) return CP_Dialog::kCancel;
  FrameRangeDialog d(window, sequence, 1, 5);
  CP_RadioButtonGroup group;
  const auto choices = d.AddChoices<CP_RadioButton>(6, 0, 7, 0);
  CP_RadioButton* mip = choices.first;
  CP_RadioButton* minip = choices.second;
  group.AddButton(mip);
  group.AddButton(minip);
  group.SetChosen(mip);
  d.AddButtonsAndFocus(2);

  // The last frame must lie within the sequence.
  d.dialog.accept = [&] {
    if (!d.ReadFirst()) return Refuse(d.parts, d.a.field, d.z.field);
    d.z.Read();
    // The range needs at least two frames: of 20 frames with a first frame of 5, the last may be 6
    // to 20.
    d.z.valid = d.z.Frame() > d.a.Frame() && d.z.Frame() <= d.frames && d.z.value == d.z.Frame();
    if (!d.z.valid) return Refuse(d.parts, d.z.field);
    return true;
  };
  const int32_t answer = RunSettings(d.dialog, d.parts);
  if (answer == CP_Dialog::kOK) {
    const bool minimum = group.GetChosen() == minip;
    Send(window, kMsgCodeCalculateMIP, ProjectionPayload(d.a.Frame(), d.z.Frame(), minimum));
  }
  return answer;
}

int32_t RunReformatDialog(zut_ImageWin& window, dk_SequenceBase* sequence) {
  if (sequence == nullptr) return CP_Dialog::kCancel;
  FrameRangeDialog d(window, sequence, 8, 12);
  // Unknown spacing: the labels say so.
  if (sequence->GetSliceAxis() == -1) (void)sequence->ComputeSliceSpacing();
  // The two reslices that cut across the slices: for axial slices coronal and sagittal, for
  // coronal slices axial and sagittal, for sagittal slices axial and coronal.
  int16_t names[2] = {14, 15};
  // Axis 2 gives entries 13 and 15, axis 3 gives 13 and 14, and other values keep 14 and 15.
  if (sequence->GetSliceAxis() == 2) {
    names[0] = 13;
  } else if (sequence->GetSliceAxis() == 3) {
    names[0] = 13;
    names[1] = 14;
  }
  const auto choices = d.AddChoices<CP_CheckBox>(names[0], kFirstReformatBoxMessage, names[1],
                                                 kSecondReformatBoxMessage);
  CP_CheckBox* one = choices.first;
  CP_CheckBox* two = choices.second;
  // Both reslices start chosen. `changed` is not set yet and the accepting button does not exist
  // until AddButtonsAndFocus.
  one->SetValue(CP_CheckBox::kOn, false);
  two->SetValue(CP_CheckBox::kOn, false);
  d.AddButtonsAndFocus(9);

  const auto anyChosen = [one, two] {
    return one->GetValue() == CP_CheckBox::kOn || two->GetValue() == CP_CheckBox::kOn;
  };
  d.dialog.changed = [&](int32_t message) {
    if (message != kFirstReformatBoxMessage && message != kSecondReformatBoxMessage) return;
    // The accepting button is enabled only while at least one box is on.
    EnablePane(false, d.parts.accept, anyChosen());
  };
  d.dialog.accept = [&] {
    // Both fields are read before either is refused, so each reading is up to date whichever one
    // fails.
    const bool firstValid = d.ReadFirst();
    d.z.Read();
    d.z.valid = d.z.Frame() > d.a.Frame() && d.z.Frame() > 1 && d.z.Frame() <= d.frames &&
                d.z.value == d.z.Frame();
    if (!firstValid) return Refuse(d.parts, d.a.field);
    if (!d.z.valid) return Refuse(d.parts, d.z.field);
    // With neither box on the dialog stays open without a beep, and the refusal is not counted.
    return anyChosen();
  };
  const int32_t answer = RunSettings(d.dialog, d.parts);
  if (answer == CP_Dialog::kOK) {
    // The two flags tell which box was on, not which plane; that follows from the slice axis, as
    // in `names` above.
    Send(window, kMsgCodeCalculateMPR,
         ReformatPayload(d.a.Frame(), d.z.Frame(), one->GetValue() == CP_CheckBox::kOn,
                         two->GetValue() == CP_CheckBox::kOn));
  }
  return answer;
}

int32_t RunSplitSeriesDialog(zut_ImageWin& window) {
  dk_SequenceBase* s = window.GetController().GetCurrentSequence();
  if (s == nullptr) return CP_Dialog::kCancel;
  const int32_t n = s->GetFrameCount();
  const int32_t mh = gDialogMarginH;
  const int32_t width = DialogWidth();
  // Two of the steps are shortened by the gap, so the rows end at 156 of the 180 reserved here.
  const int32_t height = gDialogMarginV + 6 * (kRowHeight + kRowGap) + ButtonsHeight();
  SettingsDialog dialog(&window, width, height, Text(res::SplitSeriesTexts, 1));
  zut_DerivedDialogParts parts;
  parts.dialog = &dialog;
  DialogBuilder b(dialog, parts);
  b.Label(Text(res::SplitSeriesTexts, 3), mh, kLabelWidth);
  NumberReading count;
  count.field = b.Field(mh + kLabelWidth + kRowGap, "2");
  b.Label(Text(res::SplitSeriesTexts, 4), mh + kLabelWidth + kFieldWidth + 2 * kRowGap,
          width - kLabelWidth - kFieldWidth - 2 * kRowGap - 2 * mh);
  b.NextRow();
  b.Label(Text(res::SplitSeriesTexts, 5), mh, width - 2 * mh);
  b.NextRow();
  CP_RadioButtonGroup group;
  const int32_t boxWidth = width - 2 * mh - kIndent;
  auto* continuous =
      b.AddBox<CP_RadioButton>(mh + kIndent, boxWidth, Text(res::SplitSeriesTexts, 6), 0);
  b.NextRow(-kRowGap);
  b.Label(Text(res::SplitSeriesTexts, 7), mh + 2 * kIndent, boxWidth - kIndent);
  b.NextRow();
  auto* alternating =
      b.AddBox<CP_RadioButton>(mh + kIndent, boxWidth, Text(res::SplitSeriesTexts, 8), 0);
  b.NextRow(-kRowGap);
  b.Label(Text(res::SplitSeriesTexts, 9), mh + 2 * kIndent, boxWidth - kIndent);
  group.AddButton(continuous);
  group.AddButton(alternating);
  group.SetChosen(continuous);
  AddButtons(dialog, parts, Text(res::SplitSeriesTexts, 2));
  count.field->Focus();
  count.field->SelectAll();

  dialog.accept = [&] {
    count.Read();
    // One piece up to one per frame: with 12 frames 12 passes and 13 is refused.
    count.valid = count.Frame() >= 1 && count.Frame() <= n && count.value == count.Frame();
    return count.valid || Refuse(parts, count.field);
  };
  const int32_t answer = RunSettings(dialog, parts);
  if (answer == CP_Dialog::kOK) {
    const int32_t pieces = count.Frame();
    // The sign carries the choice: 3 means three continuous pieces, -3 three alternating ones.
    // This works because the count is at least 1, so 0 cannot occur.
    Send(window, kMsgCodeSplitSeriesSettings, group.GetChosen() == alternating ? -pieces : pieces);
  }
  return answer;
}

int32_t RunMaskSubtractionDialog(zut_ImageWin& window) {
  DOController& c = window.GetController();
  dk_SequenceBase* s = c.GetCurrentSequence();
  if (s == nullptr) return CP_Dialog::kCancel;
  const int32_t n = s->GetFrameCount();
  SequenceViewState* v = c.GetCurrentViewState();
  // No view state counts as no subtraction, and `v` is read below only when `on` is true.
  const bool on = v != nullptr && v->subtractionOn != 0;
  constexpr int kShiftLeft = 0, kShiftTop = 1;
  // Without a mask the proposal is the current frame, raised to 1 when there is none, with all
  // frames as contrast and no shift.
  const int32_t maskFrame = on ? v->maskFrame : std::max(s->GetCurrentFrame(), 1);
  const int32_t first = on ? v->contrastFirst : 1;
  const int32_t last = on ? v->contrastLast : n;
  const float top = on ? v->maskShift[kShiftTop] : 0.0f;
  const float left = on ? v->maskShift[kShiftLeft] : 0.0f;

  const int32_t mh = gDialogMarginH;
  const int32_t width = DialogWidth();
  const int32_t height = gDialogMarginV + 5 * (kRowHeight + kRowGap) + ButtonsHeight();
  SettingsDialog dialog(&window, width, height, Text(res::MaskSubtractionTexts, 1));
  zut_DerivedDialogParts parts;
  parts.dialog = &dialog;
  DialogBuilder b(dialog, parts);
  const int32_t column1 = mh + kLabelWidth + kRowGap;
  const int32_t column2 = column1 + kFieldWidth + kRowGap + kShortLabel;
  b.Label(Text(res::MaskSubtractionTexts, 4), mh, kLabelWidth);
  NumberReading mask, start, end, shiftTop, shiftLeft;
  mask.field = b.Field(column1, std::to_string(maskFrame));
  b.NextRow();
  b.Label(Text(res::MaskSubtractionTexts, 5), mh, width - 2 * mh);
  b.NextRow();
  b.Label(Text(res::MaskSubtractionTexts, 6), mh + kIndent, kLabelWidth - kIndent);
  start.field = b.Field(column1, std::to_string(first));
  b.Label(Text(res::MaskSubtractionTexts, 7), column1 + kFieldWidth + kRowGap, kShortLabel);
  end.field = b.Field(column2, std::to_string(last));
  b.NextRow();
  b.Label(Text(res::MaskSubtractionTexts, 8), mh, width - 2 * mh);
  b.NextRow();
  b.Label(Text(res::MaskSubtractionTexts, 10), mh + kIndent, kLabelWidth - kIndent);
  shiftLeft.field = b.Field(column1, FormatShift(left), true);
  b.Label(Text(res::MaskSubtractionTexts, 9), column1 + kFieldWidth + kRowGap, kShortLabel);
  shiftTop.field = b.Field(column2, FormatShift(top), true);
  AddButtons(dialog, parts, Text(res::MaskSubtractionTexts, 2), Text(res::MaskSubtractionTexts, 3));
  // With no subtraction running there is no mask to remove.
  if (!on) parts.removeMask->Disable();
  // An emptied shift field thus keeps the shift the dialog opened with, whereas an emptied frame
  // field is refused at the first press.
  shiftLeft.value = left;
  shiftTop.value = top;
  mask.field->Focus();
  mask.field->SelectAll();

  dialog.accept = [&] {
    mask.Read();
    mask.valid = mask.Frame() >= 1 && mask.Frame() <= n && mask.value == mask.Frame();
    start.Read();
    start.valid = start.Frame() >= 1 && start.Frame() <= n && start.value == start.Frame();
    end.Read();
    // The last frame may equal the first here, so a single contrast frame is allowed, unlike in
    // the projection and reslice ranges. It also counts as invalid while the first frame is.
    end.valid =
        end.Frame() >= start.Frame() && end.Frame() <= n && end.value == end.Frame() && start.valid;
    // Shifts have no range check; only text that is not a number is refused.
    const bool topRead = shiftTop.Read();
    const bool leftRead = shiftLeft.Read();
    // All five fields have been read by now. The refusals go in the order of the rows, so the
    // focus lands on the topmost wrong entry.
    if (!mask.valid) return Refuse(parts, mask.field);
    if (!start.valid) return Refuse(parts, start.field);
    if (!end.valid) return Refuse(parts, end.field);
    if (!leftRead) return Refuse(parts, shiftLeft.field);
    if (!topRead) return Refuse(parts, shiftTop.field);
    return true;
  };
  const int32_t answer = RunSettings(dialog, parts);
  if (answer == CP_Dialog::kOK) {
    auto record = std::make_unique<DOMaskRecord>();
    record->maskFrame = mask.Frame();
    record->topShift = static_cast<float>(shiftTop.value);
    record->leftShift = static_cast<float>(shiftLeft.value);
    record->firstContrastFrame = start.Frame();
    record->lastContrastFrame = end.Frame();
    SendMaskRecord(window, std::move(record));
  } else if (answer == kRemoveMaskMessage) {
    // Remove Mask closes without running `accept`, so whatever the fields hold is neither checked
    // nor sent.
    Send(window, kMsgCodeMaskSubtractionSettings, 0);
  }
  return answer;
}
