// The anonymize command's report of what it did not write: a folder that refuses writing is
// named before any copy is tried, copies onto a disk that fills up are counted and the user is
// told how many and why, and no partial file is left. (The command through the window is tested
// with the file commands in tests/net.)

#include "export/zut_Anonymize.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_ImageFile.h"
#include "export/zut_FileScope.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "tests/export/export_test_support.h"
#include "tests/support/file_limits.h"

namespace {

namespace fs = std::filesystem;

class AnonymizeReport : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    fs::create_directories(out_);
    std::vector<std::string> paths;
    for (int i = 1; i <= 3; ++i)
      paths.push_back(exporttest::WriteCT(sources_, "ct" + std::to_string(i), 16, 16));
    sequence_ = doctest::MakeSequence(paths);
    ASSERT_NE(nullptr, sequence_);
    SetAlertPresenter([this](const AlertContent& c) {
      alerts_.push_back(c);
      return int16_t{0};
    });
    // The dialog: Anonymize on the level it opens on (the sequence), the folder chosen.
    SetAnonymizeDialogHook(
        [](CP_Dialog& d) { QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); }); });
    SetAnonymizeOutputChooser([this](const std::string&, const std::string&, int16_t level,
                                     const std::string&, dk_FileSpec* chosen) {
      *chosen = dk_FileSpec(out_, level != kFileScopeFile);
      return media::noErr;
    });
  }
  void TearDown() override {
    SetAnonymizeDialogHook({});
    SetAnonymizeOutputChooser({});
    SetAlertPresenter({});
  }
  void Run() { RunAnonymize(nullptr, kFileScopeSequence, sequence_->GetFrameElement(1), true); }
  testdata::TempDir dir_, sources_;
  std::string out_ = dir_.file("out");
  std::unique_ptr<dk_Sequence> sequence_;
  std::vector<AlertContent> alerts_;
};

// An existing folder that refuses writing, chosen for a sequence, a series or every patient, on
// an English and a French desktop: the folder is named once, said to refuse writing, before any
// file is tried in it (no list of files, each with an input/output error); nothing is written.
TEST_F(AnonymizeReport, AFolderThatRefusesWritingIsNamedOnceBeforeAnyFile) {
  fs::permissions(out_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  const int16_t language = gInterfaceLanguage;
  const struct {
    int16_t language;
    std::string message;
  } languages[] = {{0, "The folder '" + out_ + "' cannot be written to."},
                   {1, "Impossible d’écrire dans le dossier «\u00A0" + out_ + "\u00A0»."}};
  for (const auto& l : languages) {
    for (const int32_t level : {kFileScopeSequence, kFileScopeSeries, kFileScopeAllPatients}) {
      SCOPED_TRACE(testing::Message() << l.language << " level " << level);
      gInterfaceLanguage = l.language;
      alerts_.clear();
      {
        // As another user, so that the folder's mode counts even for root.
        testdata::WritingAsAnotherUser other({dir_.path(), sources_.path()});
        RunAnonymize(nullptr, level, sequence_->GetFrameElement(1), true);
      }
      ASSERT_EQ(alerts_.size(), 1u);
      EXPECT_EQ(alerts_[0].number, kFolderNotWritableErr);
      EXPECT_EQ(alerts_[0].message, l.message);
      EXPECT_EQ(alerts_[0].explanation.find(out_), std::string::npos) << alerts_[0].explanation;
    }
  }
  gInterfaceLanguage = language;
  fs::permissions(out_, fs::perms::owner_all);
  EXPECT_TRUE(testdata::FolderEntries(out_).empty());
}

TEST_F(AnonymizeReport, ADiskThatFillsUpIsCountedAndLeavesNoPartialFile) {
  {
    testdata::FileSizeLimit limit(1024);
    Run();
  }
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].message, "3 of 3 files were not written.");
  EXPECT_EQ(alerts_[0].explanation.rfind("The disk is full.", 0), 0u) << alerts_[0].explanation;
  EXPECT_TRUE(testdata::FolderEntries(out_).empty());
}

}  // namespace
