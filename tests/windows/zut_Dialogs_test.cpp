// The image commands' dialogs operated as a user would: values typed into their fields and
// their buttons pressed while they run. Refused values keep the dialog open.

#include "windows/zut_Dialogs.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_Strings.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

// Looks only at the root pane's direct sub-panes, so a field nested deeper is not found. The order
// of the result is the order of the sub-panes, and the tests address fields by that position. The
// pointers belong to the dialog and must not be kept past its run.
std::vector<CP_TextField_SingleLine*> Fields(CP_Dialog& dialog) {
  std::vector<CP_TextField_SingleLine*> out;
  for (const std::unique_ptr<CP_Pane>& p : dialog.GetRootPane()->GetSubPanes()) {
    if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(p.get())) out.push_back(f);
  }
  return out;
}

// Clicks each push button that carries the message. If none does, nothing happens and nothing is
// reported here.
void Press(CP_Dialog& dialog, int32_t message) {
  for (CP_Control* c : dialog.GetControls()) {
    if (auto* b = dynamic_cast<CP_PushButton*>(c); b && b->GetMessage() == message) b->Click();
  }
}

// One step: the fields' texts, then a button; `stillOpen` tells whether the dialog must still
// run afterwards.
struct Step {
  // Text i goes into field i. Fields beyond the last text keep what they hold, and an empty list
  // just presses the button.
  std::vector<std::string> texts;
  int32_t button;
  bool stillOpen;
};

// Runs the steps one after another once the dialog's modal run has begun.
void Operate(std::vector<Step> steps, std::string* title = nullptr) {
  // The steps are captured by copy because this function returns before the dialog is run.
  SetImageDialogHook([steps, title](CP_Dialog& dialog) {
    if (title != nullptr) *title = dialog.GetTitle();
    // The hook is called before the modal loop handles events, so the steps are queued with a zero
    // timer, which fires from inside that loop.
    QTimer::singleShot(0, [&dialog, steps] {
      for (const Step& s : steps) {
        std::vector<CP_TextField_SingleLine*> fields = Fields(dialog);
        for (size_t i = 0; i < s.texts.size() && i < fields.size(); ++i)
          fields[i]->SetText(s.texts[i]);
        Press(dialog, s.button);
        // A refused value leaves the run going; had it been taken, the dialog's answer would
        // be that value.
        if (s.stillOpen) {
          EXPECT_TRUE(dialog.IsRunningModal()) << s.button;
        }
        // After the closing step the dialog is not touched again, and later steps in the list are
        // not carried out.
        if (!s.stillOpen) return;
      }
    });
  });
}

class ImageDialogsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
  }
  void TearDown() override {
    // Hooks in these tests capture locals of the test body by reference, so none may survive into
    // the next test. The language is put back too, since the titles test ends on 8.
    SetImageDialogHook({});
    gInterfaceLanguage = 0;
  }
  // Every call writes to the same path, so a second call within a test replaces the first file.
  // Callers check the result for null before using it.
  std::unique_ptr<dk_SequenceBase> Sequence(uint32_t frames, const char* pixelSpacing = nullptr) {
    testdata::ImageSpec spec;
    spec.frames = frames;
    if (pixelSpacing != nullptr) spec.extra = {{{0x0028, 0x0030}, pixelSpacing}};
    const std::string path = dir_.file("mf");
    EXPECT_EQ("", testdata::WriteDicom(path, spec));
    return doctest::MakeSequence({path});
  }
  testdata::TempDir dir_;
};

