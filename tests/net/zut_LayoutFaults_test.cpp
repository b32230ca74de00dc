// The network dialogs laid out in the five interface languages: DICOM Query/Retrieve with a
// server whose names are as long as their fields allow (as it opens, and after a test and a
// query failed with the longest reasons), DICOM Send of a series, and the modality and date
// filters. The layout-fault finder reports any text cut or outside its box
// and any controls over one another.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <memory>
#include <string>

#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "export/zut_FileScope.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "net/DCMNetDateRangeDialog.h"
#include "net/DCMNetModalitiesDialog.h"
#include "net/DCMNetQueryDialog.h"
#include "net/dk_NetFilters.h"
#include "net/dk_NetModalRun.h"
#include "net/zut_DICOMSendDialog.h"
#include "net_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/layout_faults.h"

namespace {

using layouttest::Faults;
using nettest::NetTest;

constexpr int16_t kLanguages[] = {0, 1, 3, 6, 8};

class NetLayout : public NetTest {
 protected:
  void TearDown() override {
    DCMNetQueryDialog::SetShownHook({});
    DCMSendDialog::SetShownHook({});
    SetNetDialogHook({});
    gInterfaceLanguage = saved_;
    NetTest::TearDown();
  }
  int16_t saved_ = gInterfaceLanguage;
};

TEST_F(NetLayout, EveryNetworkDialogInEveryLanguage) {
  // An AE title of 16 characters, a long mnemonic and address.
  AddNode("RADIOLOGY_PACS01", "pacs-archive-02.radiology.hospital.example", 11112,
          "Archive de radiologie");
  // A series of two CT files for the send dialog, its patient with a 64-character name.
  ASSERT_TRUE(doctest::SetUpComponents());
  ::mkdir(dir_.file("series").c_str(), 0700);
  std::string name = "WOLFESCHLEGELSTEINHAUSENBERGERDORFF^MARIA-KONSTANZE^VON^HOHENBERG";
  for (int s = 0; s < 2; ++s) {
    testdata::ImageSpec spec;
    spec.modality = "CT";
    spec.extra = {{{0x0010, 0x0010}, name},
                  {{0x0010, 0x0020}, "LAYOUT-1"},
                  {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.91"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.91.1"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("series/ct" + std::to_string(s) + ".dcm"), spec));
  }
  dk_PatientListRoot root;
  ASSERT_EQ(root.LoadFileSet(nullptr, dk_FileSpec(dir_.file("series"), true), false), media::noErr);
  dk_DicomBaseElem* sequence = &root;
  for (int level = 0; level < 4 && sequence != nullptr; ++level) sequence = sequence->FirstChild();
  ASSERT_NE(sequence, nullptr);
  // A test refused for the title it calls and a query that ends with an error of its own.
  UseTools({{"echoscu", "echo 'F: Reason: Called AE Title Not Recognized'\nexit 1\n"},
            {"findscu", "exit 1\n"}});
  Faults faults;
  for (const int16_t language : kLanguages) {
    gInterfaceLanguage = language;
    SetNetDialogHook({});  // the query dialog is noted by its own hook
    {
      DCMNetQueryDialog d;
      // As it opens, then after a test and a query that failed with the longest reasons.
      QTimer poll;
      int step = 0;
      std::string testStatus;
      DCMNetQueryDialog::SetShownHook([&](DCMNetQueryDialog& running) {
        QObject::connect(&poll, &QTimer::timeout, [&] {
          if (running.GetOperation() != 0) return;
          switch (step++) {
            case 0:
              faults.Note("query", *running.GetDialog()->GetRootPane());
              running.GetTestButton()->Click();
              return;
            case 1:
              faults.Note("test failed", *running.GetDialog()->GetRootPane());
              testStatus = running.GetTestStatus();
              running.GetQueryButton()->Click();
              return;
            default:
              faults.Note("query failed", *running.GetDialog()->GetRootPane());
              poll.stop();
              running.GetCancelButton()->Click();
          }
        });
        poll.start(10);
      });
      EXPECT_EQ(d.Run(), media::userCanceledErr);
      EXPECT_EQ(step, 3);
      EXPECT_NE(testStatus.find("AE"), std::string::npos) << testStatus;
    }
    {
      DCMSendDialog d(sequence->FirstChild(), sequence, kFileScopeSeries, true,
                      dir_.file("series"));
      DCMSendDialog::SetShownHook([&faults](DCMSendDialog& running) {
        QTimer::singleShot(0, [&faults, &running] {
          faults.Note("send", *running.GetDialog()->GetRootPane());
          running.GetCancelButton()->Click();
        });
      });
      EXPECT_EQ(d.Run(), media::userCanceledErr);
    }
    SetNetDialogHook([&faults](CP_Dialog& dialog) {
      QTimer::singleShot(0, [&faults, &dialog] {
        faults.Note(dialog.GetTitle(), *dialog.GetRootPane());
        dialog.GetCancelButton()->Click();
      });
    });
    ModalityFilter modalities{};
    EXPECT_FALSE(DCMNetModalitiesDialog().Run(nullptr, modalities));
    DateFilter dates{};
    EXPECT_FALSE(DCMNetDateRangeDialog().Run(nullptr, dates));
  }
  EXPECT_EQ(faults.Parts(), 5 * 6);
  EXPECT_TRUE(faults.Empty()) << faults.Text();
}

}  // namespace
