// The window's measurement commands, its measurements pane and the controller's perpendicular
// line acting on the measurement classes' own shapes.

#include "windows/zut_MeasurementShapes.h"

#include <gtest/gtest.h>

#include "app/zut_Strings.h"
#include "controller_fixtures.h"
#include "dicom_model/dk_FrameInfo.h"
#include "image_win_fixture.h"
#include "measure/AngleMeasurement.h"
#include "measure/LineMeasurement.h"
#include "measure/TextMeasurement.h"
#include "tables/zut_MeasurementsTable.h"
#include "windows/zut_ToolPanel.h"

namespace {

using imagewintest::Fixture;
using measure::ImagePoint;

// The shape comes back as a bare pointer that nothing owns yet. The caller hands it to a frame
// with AddShape or wraps it in a unique_ptr.
measure::LineMeasurement* NewLine(ImagePoint a, ImagePoint b) {
  auto* line = new measure::LineMeasurement;
  line->start = a;
  line->end = b;
  return line;
}

// Records what the window reports about its commands, keyed by command number. Reading a number
// that was not reported yields false or an empty text, because operator[] inserts a default entry.
struct Status : CP_CommandStatus {
  std::map<int32_t, bool> on, checked;
  std::map<int32_t, std::string> text;
  void EnableCommand(CommandT c) override { on[c] = true; }
  void DisableCommand(CommandT c) override { on[c] = false; }
  void SetCommandCheck(CommandT c, bool v) override { checked[c] = v; }
  void SetCommandText(CommandT c, const std::string& t) override { text[c] = t; }
};

// Frame 2 of the grey clip holds two lines and the angle between them.
struct RealShapes : Fixture {
  // The member initialisers declared below run before this body, so all three shapes exist here.
  // The lines go in ahead of the angle, and the pane test expects them as L1 and L2 in rows 1 and
  // 2, with the angle in row 3.
  RealShapes() {
    for (BaseMeasurement* s : std::initializer_list<BaseMeasurement*>{first, second, angle})
      Frame().AddShape(s);
  }
  FrameShapesMgr& Frame() { return list.usGrey->GetFrameInfo(2)->shapes; }
  measure::LineMeasurement* first = NewLine({1, 0}, {1, 3});
  measure::LineMeasurement* second = NewLine({0, 1}, {3, 1});
  // Must stay declared after both lines: members are initialised in declaration order, and the
  // angle is built from the two pointers. The lines cross at (1, 1).
  measure::AngleMeasurement* angle = new measure::AngleMeasurement(first, second);
};

TEST(RealMeasurements, ContextCommandsChangeTheShapesOwnSettings) {
  RealShapes f;
  f.grid.contextShape = f.first;
  Status s;
  ASSERT_TRUE(f.win.FindCommandStatus(1570, s));
  EXPECT_TRUE(s.on[1570]);
  EXPECT_EQ(s.text[1570], GetLocalizedString(1200, 49)) << "a line shows its description";
  (void)f.win.ObeyCommand(1570);
  EXPECT_EQ(f.first->descriptionFlag, 0);
  (void)f.win.ObeyCommand(1571);
  EXPECT_EQ(f.first->shortDescription, 1);
  EXPECT_EQ(f.first->labelPosition, measure::kLabelInMiddle);
  (void)f.win.ObeyCommand(1576);
  EXPECT_EQ(f.first->labelPosition, measure::kLabelAtStart);
  (void)f.win.ObeyCommand(1578);
  EXPECT_EQ(f.first->labelPosition, measure::kLabelAtEnd);
  // One change for each command obeyed so far: 1570, 1571, 1576 and 1578. Asking for a status adds
  // none.
  EXPECT_EQ(f.grid.changes.size(), 4u);

  // An arrow has no description: the commands leave it alone.
  auto* arrow = new measure::ArrowMeasurement;
  arrow->end = ImagePoint{2, 2};
  f.Frame().AddShape(arrow);
  f.grid.contextShape = arrow;
  Status a;
  ASSERT_TRUE(f.win.FindCommandStatus(1570, a));
  EXPECT_FALSE(a.on[1570]);
  (void)f.win.ObeyCommand(1570);
  EXPECT_EQ(arrow->descriptionFlag, 1);

  // The angle spreads over the frames only with both of its lines.
  f.grid.contextShape = f.angle;
  Status before;
  ASSERT_TRUE(f.win.FindCommandStatus(1574, before));
  EXPECT_FALSE(before.on[1574]);
  // The flags are set directly on both legs, so the second status query differs from the first
  // only in them.
  f.first->sharedByAllFrames = f.second->sharedByAllFrames = 1;
  Status after;
  ASSERT_TRUE(f.win.FindCommandStatus(1574, after));
  EXPECT_TRUE(after.on[1574]);

  // Deleting a leg from the menu takes its angle with it.
  f.first->sharedByAllFrames = f.second->sharedByAllFrames = 0;
  f.grid.contextShape = f.second;
  (void)f.win.ObeyCommand(1569);
  // The frame held four shapes: two lines, the angle and the arrow. Removing the second line and
  // its angle leaves the first line and the arrow.
  EXPECT_EQ(f.Frame().Count(), 2);
  EXPECT_FALSE(f.Frame().ContainsShape(f.angle));
}

TEST(RealMeasurements, ThePortAnswersForEveryKind) {
  MeasurementShapes port;
  auto line = std::unique_ptr<measure::LineMeasurement>(NewLine({0, 0}, {0, 20}));
  // No frame holds this line, so the test gives it the number that the description shows as L1.
  line->labelNumber = 1;
  EXPECT_EQ(port.GetDescription(line.get()), "L1, 20 pix");
  EXPECT_TRUE(port.CanBelongToRegion(line.get()));
  port.SetRegion(line.get(), 2);
  EXPECT_EQ(port.GetRegion(line.get()), 2);
  port.SetOutsideRegions(line.get(), true);
  EXPECT_TRUE(port.IsOutsideRegions(line.get()));
  UltrasoundRegion r{};
  // The other fields stay zero from the braces. The line from (0, 0) to (0, 20) keeps within the
  // maxima of 30 and starts right at zero, which still counts as inside.
  r.regionLocationMaxX1 = r.regionLocationMaxY1 = 30;
  EXPECT_TRUE(port.LiesInRegion(line.get(), r));
  measure::TextMeasurement text;
  EXPECT_FALSE(port.CanShowDescription(&text));
  EXPECT_EQ(port.GetLabelPosition(&text), 0);
  EXPECT_FALSE(port.CanBelongToRegion(&text));
  measure::CalibrateMeasurement cal;
  int32_t s[2], e[2];
  EXPECT_FALSE(port.GetLineEnds(&cal, s, e)) << "only lines of the line tool";
  ASSERT_TRUE(port.GetLineEnds(line.get(), s, e));
  EXPECT_EQ(e[1], 20);
  // Set on the model line so that the checks below can find the same spacing and flag on the line
  // made from it.
  line->pixelSpacing[0] = 0.5f;
  line->dicomFlag = 0;
  const int32_t a[2] = {3, 4}, b[2] = {9, 4};
  std::unique_ptr<BaseMeasurement> made(port.NewLineLike(line.get(), a, b));
  auto* m = dynamic_cast<measure::LineMeasurement*>(made.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->start, (ImagePoint{3, 4}));
  EXPECT_EQ(m->end, (ImagePoint{9, 4}));
  EXPECT_EQ(m->pixelSpacing[0], 0.5f);
  EXPECT_EQ(m->dicomFlag, 0);
  EXPECT_EQ(m->ReferenceCount(), 0) << "its unique_ptr holds it till a frame takes it";
}

// The controller's perpendicular command makes a real line through the clicked point.
using controllertest::ClickGrid;

TEST(RealMeasurements, APerpendicularLineIsALineOfTheLineTool) {
  controllertest::Wired w(kScopeCurrentFrame);
  ClickGrid grid;
  MeasurementShapes lines;
  w.controller.SetFrameGrid(&grid);
  w.controller.SetLineShapes(&lines);
  w.Show(w.list.usGrey, 2);
  measure::LineMeasurement* l = NewLine({1, 0}, {1, 3});
  FrameShapesMgr& shapes = w.list.usGrey->GetFrameInfo(2)->shapes;
  shapes.AddShape(l);
  w.Send(kMsgFamilyWindowCommand, 107, static_cast<BaseMeasurement*>(l));
  // The original line and the new perpendicular, which is now the frame's current shape.
  ASSERT_EQ(shapes.Count(), 2);
  auto* m = dynamic_cast<measure::LineMeasurement*>(shapes.GetCurrentShape());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetKind(), measure::kKindLine);
  // The start lies on the original line, whose points all have 1 as first coordinate. The end
  // changes just that coordinate, from 1 to 3, which makes the new line perpendicular and 2 pixels
  // long.
  EXPECT_EQ(m->start, (ImagePoint{1, 2}));
  EXPECT_EQ(m->end, (ImagePoint{3, 2}));
  EXPECT_EQ(m->GetLabelText(), "L2, 2 pix");
}

