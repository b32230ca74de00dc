// The modality and date-range dialogs, operated as a user would: boxes clicked, dates typed,
// OK or Cancel pressed; and their texts in each language.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <cstring>
#include <functional>

#include "app/zut_Strings.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TextField.h"
#include "media/Resources.h"
#include "net/DCMNetDateRangeDialog.h"
#include "net/DCMNetModalitiesDialog.h"
#include "net/dk_NetModalRun.h"

namespace {

// Operates the dialog once its modal run has begun, then presses the button with `message`.
void WhenShown(std::function<void()> act, int32_t message) {
  // The action is queued on a zero timer because Run blocks: the hook has to return before the
  // dialog's event loop can turn and take the clicks. The queued lambda holds `act` by value but
  // the dialog by reference, so the dialog must still exist when the timer fires.
  SetNetDialogHook([act = std::move(act), message](CP_Dialog& dialog) {
    QTimer::singleShot(0, [&dialog, act, message] {
      act();
      for (CP_Control* c : dialog.GetControls()) {
        // The button is found by its message, not its title, so the helper works whatever the
        // interface language.
        if (auto* b = dynamic_cast<CP_PushButton*>(c); b && b->GetMessage() == message) b->Click();
      }
    });
  });
}

class FilterDialogTest : public testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body.
  void SetUp() override { ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr); }
  void TearDown() override {
    // The hook and the language are global. A hook left behind would hold references to locals of
    // the finished test.
    SetNetDialogHook({});
    gInterfaceLanguage = 0;
  }
};

TEST_F(FilterDialogTest, ClearingEveryBoxMeansAllModalities) {
  DCMNetModalitiesDialog d;
  ModalityFilter f;
  // flags[0] stands for "Any", and box n is stored in flags[n + 1]; flags[2] therefore shows up in
  // GetCodeBox(1).
  f.flags[0] = 0;
  f.flags[2] = 1;
  WhenShown(
      [&] {
        EXPECT_TRUE(d.GetCodeBox(1)->IsEnabled());
        EXPECT_EQ(d.GetCodeBox(1)->GetValue(), CP_CheckBox::kOn);
        d.GetCodeBox(1)->ClickSelf();
      },
      CP_Dialog::kOK);
  EXPECT_TRUE(d.Run(nullptr, f));
  // With no code ticked, OK turns "Any" back on rather than storing a filter that admits nothing.
  EXPECT_EQ(f.flags[0], 1);
  for (int i = 1; i <= kModalityCount; ++i) EXPECT_EQ(f.flags[i], 0) << i;
}

TEST_F(FilterDialogTest, AnyDisablesTheCodesWhichAreStillStored) {
  DCMNetModalitiesDialog d;
  ModalityFilter f;
  f.flags[0] = 0;
  WhenShown(
      [&] {
        d.GetCodeBox(5)->ClickSelf();   // MR
        d.GetCodeBox(13)->ClickSelf();  // XA
        // Three clicks on "Any" leave it on. The codes ticked before go through disabling,
        // enabling and disabling again without losing their ticks.
        d.GetAnyBox()->ClickSelf();
        EXPECT_FALSE(d.GetCodeBox(5)->IsEnabled());
        d.GetAnyBox()->ClickSelf();
        EXPECT_TRUE(d.GetCodeBox(5)->IsEnabled());
        d.GetAnyBox()->ClickSelf();
      },
      CP_Dialog::kOK);
  EXPECT_TRUE(d.Run(nullptr, f));
  EXPECT_EQ(f.flags[0], 1);
  // Boxes 5 and 13 land in flags[6] and flags[14].
  EXPECT_EQ(f.flags[6], 1);
  EXPECT_EQ(f.flags[14], 1);
  EXPECT_EQ(ModalityFilterText(f, false), "");

  // Codes without "Any": the filter is those codes.
  WhenShown([&] { d.GetAnyBox()->ClickSelf(); }, CP_Dialog::kOK);
  // The second run starts from the filter the first one stored, so a single click turns "Any" off
  // and the two codes count again.
  EXPECT_TRUE(d.Run(nullptr, f));
  EXPECT_EQ(ModalityFilterText(f, false), "MR\\XA");
}