TEST_F(ImageDialogsTest, GoToFrameTakesOneToTheCountAndIgnoresAnEmptyField) {
  auto sequence = Sequence(12);
  ASSERT_NE(sequence, nullptr);
  // With 12 frames, 13 and 0 lie just outside the range on either side, and 12 shows that the
  // upper bound itself is accepted.
  Operate({{{"13"}, CP_Dialog::kOK, true},
           {{"0"}, CP_Dialog::kOK, true},
           {{""}, CP_Dialog::kOK, true},
           {{"12"}, CP_Dialog::kOK, false}});
  EXPECT_EQ(RunGoToFrameDialog(nullptr, sequence.get()), 12);
  Operate({{{"5"}, CP_Dialog::kCancel, false}});
  // Cancel answers 0, which cannot be mistaken for a frame because the dialog refuses 0.
  EXPECT_EQ(RunGoToFrameDialog(nullptr, sequence.get()), 0);
}

TEST_F(ImageDialogsTest, LayoutSetupTakesOneToThirtyTwoOfEach) {
  int16_t rows = 2, columns = 3;
  // Each refused pair has just one value out of range, so either field alone must be enough to
  // keep the dialog open. The cancelled pair is valid and differs from 2 and 3, so writing it back
  // would be noticed.
  Operate({{{"33", "4"}, CP_Dialog::kOK, true},
           {{"4", "33"}, CP_Dialog::kOK, true},
           {{"4", "0"}, CP_Dialog::kOK, true},
           {{"5", "4"}, CP_Dialog::kCancel, false}});
  EXPECT_FALSE(RunLayoutSetupDialog(&columns, nullptr, &rows));
  EXPECT_EQ(rows, 2);  // cancelled: as passed in
  EXPECT_EQ(columns, 3);
  Operate({{{"32", "32"}, CP_Dialog::kOK, false}});
  EXPECT_TRUE(RunLayoutSetupDialog(&columns, nullptr, &rows));
  EXPECT_EQ(rows, 32);
  EXPECT_EQ(columns, 32);
}

TEST_F(ImageDialogsTest, MakePresetRefusesAnEmptyNameAndShowsTheValues) {
  std::string shown;
  SetImageDialogHook([&shown](CP_Dialog& dialog) {
    for (CP_Control* c : dialog.GetControls()) {
      // Keeps the first static text that is not empty, in the order of the controls.
      if (auto* t = dynamic_cast<CP_StaticText*>(c); t && shown.empty()) shown = t->GetText();
    }
    QTimer::singleShot(0, [&dialog] {
      CP_TextField_SingleLine* name = Fields(dialog).at(0);
      Press(dialog, CP_Dialog::kOK);  // empty: refused
      EXPECT_TRUE(dialog.IsRunningModal());
      name->SetText("Lung");
      Press(dialog, CP_Dialog::kOK);
    });
  });
  EXPECT_EQ(RunMakePresetDialog(nullptr, 1500.7f, -600.2f), "Lung");
  // The fractions are cut, not rounded: 1500.7 shows as 1500 and -600.2 as -600.
  EXPECT_EQ(shown, "User Width/Center values:   1500 / -600");
  Operate({{{"Bone"}, CP_Dialog::kCancel, false}});
  EXPECT_EQ(RunMakePresetDialog(nullptr, 1, 1), "");
}

// Finds the button without clicking it, so its enabled state can be read. The result is null when
// no button has the message.
CP_PushButton* ButtonWith(CP_Dialog& dialog, int32_t message) {
  for (CP_Control* c : dialog.GetControls())
    if (auto* b = dynamic_cast<CP_PushButton*>(c); b && b->GetMessage() == message) return b;
  return nullptr;
}

CP_PopupMenu* FirstPopup(CP_Dialog& dialog) {
  for (const std::unique_ptr<CP_Pane>& p : dialog.GetRootPane()->GetSubPanes())
    if (auto* popup = dynamic_cast<CP_PopupMenu*>(p.get())) return popup;
  return nullptr;
}

