// The controller's parts driven alone, through the narrow links they have back to it: the
// display-change history over a fake host, the data view over recording ports.

#include <gtest/gtest.h>

#include <vector>

#include "controller_fixtures.h"
#include "dicom_model/dk_FrameInfo.h"
#include "windows/DOControllerUndo.h"
#include "windows/DODataView.h"

namespace {

using controllertest::RecordingTable;
using controllertest::RecordingWindow;

class FakeHost : public DODisplayHistory::Host {
 public:
  dk_SequenceBase* GetCurrentSequence() const override { return current; }
  int32_t DisplayChangeTarget() const override { return target; }
  void DisplayChangeUndone(const DODisplayUndoRecord& record) override {
    undone.push_back({record.changeKind, record.target});
  }

  dk_SequenceBase* current = nullptr;
  int32_t target = -1;
  std::vector<controllertest::GridCall> undone;
};

class DisplayHistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    host_.current = list_.usGrey;
    frames_ = list_.usGrey->GetFrameInfoArray();
    ASSERT_NE(nullptr, frames_);
    ASSERT_EQ(5, frames_->RecordCount());
    (void)list_.usGrey->SetCurrentFrame(2);
  }
  FrameDisplayState& Frame(int32_t n) { return frames_->At(n)->display; }

  dk_PatientListRoot root_;
  controllertest::PatientList list_{&root_};
  FakeHost host_;
  DODisplayHistory history_{host_};
  dk_SequenceFrameInfo* frames_ = nullptr;
};

TEST_F(DisplayHistoryTest, KeepsOnlyRealChangesAndTakesBackOnlyTheirOwnValues) {
  for (int32_t n = 1; n <= 5; ++n) {
    Frame(n).minWindowWidth = 1;
    Frame(n).maxWindowWidth = 1000;
    Frame(n).minWindowCentre = -1000;
    Frame(n).maxWindowCentre = 1000;
  }
  frames_->SetWindow(-1, 100, 50);
  const float width = 100, centre = 50;
  // A change that leaves every frame as it was is not kept.
  DODisplayUndoRecord same;
  ASSERT_TRUE(history_.Begin(kUndoNameWindow, kChangeWindow, -1, &same));
  history_.End(std::move(same));
  EXPECT_FALSE(history_.GetUndoManager().CanUndo());

  DODisplayUndoRecord window;
  ASSERT_TRUE(history_.Begin(kUndoNameWindow, kChangeWindow, -1, &window));
  frames_->SetWindow(-1, 500, 90);
  history_.End(std::move(window));
  ASSERT_TRUE(history_.GetUndoManager().CanUndo());
  // A zoom made without the history (a preview) is not the window change's to take back.
  frames_->SetZoom(-1, Frame(4).zoom * 2);
  const int32_t zoomed = Frame(4).zoom;

  ASSERT_TRUE(history_.GetUndoManager().Undo());
  for (int32_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(width, Frame(n).windowWidth) << n;
    EXPECT_EQ(centre, Frame(n).windowCentre) << n;
    EXPECT_EQ(zoomed, Frame(n).zoom) << n;
  }
  EXPECT_EQ((std::vector<controllertest::GridCall>{{kChangeWindow, -1}}), host_.undone);
}

TEST_F(DisplayHistoryTest, SnapshotTakesTheHostsTargetAndTheCurrentFrameByNumber) {
  const struct {
    int32_t target;
    std::vector<int32_t> frames;
  } cases[] = {{-1, {1, 2, 3, 4, 5}}, {0, {2}}};
  for (const auto& c : cases) {
    host_.target = c.target;
    DODisplayUndoRecord record;
    ASSERT_TRUE(history_.Snapshot(kUndoNameBrightnessContrast, &record)) << c.target;
    std::vector<int32_t> numbers;
    for (const auto& [n, values] : record.before) numbers.push_back(n);
    EXPECT_EQ(c.frames, numbers) << c.target;
    EXPECT_EQ(kChangeBrightnessContrast, record.changeKind);
  }
  host_.current = nullptr;
  DODisplayUndoRecord none;
  EXPECT_FALSE(history_.Snapshot(kUndoNameWindow, &none));
}

