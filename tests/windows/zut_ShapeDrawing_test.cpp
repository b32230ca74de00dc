// Drawing measurements in the browser window as a user does: a CT folder opened through the
// real dispatcher, a tool chosen with the tool bar's button, a drag on the frame posted to the
// grid's view; the shape lands on the frame and the measurements pane lists it.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QWidget>
#include <cmath>
#include <cstdlib>
#include <functional>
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
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridView.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_KeyState.h"
#include "kit/CP_MouseTracker.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TextField.h"
#include "measure/AreaBaseMeasurement.h"
#include "measure/DicomMeasurement.h"
#include "measure/LineMeasurement.h"
#include "measure/PolygonMeasurement.h"
#include "measure/TextMeasurement.h"
#include "media/MediaTypes.h"
#include "media/Resources.h"
#include "tables/zut_MeasurementsTable.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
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
  // A press and a release at one point, as a click without motion.
  static void Click(QWidget* w, CP_Point at) {
    Post(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
    const QPointF local(at.h, at.v);
    QMouseEvent e(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
    QCoreApplication::processEvents();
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

  // A one-image CT folder of size x size whose stored value at row y, column x is
  // value(y, x), opened in a browser window; the window and its grid.
  zut_BrowserWin* OpenImage(int size, const std::function<int32_t(int, int)>& value) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = static_cast<uint16_t>(size);
    spec.modality = "CT";
    spec.windowCenter = 1000;
    spec.windowWidth = 2000;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) spec.samples.push_back(value(y, x));
    EXPECT_EQ("", testdata::WriteDicom(dir_.file("image"), spec));
    const dk_FileSpec folder(dir_.path(), true);
    OpenDocument(&folder, kOpenFolder);
    if (windows_->Count() != 1u) return nullptr;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    return win->GetFrameGrid() != nullptr ? win : nullptr;
  }

  // The number that follows `name` in a label ("Mean = 12.50 ..."); NaN when it is not there.
  static double NumberAfter(const std::string& text, const std::string& name) {
    const size_t at = text.find(name);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + name.size(), nullptr);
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

  win->GetController().SetTool(Tool::Distance);
  Drag(w, at(10, 10), at(40, 80));
  win->GetController().SetTool(Tool::Rectangle);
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
  ASSERT_EQ(win->GetController().GetTool(), Tool::Calibrate);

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
  win->GetController().SetTool(Tool::Distance);
  Drag(grid->GetFrameView()->GetWidget(), from, to);
  ASSERT_EQ(grid->CurrentFrameInfo()->shapes.List().Count(), 1);
  auto* line =
      dynamic_cast<measure::DicomMeasurement*>(grid->CurrentFrameInfo()->shapes.GetShapeAt(1));
  ASSERT_NE(line, nullptr);
  EXPECT_NEAR(line->GetValue(), 20.0, 1e-4);
}

