// The frame grid control: a press that only makes a frame current, the tool a press starts
// (and the space bar's hand), frame changes that forget pictures and tell the controller once,
// layouts that keep the top row's first item in view, and frame navigation.

#include "documents/zut_FrameGrid.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "app/zut_Commands.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_FrameShapes.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "grid_test_support.h"
#include "kit/CP_Clipboard.h"
#include "kit/CP_KeyState.h"
#include "tests/support/dicom_fixtures.h"
#include "viewer_doc_test_support.h"

namespace {

// Keeps every message as a tuple of family, code and payload number, in order of arrival, so a
// test can compare the exact list and catch an extra or repeated message as well as a missing one.
struct DkRecorder : dk_M_Listener {
  std::vector<std::tuple<int32_t, int32_t, intptr_t>> heard;
  int32_t ListenToMessage(dk_Message* m) override {
    heard.emplace_back(m->family, m->code, static_cast<intptr_t>(m->payload.Number()));
    return 0;
  }
};

// Stands in for the grid at the two points where a press has an effect. The tracker or command is
// only written down, so a test sees what a press would start without a mouse drag being followed.
class RecordingFrameGrid : public zut_FrameGrid {
 public:
  std::vector<GridTracker> trackers;
  std::vector<int32_t> commands;

 protected:
  void RunTracker(GridTracker tracker, const CP_Point&) override { trackers.push_back(tracker); }
  void IssueCommand(int32_t command) override { commands.push_back(command); }
};

class FrameGridTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 16;
    // In the 2 x 2 layout 20 frames make ten rows, so there is plenty to scroll, and 21 is the
    // first frame number out of range.
    spec.frames = 20;
    spec.modality = "MR";
    const std::string path = dir_.file("mr");
    ASSERT_EQ("", testdata::WriteDicom(path, spec));
    sequence_ = doctest::MakeSequence({path});
    ASSERT_NE(sequence_, nullptr);
    SetLayout(2, 2);
    zut_FrameGridProps props;
    props.bottom = 300;
    props.right = 300;
    props.side = kGridSideRight;
    props.barsBySide = 1;
    ASSERT_EQ(grid_.Create(props, &root_), media::noErr);
    // The grid has two broadcaster bases, so the call names the one meant. Listening starts before
    // the sequence is set, which is why tests that count messages clear the list first.
    dk_M_Broadcaster::AddListener(&grid_, &dk_);
    grid_.SetSequence(sequence_.get());
    ASSERT_TRUE(grid_.Update(kGridChangeCellSize));
    ASSERT_TRUE(grid_.IsViewActive());
  }
  // The key state is shared by the whole program: a space bar left down by one test would still be
  // down in the next.
  void TearDown() override { CP_KeyState::Set(CP_Key::Space, false); }
  // Writes only to the sequence's view state. The grid takes the new layout up at its next Update
  // or ApplyLayout.
  void SetLayout(int32_t rows, int32_t columns) {
    SequenceViewState* state = sequence_->GetViewState();
    state->layoutRows = rows;
    state->layoutColumns = columns;
  }
  testdata::TempDir dir_;
  // Members are destroyed in reverse order, so the grid goes before the root pane and the sequence
  // it was given pointers to.
  std::unique_ptr<dk_SequenceBase> sequence_;
  CP_Pane root_{CP_Frame{0, 0, 400, 400}};
  RecordingFrameGrid grid_;
  DkRecorder dk_;
};

TEST_F(FrameGridTest, APressOnAnotherFrameOnlyAsksToMakeItCurrent) {
  ASSERT_EQ(sequence_->GetCurrentFrame(), 1);
  dk_.heard.clear();
  grid_.HandleMouseDown(3);
  ASSERT_EQ(dk_.heard.size(), 1u);
  // The payload is the number of the frame pressed.
  EXPECT_EQ(dk_.heard[0], std::make_tuple(21, 18, intptr_t{3}));
  EXPECT_TRUE(grid_.trackers.empty());
  // Out of range: nothing at all.
  grid_.HandleMouseDown(21);
  // Items count from 1, so 21 and 0 are the nearest values outside either end. The list is not
  // cleared in between, so its size stays at the one message from the press on 3.
  grid_.HandleMouseDown(0);
  EXPECT_EQ(dk_.heard.size(), 1u);
}

