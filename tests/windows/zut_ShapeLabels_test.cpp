// The labels of measurements as the browser window draws them over a generated CT frame: the
// labels of shapes drawn close together are placed apart, every label names its own shape, and
// an area keeps one unit while it is drawn and after, on the frame and in the measurements pane.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <set>
#include <string>
#include <vector>

#include "documents/GeometricTransDoc.h"
#include "measure/AreaBaseMeasurement.h"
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

// The unit after the area's number in a label: "mm2", "cm2", or empty.
std::string AreaUnit(const std::string& label) {
  const size_t at = label.find("Area = ");
  if (at == std::string::npos) return {};
  const size_t space = label.find(' ', at + 7);
  if (space == std::string::npos) return {};
  return label.substr(space + 1, 3);
}

// On a frame of 25 x 25 cm (100 pixels of 2.5 mm) a polygon is drawn click by click, its area at
// first under 100 cm2 and then above, and a rectangle dragged from small to large: the area shows
// in one unit throughout, on the frame and in the measurements pane.
TEST_F(ShapeLabelsTest, ASketchsAreaKeepsOneUnitWhileDrawnAndAfter) {
  ASSERT_NE(OpenSlices(1, 100, "2.5"), nullptr);
  zut_MeasurementsTable* table = win_->GetPanel()->MeasurementsTable();
  auto row = [table](int32_t r) { return table->GetCellText(CP_TableCell{r, 2}); };

  win_->GetController().SetTool(Tool::Polygon);
  const std::vector<CP_Point> corners = {At(10, 10), At(10, 40), At(90, 90), At(90, 10)};
  for (size_t k = 0; k < 3; ++k) Click(View(), corners[k]);
  ASSERT_EQ(table->RowCount(), 1);
  const std::string drawn = row(1);  // a triangle of about 75 cm2
  Click(View(), corners[3]);
  Click(View(), corners[0]);
  const std::string finished = row(1);  // about 275 cm2
  EXPECT_EQ(AreaUnit(drawn), "cm2") << drawn;
  EXPECT_EQ(AreaUnit(finished), "cm2") << finished;
  std::vector<ShapeLabel> labels = DrawnLabels();
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(AreaUnit(labels.front().text), "cm2") << labels.front().text;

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
  EXPECT_EQ(AreaUnit(dragged), "cm2") << dragged;
  EXPECT_EQ(AreaUnit(listed), "cm2") << listed;
  EXPECT_EQ(AreaUnit(row(2)), "cm2") << row(2);
  labels = DrawnLabels();
  ASSERT_GE(labels.size(), 2u);
  EXPECT_EQ(AreaUnit(labels.back().text), "cm2") << labels.back().text;
}

}  // namespace
