/*
 * Builds a modal dialog from a list of control descriptions and keeps the two in step while it
 * runs. MeasureRoom first finds the widths the texts need, then CP_RunSettingsDialog lays out the
 * lines and gives each control a message made from its index. Each control message leads to the
 * same round: ReadControls copies the controls into the settings, the settings' own callback may
 * adjust them, and ShowControls writes the result back. The vector of Shown and d.controls run in
 * parallel, so the callback must keep the number and order of the controls.
 */
#include "kit/CP_SettingsDialog.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_Slider.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "kit/CP_Window.h"

namespace {

using Kind = media::SettingsControl::Kind;

// Messages of the controls: each control's own number above this one.
constexpr int32_t kControlMessageBase = 1000;

// The least sizes; a language whose texts need more gets more.
constexpr int32_t kMinWidth = 580;
constexpr int32_t kMargin = 14;
constexpr int32_t kMinLabelWidth = 130;
constexpr int32_t kMinSliderWidth = 240;
constexpr int32_t kMinPopupWidth = 230;
constexpr int32_t kFieldWidth = 70;
constexpr int32_t kMinWordWidth = 80;
constexpr int32_t kButtonWidth = 84;
constexpr int32_t kButtonHeight = 23;

// The function-local static is built at first use, so a hook can be set without regard to the
// order in which other statics start.
std::function<void(CP_Dialog&)>& Hook() {
  static std::function<void(CP_Dialog&)> hook;
  return hook;
}

// The kit's control of one settings control (the number field's unit is only a text).
struct Shown {
  // Stays null for a label line, which has only text. ReadControls and ShowControls rely on
  // dynamic_cast turning a null pointer into null.
  CP_Control* control = nullptr;
  CP_StaticText* label = nullptr;
  CP_StaticText* valueText = nullptr;
  CP_StaticText* unit = nullptr;
  std::vector<CP_StaticText*> words;
};

// A slider's line is the tallest because its words start 26 pixels down and are 16 high, which
// takes 42 of the 50.
int32_t LineHeight(const media::SettingsControl& c) {
  switch (c.kind) {
    case Kind::kSlider:
      return 50;
    case Kind::kLabel:
      return 22;
    default:
      return 30;
  }
}

// Reads what the person set into the settings, each value held to its range.
void ReadControls(const std::vector<Shown>& shown, media::SettingsDialog& d) {
  for (size_t i = 0; i < shown.size(); ++i) {
    media::SettingsControl& c = d.controls[i];
    // The old value is the fallback: it stands when the control is null or when a number field's
    // text does not parse.
    int32_t v = c.value;
    if (auto* slider = dynamic_cast<CP_Slider*>(shown[i].control)) v = slider->GetValue();
    if (auto* popup = dynamic_cast<CP_PopupMenu*>(shown[i].control)) v = popup->GetValue();
    if (auto* box = dynamic_cast<CP_CheckBox*>(shown[i].control))
      v = box->GetValue() == CP_CheckBox::kOn ? 1 : 0;
    if (auto* field = dynamic_cast<CP_TextField_SingleLine*>(shown[i].control)) {
      int32_t n = 0;
      if (field->GetNumber(n)) v = n;
    }
    // Check boxes are clamped too, so their range must hold both 0 and 1 for either state to last.
    // std::clamp needs minimum <= maximum.
    if (c.kind != Kind::kLabel) c.value = std::clamp(v, c.minimum, c.maximum);
  }
}

// Shows the settings' values, enabling and texts.
void ShowControls(const std::vector<Shown>& shown, const media::SettingsDialog& d) {
  for (size_t i = 0; i < shown.size(); ++i) {
    const media::SettingsControl& c = d.controls[i];
    const Shown& s = shown[i];
    if (auto* slider = dynamic_cast<CP_Slider*>(s.control)) {
      // The false keeps the slider from broadcasting, so a refresh does not start another round of
      // the dialog's loop.
      if (slider->GetValue() != c.value) slider->SetValue(c.value, false);
    } else if (auto* popup = dynamic_cast<CP_PopupMenu*>(s.control)) {
      if (popup->GetValue() != c.value) popup->SetValue(c.value, false);
    } else if (auto* box = dynamic_cast<CP_CheckBox*>(s.control)) {
      const int32_t v = c.value != 0 ? CP_CheckBox::kOn : CP_CheckBox::kOff;
      if (box->GetValue() != v) box->SetValue(v, false);
    } else if (auto* field = dynamic_cast<CP_TextField_SingleLine*>(s.control)) {
      // The typed number is compared after clamping. With a range of 1 to 100, a typed 150 was
      // read as 100 and still matches, so the text stays; if the callback then sets the value to
      // 50, the field is rewritten.
      int32_t n = 0;
      // A number being typed stays as it is.
      if (!field->GetNumber(n) || std::clamp(n, c.minimum, c.maximum) != c.value)
        field->SetNumber(c.value);
    }
    if (s.valueText) s.valueText->SetText(c.valueText);
    for (CP_Pane* p : std::initializer_list<CP_Pane*>{s.control, s.label, s.valueText, s.unit}) {
      if (!p) continue;
      if (c.enabled && !p->IsEnabled()) p->Enable();
      if (!c.enabled && p->IsEnabled()) p->Disable();
    }
    for (CP_StaticText* w : s.words) {
      if (c.enabled && !w->IsEnabled()) w->Enable();
      if (!c.enabled && w->IsEnabled()) w->Disable();
    }
  }
}

}  // namespace

