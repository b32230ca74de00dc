// Drawing measurements in the browser window as a user does: a CT folder opened through the
// real dispatcher, a tool chosen with the tool bar's button, a drag on the frame posted to the
// grid's view; the shape lands on the frame and the measurements pane lists it.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>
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
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridView.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TextField.h"
#include "measure/DicomMeasurement.h"
#include "media/MediaTypes.h"
#include "media/Resources.h"
#include "tables/zut_MeasurementsTable.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_Dialogs.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ImageWinPanelRules.h"
#include "windows/zut_ToolPanel.h"

namespace {

class ShapeDrawingTest : public testing::Test {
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
    SetImageDialogHook({});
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

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

TEST_F(ShapeDrawingTest, ALineAndARectangleDrawnWithTheToolBarsToolsAreListed) {
  for (int s = 0; s < 2; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 64;
    spec.modality = "CT";
    spec.windowCenter = 1000;
    spec.windowWidth = 400;
    spec.extra = {{{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("ct" + std::to_string(s)), spec));
  }
  const dk_FileSpec folder(dir_.path(), true);
  OpenDocument(&folder, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(win->GetPanel(), nullptr);
  zut_MeasurementsTable* table = win->GetPanel()->MeasurementsTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->RowCount(), 0);
  const int32_t item = grid->GetFrameDoc()->GetCurrentFrame();
  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(item, &image));
  ASSERT_GT(image.width, 20);
  auto at = [&image](int32_t pv, int32_t ph) {
    return CP_Point{image.top + pv * (image.height - 1) / 100,
                    image.left + ph * (image.width - 1) / 100};
  };
  QWidget* w = grid->GetFrameView()->GetWidget();

  win->GetController().SetTool(kToolDistance);
  Drag(w, at(10, 10), at(40, 80));
  win->GetController().SetTool(kToolRectangle);
  Drag(w, at(55, 20), at(90, 70));

  dk_FrameInfo* frame = grid->CurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->shapes.List().Count(), 2);
  BaseMeasurement* line = frame->shapes.GetShapeAt(1);
  BaseMeasurement* rect = frame->shapes.GetShapeAt(2);
  EXPECT_EQ(line->GetKind(), media::MakeFourCC("line"));
  EXPECT_EQ(rect->GetKind(), media::MakeFourCC("rect"));
  ASSERT_EQ(table->RowCount(), 2);
  EXPECT_EQ(table->ShapeAt(1), line);
  EXPECT_EQ(table->ShapeAt(2), rect);
}

TEST_F(ShapeDrawingTest, ACalibrationLineDrawnOnTheImageCalibratesTheSequence) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 64;
  spec.modality = "CT";
  spec.windowCenter = 1000;
  spec.windowWidth = 400;
  ASSERT_EQ("", testdata::WriteDicom(dir_.file("ct"), spec));
  const dk_FileSpec folder(dir_.path(), true);
  OpenDocument(&folder, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(win->GetPanel(), nullptr);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetViewState()->calibration, 0);

  // The tool bar's calibration button is enabled and chooses the tool.
  win->GetPanel()->UpdatePanelEnabling(*win);
  zut_ImageButton* button = win->GetPanel()->Button(ctl::CalibrateTool);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->IsEnabled());
  button->Click();
  ASSERT_EQ(win->GetController().GetTool(), kToolCalibrate);

  const int32_t item = grid->GetFrameDoc()->GetCurrentFrame();
  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(item, &image));
  // Whole pixels under the mouse: a horizontal line from column 8 to column 48 of the image.
  const double scale = double(image.width) / 64;
  const CP_Point from{image.top + int32_t(20 * scale), image.left + int32_t(8.5 * scale)};
  const CP_Point to{from.v, image.left + int32_t(48.5 * scale)};

  // The user says the line is 2 cm long.
  std::string shown;
  SetImageDialogHook([&shown](CP_Dialog& dialog) {
    shown = dialog.GetTitle();
    QTimer::singleShot(0, [&dialog] {
      for (const std::unique_ptr<CP_Pane>& p : dialog.GetRootPane()->GetSubPanes()) {
        if (auto* f = dynamic_cast<CP_TextField_SingleLine*>(p.get())) f->SetText("20");
      }
      dialog.GetDefaultButton()->Click();
    });
  });
  Drag(grid->GetFrameView()->GetWidget(), from, to);
  EXPECT_EQ(shown, "Calibrate Sequence");
  // 20 mm over 40 pixels, and the line is gone.
  EXPECT_FLOAT_EQ(sequence->GetViewState()->calibration, 0.5f);
  EXPECT_EQ(grid->CurrentFrameInfo()->shapes.List().Count(), 0);
  EXPECT_EQ(win->GetPanel()->MeasurementsTable()->RowCount(), 0);

  // A later line measures in millimetres with that scale.
  win->GetController().SetTool(kToolDistance);
  Drag(grid->GetFrameView()->GetWidget(), from, to);
  ASSERT_EQ(grid->CurrentFrameInfo()->shapes.List().Count(), 1);
  auto* line =
      dynamic_cast<measure::DicomMeasurement*>(grid->CurrentFrameInfo()->shapes.GetShapeAt(1));
  ASSERT_NE(line, nullptr);
  EXPECT_NEAR(line->GetValue(), 20.0, 1e-4);
}

}  // namespace
