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
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_QTViewerDoc.h"
#include "export/zut_Export.h"
#include "measure/RectMeasurement.h"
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

// CT frames of four quarters, one stored value each (16 bits), whose modality values times a
// slope of 2 leave what 16 bits hold: above 65535 for unsigned samples less 100, below -32768
// for signed ones less 1024. Their values, by hand: slope x stored + intercept.
struct WideFrame {
  const char* name;
  bool isSigned;
  int stored[4];
  double intercept;
  double centre, width;
  int Value(int q) const { return 2 * stored[q] + int(intercept); }
};
constexpr WideFrame kWideFrames[] = {
    {"above 65535", false, {32768, 36628, 48228, 49151}, -100, 81819, 32767},
    {"below -32768", true, {-32000, -30000, -10000, 0}, -1024, -33024, 64001},
};
constexpr int kWideSide = 32;

int QuarterOf(int row, int column) {
  return (row < kWideSide / 2 ? 0 : 2) + (column < kWideSide / 2 ? 0 : 1);
}

// The pixel at the middle of quarter q, in image coordinates.
int QuarterRow(int q) { return q < 2 ? kWideSide / 4 : 3 * kWideSide / 4; }
int QuarterColumn(int q) { return q % 2 == 0 ? kWideSide / 4 : 3 * kWideSide / 4; }

// The probe, the window, the panel, the statistics and the export read such a frame's values as
// they are: none is held at the end of a 16-bit range (every pixel of the first read 65435
// before), and the frame shows its quarters in the greys its own window gives them rather than
// black.
TEST_F(ExportMatchesScreen, ValuesPastSixteenBitsAreProbedWindowedMeasuredAndExportedAsTheyAre) {
  ASSERT_GT(kWideFrames[0].Value(1), 65535);
  ASSERT_LT(kWideFrames[1].Value(1), -32768);
  for (const WideFrame& f : kWideFrames) {
    SCOPED_TRACE(f.name);
    zut_BrowserWindowList::DeleteAll();
    testdata::TempDir dir;
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kWideSide;
    spec.modality = "CT";
    spec.bitsAllocated = 16;
    spec.bitsStored = 16;
    spec.highBit = 15;
    spec.isSigned = f.isSigned;
    spec.rescaleSlope = 2;
    spec.rescaleIntercept = f.intercept;
    spec.windowCenter = f.centre;
    spec.windowWidth = f.width;
    for (int r = 0; r < kWideSide; ++r)
      for (int c = 0; c < kWideSide; ++c) spec.samples.push_back(f.stored[QuarterOf(r, c)]);
    spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.71"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.71.1"}};
    ASSERT_EQ("", testdata::WriteDicom(dir.file("wide"), spec));
    const dk_FileSpec folder(dir.path(), true);
    OpenDocument(&folder, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->Show();
    DOController& c = win->GetController();
    dk_SequenceBase* sequence = c.GetCurrentSequence();
    ASSERT_NE(sequence, nullptr);
    zut_FrameGrid* grid = win->GetFrameGrid();
    ASSERT_NE(grid, nullptr);
    const QImage shown = ShownGrid(*grid);

    // The panel shows the file's own window, which the frame is drawn with.
    FrameDisplayState* d = c.GetCurrentFrameDisplayState();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowCentre, f.centre);
    EXPECT_EQ(d->windowWidth, f.width);

    CP_Frame image;
    ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(1, &image));
    auto s = exporttest::FrameSettings(sequence, "PNGf");
    s->currentFrame = 1;
    const std::string out = dir.file("wide.png");
    ASSERT_EQ(exporttest::ExportCurrentFrame(sequence, s.get(), out), media::noErr);
    const QImage exported(QString::fromStdString(out));
    ASSERT_FALSE(exported.isNull());
    ASSERT_EQ(exported.width(), kWideSide);
    for (int q = 0; q < 4; ++q) {
      SCOPED_TRACE("value " + std::to_string(f.Value(q)));
      PixelValueRecord probe;
      ASSERT_EQ(grid->GetPixelValue(media::MakePoint(QuarterRow(q), QuarterColumn(q)), &probe),
                media::noErr);
      EXPECT_EQ(probe.value, f.Value(q));
      const int grey = LinearGrey(f.Value(q), f.centre, f.width);
      const int x = image.left + image.width * QuarterColumn(q) / kWideSide;
      const int y = image.top + image.height * QuarterRow(q) / kWideSide;
      EXPECT_NEAR(qGray(shown.pixel(x, y)), grey, 1);
      EXPECT_NEAR(qGray(exported.pixel(QuarterColumn(q), QuarterRow(q))), grey, 1);
    }

    // A rectangle over the whole frame: its statistics read the same values.
    measure::RectMeasurement rect;
    rect.firstCorner = measure::ImagePoint{0, 0};
    rect.secondCorner = measure::ImagePoint{kWideSide, kWideSide};
    rect.sequence = sequence;
    FrameGridTransDoc transform(1, grid->GetFrameDoc(), nullptr, &grid->GetViewer());
    rect.ComputeStatistics(&transform);
    double mean = 0;
    for (int q = 0; q < 4; ++q) mean += f.Value(q) / 4.0;
    EXPECT_DOUBLE_EQ(rect.minimum, f.Value(0));
    EXPECT_DOUBLE_EQ(rect.maximum, f.Value(3));
    EXPECT_DOUBLE_EQ(rect.mean, mean);
  }
}

}  // namespace