// A rectangle and an ellipse, once drawn, show their pixels' mean, extremes and deviation
// beside them, as worked out here from the ramp the image holds.
TEST_F(ShapeDrawingTest, AreaShapesShowTheirStatisticsOnceDrawn) {
  const auto ramp = [](int y, int x) { return 100 + 8 * x + 3 * y; };
  zut_BrowserWin* win = OpenImage(64, ramp);
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  const int32_t item = grid->GetFrameDoc()->GetCurrentFrame();
  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(item, &image));
  auto at = [&image](int32_t pv, int32_t ph) {
    return CP_Point{image.top + pv * (image.height - 1) / 100,
                    image.left + ph * (image.width - 1) / 100};
  };
  QWidget* w = grid->GetFrameView()->GetWidget();
  win->GetController().SetTool(Tool::Rectangle);
  Drag(w, at(10, 10), at(40, 50));
  win->GetController().SetTool(Tool::Ellipse);
  Drag(w, at(50, 20), at(90, 80));
  dk_FrameInfo* frame = grid->CurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->shapes.List().Count(), 2);
  auto* rect = dynamic_cast<measure::AreaBaseMeasurement*>(frame->shapes.GetShapeAt(1));
  auto* oval = dynamic_cast<measure::AreaBaseMeasurement*>(frame->shapes.GetShapeAt(2));
  ASSERT_NE(rect, nullptr);
  ASSERT_NE(oval, nullptr);

  zut_QTViewerDoc& viewer = grid->GetViewer();
  ASSERT_EQ(grid->GetFrameDoc()->PrepareItemDocument(&viewer, item), media::noErr);
  FrameGridTransDoc transform(item, grid->GetFrameDoc(), nullptr, &viewer);

  // The rectangle's pixels, rows top .. bottom - 1 and columns left .. right - 1.
  const measure::ImageRect b = rect->GetBounds();
  ASSERT_GT(b.bottom - b.top, 3);
  ASSERT_GT(b.right - b.left, 3);
  double sum = 0, squares = 0, n = 0;
  int lowest = 1 << 30, highest = -1;
  for (int y = b.top; y < b.bottom; ++y)
    for (int x = b.left; x < b.right; ++x) {
      const int v = ramp(y, x);
      sum += v;
      squares += double(v) * v;
      n += 1;
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
  const double mean = sum / n, deviation = std::sqrt(squares / n - mean * mean);
  const std::string label = rect->LabelToDraw(&transform);
  EXPECT_NEAR(NumberAfter(label, "Mean = "), mean, 0.006) << label;
  EXPECT_NEAR(NumberAfter(label, "SD = "), deviation, 0.006) << label;
  EXPECT_EQ(NumberAfter(label, "Min = "), lowest) << label;
  EXPECT_EQ(NumberAfter(label, "Max = "), highest) << label;

  // The ellipse's pixels lie about its centre, so on a ramp their mean is the ramp's value
  // there, give or take a pixel; they stay within its bounding box.
  const measure::ImageRect o = oval->GetBounds();
  const std::string ovalLabel = oval->LabelToDraw(&transform);
  const double centre = 100 + 8 * (o.left + o.right - 1) / 2.0 + 3 * (o.top + o.bottom - 1) / 2.0;
  EXPECT_NEAR(NumberAfter(ovalLabel, "Mean = "), centre, 8 + 3) << ovalLabel;
  EXPECT_GT(NumberAfter(ovalLabel, "SD = "), 0) << ovalLabel;
  EXPECT_GE(NumberAfter(ovalLabel, "Min = "), ramp(o.top, o.left)) << ovalLabel;
  EXPECT_LE(NumberAfter(ovalLabel, "Max = "), ramp(o.bottom - 1, o.right - 1)) << ovalLabel;
}

// At 100, 200 and 400 % from the zoom menu and 300 % typed in the tool panel's zoom box, a
// click of the pixel value
// tool anywhere inside a pixel (its first, middle and last screen pixel on each axis) reads
// that pixel, not its neighbour.
TEST_F(ShapeDrawingTest, TheEyedropperReadsThePixelUnderTheClickAtEveryZoom) {
  const auto value = [](int y, int x) { return 100 + 16 * y + x; };
  zut_BrowserWin* win = OpenImage(16, value);
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  CP_TextField_SingleLine* zoomBox = win->GetPanel()->Field(ctl::ZoomField);
  ASSERT_NE(zoomBox, nullptr);
  QWidget* w = grid->GetFrameView()->GetWidget();
  const int32_t item = grid->GetFrameDoc()->GetCurrentFrame();
  win->GetController().SetTool(Tool::Density);
  for (int zoom : {1, 2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << "zoom " << zoom);
    if (zoom == 3) {
      zoomBox->SetText("300");
      zoomBox->EndEdit();
    } else {
      ASSERT_EQ(win->ObeyCommand(zoom == 1   ? cmd::Zoom100
                                 : zoom == 2 ? cmd::Zoom200
                                             : cmd::Zoom400),
                0);
    }
    QCoreApplication::processEvents();
    windowscreentest::RenderGrid(*grid);
    CP_Frame image;
    ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(item, &image));
    ASSERT_EQ(image.width, 16 * zoom);
    ASSERT_EQ(image.height, 16 * zoom);
    for (auto [y, x] : {std::pair{3, 5}, std::pair{10, 2}, std::pair{7, 12}}) {
      for (int dv : {0, zoom / 2, zoom - 1}) {
        for (int dh : {0, zoom - 1}) {
          Click(w, CP_Point{image.top + zoom * y + dv, image.left + zoom * x + dh});
          dk_FrameInfo* frame = grid->CurrentFrameInfo();
          ASSERT_NE(frame, nullptr);
          auto* probe = dynamic_cast<measure::EyeDropMeasurement*>(frame->shapes.GetCurrentShape());
          ASSERT_NE(probe, nullptr);
          EXPECT_EQ(probe->position.v, y) << dv << "," << dh;
          EXPECT_EQ(probe->position.h, x) << dv << "," << dh;
          EXPECT_EQ(probe->pixel.value, value(y, x)) << dv << "," << dh;
          // The next click makes a probe of its own rather than taking this one.
          frame->shapes.DeselectAll();
        }
      }
    }
  }
}

