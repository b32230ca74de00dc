// Export DICOM Data's report of what it did not write: a chosen folder that refuses writing is
// named before any header text is tried in it, texts onto a disk that fills up are counted and
// the user is told how many and why, as anonymize and image export tell it. (The command through
// the window, on a full disk, is tested with the file commands in tests/net.)

#include "export/zut_MetadataExportCommand.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "dicom_model/dk_ImageFile.h"
#include "export/zut_FileScope.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "tests/export/export_test_support.h"
#include "tests/support/file_limits.h"

namespace {

namespace fs = std::filesystem;

class MetadataReport : public testing::Test {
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
    // The dialog: Export on the level it opens on (the sequence), the folder chosen.
    SetMetadataExportDialogHook(
        [](CP_Dialog& d) { QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); }); });
    SetMetadataOutputChooser([this](const std::string&, const std::string&, int16_t level,
                                    const std::string&, dk_FileSpec* chosen) {
      *chosen = dk_FileSpec(out_, level != kFileScopeFile);
      return media::noErr;
    });
  }
  void TearDown() override {
    SetMetadataExportDialogHook({});
    SetMetadataOutputChooser({});
    SetAlertPresenter({});
  }
  void Run() {
    RunMetadataExport(nullptr, kFileScopeSequence, sequence_->GetFrameElement(1), true);
  }
  testdata::TempDir dir_, sources_;
  std::string out_ = dir_.file("out");
  std::unique_ptr<dk_Sequence> sequence_;
  std::vector<AlertContent> alerts_;
};

// A chosen folder that refuses writing is named once, before any report is tried in it.
TEST_F(MetadataReport, AFolderThatRefusesWritingIsNamedBeforeAnyFile) {
  fs::permissions(out_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  {
    // As another user, so that the folder's mode counts even for root.
    testdata::WritingAsAnotherUser other({dir_.path(), sources_.path()});
    Run();
  }
  fs::permissions(out_, fs::perms::owner_all);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].number, kFolderNotWritableErr);
  EXPECT_EQ(alerts_[0].message, "The folder '" + out_ + "' cannot be written to.");
  EXPECT_TRUE(testdata::FolderEntries(out_).empty());
}

TEST_F(MetadataReport, ADiskThatFillsUpIsCountedAndLeavesNoPartialFile) {
  {
    testdata::FileSizeLimit limit(64);
    Run();
  }
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].message, "3 of 3 files were not written.");
  EXPECT_EQ(alerts_[0].explanation.rfind("The disk is full.", 0), 0u) << alerts_[0].explanation;
  EXPECT_TRUE(testdata::FolderEntries(out_).empty());
}

}  // namespace
