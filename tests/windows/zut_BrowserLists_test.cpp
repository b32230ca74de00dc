// The lists of a browser window as a radiologist reads them: a study's series in the order of
// their numbers, whatever order their UIDs sort in, and each series' images by instance number.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/disc_slices.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr int kSize = 32;
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.73";

class BrowserListsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }
  void Write(const std::string& name, const std::string& seriesUid, int seriesNumber,
             int instance) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSize;
    spec.modality = "CT";
    spec.samples = testdata::DiscSliceSamples(instance, kSize);
    spec.extra = {{{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, seriesUid},
                  {{0x0020, 0x0011}, std::to_string(seriesNumber)},
                  {{0x0020, 0x0013}, std::to_string(instance)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file(name), spec));
  }
  zut_BrowserWin* OpenFolder() {
    const dk_FileSpec spec(dir_.path(), true);
    OpenDocument(&spec, kOpenFolder);
    EXPECT_EQ(windows_->Count(), 1u);
    return windows_->Count() == 1 ? zut_BrowserWin::OpenWindows().front() : nullptr;
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

TEST_F(BrowserListsTest, SeriesFollowTheirNumbersAndImagesTheirInstanceNumbers) {
  // UIDs that sort 4, 3, 2, 1; files named so that the folder's order is no help either.
  const int numbers[] = {4, 3, 2, 1};
  for (int i = 0; i < 4; ++i) {
    const std::string uid = std::string(kStudy) + "." + std::to_string(i + 1);
    for (int instance : {3, 1, 2})
      Write("f" + std::to_string(9 - i) + "_" + std::to_string(10 - instance), uid, numbers[i],
            instance);
  }
  zut_BrowserWin* win = OpenFolder();
  ASSERT_NE(win, nullptr);
  DOController& c = win->GetController();
  std::vector<int32_t> seriesShown;
  for (int32_t row = 1; row <= 40; ++row) {
    dk_SequenceBase* s = c.GetSequenceAtRow(row);
    if (s == nullptr) continue;
    std::vector<int32_t> instances;
    for (int32_t f = 1; f <= s->GetFrameCount(); ++f) {
      dk_ImageFile* file = s->GetFrameElement(f);
      ASSERT_NE(file, nullptr);
      ASSERT_NE(file->GetRecord(), nullptr);
      instances.push_back(file->GetRecord()->instanceNumber);
      if (f == 1) seriesShown.push_back(file->GetRecord()->seriesNumber);
    }
    EXPECT_EQ(instances, (std::vector<int32_t>{1, 2, 3})) << "row " << row;
  }
  EXPECT_EQ(seriesShown, (std::vector<int32_t>{1, 2, 3, 4}));
}

}  // namespace