TEST_F(FrameGridTest, APressOnTheCurrentFrameStartsTheToolOrTheSpaceBarsHand) {
  // measurementsShown is the state before the press; showsMeasurementsFirst says whether the press
  // must issue the command that shows them.
  struct Case {
    int32_t tool;
    bool space;
    bool measurementsShown;
    GridTracker expected;
    bool showsMeasurementsFirst;
  };
  // With measurements hidden, the text tool 16 issues the show command and still starts its
  // tracker, while tool 7 starts nothing and issues nothing. The space bar turns tool 6 into the
  // hand but leaves tool 5 alone.
  const Case cases[] = {
      {5, false, true, GridTracker::Window, false},
      {5, true, true, GridTracker::Window, false},  // window/level keeps its tool
      {6, true, true, GridTracker::Hand, false},
      {6, false, true, GridTracker::BrightnessContrast, false},
      {16, false, false, GridTracker::Text, true},
      {9, false, true, GridTracker::Line, false},
      {7, false, false, GridTracker::None, false},
      {10, false, false, GridTracker::None, false},
      {3, false, true, GridTracker::Zoom, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tool " << c.tool << " space " << c.space);
    grid_.trackers.clear();
    grid_.commands.clear();
    grid_.GetFrameView()->SetToolCode(c.tool);
    CP_KeyState::Set(CP_Key::Space, c.space);
    sequence_->GetViewState()->showMeasurements = c.measurementsShown ? 1 : 0;
    grid_.HandleMouseDown(1);
    if (c.expected == GridTracker::None) {
      EXPECT_TRUE(grid_.trackers.empty());
    } else {
      // Comparing whole vectors also demands that exactly one tracker was started.
      EXPECT_EQ(grid_.trackers, std::vector<GridTracker>{c.expected});
    }
    EXPECT_EQ(grid_.commands.size(), c.showsMeasurementsFirst ? 1u : 0u);
    if (c.showsMeasurementsFirst) {
      EXPECT_EQ(grid_.commands[0], kShowMeasurementsCommand);
    }
  }
}

TEST_F(FrameGridTest, ChangingAllFramesForgetsEveryPictureAndTellsTheControllerOnce) {
  zut_FrameGridDoc* doc = grid_.GetFrameDoc();
  ASSERT_FALSE(doc->IsOneFramePerView());
  for (int32_t item = 1; item <= 20; ++item)
    ASSERT_EQ(doc->PrepareItemPicture(item, 2, 3), media::noErr);
  // Without a valid picture beforehand, finding it invalid after the change would prove nothing.
  ASSERT_TRUE(doc->IsItemPictureValid(20));
  dk_.heard.clear();
  grid_.NotifyFramesChanged({.frame = FramesChange::kAllFrames});
  for (int32_t item = 1; item <= 20; ++item) EXPECT_FALSE(doc->IsItemPictureValid(item)) << item;
  // Twenty frames changed, yet there is one message, not one for each frame.
  ASSERT_EQ(dk_.heard.size(), 1u);
  EXPECT_EQ(dk_.heard[0], std::make_tuple(33, 57, intptr_t{0}));
  // Frame ranges outside the grid do nothing.
  EXPECT_FALSE(grid_.UpdateFrames(14, 3, 2, false, false));
  // The second and third arguments are the first and last frame. A range is refused whole: 3 to 2
  // runs backwards, 0 comes before the first frame, and 1 to 21 fails although 20 of its frames
  // exist.
  EXPECT_FALSE(grid_.UpdateFrames(14, 0, 2, false, false));
  EXPECT_FALSE(grid_.UpdateFrames(14, 1, 21, false, false));
  EXPECT_EQ(dk_.heard.size(), 1u);
}

TEST_F(FrameGridTest, ANewLayoutKeepsTheFirstItemOfTheTopRowAtTheTop) {
  zut_GridBaseView* view = grid_.GetView();
  const int32_t cell2 = grid_.GetDocument()->GetCellHeight();
  ASSERT_EQ(cell2, view->GetFrame().height / 2);
  view->ScrollTo(0, 3 * cell2, false);  // items 7 and 8 on top
  ASSERT_EQ(view->GetFirstVisibleItem(true), 7);

  SetLayout(3, 3);
  grid_.ApplyLayout(true, true);
  EXPECT_EQ(grid_.GetDocument()->GetColumns(), 3);
  const int32_t cell3 = grid_.GetDocument()->GetCellHeight();
  EXPECT_EQ(cell3, view->GetFrame().height / 3);
  // With three columns item 7 sits in row (7 - 1) / 3 = 2, counted from 0. The old offset of three
  // half-view cells would be about 4.5 of the new cells, well past that row.
  EXPECT_EQ(view->GetScrollPosition().v, 2 * cell3);  // the row of items 7, 8, 9
  EXPECT_EQ(view->GetFirstVisibleItem(true), 7);
}

TEST_F(FrameGridTest, NavigationInOneFramePerViewSendsFramesWithinTheSequence) {
  SetLayout(1, 1);
  grid_.ApplyLayout(false, false);
  ASSERT_TRUE(grid_.GetFrameDoc()->IsOneFramePerView());
  dk_.heard.clear();
  // The call returns true even at an end where it sends nothing, so the list of messages, not the
  // result, shows whether a frame was asked for.
  EXPECT_TRUE(grid_.GoToPreviousFrame());  // on frame 1: nothing
  EXPECT_TRUE(grid_.GoToNextFrame());
  EXPECT_TRUE(grid_.GoToLastFrame());
  (void)sequence_->SetCurrentFrame(20);
  // The recorder does not act on the requests it hears, so the test itself put the sequence on
  // frame 20 before this call.
  EXPECT_TRUE(grid_.GoToNextFrame());  // on the last frame: nothing
  EXPECT_TRUE(grid_.GoToFirstFrame());
  using M = std::tuple<int32_t, int32_t, intptr_t>;
  EXPECT_EQ(dk_.heard, (std::vector<M>{{21, 18, 2}, {21, 18, 20}, {21, 18, 1}}));
}

TEST_F(FrameGridTest, ItemsTipTheirFileAndFrameWhileThePointerRestsOnThem) {
  EXPECT_EQ(FrameItemTipText("CT001.dcm", 12), "CT001.dcm frame #12");
  // In the interface language.
  const int16_t saved = gInterfaceLanguage;
  gInterfaceLanguage = 1;
  EXPECT_EQ(FrameItemTipText("CT001.dcm", 12), "CT001.dcm, image n\u00b0\u00a012");
  gInterfaceLanguage = 6;
  EXPECT_EQ(FrameItemTipText("CT001.dcm", 12), "CT001.dcm, fotograma n.\u00ba 12");
  // Put back before the pointer check below, which expects the wording of the starting language.
  gInterfaceLanguage = saved;
  // A second grid is needed because the fixture's is created without showTips.
  zut_FrameGrid tipping;
  zut_FrameGridProps props;
  props.bottom = 200;
  props.right = 200;
  props.showTips = 1;
  ASSERT_EQ(tipping.Create(props, &root_), media::noErr);
  tipping.SetSequence(sequence_.get());
  ASSERT_TRUE(tipping.Update(kGridChangeCellSize));
  zut_GridBaseView* view = tipping.GetView();
  view->MouseMoved({5, 5});
  EXPECT_EQ(view->GetToolTip(), "mr frame #1");
  view->MouseLeft();
  EXPECT_EQ(view->GetToolTip(), "");
}

// Holds the last answer for each command. A command never answered also reads as false, so a false
// entry means something only once FindCommandStatus has returned true.
struct StatusRecorder : CP_CommandStatus {
  std::map<CommandT, bool> enabled;
  void EnableCommand(CommandT cmd) override { enabled[cmd] = true; }
  void DisableCommand(CommandT cmd) override { enabled[cmd] = false; }
  void SetCommandCheck(CommandT, bool) override {}
  void SetCommandText(CommandT, const std::string&) override {}
};

TEST_F(FrameGridTest, CopyPutsTheCurrentItemOnTheClipboardAndTellsTheGrid) {
  zut_FrameGridView* view = grid_.GetFrameView();
  StatusRecorder status;
  for (CommandT cmd : {cmd::Cut, cmd::Copy, cmd::Paste, cmd::Delete}) {
    EXPECT_TRUE(view->FindCommandStatus(cmd, status));
  }
  EXPECT_FALSE(status.enabled[cmd::Copy]);  // not the target yet
  // Copy is enabled only while the view is the target, so the same question now gets another
  // answer.
  CP_M_Commander::SetTarget(view);
  EXPECT_TRUE(view->FindCommandStatus(cmd::Copy, status));
  EXPECT_TRUE(status.enabled[cmd::Copy]);
  EXPECT_FALSE(status.enabled[cmd::Cut]);
  EXPECT_FALSE(status.enabled[cmd::Delete]);  // no selected shape

  grid_test::Recorder notices;
  // Notices go out through the other broadcaster base, separate from the controller messages that
  // dk_ hears.
  grid_.CP_M_Broadcaster::AddListener(&notices);
  // The result is "not handled" even though the copy is made; the notice and the clipboard below
  // are the evidence of it.
  EXPECT_EQ(view->ObeyCommand(cmd::Copy), kCommandNotHandled);
  // The target is program-wide and this view belongs to the fixture, so it is reset before the
  // assertions that could end the test early.
  CP_M_Commander::SetTarget(nullptr);
  ASSERT_FALSE(notices.heard.empty());
  EXPECT_EQ(notices.heard[0].code, static_cast<int32_t>(GridNotice::EditOrCopy));
  media::GWorldPtr pasted = nullptr;
  ASSERT_EQ(CP_Clipboard::GetImage(&pasted), media::noErr);
  media::Rect b;
  media::GetPortBounds(pasted, &b);
  media::DisposeGWorld(pasted);
  media::Rect content;
  grid_.GetDocument()->GetCellContentRect(&content);
  EXPECT_EQ(media::RectWidth(b), media::RectWidth(content));
}

class Mark : public BaseMeasurement {
 public:
  std::unique_ptr<BaseMeasurement> Clone() const override { return std::make_unique<Mark>(); }
};

TEST_F(FrameGridTest, ClearingASelectionRedrawsTheFrameAndTellsTheControllerOnce) {
  zut_FrameGridDoc* doc = grid_.GetFrameDoc();
  dk_FrameInfo* f = sequence_->GetFrameInfo(1);
  auto* mark = new Mark;
  f->shapes.AddShape(mark);
  f->shapes.SelectShape(mark);
  ASSERT_GT(f->shapes.selectedCount, 0);
  ASSERT_EQ(doc->PrepareItemPicture(1, 2, 3), media::noErr);
  // Frame 2 has no shape: its picture is the control that must survive.
  ASSERT_EQ(doc->PrepareItemPicture(2, 2, 3), media::noErr);
  dk_.heard.clear();
  grid_.ClearShapeSelection(true, false);  // keeping the selection changes nothing
  EXPECT_TRUE(dk_.heard.empty());
  // After this call the selection is empty, frame 1's picture is forgotten and the controller has
  // heard one message.
  EXPECT_TRUE(grid_.RedrawFramesWithShapes());
  EXPECT_EQ(f->shapes.selectedCount, 0);
  EXPECT_FALSE(doc->IsItemPictureValid(1));  // the frame with a shape
  EXPECT_TRUE(doc->IsItemPictureValid(2));
  using M = std::tuple<int32_t, int32_t, intptr_t>;
  EXPECT_EQ(dk_.heard, (std::vector<M>{{33, 57, 0}}));
}

// The crop being drawn reaches the window by value: every side, negative ones and the 16-bit
// limits too, comes back as it went.
TEST(FrameGridNotices, ASelectionRectangleComesBackWholeFromItsNotice) {
  // The third case holds both 16-bit limits. In the last, every bit of every side is set, so a
  // sign spilling into a neighbouring side would have nothing to show there; the mixed signs of
  // the third case cover that.
  const media::Rect cases[] = {
      {0, 0, 0, 0}, {10, 20, 110, 140}, {-5, -32768, 32767, -1}, {-1, -1, -1, -1}};
  for (const media::Rect& r : cases) {
    const CP_Message notice = NoticeMessage<GridNotice::SelectionRect>(nullptr, r);
    // The all-zero rectangle must also give a payload, not be taken for a notice without one.
    ASSERT_NE(NoticePayload<GridNotice::SelectionRect>(notice.payload), nullptr);
    const media::Rect back = *NoticePayload<GridNotice::SelectionRect>(notice.payload);
    EXPECT_TRUE(back == r) << r.top << " " << r.left << " " << r.bottom << " " << r.right;
  }
}

}  // namespace