// Clicks without motion on a drawn rectangle and a line, on their edges, handles and bodies,
// with the select tool and with their own tools, select them and change none of them; a drag
// on a handle still moves it.
TEST_F(ShapeDrawingTest, AClickWithoutMotionChangesNoShape) {
  zut_BrowserWin* win = OpenImage(64, [](int y, int x) { return 10 * x + y; });
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  const int32_t item = grid->GetFrameDoc()->GetCurrentFrame();
  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(item, &image));
  // At less than 100 % one screen pixel spans several image pixels.
  win->GetController().SetTool(Tool::Rectangle);
  QWidget* w = grid->GetFrameView()->GetWidget();
  auto at = [&image](int32_t pv, int32_t ph) {
    return CP_Point{image.top + pv * (image.height - 1) / 100,
                    image.left + ph * (image.width - 1) / 100};
  };
  Drag(w, at(20, 20), at(60, 70));
  win->GetController().SetTool(Tool::Distance);
  Drag(w, at(80, 10), at(85, 90));
  dk_FrameInfo* frame = grid->CurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->shapes.List().Count(), 2);
  auto* rect = dynamic_cast<measure::AreaBaseMeasurement*>(frame->shapes.GetShapeAt(1));
  auto* line = dynamic_cast<measure::LineMeasurement*>(frame->shapes.GetShapeAt(2));
  ASSERT_NE(rect, nullptr);
  ASSERT_NE(line, nullptr);
  const measure::ImageRect bounds = rect->GetBounds();
  const measure::ImagePoint start = line->start, end = line->end;

  FrameGridTransDoc transform(item, grid->GetFrameDoc(), nullptr, &grid->GetViewer());
  const measure::ViewRect v = rect->GetViewBounds(&transform);
  measure::ViewPoint s, e;
  ASSERT_TRUE(measure::MapToView(&transform, line->start, &s));
  ASSERT_TRUE(measure::MapToView(&transform, line->end, &e));
  const std::vector<CP_Point> rectPoints = {
      {v.top, (v.left + v.right) / 2},       {v.top + 1, (v.left + v.right) / 2},
      {(v.top + v.bottom) / 2, v.right - 1}, {v.bottom - 1, (v.left + v.right) / 2},
      {(v.top + v.bottom) / 2, v.left},      {v.top, v.left},
      {v.bottom - 1, v.right - 1},           {(v.top + v.bottom) / 2, (v.left + v.right) / 2}};
  const std::vector<CP_Point> linePoints = {
      {s.v, s.h}, {e.v, e.h}, {e.v + 1, e.h - 1}, {(s.v + e.v) / 2, (s.h + e.h) / 2}};
  for (Tool tool : {Tool::Select, Tool::Rectangle, Tool::Distance}) {
    win->GetController().SetTool(tool);
    for (const std::vector<CP_Point>* points : {&rectPoints, &linePoints}) {
      for (const CP_Point& p : *points) {
        Click(w, p);
        SCOPED_TRACE(testing::Message() << "tool " << tool << " at " << p.v << "," << p.h);
        ASSERT_EQ(frame->shapes.List().Count(), 2);
        EXPECT_EQ(rect->GetBounds(), bounds);
        EXPECT_EQ(line->start, start);
        EXPECT_EQ(line->end, end);
      }
    }
  }
  // The same handle dragged moves the rectangle's top side.
  win->GetController().SetTool(Tool::Select);
  Click(w, rectPoints[7]);
  Drag(w, rectPoints[0], CP_Point{rectPoints[0].v - 6, rectPoints[0].h});
  EXPECT_LT(rect->GetBounds().top, bounds.top);
  EXPECT_EQ(rect->GetBounds().bottom, bounds.bottom);
}

