// Measurements on pydicom's CT file in an image window: two lines, the angle between them, a
// text comment and a pixel value, or a rectangle, an ellipse, a polygon and an eraser, drawn
// over the frame with their labels, and listed in the measurements pane. The shapes are put on the
// frame by the test (the mouse tools make them in the program). With MEASURE_SECONDS set the window
// stays on screen that long, so that scripts/screenshot_measurements can photograph it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "dicom_model/dk_Sequence.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGrid.h"
#include "kit/CP_Application.h"
#include "measure/AngleMeasurement.h"
#include "measure/EllipseMeasurement.h"
#include "measure/LineMeasurement.h"
#include "measure/PolygonMeasurement.h"
#include "measure/RectMeasurement.h"
#include "measure/TextMeasurement.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "support/test_config.h"
#include "tables/zut_MeasurementsTable.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "window_screen_fixture.h"
#include "windows/zut_ImageWin.h"
#include "windows/zut_ToolPanel.h"

namespace {

using measure::ImagePoint;

// Counts the pixels of r that are close to pure yellow, the proof that shapes were drawn. Channels
// are 16-bit, so red and green must reach three quarters of full scale and blue stay under a
// quarter. A grey image pixel has three equal channels and can't pass, however bright it is. The
// right and bottom edges are excluded.
int CountMeasurementColour(media::GWorldPtr world, const CP_Frame& r) {
  int n = 0;
  for (int32_t v = r.top; v < r.Bottom(); ++v)
    for (int32_t h = r.left; h < r.Right(); ++h) {
      media::RGBColor c;
      // A pixel that can't be read is passed over, because c would not hold its colour.
      if (!media::GetPixelRGB(media::GetGWorldPixMap(world), h, v, &c)) continue;
      // The conditional takes the whole && chain as its test: 0xFFFF, 0xFFFF, 0 adds 1, while
      // white adds 0 because its blue is too high.
      n += c.red >= 0xC000 && c.green >= 0xC000 && c.blue < 0x4000 ? 1 : 0;
    }
  return n;
}

// Draws the frame once without shapes and once with them, so that the yellow counted the second
// time can only come from the shapes. It then checks the probe's text, the angle and the number of
// rows in the pane.
TEST(MeasurementScreen, LinesAnAngleATextCommentAndAPixelValueOnTheCt) {
  const std::string path = std::string(OSTREL_PYDICOM_DIR) + "/CT_small.dcm";
  if (std::string(OSTREL_PYDICOM_DIR).empty())
    GTEST_SKIP() << "pydicom's test files are not installed";
  ASSERT_TRUE(doctest::SetUpComponents());
  ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);

  // Declared before the grid and the panel, so it is destroyed after both.
  zut_ImageWin win(nullptr, "CT_small.dcm", 1180, 640, nullptr);
  DOController& controller = win.GetController();
  dk_Sequence* sequence = windowscreentest::AddOneFileSequence(controller, path);
  ASSERT_NE(sequence, nullptr);
  zut_FrameGrid grid;
  windowscreentest::WindowPanes panes;
  ASSERT_EQ(windowscreentest::CreateGridInWindow(win, grid, &panes), media::noErr);
  // Four times its size, so that the shapes and their labels stand apart.
  sequence->GetFrameInfo(1)->display.fitToWindow = 0;
  // The zoom is fixed point with 16 fraction bits: 4 << 16 is 262144, or 4.0. It is set before the
  // grid gets the sequence, so the first drawing uses it already.
  sequence->GetFrameInfo(1)->display.zoom = 4 << 16;
  // The annotations share the measurements' yellow: only the shapes are counted here.
  if (AnnotationManager* texts = sequence->GetViewState()->annotations.get())
    texts->showText = texts->showRuler = 0;
  controller.SelectSequence(sequence);
  grid.SetSequence(sequence);
  ASSERT_TRUE(grid.Update(kGridChangeCellSize));
  zut_GridBaseView* view = grid.GetView();
  windowscreentest::RenderGrid(grid);
  const CP_Frame shown = view->GetFrame();
  // The count runs over the view's own pixels, so the cell keeps the view's size but starts at 0,
  // 0 and not at the view's place in the window.
  const CP_Frame cell{0, 0, shown.width, shown.height};
  // The baseline: without a zero here, the count after the shapes are added would prove nothing.
  EXPECT_EQ(CountMeasurementColour(view->GetPixelWorld(), cell), 0);

