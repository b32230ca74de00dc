// The labels of measurements as the browser window draws them over a generated CT frame: the
// labels of shapes drawn close together are placed apart, every label names its own shape, and
// an area keeps one unit while it is drawn and after, on the frame and in the measurements pane.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtWidgets/QWidget>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_Annotations.h"
#include "documents/GeometricTransDoc.h"
#include "kit/CP_LayoutCheck.h"
#include "measure/AnnotationSet.h"
#include "measure/AreaBaseMeasurement.h"
#include "media/ScopeExit.h"
#include "shape_window_fixture.h"
#include "tables/zut_MeasurementsTable.h"
#include "windows/zut_ToolPanel.h"

namespace {

class ShapeLabelsTest : public shapewindowtest::ShapeWindowTest {
 protected:
  // The labels the current frame shows, as drawn.
  std::vector<ShapeLabel> DrawnLabels() {
    windowscreentest::RenderGrid(*grid_);
    return grid_->CurrentFrameInfo()->shapes.DrawnLabels();
  }
  // On the current frame, drawn as a user does: an ellipse and a rectangle that reach the
  // image's right edge, a line and a pixel value beside it.
  void DrawAtTheRightEdge() {
    const int32_t item = CurrentItem();
    win_->GetController().SetTool(Tool::Ellipse);
    Drag(View(), At(45, 50), At(80, 99));
    Shapes(item).DeselectAll();
    win_->GetController().SetTool(Tool::Rectangle);
    Drag(View(), At(82, 60), At(99, 99));
    Shapes(item).DeselectAll();
    ASSERT_NE(DrawLine(At(10, 40), At(30, 99)), nullptr);
    Shapes(item).DeselectAll();
    win_->GetController().SetTool(Tool::Density);
    Click(View(), At(40, 97));
    Shapes(item).DeselectAll();
  }
};

std::string Describe(const ShapeLabel& l) {
  return "\"" + l.text + "\" at " + std::to_string(l.bounds.top) + "," +
         std::to_string(l.bounds.left) + " .. " + std::to_string(l.bounds.bottom) + "," +
         std::to_string(l.bounds.right);
}

// Three lines a few pixels apart, their labels in the middle, two rectangles from one corner
// and two pixel values side by side: no two labels cover one pixel.
TEST_F(ShapeLabelsTest, LabelsOfShapesDrawnCloseTogetherArePlacedApart) {
  ASSERT_NE(OpenSlices(1, 128), nullptr);
  for (int k = 0; k < 3; ++k) ASSERT_NE(DrawLine(At(40 + 2 * k, 10), At(40 + 2 * k, 90)), nullptr);
  win_->GetController().SetTool(Tool::Rectangle);
  Drag(View(), At(60, 10), At(80, 40));
  Shapes(1).DeselectAll();
  Drag(View(), At(60, 10), At(85, 45));
  win_->GetController().SetTool(Tool::Density);
  Click(View(), At(70, 70));
  Shapes(1).DeselectAll();
  Click(View(), At(71, 73));
  ASSERT_EQ(Count(1), 7);

  const std::vector<ShapeLabel> labels = DrawnLabels();
  ASSERT_GE(labels.size(), 7u);
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_FALSE(labels[i].bounds.Empty()) << Describe(labels[i]);
    for (size_t j = i + 1; j < labels.size(); ++j) {
      CP_Rect common;
      EXPECT_FALSE(CP_SectRect(labels[i].bounds, labels[j].bounds, &common))
          << Describe(labels[i]) << " covers " << Describe(labels[j]);
    }
  }
}

// The name that begins a label: "L1", "P2", "P2.3" (a polygon's third side), "*E1".
std::string NameOf(const std::string& label) { return label.substr(0, label.find_first_of(",=")); }

// A line and a polygon with its side lengths: each label on the frame names one thing.
TEST_F(ShapeLabelsTest, EveryLabelOnAFrameNamesItsOwnShape) {
  ASSERT_NE(OpenSlices(1, 128), nullptr);
  ASSERT_NE(DrawLine(At(10, 10), At(10, 90)), nullptr);
  win_->GetController().SetTool(Tool::Polygon);
  const std::vector<CP_Point> corners = {At(30, 20), At(30, 80), At(90, 80), At(90, 20)};
  for (const CP_Point& p : corners) Click(View(), p);
  Click(View(), corners[0]);
  ASSERT_EQ(Count(1), 2);
  const std::vector<ShapeLabel> labels = DrawnLabels();
  ASSERT_EQ(labels.size(), 6u);  // the line, the polygon and its four sides
  std::set<std::string> names;
  for (const ShapeLabel& l : labels)
    EXPECT_TRUE(names.insert(NameOf(l.text)).second) << "a second " << NameOf(l.text);
  EXPECT_EQ(names.count("L1"), 1u);
  EXPECT_EQ(names.count("P2"), 1u);
}