void CP_SetSettingsDialogHook(std::function<void(CP_Dialog&)> hook) { Hook() = std::move(hook); }

// The room the texts of a dialog need in the language they are in: the label column, the
// slider (wide enough that no two words under it meet), the popups and the whole width.
struct Room {
  int32_t labelWidth = kMinLabelWidth;
  int32_t sliderWidth = kMinSliderWidth;
  int32_t popupWidth = kMinPopupWidth;
  int32_t wordWidth = kMinWordWidth;
  int32_t width = kMinWidth;
};

// Takes the settings by non-const reference because it tries out slider values through the
// callback; the slider's own value is put back afterwards.
Room MeasureRoom(media::SettingsDialog& d) {
  Room room;
  const QFontMetrics text(QApplication::font());
  const QFontMetrics word(QFont("DejaVu Sans", 7));
  constexpr int32_t kWordGap = 6;
  constexpr int32_t kSliderEnds = 12;  // the thumb's half at each end of the track
  constexpr int32_t kPopupFace = 40;   // the popup's arrow and edges
  int32_t valueWidth = 0, popupRight = 0, unitRight = 0;
  for (size_t i = 0; i < d.controls.size(); ++i) {
    media::SettingsControl& c = d.controls[i];
    const bool labelled = c.kind == Kind::kSlider || c.kind == Kind::kPopup ||
                          (c.kind == Kind::kNumber && !c.besidePrevious);
    // The label frames are made 8 pixels narrower than this column, so the 12 added here leave 4
    // to spare.
    if (labelled)
      room.labelWidth = std::max<int32_t>(
          room.labelWidth, text.horizontalAdvance(QString::fromStdString(c.label)) + 12);
    if (c.kind == Kind::kPopup) {
      for (const std::string& item : c.items)
        room.popupWidth = std::max<int32_t>(
            room.popupWidth, text.horizontalAdvance(QString::fromStdString(item)) + kPopupFace);
    }
    // The 90 matches the offset at which a number field beside a check box starts, so the unit's
    // text fits there as well as on a line of its own.
    if (c.kind == Kind::kNumber)
      unitRight = std::max<int32_t>(
          unitRight, kFieldWidth + 6 + text.horizontalAdvance(QString::fromStdString(c.unit)) + 90);
    if (c.kind != Kind::kSlider) continue;
    const int32_t n = static_cast<int32_t>(c.items.size());
    std::vector<int32_t> widths;
    for (const std::string& w : c.items)
      widths.push_back(word.horizontalAdvance(QString::fromStdString(w)));
    // One frame width serves the words of all sliders, so it follows the widest of them.
    for (int32_t w : widths) room.wordWidth = std::max(room.wordWidth, w + 4);
    // At least 1, and worked out in 64 bits so that a very wide range does not overflow the
    // subtraction.
    const int64_t span = std::max<int64_t>(1, int64_t{c.maximum} - c.minimum);
    // Two neighbouring words stay apart when their marks are at least half of both widths plus the
    // gap from each other. For 0 to 100 with five words the marks are 25 apart in value; words 70
    // and 80 wide need 75 + 6 = 81 pixels, so the track needs 81 * 100 / 25 = 324 and the slider
    // 336. With a single word the loop does not run, which also avoids dividing by n - 1 = 0.
    for (int32_t k = 0; k + 1 < n; ++k) {
      const int64_t v0 = (int64_t{c.maximum} - c.minimum) * k / (n - 1);
      const int64_t v1 = (int64_t{c.maximum} - c.minimum) * (k + 1) / (n - 1);
      // With more words than values two marks can fall on the same value; no width would part
      // them, and the division below would be by zero.
      if (v1 <= v0) continue;
      const int64_t need = (widths[k] + widths[k + 1]) / 2 + kWordGap;
      room.sliderWidth = std::max<int32_t>(
          room.sliderWidth,
          static_cast<int32_t>((need * span + (v1 - v0) - 1) / (v1 - v0)) + kSliderEnds);
    }
    // The value shown beside the slider, at every value it can take.
    if (d.changed) {
      // The callback writes valueText, so the widest text is found by trying the values in turn,
      // at most 1001 of them. The last call, with the kept value back in place, makes the texts
      // match it again.
      const int32_t kept = c.value;
      for (int32_t v = c.minimum; v <= c.maximum && v - c.minimum <= 1000; ++v) {
        d.controls[i].value = v;
        d.changed(d);
        valueWidth = std::max<int32_t>(
            valueWidth, text.horizontalAdvance(QString::fromStdString(d.controls[i].valueText)));
      }
      d.controls[i].value = kept;
      d.changed(d);
    } else {
      valueWidth = std::max<int32_t>(valueWidth,
                                     text.horizontalAdvance(QString::fromStdString(c.valueText)));
    }
    // The last word reaches past the track's end by half its width.
    popupRight = std::max(popupRight, room.sliderWidth + widths.back() / 2);
  }
  const int32_t controlLeft = kMargin + room.labelWidth;
  // Each candidate is the right edge of one kind of line plus the margin; the widest one sets the
  // dialog's width.
  room.width = std::max({kMinWidth, controlLeft + room.sliderWidth + 10 + valueWidth + kMargin,
                         controlLeft + room.popupWidth + kMargin,
                         controlLeft + popupRight + kMargin, controlLeft + unitRight + kMargin});
  return room;
}

