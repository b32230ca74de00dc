// The media layer's settings dialogs shown with the kit's controls: what the person sets comes
// back in the description, a change reaches the description's own rule for the other controls
// before the dialog goes on, and Cancel gives nothing back.

#include "kit/CP_SettingsDialog.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <functional>
#include <string>
#include <vector>

#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_Slider.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"

namespace {

using Kind = media::SettingsControl::Kind;

// The panes of one dialog sorted by class, each list in the order the root pane holds them. The
// pointers are borrowed from the dialog, so a Shown is good only while that dialog lives; each
// step gathers its own.
struct Shown {
  std::vector<CP_Slider*> sliders;
  std::vector<CP_PopupMenu*> popups;
  std::vector<CP_CheckBox*> boxes;
  std::vector<CP_TextField_SingleLine*> fields;
  std::vector<CP_StaticText*> texts;
};

// Looks only at the root pane's direct sub-panes, so a control nested deeper would not be found.
// The casts are separate tests, not a chain: a pane that is of two of these classes lands in both
// lists.
Shown ShownIn(CP_Dialog& d) {
  Shown out;
  for (const auto& sub : d.GetRootPane()->GetSubPanes()) {
    CP_Pane* p = sub.get();
    if (auto* s = dynamic_cast<CP_Slider*>(p)) out.sliders.push_back(s);
    if (auto* m = dynamic_cast<CP_PopupMenu*>(p)) out.popups.push_back(m);
    if (auto* b = dynamic_cast<CP_CheckBox*>(p)) out.boxes.push_back(b);
    if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(p)) out.fields.push_back(f);
    if (auto* t = dynamic_cast<CP_StaticText*>(p)) out.texts.push_back(t);
  }
  return out;
}

// The whole text has to match: "at 5" does not find "at 50".
bool HasText(const Shown& s, const std::string& text) {
  for (CP_StaticText* t : s.texts)
    if (t->GetText() == text) return true;
  return false;
}

// A quality slider with its words, a popup, and a limit that a box switches on.
media::SettingsDialog Description() {
  media::SettingsDialog d;
  d.title = "Things";
  d.okText = "OK";
  d.cancelText = "Cancel";
  media::SettingsControl slider;
  slider.kind = Kind::kSlider;
  slider.label = "Quality:";
  slider.minimum = 0;
  slider.maximum = 100;
  // Differs from the 80 and the 10 that the tests set, so a kept value and a changed one can be
  // told apart.
  slider.value = 50;
  slider.items = {"Least", "Best"};
  media::SettingsControl popup;
  popup.kind = Kind::kPopup;
  popup.label = "Kind:";
  popup.items = {"One", "Two", "Three"};
  // Popup values count from 1, so the three items take 1 to 3.
  popup.minimum = 1;
  popup.maximum = 3;
  popup.value = 1;
  media::SettingsControl box;
  box.kind = Kind::kCheckBox;
  box.label = "Limit to";
  box.maximum = 1;
  media::SettingsControl number;
  number.kind = Kind::kNumber;
  number.minimum = 1;
  number.maximum = 500;
  number.value = 20;
  number.unit = "things";
  number.besidePrevious = true;
  // The order matters: the rule below and the tests reach the controls by index, 0 slider, 1
  // popup, 2 box, 3 number.
  d.controls = {slider, popup, box, number};
  // Works on the description it is handed and captures nothing, so it stays valid once d has been
  // returned or copied. With the slider at 50 and the box off it writes "at 50" and disables the
  // number.
  d.changed = [](media::SettingsDialog& dialog) {
    dialog.controls[0].valueText = "at " + std::to_string(dialog.controls[0].value);
    dialog.controls[3].enabled = dialog.controls[2].value != 0;
  };
  return d;
}

