// Shapes shared by all frames in the browser window, as a user makes and meets them: a
// generated CT folder opened through the dispatcher, a shape drawn with a tool and propagated
// from the Edit menu, the frames stepped, the shape deleted, described, edited, the series split
// and rejoined; each frame holds the shape once, under one name, and reads its own pixels.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <algorithm>
#include <string>
#include <vector>

#include "documents/GeometricTransDoc.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_TextField.h"
#include "measure/LineMeasurement.h"
#include "measure/TextMeasurement.h"
#include "shape_window_fixture.h"
#include "tables/zut_MeasurementsTable.h"
#include "tests/platform/kit/kit_test_support.h"
#include "windows/zut_ToolPanel.h"

namespace {

using shapewindowtest::Value;

class SharedShapesTest : public shapewindowtest::ShapeWindowTest {};

// A length propagated to every frame, then deleted on the second: it leaves every frame, and
// the frames that show it no longer do.
TEST_F(SharedShapesTest, APropagatedLengthDeletedOnOneFrameLeavesEveryFrame) {
  ASSERT_NE(OpenSlices(3), nullptr);
  BaseMeasurement* line = DrawLine(At(30, 20), At(30, 80));
  ASSERT_NE(line, nullptr);
  Propagate();
  for (int32_t f = 1; f <= 3; ++f) {
    ASSERT_EQ(Count(f), 1) << f;
    EXPECT_EQ(CountOf(f, line), 1) << f;
    EXPECT_EQ(Names(f), std::vector<std::string>{"*L1"}) << f;
    EXPECT_GT(ColouredIn(f), 0) << f;
  }

  GoToFrame(2);
  ASSERT_EQ(Sequence()->GetCurrentFrame(), 2);
  win_->GetController().SetTool(Tool::Select);
  Click(View(), At(30, 50));
  ASSERT_EQ(Shapes(2).GetTopSelectedShape(), line);
  ASSERT_EQ(win_->ObeyCommand(cmd::Delete), 0);
  for (int32_t f = 1; f <= 3; ++f) {
    EXPECT_EQ(Count(f), 0) << f;
    EXPECT_EQ(ColouredIn(f), 0) << "frame " << f << " still shows the line";
  }
  EXPECT_EQ(win_->GetPanel()->MeasurementsTable()->RowCount(), 0);
}

// The description of a propagated shape hidden from its context menu on one frame: every frame
// that shows the shape shows it without its label.
TEST_F(SharedShapesTest, HidingAPropagatedShapesDescriptionRedrawsEveryFrame) {
  ASSERT_NE(OpenSlices(3), nullptr);
  BaseMeasurement* line = DrawLine(At(70, 10), At(70, 90));
  ASSERT_NE(line, nullptr);
  Propagate();
  int shown[4] = {};
  for (int32_t f = 1; f <= 3; ++f) shown[f] = ColouredIn(f);
  GoToFrame(2);
  kit_test::ChooseFromNextPopup(2);  // "Hide Measurement Description"
  grid_->GetFrameView()->HandleContextClick(At(70, 50));
  for (int32_t f = 1; f <= 3; ++f) {
    EXPECT_GT(ColouredIn(f), 0) << f;
    EXPECT_LT(ColouredIn(f), shown[f]) << "frame " << f << " still shows the label";
  }
}

// A pixel-value probe propagated over the series reads, on each frame, that frame's pixel: on
// the frame as drawn and in the measurements pane.
TEST_F(SharedShapesTest, APropagatedProbeReadsEachFramesOwnPixel) {
  ASSERT_NE(OpenSlices(3), nullptr);
  win_->GetController().SetTool(Tool::Density);
  Click(View(), At(50, 50));
  auto* probe = dynamic_cast<measure::EyeDropMeasurement*>(Shapes(1).GetCurrentShape());
  ASSERT_NE(probe, nullptr);
  const int y = probe->position.v, x = probe->position.h;
  ASSERT_EQ(probe->pixel.value, Value(0, y, x));
  Propagate();
  zut_MeasurementsTable* table = win_->GetPanel()->MeasurementsTable();
  for (int32_t f = 1; f <= 3; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    GoToFrame(f);
    windowscreentest::RenderGrid(*grid_);
    const std::string value = std::to_string(Value(f - 1, y, x));
    zut_QTViewerDoc viewer;
    ASSERT_EQ(grid_->GetFrameDoc()->PrepareItemDocument(&viewer, f), media::noErr);
    FrameGridTransDoc transform(f, grid_->GetFrameDoc(), nullptr, &viewer);
    const std::string drawn = probe->GetValueText(&transform);
    EXPECT_EQ(drawn, "*(x:" + std::to_string(x + 1) + ", y:" + std::to_string(y + 1) + ") " +
                         value + " HU");
    ASSERT_EQ(table->RowCount(), 1);
    EXPECT_EQ(table->GetCellText(CP_TableCell{1, 2}), "*E1, " + value + " HU");
  }
}

// A shared shape keeps its name on every frame, and no frame shows one name twice: a frame's
// own shape that had the name takes another.
TEST_F(SharedShapesTest, APropagatedShapeKeepsItsNameAndNamesStayUniquePerFrame) {
  ASSERT_NE(OpenSlices(3), nullptr);
  // Frame 1: two probes, the second propagated.
  win_->GetController().SetTool(Tool::Density);
  Click(View(), At(20, 20));
  Shapes(1).DeselectAll();
  Click(View(), At(40, 60));
  ASSERT_EQ(Names(1), (std::vector<std::string>{"E1", "E2"}));
  Propagate();
  EXPECT_EQ(Names(1), (std::vector<std::string>{"E1", "*E2"}));
  EXPECT_EQ(Names(2), (std::vector<std::string>{"*E2"}));

  // Frame 3: four lines of its own, then frame 1's second line propagated over them.
  GoToFrame(3);
  for (int k = 0; k < 4; ++k)
    ASSERT_NE(DrawLine(At(10 + 20 * k, 10), At(10 + 20 * k, 90)), nullptr);
  ASSERT_EQ(Names(3), (std::vector<std::string>{"*E2", "L3", "L4", "L5", "L6"}));
  GoToFrame(1);
  ASSERT_NE(DrawLine(At(80, 10), At(80, 40)), nullptr);
  ASSERT_NE(DrawLine(At(95, 60), At(95, 90)), nullptr);
  ASSERT_EQ(Names(1), (std::vector<std::string>{"E1", "*E2", "L3", "L4"}));
  Propagate();
  EXPECT_EQ(Names(1), (std::vector<std::string>{"E1", "*E2", "L3", "*L4"}));
  EXPECT_EQ(Names(2), (std::vector<std::string>{"*E2", "*L4"}));
  // Frame 3's own L4 gives the name up.
  EXPECT_EQ(Names(3), (std::vector<std::string>{"*E2", "L3", "L7", "L5", "L6", "*L4"}));
}

// The angle between two propagated lines, measured on one frame, is shared with them: every
// frame holds it and shows it.
TEST_F(SharedShapesTest, TheAngleOfTwoPropagatedLinesIsOnEveryFrame) {
  ASSERT_NE(OpenSlices(3), nullptr);
  ASSERT_NE(DrawLine(At(20, 10), At(80, 90)), nullptr);
  Propagate();
  ASSERT_NE(DrawLine(At(80, 10), At(20, 90)), nullptr);
  Propagate();
  GoToFrame(2);
  int before[4] = {};
  for (int32_t f = 1; f <= 3; ++f) before[f] = ColouredIn(f);
  Shapes(2).DeselectAll();
  win_->GetController().SetTool(Tool::Angle);
  Click(View(), At(35, 30));  // on the first line
  Click(View(), At(35, 70));  // on the second
  ASSERT_EQ(Count(2), 3);
  const BaseMeasurement* angle = Shapes(2).GetShapeAt(3);
  EXPECT_EQ(Names(2), (std::vector<std::string>{"*L1", "*L2", "*A3"}));
  for (int32_t f = 1; f <= 3; ++f) {
    EXPECT_EQ(CountOf(f, angle), 1) << f;
    EXPECT_GT(ColouredIn(f), before[f]) << "frame " << f << " does not show the angle";
  }
}

// A propagated line, the series split in two and rejoined: each frame holds the line once, the
// frames of one sequence the same line, and an edit of it on one frame adds it nowhere twice.
TEST_F(SharedShapesTest, SplitRejoinAndEditLeaveOneShapePerFrame) {
  ASSERT_NE(OpenSlices(4), nullptr);
  ASSERT_NE(DrawLine(At(30, 20), At(30, 80)), nullptr);
  Propagate();
  auto oneEach = [this](const char* when) {
    SCOPED_TRACE(when);
    dk_SequenceBase* s = Sequence();
    ASSERT_NE(s, nullptr);
    const BaseMeasurement* first = s->GetFrameInfo(1)->shapes.GetShapeAt(1);
    for (int32_t f = 1; f <= s->GetFrameCount(); ++f) {
      EXPECT_EQ(Count(f), 1) << "frame " << f;
      EXPECT_EQ(CountOf(f, first), 1) << "frame " << f;
      EXPECT_EQ(Names(f), std::vector<std::string>{"*L1"}) << "frame " << f;
    }
  };
  // Drags the line on the current frame by its middle with the select tool.
  auto edit = [this](int32_t dv) {
    const int32_t item = grid_->GetFrameDoc()->GetCurrentFrame();
    auto* line =
        dynamic_cast<measure::LineMeasurement*>(grid_->CurrentFrameInfo()->shapes.GetShapeAt(1));
    ASSERT_NE(line, nullptr);
    FrameGridTransDoc transform(item, grid_->GetFrameDoc(), nullptr, &grid_->GetViewer());
    measure::ViewPoint s, e;
    ASSERT_TRUE(measure::MapToView(&transform, line->start, &s));
    ASSERT_TRUE(measure::MapToView(&transform, line->end, &e));
    const CP_Point middle{(s.v + e.v) / 2, (s.h + e.h) / 2};
    const measure::ImagePoint before = line->start;
    win_->GetController().SetTool(Tool::Select);
    Drag(View(), middle, CP_Point{middle.v + dv, middle.h});
    EXPECT_NE(line->start, before) << "the line did not move";
  };

  SetDerivedDialogHook([](zut_DerivedDialogParts& parts) {
    QTimer::singleShot(0, [&parts] {
      parts.fields[0]->SetText("2");
      parts.accept->Click();
    });
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::SplitSeries), 0);
  dk_SequenceBase* part1 = Sequence();
  ASSERT_EQ(part1->GetSplitPart(), 1);
  auto* part2 = dynamic_cast<dk_SequenceBase*>(part1->Next());
  ASSERT_NE(part2, nullptr);
  HideAnnotations();
  oneEach("part 1 after the split");
  EXPECT_NE(part1->GetFrameInfo(1)->shapes.GetShapeAt(1),
            part2->GetFrameInfo(1)->shapes.GetShapeAt(1))
      << "two sequences hold one shape";
  edit(10);
  oneEach("part 1 after an edit");

  ASSERT_EQ(win_->ObeyCommand(cmd::RejoinSeries), 0);
  ASSERT_EQ(Sequence()->GetFrameCount(), 4);
  HideAnnotations();
  oneEach("after the rejoin");
  GoToFrame(3);
  edit(10);
  oneEach("after an edit of the rejoined series");
}

// Split in two, the shared L1 deleted in part 2 and a new line drawn and propagated there (named
// L1 again), then rejoined: two different shapes share a name, and the rejoined series keeps
// both, on every frame, under names that differ; part 1's line keeps its own.
TEST_F(SharedShapesTest, RejoinKeepsTwoSharedShapesThatCameToShareAName) {
  ASSERT_NE(OpenSlices(4), nullptr);
  ASSERT_NE(DrawLine(At(30, 20), At(30, 80)), nullptr);
  Propagate();
  SetDerivedDialogHook([](zut_DerivedDialogParts& parts) {
    QTimer::singleShot(0, [&parts] {
      parts.fields[0]->SetText("2");
      parts.accept->Click();
    });
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::SplitSeries), 0);
  dk_SequenceBase* part1 = Sequence();
  ASSERT_EQ(part1->GetSplitPart(), 1);
  ASSERT_EQ(win_->ObeyCommand(cmd::NextSequence), 0);
  ASSERT_EQ(Sequence()->GetSplitPart(), 2);
  HideAnnotations();

  // Part 2: its L1 deleted, a new line drawn lower down and propagated.
  win_->GetController().SetTool(Tool::Select);
  Click(View(), At(30, 50));
  ASSERT_NE(Shapes(1).GetTopSelectedShape(), nullptr);
  ASSERT_EQ(win_->ObeyCommand(cmd::Delete), 0);
  ASSERT_EQ(Count(1), 0);
  BaseMeasurement* fresh = DrawLine(At(70, 20), At(70, 80));
  ASSERT_NE(fresh, nullptr);
  Propagate();
  for (int32_t f = 1; f <= Sequence()->GetFrameCount(); ++f)
    ASSERT_EQ(Names(f), std::vector<std::string>{"*L1"}) << "part 2, frame " << f;

  ASSERT_EQ(win_->ObeyCommand(cmd::PreviousSequence), 0);
  ASSERT_EQ(Sequence(), part1);
  ASSERT_EQ(win_->ObeyCommand(cmd::RejoinSeries), 0);
  ASSERT_EQ(Sequence()->GetFrameCount(), 4);
  HideAnnotations();
  // The two lines, told apart by their rows: part 1's at 30 %, part 2's at 70 %.
  const auto row = [](const BaseMeasurement* s) {
    const auto* line = dynamic_cast<const measure::LineMeasurement*>(s);
    return line != nullptr ? line->start.v : -1;
  };
  const BaseMeasurement* first = Shapes(1).GetShapeAt(1);
  ASSERT_EQ(Count(1), 2) << "one of the two lines was lost";
  const BaseMeasurement* second = Shapes(1).GetShapeAt(2);
  ASSERT_NE(first, second);
  EXPECT_LT(row(first), row(second));
  // Each frame lists its own part's line first.
  const auto sorted = [this](int32_t f) {
    std::vector<std::string> names = Names(f);
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> names = sorted(1);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(Names(1)[0], "*L1") << "part 1's line lost its name";
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(names[1].rfind("*L", 0), 0u) << names[1];
  for (int32_t f = 1; f <= 4; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    EXPECT_EQ(Count(f), 2);
    EXPECT_EQ(CountOf(f, first), 1);
    EXPECT_EQ(CountOf(f, second), 1);
    EXPECT_EQ(sorted(f), names);
  }
}

}  // namespace
