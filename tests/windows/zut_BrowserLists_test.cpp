// The lists and the localizer of a browser window as a radiologist reads them: a study's series
// in the order of their numbers, whatever order their UIDs sort in, and each series' images by
// instance number; reference lines of thin slices thinned out on the scout.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_BaseGridDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_LocalizerViewer.h"
#include "media/Resources.h"
#include "support/test_config.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/disc_slices.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr int kSize = 32;
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.73";

class BrowserListsTest : public testing::Test {
 protected:
  // The whole folder is read at opening, as a small one is.
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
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
  std::vector<int32_t> alerts_;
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
  dk_SequenceBase* last = nullptr;
  for (int32_t row = 1; row <= 40; ++row) {
    // The rows of a patient and a study stand for their first sequence.
    dk_SequenceBase* s = c.GetSequenceAtRow(row);
    if (s == nullptr || s == last) continue;
    last = s;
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

// A 1.25 mm series over a scout: its 50 lines would lie 1.25 pixels apart, one opaque block.
// They thin out to lines at least 3 pixels apart, the first and the last slice's among them.
TEST_F(BrowserListsTest, LocalizerLinesThinOutWhereTheyWouldMergeIntoABlock) {
  const std::string frameOfReference = std::string(kStudy) + ".77";
  // 256 x 256 pixels of 1 mm, rows along +y, columns along -z, first pixel at (0, -128, 128):
  // a point (x, y, z) lies at row 128 - z, column y + 128.
  testdata::ImageSpec scout;
  scout.rows = scout.columns = 256;
  scout.modality = "CT";
  scout.extra = {{{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\LOCALIZER"},
                 {{0x0020, 0x000D}, kStudy},
                 {{0x0020, 0x000E}, std::string(kStudy) + ".5"},
                 {{0x0020, 0x0011}, "1"},
                 {{0x0020, 0x0052}, frameOfReference},
                 {{0x0020, 0x0037}, "0\\1\\0\\0\\0\\-1"},
                 {{0x0020, 0x0032}, "0\\-128\\128"},
                 {{0x0028, 0x0030}, "1\\1"}};
  ASSERT_EQ("", testdata::WriteDicom(dir_.file("scout"), scout));
  // Axial slices of 8 x 8 pixels of 32 mm from (-128, -128, z), z = 0, 1.25 ... 61.25: the
  // line of slice k lies along row 128 - 1.25 k.
  for (int k = 0; k < 50; ++k) {
    testdata::ImageSpec spec;
    spec.modality = "CT";
    char z[16];
    std::snprintf(z, sizeof z, "%.2f", 1.25 * k);
    spec.extra = {{{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\AXIAL"},
                  {{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + ".6"},
                  {{0x0020, 0x0011}, "2"},
                  {{0x0020, 0x0013}, std::to_string(k + 1)},
                  {{0x0020, 0x0052}, frameOfReference},
                  {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                  {{0x0020, 0x0032}, std::string("-128\\-128\\") + z},
                  {{0x0028, 0x0030}, "32\\32"}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("ax" + std::to_string(100 + k)), spec));
  }
  zut_BrowserWin* win = OpenFolder();
  ASSERT_NE(win, nullptr);
  DOController& c = win->GetController();
  dk_SequenceBase* axial = nullptr;
  for (int32_t row = 1; row <= 10; ++row)
    if (dk_SequenceBase* s = c.GetSequenceAtRow(row); s != nullptr && s->GetFrameCount() == 50)
      axial = s;
  ASSERT_NE(axial, nullptr);
  c.SelectSequence(axial);
  // The middle slice is current: its line is red, the others in the line colour.
  c.GoToFrame(25);
  ASSERT_EQ(win->GetLocalizerIndex(), 1);
  zut_LocalizerViewer* viewer = win->GetLocalizerViewer();
  ASSERT_NE(viewer, nullptr);
  media::GWorldPtr shown = viewer->GetDocument().GetOffscreen();
  ASSERT_NE(shown, nullptr);
  const PrefsColor line = gPrefs->Record().localizerColor1;
  auto isLine = [&](int v) {
    const media::RGBColor p = grid_test::PixelAt(shown, 100, v);
    return (p.red >> 8) == (line.red >> 8) && (p.green >> 8) == (line.green >> 8) &&
           (p.blue >> 8) == (line.blue >> 8);
  };
  // Runs of line pixels down column 100, from above the last slice to below the first.
  std::vector<std::pair<int, int>> runs;  // first row, last row
  for (int v = 128 - 70; v <= 132; ++v) {
    if (!isLine(v)) continue;
    if (!runs.empty() && runs.back().second == v - 1) {
      runs.back().second = v;
    } else {
      runs.emplace_back(v, v);
    }
  }
  ASSERT_GE(runs.size(), 8u) << "the lines merged into " << runs.size() << " block(s)";
  EXPECT_LE(runs.size(), 25u);
  for (size_t i = 1; i < runs.size(); ++i)
    EXPECT_GE(runs[i].first - runs[i - 1].first, 3) << "runs " << i - 1 << " and " << i;
  // The first slice's line (row 128) and the last one's (row 66.75) are drawn.
  EXPECT_TRUE(isLine(128) || isLine(127) || isLine(129));
  EXPECT_TRUE(isLine(66) || isLine(67) || isLine(65));
}

// A camera's folder of JPEG photos has no patient list: the window opens on its files view
// and shows the first photo, with no alert that the folder holds no image.
TEST_F(BrowserListsTest, AFolderOfPhotosOpensInTheFilesView) {
  for (int i = 0; i < 3; ++i) {
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(QColor(40 * i, 120, 200));
    ASSERT_TRUE(photo.save(
        QString::fromStdString(dir_.file("IMG_000" + std::to_string(i) + ".jpg")), "JPEG"));
  }
  zut_BrowserWin* win = OpenFolder();
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(alerts_.empty()) << alerts_.front();
  DOController& c = win->GetController();
  EXPECT_EQ(c.GetViewMode(), kViewFiles);
  dk_SequenceBase* shown = c.GetCurrentSequence();
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(shown->GetCurrentImageSource(), nullptr);
  EXPECT_NE(shown->GetCurrentImageSource()->GetLongFileName().find("IMG_000"), std::string::npos);
}

// An image the viewer does not draw says why in its cell, in words: a compression no decoder takes
// (named by its transfer syntax), 24 bits per sample.
TEST_F(BrowserListsTest, ACellSaysWhichKindOfImageItCannotDraw) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> write;
    const char* told;
  };
  const std::string pydicom = OSTREL_PYDICOM_DIR;
  const Case cases[] = {
      {"JPEG XL",
       [&](const std::string& path) {
         if (pydicom.empty()) return false;
         std::filesystem::copy_file(pydicom + "/MR_small_jpeg_ls_lossless.dcm", path);
         return testdata::RewriteTransferSyntaxUid(path, "1.2.840.10008.1.2.4.110").empty();
       },
       "Images compressed with this file's transfer syntax (1.2.840.10008.1.2.4.110) cannot be "
       "shown."},
      {"24 bits",
       [](const std::string& path) {
         DcmFileFormat file;
         DcmDataset* d = file.getDataset();
         d->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
         d->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7433.73.9.1");
         d->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7433.73.9");
         d->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7433.73.9.2");
         d->putAndInsertString(DCM_Modality, "OT");
         d->putAndInsertString(DCM_PatientName, "Wide^Test");
         d->putAndInsertUint16(DCM_SamplesPerPixel, 1);
         d->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
         d->putAndInsertUint16(DCM_Rows, 16);
         d->putAndInsertUint16(DCM_Columns, 16);
         d->putAndInsertUint16(DCM_BitsAllocated, 24);
         d->putAndInsertUint16(DCM_BitsStored, 24);
         d->putAndInsertUint16(DCM_HighBit, 23);
         d->putAndInsertUint16(DCM_PixelRepresentation, 0);
         const Uint8 bits[16 * 16 * 3] = {0xF0, 0x0F, 0xAA, 0x55};
         d->putAndInsertUint8Array(DCM_PixelData, bits, sizeof bits);
         return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
       },
       "Frames of 24 bits per sample cannot be shown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(std::string("odd ") + c.name);
    if (!c.write(path)) {
      std::printf("skipped %s: pydicom's test files are not installed\n", c.name);
      continue;
    }
    const dk_FileSpec spec(path, false);
    OpenDocument(&spec, kOpenAsFile);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    zut_FrameGrid* grid = win->GetFrameGrid();
    ASSERT_NE(grid, nullptr);
    win->ResizeContent(1000, 700);
    windowscreentest::RenderGrid(*grid);
    zut_FrameGridDoc* doc = grid->GetFrameDoc();
    const int32_t item = doc->GetCurrentFrame();
    const zut_GridInfoItem* r = doc->GetItemRecord(item);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, kGridItemFailed);
    const std::vector<std::string> told =
        GridFailureText(static_cast<media::OSErr>(r->failure), doc->GetItemImageSource(item));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told[0], c.told);
    zut_BrowserWindowList::DeleteAll();
    std::filesystem::remove(path);
  }
}

}  // namespace