media::OSErr CP_RunSettingsDialog(media::SettingsDialog& d) {
  // A control beside the previous one adds no height. A label, a slider and a check box with a
  // number beside it give 14 + 22 + 50 + 30, then 16 + 23 + 14 for the buttons: 169.
  int32_t height = kMargin;
  for (const media::SettingsControl& c : d.controls)
    if (!c.besidePrevious) height += LineHeight(c);
  height += 16 + kButtonHeight + kMargin;
  const Room room = MeasureRoom(d);
  const int32_t dialogWidth = room.width;
  const int32_t labelWidth = room.labelWidth;
  const int32_t controlLeft = kMargin + labelWidth;
  const int32_t sliderWidth = room.sliderWidth;
  const int32_t popupWidth = room.popupWidth;
  const int32_t wordWidth = room.wordWidth;
  CP_Window* front = CP_Desktop::Get().GetFrontWindow();
  CP_Dialog dialog(nullptr, front, 140, 160, dialogWidth, height, d.title);
  CP_Pane* root = dialog.GetRootPane();

  std::vector<Shown> shown(d.controls.size());
  // top is where the next new line will start, while lineTop is the line being filled; a control
  // beside the previous one reuses lineTop.
  int32_t top = kMargin, lineTop = kMargin, lineRight = kMargin;
  for (size_t i = 0; i < d.controls.size(); ++i) {
    const media::SettingsControl& c = d.controls[i];
    Shown& s = shown[i];
    // The index can be had back from the message, and the loop below recognises control messages
    // by this range.
    const auto message = static_cast<int32_t>(kControlMessageBase + i);
    if (!c.besidePrevious) {
      lineTop = top;
      top += LineHeight(c);
      lineRight = kMargin;
    }
    switch (c.kind) {
      case Kind::kLabel:
        s.label = root->MakeSubPane<CP_StaticText>(
            CP_Frame{lineTop, kMargin, dialogWidth - 2 * kMargin, 18}, c.label);
        break;
      case Kind::kSlider: {
        s.label = root->MakeSubPane<CP_StaticText>(
            CP_Frame{lineTop + 3, kMargin, labelWidth - 8, 18}, c.label);
        // One mark per word. A single word gets none, since marks are spread between the two ends
        // of the range.
        const int32_t ticks = c.items.size() > 1 ? static_cast<int32_t>(c.items.size()) : 0;
        auto* slider = root->MakeSubPane<CP_Slider>(CP_Frame{lineTop, controlLeft, sliderWidth, 24},
                                                    c.minimum, c.maximum, c.value, ticks, message);
        s.control = slider;
        s.valueText = root->MakeSubPane<CP_StaticText>(
            CP_Frame{lineTop + 3, controlLeft + sliderWidth + 10,
                     dialogWidth - kMargin - (controlLeft + sliderWidth + 10), 18},
            c.valueText);
        // The words under the marks they name, each centred on its mark.
        for (size_t w = 0; w < c.items.size(); ++w) {
          const int32_t n = static_cast<int32_t>(c.items.size());
          // The same division of the range as the slider uses for its tick marks, so that word and
          // mark agree.
          const int32_t v =
              n > 1 ? c.minimum + (c.maximum - c.minimum) * static_cast<int32_t>(w) / (n - 1)
                    : c.minimum;
          // ThumbCentre answers in the slider's own coordinates, hence the added controlLeft. With
          // a range of 0 to 100, a slider 240 wide and five words, the second has v = 25 and
          // centre 63; with controlLeft at 144 that is 207, and a word frame 80 wide starts at
          // 167.
          const int32_t centre = controlLeft + slider->ThumbCentre(v);
          auto* word = root->MakeSubPane<CP_StaticText>(
              CP_Frame{lineTop + 26, centre - wordWidth / 2, wordWidth, 16}, c.items[w]);
          word->SetAlignment(CP_StaticText::Alignment::kCentre);
          word->SetFont("DejaVu Sans", 7);
          s.words.push_back(word);
        }
        break;
      }
      case Kind::kPopup: {
        s.label = root->MakeSubPane<CP_StaticText>(
            CP_Frame{lineTop + 3, kMargin, labelWidth - 8, 18}, c.label);
        auto menu = std::make_shared<CP_Menu>();
        for (const std::string& item : c.items) menu->AppendItem(CP_MenuItem{0, item});
        auto* popup = root->MakeSubPane<CP_PopupMenu>(
            CP_Frame{lineTop, controlLeft, popupWidth, 20}, menu, message);
        popup->SetValue(c.value, false);
        s.control = popup;
        break;
      }
      case Kind::kCheckBox: {
        const int32_t width = dialogWidth - 2 * kMargin;
        auto* box = root->MakeSubPane<CP_CheckBox>(CP_Frame{lineTop + 2, kMargin, width, 18},
                                                   c.label, message);
        box->SetValue(c.value != 0 ? CP_CheckBox::kOn : CP_CheckBox::kOff, false);
        s.control = box;
        // Read only by a number field placed beside this box; a new line sets it back to the
        // margin.
        lineRight = controlLeft + 90;
        break;
      }
      case Kind::kNumber: {
        int32_t left = c.besidePrevious ? std::max(lineRight, controlLeft) : controlLeft;
        if (!c.besidePrevious) {
          s.label = root->MakeSubPane<CP_StaticText>(
              CP_Frame{lineTop + 3, kMargin, labelWidth - 8, 18}, c.label);
        } else if (i > 0) {
          // The box before it gives up the room the field takes.
          if (CP_Control* box = shown[i - 1].control) {
            // The box starts at kMargin, so this width ends it 4 pixels before the field. With the
            // field at 234 the width is 216 and the box covers 14 to 230.
            CP_Frame f = box->GetFrame();
            f.width = left - kMargin - 4;
            box->SetFrame(f);
          }
        }
        auto* field = root->MakeSubPane<CP_TextField_SingleLine>(
            CP_Frame{lineTop, left, kFieldWidth, 22}, std::to_string(c.value));
        field->SetFilter(std::make_shared<CP_KeyInputFilter_Numeric>());
        field->SetEndEditMessage(message);
        s.control = field;
        s.unit = root->MakeSubPane<CP_StaticText>(
            CP_Frame{lineTop + 3, left + kFieldWidth + 6,
                     dialogWidth - kMargin - (left + kFieldWidth + 6), 18},
            c.unit);
        break;
      }
    }
    // The dialog has to listen to each control for its message to come out of RunModal and reach
    // the loop below.
    if (s.control) dialog.ListenToControl(s.control);
  }

  const int32_t buttonsTop = height - kMargin - kButtonHeight;
  auto* cancel = dialog.MakeControl<CP_PushButton>(
      CP_ControlFrame{buttonsTop, dialogWidth - kMargin - kButtonWidth, kButtonWidth,
                      kButtonHeight},
      d.cancelText, CP_Dialog::kCancel);
  auto* ok = dialog.MakeControl<CP_PushButton>(
      CP_ControlFrame{buttonsTop, dialogWidth - kMargin - 2 * kButtonWidth - 10, kButtonWidth,
                      kButtonHeight},
      d.okText, CP_Dialog::kOK);
  dialog.SetDefaultButton(ok);
  dialog.SetCancelButton(cancel);
  // The controls were made without regard to c.enabled, so this first pass is what greys out the
  // disabled ones before the dialog appears.
  ShowControls(shown, d);
  if (Hook()) Hook()(dialog);

  // Cancel restores the whole list from this copy, since the rounds below write straight into
  // d.controls.
  const std::vector<media::SettingsControl> asGiven = d.controls;
  for (;;) {
    const int32_t message = dialog.RunModal();
    // The dialog's OK and Cancel messages must lie outside this range, or they would be taken for
    // a control's.
    if (message >= kControlMessageBase &&
        message < kControlMessageBase + static_cast<int32_t>(shown.size())) {
      // Several controls may speak in one turn: every value is read again.
      ReadControls(shown, d);
      // The callback may change other controls' values, texts and enabling, so it runs between
      // reading and showing.
      if (d.changed) d.changed(d);
      ShowControls(shown, d);
      continue;
    }
    if (message == CP_Dialog::kOK) {
      // Read once more, so that a number still in its field counts even if no message announced
      // it.
      ReadControls(shown, d);
      return media::noErr;
    }
    // Reached by whatever message is neither a control's nor OK, so all of those count as
    // cancelling.
    d.controls = asGiven;
    return media::userCanceledErr;
  }
}
