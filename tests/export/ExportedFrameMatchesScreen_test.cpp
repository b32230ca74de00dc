// A 16-bit MR series whose files say Window Center/Width 0/0, each slice with its own range of
// values, opened in a browser window: the window a frame's cell is drawn with is the one the
// tool panel shows, and an export of that frame draws with it too. Greys are compared at the
// middle of the frame, with the grey DICOM's linear window gives the panel's values there.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_GridBaseView.h"
#include "export/zut_Export.h"
#include "media/Resources.h"
#include "tests/export/export_test_support.h"
#include "tests/windows/whole_first_read.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr int kSide = 64;
constexpr int kSlices = 6;
constexpr int kMiddleValue = 440;

// Slice k (from 1): every value kMiddleValue but a dark and a bright corner, the bright one
// brighter from slice to slice, so that the series' range grows as more slices are looked at.
int BrightestOf(int slice) { return 880 + 36 * (slice - 1); }

void WriteSeries(const testdata::TempDir& dir) {
  for (int k = 1; k <= kSlices; ++k) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSide;
    spec.modality = "MR";
    spec.bitsAllocated = 16;
    spec.bitsStored = 16;
    spec.highBit = 15;
    spec.windowCenter = 0;
    spec.windowWidth = 0;
    spec.samples.assign(kSide * kSide, kMiddleValue);
    spec.samples[0] = 0;
    spec.samples[kSide * kSide - 1] = BrightestOf(k);
    spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.70"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.70.1"},
                  {{0x0020, 0x0011}, "1"},
                  {{0x0020, 0x0013}, std::to_string(k)},
                  {{0x0020, 0x0032}, "0\\0\\" + std::to_string(k * 5)},
                  {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"}};
    ASSERT_EQ("", testdata::WriteDicom(dir.file("mr" + std::to_string(k)), spec));
  }
}

// DICOM's linear window (PS3.3 C.11.2.1.2) to 8 bits.
int LinearGrey(double x, double centre, double width) {
  const double c = centre - 0.5, w = width - 1;
  double y = ((x - c) / w + 0.5) * 255.0;
  y = std::clamp(y, 0.0, 255.0);
  return static_cast<int>(std::lround(y));
}

QImage ShownGrid(zut_FrameGrid& grid) {
  zut_GridBaseView* view = grid.GetView();
  view->Refresh();
  view->SetSliceLimits(10000, 10000);
  for (int pass = 0;
       pass < 50 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0); ++pass)
    view->DoBackgroundWork();
  view->Refresh();
  return view->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class ExportMatchesScreen : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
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
  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

TEST_F(ExportMatchesScreen, AFrameIsDrawnExportedAndShownWithOneWindow) {
  WriteSeries(dir_);
  const dk_FileSpec folder(dir_.path(), true);
  OpenDocument(&folder, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  win->Show();
  DOController& c = win->GetController();
  dk_SequenceBase* sequence = c.GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), kSlices);
  // The demographics and scale over the cells stay out of the comparison.
  for (int32_t f = 1; f <= kSlices; ++f) {
    ASSERT_NE(sequence->GetFrameInfo(f), nullptr);
  }
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  // Every frame drawn, some after the first: then the first once more, as the user comes back.
  const QImage first = ShownGrid(*grid);
  for (int32_t f = 2; f <= kSlices; ++f) {
    sequence->SetCurrentFrame(f);
    grid->SyncActiveItem(0, true);
    (void)ShownGrid(*grid);
  }
  sequence->SetCurrentFrame(1);
  grid->SyncActiveItem(0, true);
  const QImage shown = ShownGrid(*grid);

  // The panel's values: those of the current frame's display state.
  FrameDisplayState* d = c.GetCurrentFrameDisplayState();
  ASSERT_NE(d, nullptr);
  const double width = d->windowWidth, centre = d->windowCentre;
  SCOPED_TRACE("panel W " + std::to_string(width) + " C " + std::to_string(centre));
  const int expected = LinearGrey(kMiddleValue, centre, width);

  CP_Frame cell;
  ASSERT_TRUE(grid->GetView()->ItemCellRectInPort(1, &cell));
  const int onScreen = qGray(shown.pixel(cell.left + cell.width / 2, cell.top + cell.height / 2));
  EXPECT_NEAR(onScreen, expected, 1) << "the cell is drawn with another window than the panel's";

  // The export of the frame, its adjustments kept as the user sees them.
  auto s = exporttest::FrameSettings(sequence, "PNGf");
  s->currentFrame = 1;
  const std::string out = dir_.file("frame1.png");
  ASSERT_EQ(exporttest::ExportCurrentFrame(sequence, s.get(), out), media::noErr);
  QImage exported(QString::fromStdString(out));
  ASSERT_FALSE(exported.isNull());
  ASSERT_EQ(exported.width(), kSide);
  const int inFile = qGray(exported.pixel(kSide / 2, kSide / 2));
  EXPECT_NEAR(inFile, onScreen, 1) << "the export draws with another window than the screen";
  EXPECT_NEAR(inFile, expected, 1);
  (void)first;
}

}  // namespace