// A polygon drawn with clicks on and beside the polygon drawn before it, still selected, takes
// every click: the first polygon stays as it was and the second closes on its own first vertex
// with all its points.
TEST_F(ShapeDrawingTest, PolygonClicksNearASelectedShapeAreNotLost) {
  zut_BrowserWin* win = OpenImage(64, [](int y, int x) { return 10 * x + y; });
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  const int32_t item = grid->GetFrameDoc()->GetCurrentFrame();
  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(item, &image));
  auto at = [&image](int32_t pv, int32_t ph) {
    return CP_Point{image.top + pv * (image.height - 1) / 100,
                    image.left + ph * (image.width - 1) / 100};
  };
  QWidget* w = grid->GetFrameView()->GetWidget();
  win->GetController().SetTool(Tool::Polygon);
  const std::vector<CP_Point> first = {at(20, 20), at(20, 50), at(50, 50), at(50, 20)};
  for (const CP_Point& p : first) Click(w, p);
  Click(w, first[0]);
  dk_FrameInfo* frame = grid->CurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->shapes.List().Count(), 1);
  auto* p1 = dynamic_cast<measure::PolygonMeasurement*>(frame->shapes.GetShapeAt(1));
  ASSERT_NE(p1, nullptr);
  ASSERT_EQ(p1->closed, 1);
  ASSERT_NE(p1->selected, 0);
  const std::vector<measure::ImagePoint> before = p1->points;

  // The second: on the first one's corner, on its side, inside it, then away.
  const std::vector<CP_Point> second = {first[2], at(35, 50), at(35, 35), at(80, 80)};
  for (const CP_Point& p : second) Click(w, p);
  Click(w, second[0]);  // on the new polygon's first vertex: closes it
  ASSERT_EQ(frame->shapes.List().Count(), 2);
  auto* p2 = dynamic_cast<measure::PolygonMeasurement*>(frame->shapes.GetShapeAt(2));
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(p2->points.size(), 4u);
  EXPECT_EQ(p2->pending, 0);
  EXPECT_EQ(p2->closed, 1);
  EXPECT_EQ(p1->points, before);
}

// A shape drawn after another was deleted takes a label number of its own, never one that a
// shape on the frame still shows.
TEST_F(ShapeDrawingTest, LabelNumbersDoNotRepeatAfterADelete) {
  zut_BrowserWin* win = OpenImage(64, [](int y, int x) { return 10 * x + y; });
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  const int32_t item = grid->GetFrameDoc()->GetCurrentFrame();
  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(item, &image));
  auto at = [&image](int32_t pv, int32_t ph) {
    return CP_Point{image.top + pv * (image.height - 1) / 100,
                    image.left + ph * (image.width - 1) / 100};
  };
  QWidget* w = grid->GetFrameView()->GetWidget();
  win->GetController().SetTool(Tool::Distance);
  for (int k = 0; k < 3; ++k) Drag(w, at(20 + 20 * k, 10), at(20 + 20 * k, 90));
  dk_FrameInfo* frame = grid->CurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->shapes.List().Count(), 3);
  // The first line selected with the select tool and deleted from the Edit menu.
  win->GetController().SetTool(Tool::Select);
  Click(w, at(20, 50));
  ASSERT_EQ(frame->shapes.GetTopSelectedShape(), frame->shapes.GetShapeAt(1));
  ASSERT_EQ(win->ObeyCommand(cmd::Delete), 0);
  ASSERT_EQ(frame->shapes.List().Count(), 2);
  win->GetController().SetTool(Tool::Distance);
  Drag(w, at(90, 10), at(90, 90));
  ASSERT_EQ(frame->shapes.List().Count(), 3);
  std::vector<std::string> labels;
  for (int32_t i = 1; i <= 3; ++i) labels.push_back(frame->shapes.GetShapeAt(i)->GetLabelText());
  for (size_t i = 0; i < labels.size(); ++i)
    for (size_t j = i + 1; j < labels.size(); ++j)
      EXPECT_NE(labels[i].substr(0, 3), labels[j].substr(0, 3)) << labels[i] << " / " << labels[j];
  EXPECT_EQ(labels[2].substr(0, 3), "L4,") << labels[2];
}