// The unit after the area's number in a label: "mm²", "cm²", or empty.
std::string AreaUnit(const std::string& label) {
  const size_t at = label.find("Area = ");
  if (at == std::string::npos) return {};
  const size_t space = label.find(' ', at + 7);
  if (space == std::string::npos) return {};
  const size_t end = label.find_first_of(", \r\n", space + 1);
  return label.substr(space + 1, end == std::string::npos ? end : end - space - 1);
}

// On a frame of 25 x 25 cm (100 pixels of 2.5 mm) a polygon is drawn click by click, its area at
// first under 100 cm² and then above, and a rectangle dragged from small to large: the area shows
// in one unit throughout, on the frame and in the measurements pane.
TEST_F(ShapeLabelsTest, ASketchsAreaKeepsOneUnitWhileDrawnAndAfter) {
  ASSERT_NE(OpenSlices(1, 100, "2.5"), nullptr);
  zut_MeasurementsTable* table = win_->GetPanel()->MeasurementsTable();
  auto row = [table](int32_t r) { return table->GetCellText(CP_TableCell{r, 2}); };

  win_->GetController().SetTool(Tool::Polygon);
  const std::vector<CP_Point> corners = {At(10, 10), At(10, 40), At(90, 90), At(90, 10)};
  for (size_t k = 0; k < 3; ++k) Click(View(), corners[k]);
  ASSERT_EQ(table->RowCount(), 1);
  const std::string drawn = row(1);  // a triangle of about 75 cm²
  Click(View(), corners[3]);
  Click(View(), corners[0]);
  const std::string finished = row(1);  // about 275 cm²
  EXPECT_EQ(AreaUnit(drawn), "cm²") << drawn;
  EXPECT_EQ(AreaUnit(finished), "cm²") << finished;
  std::vector<ShapeLabel> labels = DrawnLabels();
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(AreaUnit(labels.front().text), "cm²") << labels.front().text;

  Shapes(1).DeselectAll();
  win_->GetController().SetTool(Tool::Rectangle);
  std::string dragged, listed;
  Post(View(), QEvent::MouseMove, At(15, 55), Qt::LeftButton);  // 5 x 5 cm
  QTimer::singleShot(0, View(), [&] {
    auto* rect = dynamic_cast<measure::AreaBaseMeasurement*>(Shapes(1).GetCurrentShape());
    if (rect == nullptr) return;
    FrameGridTransDoc transform(CurrentItem(), grid_->GetFrameDoc(), nullptr, &grid_->GetViewer());
    dragged = rect->LabelToDraw(&transform);
    listed = rect->GetLabelText();
  });
  Post(View(), QEvent::MouseMove, At(95, 95), Qt::LeftButton);  // 14.5 x 21 cm
  Post(View(), QEvent::MouseButtonRelease, At(95, 95), Qt::NoButton);
  Press(View(), At(5, 50));
  ASSERT_EQ(table->RowCount(), 2);
  EXPECT_EQ(AreaUnit(dragged), "cm²") << dragged;
  EXPECT_EQ(AreaUnit(listed), "cm²") << listed;
  EXPECT_EQ(AreaUnit(row(2)), "cm²") << row(2);
  labels = DrawnLabels();
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(AreaUnit(labels.back().text), "cm²") << labels.back().text;
}

