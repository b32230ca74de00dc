// The labels of measurements as the browser window draws them over a generated CT frame: the
// labels of shapes drawn close together are placed apart, and every label names its own shape.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shape_window_fixture.h"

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
  win_->GetController().SetTool(kToolRectangle);
  Drag(View(), At(60, 10), At(80, 40));
  Shapes(1).DeselectAll();
  Drag(View(), At(60, 10), At(85, 45));
  win_->GetController().SetTool(kToolDensity);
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
  win_->GetController().SetTool(kToolPolygon);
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

}  // namespace