// The measurements pane lists the real shapes with their labels.
TEST(RealMeasurements, ThePaneListsEachShapesLabel) {
  RealShapes f;
  CP_Pane content(CP_Frame{0, 0, 1300, 700});
  CP_Pane* gridPane = content.MakeSubPane<CP_Pane>(CP_Frame{32, 0, 900, 600});
  CP_Pane* pane = content.MakeSubPane<CP_Pane>(CP_Frame{32, 900, 200, 600});
  zut_ToolPanel panel(content, *gridPane, *pane, &f.win);
  f.win.SetToolPanel(&panel);
  f.win.SetHasToolPanel(true);
  panel.FillMeasurementsTable(f.win);
  zut_MeasurementsTable* table = panel.MeasurementsTable();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->RowCount(), 3);
  EXPECT_EQ(f.first->sequence, f.list.usGrey) << "the shapes are told their sequence";
  EXPECT_EQ(table->GetCellText(CP_TableCell{1, 2}), "L1, 3 pix");
  EXPECT_EQ(table->GetCellText(CP_TableCell{2, 2}), "L2, 3 pix");
  // Only the part naming both legs is compared; the rest of the angle's label is left open.
  EXPECT_NE(table->GetCellText(CP_TableCell{3, 2}).find("btw. L1, L2"), std::string::npos);
  // The panel is declared after the fixture and so is destroyed before it. Clearing the pointer
  // first keeps the window from holding a panel that is gone.
  f.win.SetToolPanel(nullptr);
}

}  // namespace