// On a French desktop, frames of 32 cm in cells under 300 pixels wide with the ruler shown: an
// ellipse and a rectangle at the cell's right edge, a line and a pixel value beside it. Every
// label is read whole inside its cell (a long one goes on more lines), the layout check finds
// nothing cut, no label lies on a pixel the ruler draws, and the areas are in cm².
TEST_F(ShapeLabelsTest, EveryLabelStaysWholeInsideANarrowCellAndClearOfTheRuler) {
  const int16_t language = gInterfaceLanguage;
  const auto restore = media::MakeScopeExit([language] { gInterfaceLanguage = language; });
  gInterfaceLanguage = 1;
  // The texts over the frames, the ruler among them, as the program sets them up when it starts.
  measure::InstallAnnotationSetBuilder(gPrefs);
  const auto noTexts = media::MakeScopeExit([] { SetAnnotationSetBuilder({}); });
  ASSERT_NE(OpenSlices(6, 200, "1.6"), nullptr);
  win_->ResizeContent(1400, 800);
  ASSERT_EQ(win_->ObeyCommand(cmd::Layout3x3), 0);
  AnnotationManager* texts = Sequence()->GetViewState()->annotations.get();
  ASSERT_NE(texts, nullptr);
  texts->showRuler = 1;
  ASSERT_TRUE(grid_->RefreshAllItems());
  zut_GridBaseView* view = grid_->GetView();
  const int32_t item = CurrentItem();
  CP_Frame cell;
  windowscreentest::RenderGrid(*grid_);
  ASSERT_TRUE(view->ItemCellRectInPort(item, &cell));
  ASSERT_LT(cell.width, 300);
  ASSERT_GT(cell.width, 160);  // wide enough for the ruler

  // The ruler's pixels: those it changes in the cell, before any shape is drawn.
  const auto cellPixels = [&] {
    windowscreentest::RenderGrid(*grid_);
    std::vector<media::RGBColor> pixels;
    media::PixMapHandle pm = media::GetGWorldPixMap(view->GetPixelWorld());
    for (int32_t v = cell.top; v < cell.Bottom(); ++v)
      for (int32_t h = cell.left; h < cell.Right(); ++h) {
        media::RGBColor c{};
        (void)media::GetPixelRGB(pm, static_cast<int16_t>(h), static_cast<int16_t>(v), &c);
        pixels.push_back(c);
      }
    return pixels;
  };
  const std::vector<media::RGBColor> withRuler = cellPixels();
  texts->showRuler = 0;
  ASSERT_TRUE(grid_->RefreshAllItems());
  const std::vector<media::RGBColor> withoutRuler = cellPixels();
  texts->showRuler = 1;
  ASSERT_TRUE(grid_->RefreshAllItems());
  std::vector<CP_Point> ruler;
  for (size_t i = 0; i < withRuler.size(); ++i) {
    const media::RGBColor &a = withRuler[i], &b = withoutRuler[i];
    if (a.red != b.red || a.green != b.green || a.blue != b.blue)
      ruler.push_back(CP_Point{cell.top + static_cast<int32_t>(i) / cell.width,
                               cell.left + static_cast<int32_t>(i) % cell.width});
  }
  ASSERT_GT(ruler.size(), 20u) << "the ruler is not drawn";

  DrawAtTheRightEdge();
  ASSERT_EQ(Count(item), 4);

  const std::vector<ShapeLabel> labels = DrawnLabels();
  ASSERT_EQ(labels.size(), 4u);
  bool area = false;
  for (const ShapeLabel& l : labels) {
    SCOPED_TRACE(Describe(l));
    EXPECT_GE(l.bounds.left, cell.left);
    EXPECT_LE(l.bounds.right, cell.Right());
    EXPECT_GE(l.bounds.top, cell.top);
    EXPECT_LE(l.bounds.bottom, cell.Bottom());
    for (const CP_Point& p : ruler)
      EXPECT_FALSE(p.v >= l.bounds.top && p.v < l.bounds.bottom && p.h >= l.bounds.left &&
                   p.h < l.bounds.right)
          << "the ruler's pixel " << p.h << "," << p.v << " lies under the label";
    if (l.text.find("Aire = ") != std::string::npos) {
      area = true;
      EXPECT_NE(l.text.find(" cm²"), std::string::npos);
      EXPECT_EQ(l.text.find("cm2"), std::string::npos);
    }
  }
  EXPECT_TRUE(area);
  const std::vector<std::string> faults = CP_FindLayoutFaults(*view);
  std::string all;
  for (const std::string& f : faults) all += f + "\n";
  EXPECT_TRUE(faults.empty()) << all;
}

// For scripts/screenshot_labels: the window of the test above photographed, its shapes drawn.
TEST_F(ShapeLabelsTest, PhotographsANarrowCellWithItsLabels) {
  const char* path = std::getenv("LABELS_SCREENSHOT");
  if (path == nullptr) GTEST_SKIP() << "only for scripts/screenshot_labels";
  const int16_t language = gInterfaceLanguage;
  const auto restore = media::MakeScopeExit([language] { gInterfaceLanguage = language; });
  gInterfaceLanguage = 1;
  // The texts over the frames, the ruler among them, as the program sets them up when it starts.
  measure::InstallAnnotationSetBuilder(gPrefs);
  const auto noTexts = media::MakeScopeExit([] { SetAnnotationSetBuilder({}); });
  ASSERT_NE(OpenSlices(6, 200, "1.6"), nullptr);
  win_->ResizeContent(1400, 800);
  ASSERT_EQ(win_->ObeyCommand(cmd::Layout3x3), 0);
  AnnotationManager* texts = Sequence()->GetViewState()->annotations.get();
  ASSERT_NE(texts, nullptr);
  texts->showRuler = texts->showText = 1;
  ASSERT_TRUE(grid_->RefreshAllItems());
  windowscreentest::RenderGrid(*grid_);
  DrawAtTheRightEdge();
  windowscreentest::RenderGrid(*grid_);
  QCoreApplication::processEvents();
  EXPECT_TRUE(win_->GetWidget()->grab().save(QString::fromUtf8(path)));
}

}  // namespace
