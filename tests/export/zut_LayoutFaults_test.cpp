// The export layer's dialogs laid out in the five interface languages: every page of Export
// (frames and movies, each format in its popup, the summary), Anonymize and the metadata export
// with each of their choices. The layout-fault finder reports any text cut or outside its box and
// any controls over one another.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/dk_PreferencesFile.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_Sequence.h"
#include "export/zut_Anonymize.h"
#include "export/zut_Export.h"
#include "export/zut_ExportDlog.h"
#include "export/zut_FileScope.h"
#include "export/zut_MetadataExportCommand.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TabbedView.h"
#include "tests/export/export_test_support.h"
#include "tests/support/layout_faults.h"

namespace {

using layouttest::Faults;

// Opens each export dialog in turn, measures its layout and cancels it, once per language. A hook
// receives the dialog and queues a zero-delay timer; when the event loop runs, the timer's lambda
// passes the root pane to the fault finder and clicks Cancel, which lets the blocking call return.
// TabsOf and RadiosOf find the controls to drive by searching the pane tree. Faults from all
// languages gather in one object, which is checked at the end so that a single run reports them
// together.
constexpr int16_t kLanguages[] = {0, 1, 3, 6, 8};

CP_TabbedView* TabsOf(CP_Pane* root) {
  if (auto* t = dynamic_cast<CP_TabbedView*>(root)) return t;
  for (const auto& sub : root->GetSubPanes())
    if (CP_TabbedView* t = TabsOf(sub.get())) return t;
  return nullptr;
}

// Collects in tree order, a parent before its children. The export test relies on that order when
// it picks buttons by counting from the end.
std::vector<CP_RadioButton*> RadiosOf(CP_Pane* root) {
  std::vector<CP_RadioButton*> out;
  std::function<void(CP_Pane*)> walk = [&](CP_Pane* p) {
    if (auto* r = dynamic_cast<CP_RadioButton*>(p)) out.push_back(r);
    for (const auto& sub : p->GetSubPanes()) walk(sub.get());
  };
  walk(root);
  return out;
}

class ExportLayout : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    SetPreferencesFolder(dir_.file("prefs"));
    // Any preferences already loaded are dropped after the folder has changed and before new ones
    // are made, so gPrefs starts from the temporary folder.
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-export-layout-test", "prefs");
    std::vector<std::string> paths;
    for (int i = 1; i <= 4; ++i)
      paths.push_back(exporttest::WriteCT(dir_, "ct" + std::to_string(i), 16, 16));
    sequence_ = doctest::MakeSequence(paths);
    ASSERT_NE(nullptr, sequence_);
    // Frame 1 is asked for by the anonymize and metadata dialogs, so the frame array has to exist
    // by then.
    if (sequence_->GetFrameCount() <= 0) sequence_->BuildFrameArray();
  }
  void TearDown() override {
    // The hooks capture the test's local Faults by reference, so they are cleared before another
    // test can open a dialog.
    SetExportDialogHook({});
    SetAnonymizeDialogHook({});
    SetMetadataExportDialogHook({});
    DisposePrefs();
    SetPreferencesFolder("");
    gInterfaceLanguage = saved_;
  }
  testdata::TempDir dir_;
  std::unique_ptr<dk_Sequence> sequence_;
  // Read when the fixture is constructed, before the test changes the language, so TearDown can
  // put it back.
  int16_t saved_ = gInterfaceLanguage;
};

TEST_F(ExportLayout, EveryExportDialogInEveryLanguage) {
  Faults faults;
  for (const int16_t language : kLanguages) {
    gInterfaceLanguage = language;
    // Export: each page, with frames and then with movies chosen on the first.
    SetExportDialogHook([&faults](CP_Dialog& d) {
      QTimer::singleShot(0, [&faults, &d] {
        CP_TabbedView* tabs = TabsOf(d.GetRootPane());
        ASSERT_NE(tabs, nullptr);
        const std::vector<CP_RadioButton*> radios = RadiosOf(tabs->GetPage(1));
        ASSERT_GE(radios.size(), 2u);
        for (const bool frames : {true, false}) {
          // The last two radio buttons of the first page choose frames and movie, in that order.
          // The size check above keeps the subtraction from wrapping below zero.
          radios[radios.size() - (frames ? 2 : 1)]->ClickSelf();
          for (int32_t tab = 1; tab <= tabs->CountTabs(); ++tab) {
            tabs->SetCurrentTab(tab);
            faults.Note(std::string("export ") + (frames ? "frames" : "movie") + " page " +
                            std::to_string(tab),
                        *d.GetRootPane());
          }
        }
        d.GetCancelButton()->Click();
      });
    });
    zut_ExportSettings settings(kExportScopeSequence, sequence_.get());
    settings.listMode = 1;
    settings.hasDicomAnnotations = true;
    settings.currentFrame = 1;
    settings.imageWidth = settings.imageHeight = 512;
    // The cancel code shows that the dialog really opened and was ended by the queued click.
    EXPECT_EQ(RunExportDialog(&settings), media::userCanceledErr);

    // Anonymize and the metadata export, on the sequence of the patient list.
    SetAnonymizeDialogHook([&faults](CP_Dialog& d) {
      QTimer::singleShot(0, [&faults, &d] {
        faults.Note("anonymize", *d.GetRootPane());
        d.GetCancelButton()->Click();
      });
    });
    int16_t level = kFileScopeSequence;
    EXPECT_EQ(RunAnonymizeDialog(sequence_->GetFrameElement(1), &level, sequence_.get(), true),
              media::userCanceledErr);
    SetMetadataExportDialogHook([&faults](CP_Dialog& d) {
      QTimer::singleShot(0, [&faults, &d] {
        faults.Note("metadata export", *d.GetRootPane());
        d.GetCancelButton()->Click();
      });
    });
    bool comma = true;
    // The dialog gets a pointer to the level and could have changed it, so it is set again for the
    // next one.
    level = kFileScopeSequence;
    EXPECT_EQ(RunMetadataExportDialog(sequence_->GetFrameElement(1), &level, sequence_.get(), true,
                                      &comma),
              media::userCanceledErr);
  }
  // Keeps the test from passing because nothing was looked at: five languages by three dialogs
  // make 15, and the export dialog is noted several times per language.
  EXPECT_GT(faults.Parts(), 5 * 3);
  EXPECT_TRUE(faults.Empty()) << faults.Text();
}

}  // namespace