TEST_F(ImageDialogsTest, CalibrationTurnsTheTrueLengthIntoMillimetresPerPixel) {
  auto plain = Sequence(1);
  ASSERT_NE(plain, nullptr);
  ASSERT_FALSE(plain->HasPixelSpacing());
  // No accepted length can give -1, so any other value afterwards was written by the dialog.
  float c = -1;

  // A 100-pixel line of an uncalibrated sequence that is 2 cm long: 0.2 mm per pixel. Nothing,
  // zero and a negative length are refused; an empty field is ignored.
  std::string shown;
  bool resetEnabled = true;
  std::vector<std::string> units;
  SetImageDialogHook([&](CP_Dialog& dialog) {
    // Read in the hook, before the timer types anything, so this is the text the dialog opens
    // with: the measured length with two decimals.
    shown = Fields(dialog).at(0)->GetText();
    resetEnabled = ButtonWith(dialog, kCalibrationResetMessage)->IsEnabled();
    for (const CP_MenuItem& item : FirstPopup(dialog)->GetMenu()->Items())
      units.push_back(item.text);
    // Popup values count from 1 in menu order: 1 is mm, 2 is cm and 3 is inches.
    EXPECT_EQ(FirstPopup(dialog)->GetValue(), 1);
    QTimer::singleShot(0, [&dialog] {
      CP_TextField_SingleLine* field = Fields(dialog).at(0);
      for (const char* text : {"0", "-3", "", "abc"}) {
        field->SetText(text);
        Press(dialog, CP_Dialog::kOK);
        EXPECT_TRUE(dialog.IsRunningModal()) << text;
      }
      field->SetText("2");
      // 2 cm are 20 mm, and 20 / 100 pixels gives the 0.2 expected below.
      FirstPopup(dialog)->SetValue(2);
      Press(dialog, CP_Dialog::kOK);
    });
  });
  ASSERT_TRUE(RunSequenceCalibrationDialog(nullptr, plain.get(), 100, &c));
  EXPECT_FLOAT_EQ(c, 0.2f);
  EXPECT_EQ(shown, "100.00");
  EXPECT_FALSE(resetEnabled);  // nothing stored to reset
  EXPECT_EQ(units, (std::vector<std::string>{"mm", "cm", "inches"}));

  // One inch over 254 pixels.
  SetImageDialogHook([](CP_Dialog& dialog) {
    QTimer::singleShot(0, [&dialog] {
      Fields(dialog).at(0)->SetText("1");
      // One inch is 25.4 mm, and 25.4 / 254 gives 0.1.
      FirstPopup(dialog)->SetValue(3);
      Press(dialog, CP_Dialog::kOK);
    });
  });
  ASSERT_TRUE(RunSequenceCalibrationDialog(nullptr, plain.get(), 254, &c));
  EXPECT_FLOAT_EQ(c, 0.1f);

  // Cancel answers nothing; a line without length asks nothing.
  c = -1;
  Operate({{{"5"}, CP_Dialog::kCancel, false}});
  EXPECT_FALSE(RunSequenceCalibrationDialog(nullptr, plain.get(), 100, &c));
  EXPECT_EQ(c, -1);
  // This hook fails the test if a dialog appears at all. A measured length of 0 could not serve as
  // a divisor for the scale.
  SetImageDialogHook([](CP_Dialog&) { ADD_FAILURE() << "no dialog for a line without length"; });
  EXPECT_FALSE(RunSequenceCalibrationDialog(nullptr, plain.get(), 0, &c));
}