class SettingsDialogTest : public testing::Test {
 protected:
  // The hook holds a pointer to this fixture, which is destroyed after its test; left in place, it
  // would call a dead object for the next dialog.
  void TearDown() override { CP_SetSettingsDialogHook({}); }
  // Runs the dialog; each step runs in a turn of its own once the previous one is done.
  media::OSErr Run(media::SettingsDialog& d, std::vector<std::function<void(CP_Dialog&)>> steps) {
    // Kept in a member because the timers read the steps later, while the dialog runs.
    steps_ = std::move(steps);
    CP_SetSettingsDialogHook([this](CP_Dialog& dialog) { Next(dialog, 0); });
    // Run once up front so that the dialog opens with the rule already applied: "at 50" shown and
    // the number field off.
    if (d.changed) d.changed(d);
    return CP_RunSettingsDialog(d);
  }
  // Queues step i on the event loop, and queues step i + 1 only after it has run. Only the last
  // step may close the dialog, since a later one would still use the reference; it also must close
  // it, as nothing here does when the steps run out.
  void Next(CP_Dialog& dialog, size_t i) {
    if (i >= steps_.size()) return;
    QTimer::singleShot(0, [this, &dialog, i] {
      steps_[i](dialog);
      Next(dialog, i + 1);
    });
  }
  std::vector<std::function<void(CP_Dialog&)>> steps_;
};

TEST_F(SettingsDialogTest, WhatIsSetComesBackAndAChangeRunsTheRule) {
  media::SettingsDialog d = Description();
  bool fieldAtFirst = true, fieldAfterBox = false;
  std::string valueText;
  const media::OSErr err = Run(d, {[&](CP_Dialog& dialog) {
                                     const Shown s = ShownIn(dialog);
                                     ASSERT_EQ(s.sliders.size(), 1u);
                                     ASSERT_EQ(s.popups.size(), 1u);
                                     ASSERT_EQ(s.boxes.size(), 1u);
                                     ASSERT_EQ(s.fields.size(), 1u);
                                     EXPECT_EQ(dialog.GetTitle(), "Things");
                                     EXPECT_TRUE(HasText(s, "Least"));
                                     EXPECT_TRUE(HasText(s, "Best"));
                                     EXPECT_TRUE(HasText(s, "things"));
                                     EXPECT_TRUE(HasText(s, "at 50"));
                                     fieldAtFirst = s.fields[0]->IsEnabled();
                                     // The effects of this change and the next are read in the
                                     // following step, after the event loop has had a turn.
                                     s.sliders[0]->SetValue(80);
                                     s.boxes[0]->SetValue(CP_CheckBox::kOn);
                                   },
                                   [&](CP_Dialog& dialog) {
                                     const Shown s = ShownIn(dialog);
                                     fieldAfterBox = s.fields[0]->IsEnabled();
                                     // rfind from position 0 can match only at the start, so this
                                     // picks the text beginning with "at " whatever number
                                     // follows.
                                     for (CP_StaticText* t : s.texts)
                                       if (t->GetText().rfind("at ", 0) == 0)
                                         valueText = t->GetText();
                                     s.popups[0]->SetValue(3, false);
                                     // The number control runs from 1 to 500, so 900 is expected
                                     // back as 500.
                                     s.fields[0]->SetText("900");  // above the field's range
                                     dialog.GetDefaultButton()->Click();
                                   }});
  ASSERT_EQ(err, media::noErr);
  EXPECT_FALSE(fieldAtFirst);
  EXPECT_TRUE(fieldAfterBox);
  EXPECT_EQ(valueText, "at 80");
  EXPECT_EQ(d.controls[0].value, 80);
  EXPECT_EQ(d.controls[1].value, 3);
  EXPECT_EQ(d.controls[2].value, 1);
  EXPECT_EQ(d.controls[3].value, 500);
}

TEST_F(SettingsDialogTest, CancelGivesNothingBack) {
  media::SettingsDialog d = Description();
  const media::OSErr err = Run(d, {[](CP_Dialog& dialog) {
                                 // Moved away from 50 first, so that the check after Cancel would
                                 // notice a 10 written back.
                                 ShownIn(dialog).sliders[0]->SetValue(10, false);
                                 dialog.GetCancelButton()->Click();
                               }});
  EXPECT_EQ(err, media::userCanceledErr);
  EXPECT_EQ(d.controls[0].value, 50);
}

}  // namespace