  // The shapes as the tools make them: stamped with the sequence's spacing.
  dk_FrameInfo* frame = sequence->GetFrameInfo(1);
  ASSERT_NE(frame, nullptr);
  float spacingX = 0, spacingY = 0;
  sequence->GetPixelSpacing(&spacingX, &spacingY);
  // Returns its argument so that the call can stand inside AddShape.
  const auto stamp = [&](measure::DicomMeasurement* m) {
    m->pixelSpacing[0] = spacingX;
    m->pixelSpacing[1] = spacingY;
    m->sequence = sequence;
    m->newShape = 0;
    return m;
  };
  auto* first = new measure::LineMeasurement;
  // Image points give the row first, then the column: this line runs from row 30, column 18 to row
  // 100, column 104.
  first->start = ImagePoint{30, 18};
  first->end = ImagePoint{100, 104};
  auto* second = new measure::LineMeasurement;
  second->start = ImagePoint{100, 26};
  second->end = ImagePoint{28, 98};
  // Their labels at their ends, apart from the angle's at the crossing.
  first->labelPosition = measure::kLabelAtStart;
  second->labelPosition = measure::kLabelAtEnd;
  // The angle is built from the two line objects themselves, so they must exist before it.
  auto* angle = new measure::AngleMeasurement(first, second);
  auto* comment = new measure::TextMeasurement;
  comment->SetText("Measured at the level of the kidneys");
  comment->position = ImagePoint{120, 6};
  for (measure::DicomMeasurement* m :
       std::initializer_list<measure::DicomMeasurement*>{first, second, angle, comment})
    frame->shapes.AddShape(stamp(m));

  // The pixel value is placed through the grid, which reads the pixel under it.
  auto* probe = new measure::EyeDropMeasurement(&grid);
  FrameGridTransDoc transform(1, grid.GetFrameDoc(), nullptr, &grid.GetViewer());
  media::Point at;
  // The probe is placed in view coordinates, as a mouse would do it, so the image point is first
  // mapped to the view. The position check below closes the round trip at zoom 4.
  ASSERT_TRUE(transform.MapImageToView(GridPoint{64, 90}, &at));
  probe->SetPoint(at, &transform);
  // Ends the drag where it began, so the probe stays on the chosen pixel.
  probe->FinishDrag(at, &transform);
  frame->shapes.AddShape(stamp(probe));
  EXPECT_EQ(probe->position, (ImagePoint{64, 90}));
  PixelValueRecord expected;
  // The expected value is read through the grid, so the test holds no number from the file.
  ASSERT_EQ(grid.GetPixelValue(media::MakePoint(64, 90), &expected), media::noErr);
  // The text gives the column first and counts from 1: row 64, column 90 reads as x:91, y:65.
  EXPECT_EQ(probe->GetValueText(&transform),
            "(x:91, y:65) " + std::to_string(expected.value) + " HU");

  ASSERT_TRUE(grid.RedrawFramesWithShapes());
  windowscreentest::RenderGrid(grid);
  EXPECT_GT(CountMeasurementColour(view->GetPixelWorld(), cell), 1000);
  // The first line moves 70 rows down over 86 columns, about 39 degrees, and the second 72 up over
  // 72, 45 degrees. With square pixels they meet at about 84 degrees, or 96 measured the other
  // way; the range accepts both, with either sign.
  EXPECT_EQ(std::abs(angle->GetValue()) > 80 && std::abs(angle->GetValue()) < 100, true)
      << angle->GetValue();

  // The measurements pane lists them with their labels.
  zut_ToolPanel panel(*panes.content, *panes.gridArea, *panes.measurements, &win);
  win.SetToolPanel(&panel);
  win.SetHasToolPanel(true);
  panel.RefreshAll(win);
  panel.FillMeasurementsTable(win);
  ASSERT_NE(panel.MeasurementsTable(), nullptr);
  // Two lines, the angle, the comment and the pixel value.
  EXPECT_EQ(panel.MeasurementsTable()->RowCount(), 5);

  kit_test::ShowWhileAsked(win, "MEASURE_SECONDS");
  // The panel is destroyed before the window, which must not keep a pointer to it.
  win.SetToolPanel(nullptr);
}