// The pixels of the grid's view as drawn.
std::vector<uint32_t> ViewPixels(zut_FrameGrid* grid) {
  std::vector<uint32_t> out;
  media::PixMapHandle pm = media::GetGWorldPixMap(grid->GetView()->GetPixelWorld());
  if (pm == nullptr) return out;
  const media::PixelsStateSaver locked(pm);
  const int32_t w = media::RectWidth(pm->bounds), h = media::RectHeight(pm->bounds);
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const int64_t stride = media::QTGetPixMapHandleRowBytes(pm);
  for (int32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(base + y * stride);
    out.insert(out.end(), row, row + w);
  }
  return out;
}

size_t Differences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i] ? 1 : 0;
  return n + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// The crop tool shows its rectangle while it is dragged, and the frame keeps the crop, drawn
// over it, once the mouse is up.
TEST_F(ShapeDrawingTest, TheCropToolDrawsItsRectangle) {
  zut_BrowserWin* win = OpenImage(64, [](int y, int x) { return 800 + 10 * x + y; });
  ASSERT_NE(win, nullptr);
  zut_FrameGrid* grid = win->GetFrameGrid();
  const int32_t item = grid->GetFrameDoc()->GetCurrentFrame();
  CP_Frame image;
  ASSERT_TRUE(grid->GetFrameView()->ItemImageRectInView(item, &image));
  auto at = [&image](int32_t pv, int32_t ph) {
    return CP_Point{image.top + pv * (image.height - 1) / 100,
                    image.left + ph * (image.width - 1) / 100};
  };
  QWidget* w = grid->GetFrameView()->GetWidget();
  win->GetController().SetTool(Tool::Crop);
  windowscreentest::RenderGrid(*grid);
  const std::vector<uint32_t> before = ViewPixels(grid);
  ASSERT_FALSE(before.empty());
  std::vector<uint32_t> during;
  std::vector<std::string> fieldsDuring;
  const int32_t fields[4] = {ctl::SelectionLeftField, ctl::SelectionTopField,
                             ctl::SelectionWidthField, ctl::SelectionHeightField};
  Post(w, QEvent::MouseMove, at(70, 70), Qt::LeftButton);
  QTimer::singleShot(0, w, [&] {
    during = ViewPixels(grid);
    for (int32_t id : fields) fieldsDuring.push_back(win->GetPanel()->Field(id)->GetText());
  });
  Post(w, QEvent::MouseButtonRelease, at(70, 70), Qt::NoButton);
  const QPointF local(at(30, 30).h, at(30, 30).v);
  QMouseEvent press(QEvent::MouseButtonPress, local, w->mapToGlobal(local), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::processEvents();
  EXPECT_GT(Differences(before, during), 100u) << "nothing drawn while dragging";
  dk_FrameInfo* frame = grid->CurrentFrameInfo();
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame->crop, nullptr);
  const media::Rect rect = frame->GetCropRect();
  EXPECT_LT(rect.top, rect.bottom);
  EXPECT_LT(rect.left, rect.right);
  // The selection fields follow the rectangle while it is dragged: left, top, width, height of
  // the crop in the image's pixels.
  const std::vector<std::string> expected = {std::to_string(rect.left), std::to_string(rect.top),
                                             std::to_string(rect.right - rect.left),
                                             std::to_string(rect.bottom - rect.top)};
  EXPECT_EQ(fieldsDuring, expected);
  EXPECT_GE(rect.top, 0);
  EXPECT_LE(rect.bottom, 64);
  windowscreentest::RenderGrid(*grid);
  EXPECT_GT(Differences(before, ViewPixels(grid)), 100u) << "the crop is not drawn";
}

}  // namespace