TEST_F(FilterDialogTest, CancelChangesNothing) {
  DCMNetModalitiesDialog modalities;
  ModalityFilter m;
  WhenShown([&] { modalities.GetAnyBox()->ClickSelf(); }, CP_Dialog::kCancel);
  EXPECT_FALSE(modalities.Run(nullptr, m));
  // A new filter has "Any" on; the click would have cleared it had OK been pressed.
  EXPECT_EQ(m.flags[0], 1);

  DCMNetDateRangeDialog range;
  DateFilter f;
  f.filterOn = 1;
  std::strcpy(f.rangeStart, "01/02/24");
  std::strcpy(f.rangeEnd, "01/03/24");
  WhenShown([&] { range.GetStartField()->SetText("12/12/12"); }, CP_Dialog::kCancel);
  EXPECT_FALSE(range.Run(nullptr, f));
  EXPECT_STREQ(f.rangeStart, "01/02/24");
  EXPECT_STREQ(f.rangeEnd, "01/03/24");
  EXPECT_EQ(f.dateRange, 0);
}

TEST_F(FilterDialogTest, OKStoresTheRangeTextsCutTo15Characters) {
  DCMNetDateRangeDialog d;
  DateFilter f;
  f.filterOn = 1;
  std::strcpy(f.rangeStart, "03/05/26");
  WhenShown(
      [&] {
        EXPECT_EQ(d.GetStartField()->GetText(), "03/05/26");
        d.GetStartField()->SetText("01/02/2024 and more");  // 20 characters
        d.GetEndField()->SetText("");
      },
      CP_Dialog::kOK);
  EXPECT_TRUE(d.Run(nullptr, f));
  // The first 15 characters are the ten of the date, a blank, "and" and another blank, which is
  // kept.
  EXPECT_STREQ(f.rangeStart, "01/02/2024 and ");
  EXPECT_STREQ(f.rangeEnd, "");
  // An empty end text does not keep OK from accepting the range.
  EXPECT_EQ(f.dateRange, 1);
}

TEST_F(FilterDialogTest, TitlesAndButtonsComeInTheInterfaceLanguage) {
  struct Case {
    int16_t language;
    const char* modality;
    const char* range;
    const char* cancel;
  };
  const Case cases[] = {{0, "Modality", "Set Date Range", "Cancel"},
                        {1, "Modalité", "Définir la période", "Annuler"},
                        {3, "Modalità", "Imposta intervallo di date", "Annulla"},
                        {6, "Modalidad", "Definir intervalo de fechas", "Cancelar"},
                        {8, "Modalidade", "Definir intervalo de datas", "Cancelar"}};
  for (const Case& c : cases) {
    // The language is set before the dialogs of this round are constructed.
    gInterfaceLanguage = c.language;
    std::string title, cancel;
    SetNetDialogHook([&](CP_Dialog& dialog) {
      // The texts are copied out while the dialog is up, since both dialogs are temporaries that
      // are gone once their statement ends.
      title = dialog.GetTitle();
      cancel = dialog.GetCancelButton()->GetTitle();
      QTimer::singleShot(0, [&dialog] { dialog.GetCancelButton()->Click(); });
    });
    ModalityFilter m;
    EXPECT_FALSE(DCMNetModalitiesDialog().Run(nullptr, m));
    EXPECT_EQ(title, c.modality);
    EXPECT_EQ(cancel, c.cancel);
    // The same hook serves this run too and overwrites `title` with the second dialog's.
    DateFilter f;
    EXPECT_FALSE(DCMNetDateRangeDialog().Run(nullptr, f));
    EXPECT_EQ(title, c.range);
  }
}

}  // namespace
