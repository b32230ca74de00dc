// The browser window under a locale whose decimal separator is a comma, as a French, Italian,
// Spanish, Portuguese or German desktop has it: an MR folder of a localizer and axial slices
// whose spacings and positions hold fractions, opened through the dispatcher, a 100-pixel line
// drawn with the distance tool, and the localizer's lines. The line's length in millimetres and
// the localizer's picture are the same as in the C locale.

#include <gtest/gtest.h>
#include <locale.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_LocalizerViewer.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_MouseTracker.h"
#include "measure/DicomMeasurement.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "tables/zut_MeasurementsTable.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/comma_locale.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ToolPanel.h"

namespace {

constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.52";

// What the window shows of the folder.
struct Seen {
  std::string lineLabel;          // the measurements pane's row of the line
  double lineValue = 0;           // the line's length as the shape holds it
  std::vector<uint32_t> scout;    // the localizer's picture, 0x00RRGGBB per pixel
  int32_t width = 0, height = 0;  // of the localizer's picture
  int32_t linePixels = 0;         // its pixels that are not grey: the lines drawn over it
};

class BrowserWinCommaLocaleTest : public testing::Test {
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
    CP_KeyState::Reset();
    CP_MouseTracker::SetStepPacing(0);
  }
  void TearDown() override {
    CP_MouseTracker::SetStepPacing(16);
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }

  static void Post(QWidget* w, QEvent::Type type, CP_Point at, Qt::MouseButtons buttons) {
    QTimer::singleShot(0, w, [w, type, at, buttons] {
      const QPointF local(at.h, at.v);
      QMouseEvent e(type, local, w->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &e);
    });
  }
  static void Drag(QWidget* w, CP_Point from, CP_Point to) {
    Post(w, QEvent::MouseMove, to, Qt::LeftButton);
    Post(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
    const QPointF local(from.h, from.v);
    QMouseEvent e(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
    QCoreApplication::processEvents();
  }

  // A sagittal localizer of 200 x 200 pixels of 0.75 mm, rows along +y and columns along -z from
  // (0, -75.5, 75.25), and three axial slices of 128 x 128 pixels of 0.859375 mm at z = 10.5,
  // 20.25 and 30.75, all in one frame of reference.
  void WriteFolder() {
    const std::string frameOfReference = std::string(kStudy) + ".9";
    testdata::ImageSpec scout;
    scout.rows = scout.columns = 200;
    scout.modality = "MR";
    scout.extra = {{{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\LOCALIZER"},
                   {{0x0020, 0x000D}, kStudy},
                   {{0x0020, 0x000E}, std::string(kStudy) + ".1"},
                   {{0x0020, 0x0011}, "1"},
                   {{0x0020, 0x0052}, frameOfReference},
                   {{0x0020, 0x0037}, "0.0\\1.0\\0.0\\0.0\\0.0\\-1.0"},
                   {{0x0020, 0x0032}, "0.0\\-75.5\\75.25"},
                   {{0x0028, 0x0030}, "0.75\\0.75"}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("scout"), scout));
    int instance = 1;
    for (const char* z : {"10.5", "20.25", "30.75"}) {
      testdata::ImageSpec spec;
      spec.rows = spec.columns = 128;
      spec.modality = "MR";
      spec.windowCenter = 2048.5;
      spec.windowWidth = 4095.5;
      spec.extra = {{{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\AXIAL"},
                    {{0x0020, 0x000D}, kStudy},
                    {{0x0020, 0x000E}, std::string(kStudy) + ".2"},
                    {{0x0020, 0x0011}, "2"},
                    {{0x0020, 0x0013}, std::to_string(instance++)},
                    {{0x0020, 0x0052}, frameOfReference},
                    {{0x0020, 0x0037}, "1.0\\0.0\\0.0\\0.0\\1.0\\0.0"},
                    {{0x0020, 0x0032}, std::string("-55.0\\-55.0\\") + z},
                    {{0x0020, 0x1041}, z},
                    {{0x0018, 0x0050}, "5.5"},
                    {{0x0028, 0x0030}, "0.859375\\0.859375"}};
      ASSERT_EQ("", testdata::WriteDicom(dir_.file(std::string("ax") + z), spec)) << z;
    }
  }

  // Opens the folder, shows the axial series with its localizer, draws a line over 100 of the
  // slice's pixels with the distance tool and closes the window again.
  Seen Look() {
    Seen seen;
    const dk_FileSpec folder(dir_.path(), true);
    OpenDocument(&folder, kOpenFolder);
    EXPECT_EQ(windows_->Count(), 1u);
    if (windows_->Count() != 1u) return seen;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    DOController& c = win->GetController();
    dk_SequenceBase* axial = nullptr;
    for (dk_SequenceBase* s = c.GetFirstSequence(); s != nullptr;
         s = c.GetSequenceAtRow(c.GetRowOfSequence(s) + 1))
      if (s->GetFrameCount() == 3) axial = s;
    EXPECT_NE(axial, nullptr);
    if (axial == nullptr) return seen;
    c.SelectSequence(axial);
    zut_FrameGrid* grid = win->GetFrameGrid();
    EXPECT_NE(grid, nullptr);
    EXPECT_NE(win->GetPanel(), nullptr);
    if (grid == nullptr || win->GetPanel() == nullptr) return seen;

    const int32_t item = grid->GetFrameDoc()->GetCurrentFrame();
    CP_Frame image;
    EXPECT_TRUE(grid->GetFrameView()->ItemImageRectInView(item, &image));
    // The middles of image columns 10 and 110 on row 64.
    const double scale = double(image.width) / 128;
    const CP_Point from{image.top + int32_t(64.5 * scale), image.left + int32_t(10.5 * scale)};
    const CP_Point to{from.v, image.left + int32_t(110.5 * scale)};
    c.SetTool(Tool::Distance);
    Drag(grid->GetFrameView()->GetWidget(), from, to);
    dk_FrameInfo* frame = grid->CurrentFrameInfo();
    zut_MeasurementsTable* table = win->GetPanel()->MeasurementsTable();
    EXPECT_NE(frame, nullptr);
    EXPECT_NE(table, nullptr);
    if (frame == nullptr || table == nullptr || frame->shapes.List().Count() != 1) return seen;
    EXPECT_EQ(table->RowCount(), 1);
    seen.lineLabel = table->GetCellText({1, 2});
    if (auto* line = dynamic_cast<measure::DicomMeasurement*>(frame->shapes.GetShapeAt(1)))
      seen.lineValue = line->GetValue();

    zut_LocalizerViewer* viewer = win->GetLocalizerViewer();
    EXPECT_NE(viewer, nullptr);
    media::GWorldPtr picture = viewer != nullptr ? viewer->GetDocument().GetOffscreen() : nullptr;
    EXPECT_NE(picture, nullptr);
    if (picture != nullptr) {
      media::PixMapHandle pm = media::GetGWorldPixMap(picture);
      seen.width = media::RectWidth(pm->bounds);
      seen.height = media::RectHeight(pm->bounds);
      for (int32_t v = 0; v < seen.height; ++v)
        for (int32_t h = 0; h < seen.width; ++h) {
          media::RGBColor p{};
          (void)media::GetPixelRGB(pm, h, v, &p);
          seen.scout.push_back(uint32_t(p.red >> 8) << 16 | uint32_t(p.green >> 8) << 8 |
                               uint32_t(p.blue >> 8));
          seen.linePixels += (p.red >> 8 != p.green >> 8 || p.green >> 8 != p.blue >> 8) ? 1 : 0;
        }
    }
    zut_BrowserWindowList::DeleteAll();
    return seen;
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

std::string WithPoints(std::string text) {
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}

TEST_F(BrowserWinCommaLocaleTest, LengthsAndLocalizerLinesAreTheSameAsInTheCLocale) {
  WriteFolder();
  const char* current = setlocale(LC_ALL, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  setlocale(LC_ALL, "C");
  const Seen inC = Look();
  setlocale(LC_ALL, saved.c_str());
  // 100 pixels of 0.859375 mm.
  EXPECT_NEAR(inC.lineValue, 85.9375, 1e-3);
  EXPECT_NE(inC.lineLabel.find("85.94 mm"), std::string::npos) << inC.lineLabel;
  EXPECT_GT(inC.linePixels, 100) << "the localizer shows its lines";

  testdata::CommaLocale comma;
  ASSERT_TRUE(comma.ok()) << comma.problem();
  const Seen inComma = Look();
  EXPECT_NEAR(inComma.lineValue, inC.lineValue, 1e-9);
  // The interface may write the decimal separator of the desktop's language.
  EXPECT_EQ(WithPoints(inComma.lineLabel), WithPoints(inC.lineLabel));
  EXPECT_EQ(inComma.width, inC.width);
  EXPECT_EQ(inComma.height, inC.height);
  EXPECT_EQ(inComma.linePixels, inC.linePixels);
  EXPECT_TRUE(inComma.scout == inC.scout) << "the localizer's picture differs";
}

}  // namespace
