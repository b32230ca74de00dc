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
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

std::vector<CP_TextField_SingleLine*> Fields(CP_Dialog& dialog) {
  std::vector<CP_TextField_SingleLine*> out;
  for (const std::unique_ptr<CP_Pane>& p : dialog.GetRootPane()->GetSubPanes()) {
    if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(p.get())) out.push_back(f);
  }
  return out;
}

void Press(CP_Dialog& dialog, int32_t message) {
  for (CP_Control* c : dialog.GetControls()) {
    if (auto* b = dynamic_cast<CP_PushButton*>(c); b && b->GetMessage() == message) b->Click();
  }
}

// One step: the fields' texts, then a button; `stillOpen` tells whether the dialog must still
// run afterwards.
struct Step {
  std::vector<std::string> texts;
  int32_t button;
  bool stillOpen;
};

// Runs the steps one after another once the dialog's modal run has begun.
void Operate(std::vector<Step> steps, std::string* title = nullptr) {
  SetImageDialogHook([steps, title](CP_Dialog& dialog) {
    if (title != nullptr) *title = dialog.GetTitle();
    QTimer::singleShot(0, [&dialog, steps] {
      for (const Step& s : steps) {
        std::vector<CP_TextField_SingleLine*> fields = Fields(dialog);
        for (size_t i = 0; i < s.texts.size() && i < fields.size(); ++i)
          fields[i]->SetText(s.texts[i]);
        Press(dialog, s.button);
        // A refused value leaves the run going; had it been taken, the dialog's answer would
        // be that value.
        if (s.stillOpen) EXPECT_TRUE(dialog.IsRunningModal()) << s.button;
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
    SetImageDialogHook({});
    gInterfaceLanguage = 0;
  }
  std::unique_ptr<dk_SequenceBase> Sequence(uint32_t frames) {
    testdata::ImageSpec spec;
    spec.frames = frames;
    const std::string path = dir_.file("mf");
    EXPECT_EQ("", testdata::WriteDicom(path, spec));
    return doctest::MakeSequence({path});
  }
  testdata::TempDir dir_;
};

TEST_F(ImageDialogsTest, GoToFrameTakesOneToTheCountAndIgnoresAnEmptyField) {
  auto sequence = Sequence(12);
  ASSERT_NE(sequence, nullptr);
  Operate({{{"13"}, CP_Dialog::kOK, true},
           {{"0"}, CP_Dialog::kOK, true},
           {{""}, CP_Dialog::kOK, true},
           {{"12"}, CP_Dialog::kOK, false}});
  EXPECT_EQ(RunGoToFrameDialog(nullptr, sequence.get()), 12);
  Operate({{{"5"}, CP_Dialog::kCancel, false}});
  EXPECT_EQ(RunGoToFrameDialog(nullptr, sequence.get()), 0);
}

TEST_F(ImageDialogsTest, LayoutSetupTakesOneToThirtyTwoOfEach) {
  int16_t rows = 2, columns = 3;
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
  EXPECT_EQ(shown, "User Width/Center values:   1500 / -600");
  Operate({{{"Bone"}, CP_Dialog::kCancel, false}});
  EXPECT_EQ(RunMakePresetDialog(nullptr, 1, 1), "");
}

TEST_F(ImageDialogsTest, TitlesComeInTheFiveLanguages) {
  auto sequence = Sequence(3);
  ASSERT_NE(sequence, nullptr);
  const struct {
    int32_t language;
    const char* goTo;
    const char* layout;
    const char* preset;
  } cases[] = {{0, "Go To Frame", "Layout Setup", "Make Preset"},
               {1, "Aller à l’image", "Disposition", "Créer un préréglage"},
               {3, "Vai al fotogramma", "Impostazione layout", "Crea preset"},
               {6, "Ir al fotograma", "Configurar disposición", "Crear preajuste"},
               {8, "Ir para o quadro", "Configurar disposição", "Criar predefinição"}};
  for (const auto& c : cases) {
    gInterfaceLanguage = c.language;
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
  }
}

}  // namespace