TEST_F(DisplayHistoryTest, StaleRecordsAndPreviewsPutNothingBack) {
  host_.target = 0;
  const int32_t brightness = Frame(2).brightness;
  // While recording is off a change is applied but not kept.
  history_.SetRecording(false);
  DODisplayUndoRecord preview;
  ASSERT_TRUE(history_.Snapshot(kUndoNameBrightnessContrast, &preview));
  frames_->SetBrightnessContrast(2, brightness + 10, 0);
  history_.End(DODisplayUndoRecord(preview));
  EXPECT_FALSE(history_.GetUndoManager().CanUndo());
  history_.SetRecording(true);

  // Forgotten (another sequence shown, sequences removed): the record no longer applies.
  history_.Forget();
  EXPECT_FALSE(history_.IsCurrent(preview));
  history_.Undo(preview);
  EXPECT_EQ(brightness + 10, Frame(2).brightness);

  // A record of a sequence no longer shown does not apply either.
  DODisplayUndoRecord other;
  ASSERT_TRUE(history_.Snapshot(kUndoNameBrightnessContrast, &other));
  host_.current = list_.ct;
  EXPECT_FALSE(history_.IsCurrent(other));
  history_.Undo(other);
  EXPECT_TRUE(host_.undone.empty());
  // Back to it, the record puts the brightness back.
  host_.current = list_.usGrey;
  frames_->SetBrightnessContrast(2, brightness + 20, 0);
  history_.Undo(other);
  EXPECT_EQ(brightness + 10, Frame(2).brightness);
  EXPECT_EQ((std::vector<controllertest::GridCall>{{kChangeBrightnessContrast, 2}}), host_.undone);
}

struct DataViewPorts {
  RecordingWindow window;
  controllertest::RecordingGrid grid;
  DOWindowPort* windowPort = &window;
  DOFrameGridPort* gridPort = &grid;
  RecordingTable table;
  DODataView view{{.prefs = nullptr, .window = windowPort, .frameGrid = gridPort}};
};

TEST(DataView, RowKeysMoveTheSelectionAndBeepAtEitherEnd) {
  const struct {
    int32_t selected;
    int32_t code;
    int32_t selectedAfter;
    int beeps;
  } cases[] = {
      {-1, kMsgCodeDataRowUp, 3, 0},
      {2, kMsgCodeDataRowUp, 1, 0},
      {1, kMsgCodeDataRowUp, 1, 1},
      {-1, kMsgCodeDataRowDown, 1, 0},
      {2, kMsgCodeDataRowDown, 3, 0},
      {3, kMsgCodeDataRowDown, 3, 1},
      {2, kMsgCodeTogglePrivateElements, 2, 0},
  };
  for (const auto& c : cases) {
    DataViewPorts p;
    p.table.rows = 3;
    p.table.selected = c.selected;
    p.view.SetTable(&p.table);
    p.view.OnRowKey(c.code);
    EXPECT_EQ(c.selectedAfter, p.table.selected) << c.selected << " " << c.code;
    EXPECT_EQ(c.beeps, p.window.beeps) << c.selected << " " << c.code;
  }
}

TEST(DataView, TreeCommandsFoldAndSwitchPrivateElementsOnlyWithATable) {
  struct CountingTable : RecordingTable {
    void Refill() override { ++refills; }
    void SetShowPrivate(bool show) override { shown.push_back(show); }
    void CollapseAll() override { ++collapses; }
    void ExpandRootRows() override { ++expansions; }
    int refills = 0, collapses = 0, expansions = 0;
    std::vector<bool> shown;
  };
  DataViewPorts p;
  p.view.OnTreeCommand(kMsgCodeTogglePrivateElements);
  EXPECT_FALSE(p.view.ShowsPrivateElements());

  CountingTable table;
  p.view.SetTable(&table);
  p.view.OnTreeCommand(kMsgCodeTogglePrivateElements);
  p.view.OnTreeCommand(kMsgCodeCollapseAllElements);
  EXPECT_TRUE(p.view.ShowsPrivateElements());
  EXPECT_TRUE(p.view.IsTreeCollapsed());
  p.view.OnTreeCommand(kMsgCodeTogglePrivateElements);
  p.view.OnTreeCommand(kMsgCodeExpandAllElements);
  EXPECT_FALSE(p.view.ShowsPrivateElements());
  EXPECT_FALSE(p.view.IsTreeCollapsed());
  EXPECT_EQ((std::vector<bool>{true, false}), table.shown);
  // Each switch refills the same file, and the grid's shape selection goes first.
  EXPECT_EQ(2, table.refills);
  EXPECT_EQ(2, p.grid.selectionClears);
  EXPECT_EQ(1, table.collapses);
  EXPECT_EQ(1, table.expansions);
}

}  // namespace