TEST_F(ImageDialogsTest, CalibrationRescalesAStoredScaleOrThePixelSpacingAndResetRemovesIt) {
  float c = -1;
  // With 0.5 mm pixels a 100-pixel line measures 50 mm; its true 25 mm give 0.25 mm per pixel.
  auto spaced = Sequence(1, "0.5\\0.5");
  ASSERT_NE(spaced, nullptr);
  ASSERT_TRUE(spaced->HasPixelSpacing());
  // Starts as the opposite of what is expected, so the check also proves that the hook ran.
  bool resetEnabled = true;
  SetImageDialogHook([&resetEnabled](CP_Dialog& dialog) {
    resetEnabled = ButtonWith(dialog, kCalibrationResetMessage)->IsEnabled();
    QTimer::singleShot(0, [&dialog] {
      Fields(dialog).at(0)->SetText("25");
      Press(dialog, CP_Dialog::kOK);
    });
  });
  // The length passed in is already in millimetres at the current scale. The new scale is the old
  // one times true over measured: 0.5 * 25 / 50 = 0.25.
  ASSERT_TRUE(RunSequenceCalibrationDialog(nullptr, spaced.get(), 50, &c));
  EXPECT_FLOAT_EQ(c, 0.25f);
  EXPECT_FALSE(resetEnabled);

  // A stored calibration is the scale, and Reset is offered: it answers 0.
  auto plain = Sequence(1);
  ASSERT_NE(plain, nullptr);
  plain->GetViewState()->calibration = 0.4f;  // the 100-pixel line measured 40 mm
  SetImageDialogHook([&resetEnabled](CP_Dialog& dialog) {
    resetEnabled = ButtonWith(dialog, kCalibrationResetMessage)->IsEnabled();
    QTimer::singleShot(0, [&dialog] {
      Fields(dialog).at(0)->SetText("3");
      FirstPopup(dialog)->SetValue(2);
      Press(dialog, CP_Dialog::kOK);
    });
  });
  // 3 cm are 30 mm, so the stored scale becomes 0.4 * 30 / 40 = 0.3.
  ASSERT_TRUE(RunSequenceCalibrationDialog(nullptr, plain.get(), 40, &c));
  EXPECT_FLOAT_EQ(c, 0.3f);
  EXPECT_TRUE(resetEnabled);
  // Reset disregards the typed 7. It returns true with 0, which sets it apart from Cancel, where
  // the call returns false and leaves the value alone.
  Operate({{{"7"}, kCalibrationResetMessage, false}});
  ASSERT_TRUE(RunSequenceCalibrationDialog(nullptr, plain.get(), 40, &c));
  EXPECT_EQ(c, 0.0f);
}

TEST_F(ImageDialogsTest, TitlesComeInTheFiveLanguages) {
  auto sequence = Sequence(3);
  ASSERT_NE(sequence, nullptr);
  const struct {
    int32_t language;
    const char* goTo;
    const char* layout;
    const char* preset;
    const char* calibrate;
  } cases[] = {
      {0, "Go To Frame", "Layout Setup", "Make Preset", "Calibrate Sequence"},
      {1, "Aller à l’image", "Disposition", "Créer un préréglage", "Calibrer la pile"},
      {3, "Vai al fotogramma", "Impostazione layout", "Crea preset", "Calibra stack"},
      {6, "Ir al fotograma", "Configurar disposición", "Crear preajuste", "Calibrar pila"},
      {8, "Ir para o quadro", "Configurar disposição", "Criar predefinição", "Calibrar pilha"}};
  for (const auto& c : cases) {
    gInterfaceLanguage = c.language;
    // Shared by the four dialogs of a language. Their titles differ, so if one failed to open, the
    // title left by the dialog before it would fail the comparison.
    std::string title;
    Operate({{{}, CP_Dialog::kCancel, false}}, &title);
    (void)RunGoToFrameDialog(nullptr, sequence.get());
    EXPECT_EQ(title, c.goTo);
    int16_t rows = 1, columns = 1;
    Operate({{{}, CP_Dialog::kCancel, false}}, &title);
    (void)RunLayoutSetupDialog(&columns, nullptr, &rows);
    EXPECT_EQ(title, c.layout);
    Operate({{{}, CP_Dialog::kCancel, false}}, &title);
    (void)RunMakePresetDialog(nullptr, 1, 1);
    EXPECT_EQ(title, c.preset);
    // The length of 10 passed below must not be zero, or no dialog would open and no title would
    // be read.
    float calibration = 0;
    Operate({{{}, CP_Dialog::kCancel, false}}, &title);
    (void)RunSequenceCalibrationDialog(nullptr, sequence.get(), 10, &calibration);
    EXPECT_EQ(title, c.calibrate);
  }
}

}  // namespace