TEST(MeasurementScreen, AreasWithTheirStatisticsOnTheCt) {
  const std::string path = std::string(OSTREL_PYDICOM_DIR) + "/CT_small.dcm";
  if (std::string(OSTREL_PYDICOM_DIR).empty())
    GTEST_SKIP() << "pydicom's test files are not installed";
  ASSERT_TRUE(doctest::SetUpComponents());
  ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);

  zut_ImageWin win(nullptr, "CT_small.dcm", 1180, 640, nullptr);
  DOController& controller = win.GetController();
  dk_Sequence* sequence = windowscreentest::AddOneFileSequence(controller, path);
  ASSERT_NE(sequence, nullptr);
  zut_FrameGrid grid;
  windowscreentest::WindowPanes panes;
  ASSERT_EQ(windowscreentest::CreateGridInWindow(win, grid, &panes), media::noErr);
  sequence->GetFrameInfo(1)->display.fitToWindow = 0;
  sequence->GetFrameInfo(1)->display.zoom = 4 << 16;
  if (AnnotationManager* texts = sequence->GetViewState()->annotations.get())
    texts->showText = texts->showRuler = 0;
  controller.SelectSequence(sequence);
  grid.SetSequence(sequence);
  ASSERT_TRUE(grid.Update(kGridChangeCellSize));
  zut_GridBaseView* view = grid.GetView();
  windowscreentest::RenderGrid(grid);
  const CP_Frame shown = view->GetFrame();
  const CP_Frame cell{0, 0, shown.width, shown.height};

  dk_FrameInfo* frame = sequence->GetFrameInfo(1);
  ASSERT_NE(frame, nullptr);
  float spacingX = 0, spacingY = 0;
  sequence->GetPixelSpacing(&spacingX, &spacingY);
  // Takes area shapes only, because it also sets the pixel value's unit, which the label check
  // below looks for as HU.
  const auto stamp = [&](measure::AreaBaseMeasurement* m) {
    m->pixelSpacing[0] = spacingX;
    m->pixelSpacing[1] = spacingY;
    m->pixelValueUnit = kUnitHounsfield;
    m->sequence = sequence;
    m->newShape = 0;
    return m;
  };
  auto* rect = new measure::RectMeasurement;
  // The four shapes lie on separate parts of the frame: this one covers rows 8 to 36 and columns
  // 10 to 52, and the ellipse starts at row 64.
  rect->firstCorner = ImagePoint{8, 10};
  rect->secondCorner = ImagePoint{36, 52};
  auto* oval = new measure::EllipseMeasurement;
  oval->firstCorner = ImagePoint{64, 8};
  oval->secondCorner = ImagePoint{100, 50};
  oval->labelPosition = measure::kLabelAtEnd;
  auto* polygon = new measure::PolygonMeasurement;
  // The fourth point cuts a notch into the outline, so the polygon is not convex. The first point
  // is not repeated at the end; closed is set instead.
  polygon->points = {{30, 70}, {22, 118}, {70, 116}, {52, 96}, {80, 76}};
  polygon->closed = 1;
  polygon->pending = 0;
  polygon->labelPosition = measure::kLabelAtEnd;
  auto* eraser = new measure::RectEraserMeasurement;
  eraser->firstCorner = ImagePoint{108, 100};
  eraser->secondCorner = ImagePoint{122, 122};
  for (measure::AreaBaseMeasurement* m :
       std::initializer_list<measure::AreaBaseMeasurement*>{rect, oval, polygon, eraser})
    frame->shapes.AddShape(stamp(m));

  ASSERT_TRUE(grid.RedrawFramesWithShapes());
  windowscreentest::RenderGrid(grid);
  EXPECT_GT(CountMeasurementColour(view->GetPixelWorld(), cell), 1000);
  // The labels read the frame's pixels once; drawing again reads none.
  EXPECT_EQ(rect->statisticsWalks, 1u);
  ASSERT_TRUE(grid.RedrawFramesWithShapes());
  windowscreentest::RenderGrid(grid);
  // A second walk over the pixels would make this 2.
  EXPECT_EQ(rect->statisticsWalks, 1u);
  FrameGridTransDoc transform(1, grid.GetFrameDoc(), nullptr, &grid.GetViewer());
  // Only the unit is checked, not the figures before it.
  EXPECT_NE(rect->GetValueText(&transform).find(" HU"), std::string::npos);

  zut_ToolPanel panel(*panes.content, *panes.gridArea, *panes.measurements, &win);
  win.SetToolPanel(&panel);
  win.SetHasToolPanel(true);
  panel.RefreshAll(win);
  panel.FillMeasurementsTable(win);
  ASSERT_NE(panel.MeasurementsTable(), nullptr);
  // The eraser has a row of its own, like the other three shapes.
  EXPECT_EQ(panel.MeasurementsTable()->RowCount(), 4);

  kit_test::ShowWhileAsked(win, "MEASURE_SECONDS");
  win.SetToolPanel(nullptr);
}

}  // namespace
